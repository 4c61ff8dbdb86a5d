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
std::set<std::string>& groupKeys() {
  static std::set<std::string> keys;
  return keys;
}
}  // namespace

VorqMd* VorqMd::CreatInstance() { return new VorqMdImp(); }

std::string GroupKey(const char* ip, unsigned short port) {
  // The address text is read within its 32-byte field.
  std::string key(ip, strnlen(ip, sizeof(_MdParam::m_mcastIp)));
  key += ':';
  key += std::to_string(port);
  return key;
}

bool AddrCheck(std::set<std::string>& keys, const std::string& key) {
  return keys.insert(key).second;
}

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

  // An earlier client is not released: its connection stays open until the process ends.
  static std::vector<VorqSecMdClientApi*>* earlier = new std::vector<VorqSecMdClientApi*>();
  if (gSecApi != nullptr) earlier->push_back(gSecApi);
  VorqSecMdClientApi* api = new VorqSecMdClientApi();
  gSecApi = api;

  ConnectReqField conn;
  std::memset(&conn, 0, sizeof(conn));
  CopyText(conn.m_tcpIpAddr, req->m_tcpIpAddr, sizeof(conn.m_tcpIpAddr));
  conn.m_tcpPort = req->m_tcpPort;
  if (!api->ConnectLoginServer(&conn)) {
    puts("connect auth server failed");
    delete api;
    gSecApi = nullptr;
    return false;
  }

  LoginReqField login;
  std::memset(&login, 0, sizeof(login));
  CopyText(login.m_userName, req->m_userName, sizeof(login.m_userName));
  CopyText(login.m_password, req->m_password, sizeof(login.m_password));
  CopyText(login.m_macAddr, req->m_loginIntName, sizeof(login.m_macAddr));
  if (!api->ReqUserLogin(&login)) {
    puts("send msg to server failed");
    delete api;
    gSecApi = nullptr;
    return false;
  }

  if (!api->RspUserLogin(rsp, addrs)) {
    puts("auth info error");
    return false;  // the client stays in place
  }
  authFlag = true;
  return true;
}

namespace {

// The largest m_cacheSize a ring can hold (units of 512 slots; rings stay below 2^21 slots).
constexpr int32_t kMaxCacheSize = int32_t(SPSCQueueOPT::kMaxSlots / 512);

bool KnownPath(int32_t nicType) {
  return nicType == VORQ_NIC_SOCKET || nicType == VORQ_NIC_EFVI || nicType == VORQ_NIC_EXANIC;
}

// A record text of at most 32 bytes, as the receiver reads it.
std::string FieldText(const char (&field)[32]) { return std::string(field, strnlen(field, 32)); }

// True for a dotted address text (read as the receiver reads it) in 224.0.0.0/4.
bool MulticastGroup(const char (&field)[32]) {
  struct in_addr a;
  if (inet_aton(FieldText(field).c_str(), &a) == 0) return false;
  return (ntohl(a.s_addr) >> 28) == 0xe;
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
  if (!MulticastGroup(p.m_mcastIp)) {
    printf("%s %d of %d, m_mcastIp \"%s\" is not an IPv4 multicast group (224.0.0.0/4)\n", head,
           pos, count, FieldText(p.m_mcastIp).c_str());
    return false;
  }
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
  if (!MulticastGroup(p.m_backupMcastIp)) {
    printf("%s %d of %d, m_backupMcastIp \"%s\" is not an IPv4 multicast group (224.0.0.0/4)\n",
           head, pos, count, FieldText(p.m_backupMcastIp).c_str());
    return false;
  }
  return true;
}

// Process-wide flags that a record turns on as its receiver is set up. A failed Init turns
// back off what it turned on, so that the records it did not count leave no trace.
struct InitFlags {
  bool markLast = mark_last.load();
  bool dealLost = g_tickToSnapDealLost.load();
  void restore() const {
    if (!markLast) mark_last.store(false);
    if (!dealLost) g_tickToSnapDealLost.store(false);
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
  std::set<std::string> keys = groupKeys();
  const InitFlags flags;

  int accepted = 0;
  for (int i = 0; i < count; ++i) {
    _MdParam& p = params[i];
    const std::string key = GroupKey(p.m_mcastIp, p.m_mcastPort);
    if (!AddrCheck(keys, key)) {
      printf("[md_vorq_api] Init: record %d of %d skipped, group %s is in use already\n", i + 1,
             count, key.c_str());
      continue;
    }
    if (p.m_backupMcastPort != 0 &&
        !AddrCheck(keys, GroupKey(p.m_backupMcastIp, p.m_backupMcastPort))) {
      p.m_backupMcastPort = 0;
    }
    McastReceiver* r = new McastReceiver();
    table[accepted] = r;
    if (r->Init(&p) != 0) {
      // What the receivers set up so far stays, uncounted, but for their tick-to-snapshot
      // workers (never started): each market has one, so a kept one would refuse the next
      // Init's worker of that market.
      for (int k = 0; k <= accepted; ++k) table[k]->ReleaseTickToSnap();
      flags.restore();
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
  for (int i = 0; i < m_receiverCount; ++i) {
    if (m_receivers[i]->Stop() != 0) return -1;
  }
  CloseLostSecurityReports();
  return 0;
}
