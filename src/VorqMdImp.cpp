#include "VorqMdImp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "McastReceiver.h"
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

bool AddrCheck(const std::string& key) { return groupKeys().insert(key).second; }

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

int VorqMdImp::Init(_MdParam* params, int count) {
  if (count < 1) {
    m_receiverCount = 0;
    return 0;
  }
  if (params == nullptr) return -1;

  // The new table is built aside and installed together with its count only on success, so
  // Start and Stop never walk a table that disagrees with the count.
  McastReceiver** table = new (std::nothrow) McastReceiver*[count]();
  if (table == nullptr) return -1;

  int accepted = 0;
  for (int i = 0; i < count; ++i) {
    _MdParam& p = params[i];
    if (!AddrCheck(GroupKey(p.m_mcastIp, p.m_mcastPort))) continue;
    if (p.m_backupMcastPort != 0 && !AddrCheck(GroupKey(p.m_backupMcastIp, p.m_backupMcastPort))) {
      p.m_backupMcastPort = 0;
    }
    McastReceiver* r = new McastReceiver();
    table[accepted] = r;
    if (r->Init(&p) != 0) return -1;  // what was set up so far stays, uncounted
    ++accepted;
  }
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
  return 0;
}
