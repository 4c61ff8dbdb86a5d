#include "VorqCommon.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
std::atomic<VorqMd*> g_demoApi{nullptr};

const std::string& Value(xini_file_t& ini, const char* section, const char* key) {
  return ini[section][key].m_value;
}

// A record text for printing: within its field, whether or not it is terminated.
int FieldLen(const char* field, std::size_t width) { return int(strnlen(field, width)); }
}  // namespace

MulticastAddr* g_loginAddrs = nullptr;
uint32_t g_loginAddrNum = 0;

namespace democonf {

int32_t ToInt(const std::string& v) { return int32_t(std::strtol(v.c_str(), nullptr, 10)); }

uint16_t ToPort(const std::string& v) { return uint16_t(ToInt(v)); }

void ToText(char* field, std::size_t width, const std::string& v, bool keepNul) {
  std::memset(field, 0, width);
  std::size_t room = keepNul ? width - 1 : width;
  std::size_t n = v.size() < room ? v.size() : room;
  std::memcpy(field, v.data(), n);
}

bool ExactTrue(const std::string& v) { return v == "true"; }

bool ToFlag(const std::string& v) {
  if (xstr_icmp_eq(v, "true")) return true;
  if (xstr_icmp_eq(v, "false")) return false;
  return ToInt(v) != 0;
}

bool ToStrictInt(const std::string& v, int32_t& out) {
  const char* s = v.c_str();
  const char* p = s;
  while (*p != '\0' && std::strchr(xspace_chars, *p) != nullptr) ++p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  long n = std::strtol(s, nullptr, 10);
  if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return false;
  out = int32_t(n);
  return true;
}

}  // namespace democonf

using namespace democonf;

int ReadChannelCount(xini_file_t& ini) {
  int n = ToInt(Value(ini, "common", "channel_num"));
  printf("channel count %d\n", n);
  if (n < 1) return 0;
  if (n > kMaxDemoChannels) {
    printf("channel_num %d is above the limit of %d channels, only %d are read\n", n,
           kMaxDemoChannels, kMaxDemoChannels);
    return kMaxDemoChannels;
  }
  return n;
}

void ProcessAuth(xini_file_t& ini, VorqMd* api) {
  std::string ip = Value(ini, "auth_info", "tcp_ipaddr");
  uint16_t port = ToPort(Value(ini, "auth_info", "tcp_port"));
  std::string user = Value(ini, "auth_info", "username");
  std::string password = Value(ini, "auth_info", "password");
  std::string intName = Value(ini, "channel1", "interface_name");
  if (ip.empty() || port == 0 || user.empty() || password.empty() || intName.empty()) return;

  LoginReq req;
  std::memset(&req, 0, sizeof(req));
  ToText(req.m_tcpIpAddr, sizeof(req.m_tcpIpAddr), ip, false);
  ToText(req.m_userName, sizeof(req.m_userName), user, false);
  ToText(req.m_password, sizeof(req.m_password), password, false);
  ToText(req.m_loginIntName, sizeof(req.m_loginIntName), intName, false);
  req.m_tcpPort = port;
  LoginRsp rsp;
  std::memset(&rsp, 0, sizeof(rsp));
  MulticastAddr* addrs = nullptr;

  if (!api->Login(&req, &rsp, &addrs)) {
    printf("switch to backup auth server...");
    std::string backupIp = Value(ini, "auth_info", "backup_tcp_ipaddr");
    uint16_t backupPort = ToPort(Value(ini, "auth_info", "backup_tcp_port"));
    if (backupIp.empty() || backupPort == 0) {
      puts("ReqUserLogin return false,exit!");
      exit(0);
    }
    // ToText clears the whole field, so nothing of the first address remains.
    ToText(req.m_tcpIpAddr, sizeof(req.m_tcpIpAddr), backupIp, false);
    req.m_tcpPort = backupPort;
    if (!api->Login(&req, &rsp, &addrs)) {
      puts("ReqUserLogin return false,exit!");
      exit(0);
    }
  }

  puts("Login Success");
  printf("num addr = %u\n", rsp.m_addrNum);
  g_loginAddrs = addrs;
  g_loginAddrNum = rsp.m_addrNum;
  if (addrs == nullptr) return;
  // The server's texts may fill their fields without a terminator.
  for (uint32_t i = 0; i < rsp.m_addrNum; ++i) {
    const MulticastAddr& a = addrs[i];
    printf("md_system = %#010x, ip = %.*s, port = %hu, md_type = %.*s\n", a.m_mdSystem,
           FieldLen(a.m_ip, sizeof(a.m_ip)), a.m_ip, a.m_port,
           FieldLen(a.m_mdType, sizeof(a.m_mdType)), a.m_mdType);
  }
}

void InitChannel(xini_file_t& ini, const char* section, _MdParam& p) {
  std::memset(static_cast<void*>(&p), 0, sizeof(p));
  printf("Init channle %s\n", section);
  xini_section_t& s = ini[section];

  ToText(p.m_interfaceName, sizeof(p.m_interfaceName), s["interface_name"].m_value, true);
  ToText(p.m_interfaceIp, sizeof(p.m_interfaceIp), s["interface_ip"].m_value, true);
  ToText(p.m_mcastIp, sizeof(p.m_mcastIp), s["mcast_ip"].m_value, true);
  p.m_mcastPort = ToPort(s["mcast_port"].m_value);
  printf("interface_name : %s, interface_ip : %s, mcast_addr : %s:%u\n", p.m_interfaceName,
         p.m_interfaceIp, p.m_mcastIp, unsigned(p.m_mcastPort));

  p.m_backupMcastPort = ToPort(s["back_mcast_port"].m_value);
  if (p.m_backupMcastPort != 0) {
    ToText(p.m_backupIntIp, sizeof(p.m_backupIntIp), s["back_interface_ip"].m_value, true);
    ToText(p.m_backupIntName, sizeof(p.m_backupIntName), s["back_interface_name"].m_value, true);
    ToText(p.m_backupMcastIp, sizeof(p.m_backupMcastIp), s["back_mcast_ip"].m_value, true);
    p.m_backupNicType = ToInt(s["back_nic_type"].m_value);
    p.m_backupCpuId = ToInt(s["back_cpu_id"].m_value);
    std::string switchTime = s["back_switch_time"].m_value;
    printf("back interface_name: %s, interface_ip: %s, mcast_addr : %s:%u, switch time: %s\n",
           p.m_backupIntName, p.m_backupIntIp, p.m_backupMcastIp, unsigned(p.m_backupMcastPort),
           switchTime.c_str());
    if (!switchTime.empty() && !ToStrictInt(switchTime, p.m_backupSwitchTime)) {
      fprintf(stderr, "[md_vorq_demo] %s: back_switch_time \"%s\" is not a valid number\n",
              section, switchTime.c_str());
      exit(-1);
    }
  }

  p.m_bindCpuId = ToInt(s["bind_cpu_id"].m_value);
  p.m_nicType = ToInt(s["nic_type"].m_value);
  const std::string& polling = s["is_polling"].m_value;
  if (!polling.empty()) p.m_isPolling = ExactTrue(polling);
  p.m_cacheSize = ToInt(s["cache_size"].m_value);
  p.m_cacheCpuId = ToInt(s["cache_cpu_id"].m_value);
  p.m_tickToSnap = ToInt(s["tick_to_snap"].m_value);
  p.m_useMerge = ToFlag(s["use_merge"].m_value);
  if (p.m_tickToSnap != 0) {
    p.m_tickToSnapCpu = ToInt(s["tick_to_snap_cpu"].m_value);
    const std::string& sub = s["tick_to_snap_subscribe"].m_value;
    if (!sub.empty()) {
      ToText(p.m_tickToSnapSubscribe, sizeof(p.m_tickToSnapSubscribe), sub, true);
    }
  }
  p.m_markLast = ToFlag(s["mark_last"].m_value);
}

int bindCpu(int cpu) {
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
  int rc = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  if (rc != 0) {
    fprintf(stderr, "pthread_setaffinity_np erro\n");
    return rc;
  }
  return 0;
}

bool CheckFile(FILE*& fp, const char* name, std::string* opened) {
  if (fp != nullptr) return true;
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char path[128];
  snprintf(path, sizeof(path), "%04d%02d%02d_%s", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
           name);
  if (opened != nullptr) *opened = path;
  FILE* f = fopen(path, "w+");
  if (f == nullptr) {
    char text[128];
    fprintf(stderr, "[md_vorq_demo] cannot open %s: %s\n", path,
            strerror_r(errno, text, sizeof(text)));
    return false;
  }
  fp = f;
  return true;
}

void SetDemoApi(VorqMd* api) { g_demoApi.store(api); }

int StopDemoApi() {
  VorqMd* api = g_demoApi.exchange(nullptr);
  return api != nullptr ? api->Stop() : 0;
}

void DemoExit(int status) {
  StopDemoApi();
  exit(status);
}
