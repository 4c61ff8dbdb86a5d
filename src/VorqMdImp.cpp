#include "VorqMdImp.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "StaticInfoCache.h"
#include "VorqSecMdClientApi.h"
#include "md_globals.h"

VorqMdSseSpi* g_pSseSpi = nullptr;
VorqMdSzseSpi* g_pSzseSpi = nullptr;
bool authFlag = false;
VorqSecMdClientApi* gSecApi = nullptr;

namespace {
const char PROJECT_VER[] = "2.2.8";
const char SSE_STRUCT_VER[] = "1.4";
const char SZE_STRUCT_VER[] = "1.4";

// Every group key seen by Init in this process, primary and backup alike.
std::set<uint64_t>& groupKeys() {
  static std::set<uint64_t> keys;
  return keys;
}

// A record's group text, read within its 32-byte field.
std::string FieldText(const char* field) {
  return std::string(field, strnlen(field, sizeof(_MdParam::m_mcastIp)));
}
}  // namespace

VorqMd* VorqMd::CreatInstance() { return new VorqMdImp(); }

uint64_t GroupKey(const char* ip, unsigned short port) {
  struct in_addr a {};
  inet_aton(FieldText(ip).c_str(), &a);
  return (uint64_t(ntohl(a.s_addr)) << 16) | port;
}

std::string GroupText(uint64_t key) {
  struct in_addr a {};
  a.s_addr = htonl(uint32_t(key >> 16));
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return std::string(text) + ':' + std::to_string(unsigned(key & 0xffff));
}

bool AddrCheck(std::set<uint64_t>& keys, uint64_t key) { return keys.insert(key).second; }

bool AuthDisabled() {
  const char* v = std::getenv("VORQ_MD_DISABLE_AUTH");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

void VorqMdImp::GetVersion(_Version* version) {
  if (version == nullptr) return;
  std::memset(version, 0, sizeof(*version));
  std::memcpy(version->m_projectVer, PROJECT_VER, sizeof(PROJECT_VER) - 1);
  std::memcpy(version->m_sseStructVer, SSE_STRUCT_VER, sizeof(SSE_STRUCT_VER) - 1);
  std::memcpy(version->m_szeStructVer, SZE_STRUCT_VER, sizeof(SZE_STRUCT_VER) - 1);
}

namespace {
// Copies a text of at most `width` bytes (it may fill them without a terminator) into a
// zero-filled field of at least that width.
void CopyText(char* field, const char* text, std::size_t width) {
  std::memcpy(field, text, strnlen(text, width));
}
}  // namespace

bool VorqMdImp::Login(LoginReq* req, LoginRsp* rsp, MulticastAddr** addrs) {
  if (AuthDisabled()) return true;

  // An earlier client is not released: only a successful one is kept, and its connection
  // stays open and idle until the process ends.
  static std::vector<VorqSecMdClientApi*>* earlier = new std::vector<VorqSecMdClientApi*>();
  if (gSecApi != nullptr) earlier->push_back(gSecApi);
  VorqSecMdClientApi* api = new VorqSecMdClientApi();
  gSecApi = api;

  // Every failure releases the client and its connection: nothing can use a connection the
  // server refused or broke off, and an application that retries would gather one per try.
  auto fail = [&](const char* line) {
    puts(line);
    delete api;
    gSecApi = nullptr;
    return false;
  };

  ConnectReqField conn;
  std::memset(&conn, 0, sizeof(conn));
  CopyText(conn.m_tcpIpAddr, req->m_tcpIpAddr, sizeof(conn.m_tcpIpAddr));
  conn.m_tcpPort = req->m_tcpPort;
  if (!api->ConnectLoginServer(&conn)) {
    MarkLoginIncomplete(rsp, addrs);
    return fail("connect auth server failed");
  }

  LoginReqField login;
  std::memset(&login, 0, sizeof(login));
  CopyText(login.m_userName, req->m_userName, sizeof(login.m_userName));
  CopyText(login.m_password, req->m_password, sizeof(login.m_password));
  CopyText(login.m_macAddr, req->m_loginIntName, sizeof(login.m_macAddr));
  if (!api->ReqUserLogin(&login)) {
    MarkLoginIncomplete(rsp, addrs);
    return fail("send msg to server failed");
  }

  // RspUserLogin leaves the response of a failure marked and the pointer null itself.
  if (!api->RspUserLogin(rsp, addrs)) return fail("auth info error");
  authFlag = true;
  return true;
}

namespace {

// The largest m_cacheSize a ring can hold (units of 512 slots; rings stay below 2^21 slots).
constexpr int32_t kMaxCacheSize = int32_t(SPSCQueueOPT::kMaxSlots / 512);

bool KnownPath(int32_t nicType) {
  return nicType == VORQ_NIC_SOCKET || nicType == VORQ_NIC_EFVI || nicType == VORQ_NIC_EXANIC;
}

// What a group text holds, read as the receivers and the kernel join read it (inet_aton,
// inet_addr). Every address form those take is accepted (a.b.c.d, a.b.c, a.b and a; parts in
// decimal, octal or hex), since all of them read it as the same group. Text after the address,
// which they pass over in silence once a blank ends the address, is not.
enum class GroupForm { kMulticast, kNoAddress, kTextAfter, kNotMulticast };

GroupForm ReadGroup(const char* field) {
  const std::string text = FieldText(field);
  struct in_addr a;
  if (inet_aton(text.c_str(), &a) == 0) return GroupForm::kNoAddress;
  if (text.find_first_of(" \t\n\v\f\r") != std::string::npos) return GroupForm::kTextAfter;
  return (ntohl(a.s_addr) >> 28) == 0xe ? GroupForm::kMulticast : GroupForm::kNotMulticast;
}

// False after the refusal line of record `pos` of `count` when its group field `name` does not
// hold a multicast group and nothing else.
bool GroupUsable(const char* head, int pos, int count, const char* name, const char* field) {
  const GroupForm form = ReadGroup(field);
  if (form == GroupForm::kMulticast) return true;
  const char* why = form == GroupForm::kTextAfter
                        ? "has text after the address"
                        : "is not an IPv4 multicast group (224.0.0.0/4)";
  printf("%s %d of %d, %s \"%s\" %s\n", head, pos, count, name, FieldText(field).c_str(), why);
  return false;
}

// Record `index` (0-based) of `count`: true when it can work; otherwise false after one line
// naming its position, the field and the value.
bool RecordUsable(const _MdParam& p, int index, int count) {
  const char* head = "[md_vorq_api] Init refused: record";
  const int pos = index + 1;
  if (!KnownPath(p.m_nicType)) {
    printf("%s %d of %d, m_nicType %d is not 0, 1 or 2\n", head, pos, count, int(p.m_nicType));
    return false;
  }
  if (!GroupUsable(head, pos, count, "m_mcastIp", p.m_mcastIp)) return false;
  if (p.m_mcastPort == 0) {
    printf("%s %d of %d, m_mcastPort 0 is not a port to receive on\n", head, pos, count);
    return false;
  }
  if (p.m_cacheSize > kMaxCacheSize) {
    printf("%s %d of %d, m_cacheSize %d is above the largest cache, %d (units of 512 slots)\n",
           head, pos, count, int(p.m_cacheSize), int(kMaxCacheSize));
    return false;
  }
  if (p.m_backupMcastPort == 0) return true;  // no backup: its fields are not used
  if (!KnownPath(p.m_backupNicType)) {
    printf("%s %d of %d, m_backupNicType %d is not 0, 1 or 2\n", head, pos, count,
           int(p.m_backupNicType));
    return false;
  }
  return GroupUsable(head, pos, count, "m_backupMcastIp", p.m_backupMcastIp);
}

// Process-wide state that a record's set-up turns on or makes: the mark-last and loss-handling
// flags and the lost-security queues. A failed Init takes back what it turned on or made, so
// that the records it did not count leave no trace.
struct ProcessWideSetUp {
  bool markLast = mark_last.load();
  bool dealLost = g_tickToSnapDealLost.load();
  SPSCQueueOPT* szseLost = m_szse_tts_snap;
  SPSCQueueOPT* sseLost = m_sse_tts_snap;
  SPSCQueueOPT* bondLost = m_sse_tts_bond_snap;

  void restore() const {
    if (!markLast) mark_last.store(false);
    if (!dealLost) g_tickToSnapDealLost.store(false);
    // A queue made by this call serves its market's worker, made by this call too and never
    // started.
    dropIfNew(m_szse_tts_snap, szseLost);
    dropIfNew(m_sse_tts_snap, sseLost);
    dropIfNew(m_sse_tts_bond_snap, bondLost);
  }
  static void dropIfNew(SPSCQueueOPT*& queue, SPSCQueueOPT* before) {
    if (queue == before) return;
    delete queue;
    queue = before;
  }
};

}  // namespace

int VorqMdImp::Init(_MdParam* params, int count) {
  if (count < 1) {
    m_receiverCount = 0;
    return 0;
  }
  if (params == nullptr) return -1;
  // Every record is checked before anything is set up: a refused Init leaves nothing behind.
  for (int i = 0; i < count; ++i) {
    if (!RecordUsable(params[i], i, count)) return -1;
  }

  // The new table and the new key set are built aside and installed only on success, so
  // Start and Stop never walk a table that disagrees with the count, and a failed call blocks
  // none of its groups for a later one.
  McastReceiver** table = new (std::nothrow) McastReceiver*[count]();
  if (table == nullptr) return -1;
  std::set<uint64_t> keys = groupKeys();
  const ProcessWideSetUp processWide;

  int accepted = 0;
  for (int i = 0; i < count; ++i) {
    _MdParam& p = params[i];
    const uint64_t key = GroupKey(p.m_mcastIp, p.m_mcastPort);
    if (!AddrCheck(keys, key)) {
      printf("[md_vorq_api] Init: record %d of %d skipped, group %s is in use already\n", i + 1,
             count, GroupText(key).c_str());
      continue;
    }
    if (p.m_backupMcastPort != 0) {
      const uint64_t backup = GroupKey(p.m_backupMcastIp, p.m_backupMcastPort);
      if (!AddrCheck(keys, backup)) {
        printf("[md_vorq_api] Init: backup of record %d of %d switched off, group %s is in use "
               "already\n",
               i + 1, count, GroupText(backup).c_str());
        p.m_backupMcastPort = 0;
      }
    }
    McastReceiver* r = new McastReceiver();
    table[accepted] = r;
    if (r->Init(&p) != 0) {
      // Nothing of this call stays: its receivers (the failed one too, however far it got)
      // were never started, so each gives back what it acquired, and a retry finds the same
      // descriptors, memory, workers and groups free.
      for (int k = 0; k <= accepted; ++k) {
        table[k]->ReleaseSetUp();
        delete table[k];
      }
      delete[] table;
      processWide.restore();
      return -1;
    }
    ++accepted;
  }
  groupKeys().swap(keys);
  m_receivers = table;  // an earlier table is not released: its receivers live on
  m_receiverCount = accepted;
  return 0;
}

int VorqMdImp::Init(_MdParam** params, int count) {
  if (count < 1) return Init(static_cast<_MdParam*>(nullptr), count);
  if (params == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    if (params[i] == nullptr) return -1;
  }
  // Copies, so a backup switched off by Init is switched off in the copy only.
  std::vector<_MdParam> copies;
  copies.reserve(count);
  for (int i = 0; i < count; ++i) copies.push_back(*params[i]);
  return Init(copies.data(), count);
}

void VorqMdImp::RegisterSseSpi(VorqMdSseSpi* spi) { g_pSseSpi = spi; }
void VorqMdImp::RegisterSzseSpi(VorqMdSzseSpi* spi) { g_pSzseSpi = spi; }

int VorqMdImp::Start() {
  if (!AuthDisabled() && !authFlag) {
    puts("Please login first.");
    return -1;
  }
  for (int i = 0; i < m_receiverCount; ++i) {
    if (m_receivers[i]->Start() != 0) return -1;
  }
  return 0;
}

StaticInfo* VorqMdImp::QueryStatic(char const* securityId) {
  if (securityId == nullptr) return nullptr;
  // Cached copies are never written after they are made; the API hands them out non-const.
  return const_cast<StaticInfo*>(GolQueryStatic(std::string(securityId)));
}

int VorqMdImp::Stop() {
  // Every channel's threads end before any worker is stopped: then nothing feeds a worker's
  // ring or a lost-security queue (which every channel of the market feeds) while the workers
  // take what those hold, so each drain is bounded by what it holds.
  for (int i = 0; i < m_receiverCount; ++i) m_receivers[i]->StopThreads();
  for (int i = 0; i < m_receiverCount; ++i) m_receivers[i]->StopTickToSnap();
  CloseLostSecurityReports();
  return 0;
}
