#include "VorqCommon.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "TextEscape.h"

namespace {
std::atomic<VorqMd*> g_demoApi{nullptr};

const std::string& Value(xini_file_t& ini, const char* section, const char* key) {
  return ini[section][key].m_value;
}

// A text of the auth server's answer, printable: within its field, whether or not it is
// terminated, and escaped (TextEscape.h), so that no byte of it reaches the terminal raw.
template <std::size_t N>
struct PrintableText {
  explicit PrintableText(const char (&field)[N]) {
    *textesc::PutText(text, field, N) = '\0';
  }
  char text[textesc::kMaxPerByte * N + 1];
};
template <std::size_t N>
PrintableText<N> Printable(const char (&field)[N]) {
  return PrintableText<N>(field);
}
}  // namespace

MulticastAddr* g_loginAddrs = nullptr;
uint32_t g_loginAddrNum = 0;

namespace democonf {

namespace {
bool ToNumber(const std::string& v, long long lo, long long hi, long long& out) {
  if (v.empty()) {
    out = 0;
    return lo <= 0 && 0 <= hi;
  }
  const char* s = v.c_str();
  const char* p = s;
  while (*p != '\0' && std::strchr(xspace_chars, *p) != nullptr) ++p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  long long n = std::strtoll(s, nullptr, 10);
  if (errno == ERANGE || n < lo || n > hi) return false;
  out = n;
  return true;
}
}  // namespace

bool ToInt(const std::string& v, int32_t& out) {
  long long n = 0;
  if (!ToNumber(v, INT32_MIN, INT32_MAX, n)) return false;
  out = int32_t(n);
  return true;
}

bool ToPort(const std::string& v, uint16_t& out) {
  long long n = 0;
  if (!ToNumber(v, 0, UINT16_MAX, n)) return false;
  out = uint16_t(n);
  return true;
}

void ToText(char* field, std::size_t width, const std::string& v, bool keepNul) {
  std::memset(field, 0, width);
  std::size_t room = keepNul ? width - 1 : width;
  std::size_t n = v.size() < room ? v.size() : room;
  std::memcpy(field, v.data(), n);
}

bool ExactTrue(const std::string& v) { return v == "true"; }

bool ToFlag(const std::string& v, bool& out) {
  int32_t n = 0;
  if (xstr_icmp_eq(v, "true")) {
    out = true;
  } else if (xstr_icmp_eq(v, "false")) {
    out = false;
  } else if (ToInt(v, n)) {
    out = n != 0;
  } else {
    return false;
  }
  return true;
}

}  // namespace democonf

using namespace democonf;

namespace {
[[noreturn]] void BadValue(const char* section, const char* key, const std::string& v,
                           const char* expected) {
  fprintf(stderr, "[md_vorq_demo] [%s] %s = %s: not %s\n", section, key, v.c_str(), expected);
  exit(1);
}

int32_t IntValue(const char* section, const char* key, const std::string& v) {
  int32_t n = 0;
  if (!ToInt(v, n)) BadValue(section, key, v, "a 32-bit integer (-2147483648 to 2147483647)");
  return n;
}
}  // namespace

int32_t IntKey(xini_file_t& ini, const char* section, const char* key) {
  return IntValue(section, key, Value(ini, section, key));
}

uint16_t PortKey(xini_file_t& ini, const char* section, const char* key) {
  const std::string& v = Value(ini, section, key);
  uint16_t port = 0;
  if (!ToPort(v, port)) BadValue(section, key, v, "a port (0 to 65535)");
  return port;
}

bool FlagKey(xini_file_t& ini, const char* section, const char* key) {
  const std::string& v = Value(ini, section, key);
  bool flag = false;
  if (!ToFlag(v, flag)) BadValue(section, key, v, "a flag (true, false or a 32-bit integer)");
  return flag;
}

bool LoadDemoConfig(xini_file_t& ini, const char* path) {
  // Read whole first: the parser takes a stream that fails quietly, and a file that opens but
  // cannot be read (a directory, a read error) must not pass for an empty configuration.
  std::string text;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  char buf[4096];
  while (err == 0) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0) {
      text.append(buf, std::size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (fd >= 0) close(fd);
  if (err != 0) {
    fprintf(stderr, "[md_vorq_demo] cannot read configuration file %s: %s\n", path,
            strerror(err));
    return false;
  }
  ini.release();
  std::istringstream in(text);
  ini << in;
  ini.m_path = path;
  ini.set_dirty(false);
  return true;
}

int ReadChannelCount(xini_file_t& ini) {
  int n = IntKey(ini, "common", "channel_num");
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
  uint16_t port = PortKey(ini, "auth_info", "tcp_port");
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
  // Login may succeed without touching either (authentication switched off), and a failed
  // one may leave them half filled: each call starts from a zeroed answer and no array.
  LoginRsp rsp;
  MulticastAddr* addrs = nullptr;
  auto login = [&]() {
    std::memset(&rsp, 0, sizeof(rsp));
    addrs = nullptr;
    return api->Login(&req, &rsp, &addrs);
  };

  if (!login()) {
    printf("switch to backup auth server...");
    std::string backupIp = Value(ini, "auth_info", "backup_tcp_ipaddr");
    uint16_t backupPort = PortKey(ini, "auth_info", "backup_tcp_port");
    if (backupIp.empty() || backupPort == 0) {
      puts("ReqUserLogin return false,exit!");
      exit(1);
    }
    // ToText clears the whole field, so nothing of the first address remains.
    ToText(req.m_tcpIpAddr, sizeof(req.m_tcpIpAddr), backupIp, false);
    req.m_tcpPort = backupPort;
    if (!login()) {
      puts("ReqUserLogin return false,exit!");
      exit(1);
    }
  }

  puts("Login Success");
  printf("num addr = %u\n", rsp.m_addrNum);
  g_loginAddrs = addrs;
  g_loginAddrNum = rsp.m_addrNum;
  if (addrs == nullptr) return;
  // The server's texts may fill their fields without a terminator, and hold any byte.
  for (uint32_t i = 0; i < rsp.m_addrNum; ++i) {
    const MulticastAddr& a = addrs[i];
    printf("md_system = %#010x, ip = %s, port = %hu, md_type = %s\n", a.m_mdSystem,
           Printable(a.m_ip).text, a.m_port, Printable(a.m_mdType).text);
  }
}

void InitChannel(xini_file_t& ini, const char* section, _MdParam& p) {
  std::memset(static_cast<void*>(&p), 0, sizeof(p));
  printf("Init channle %s\n", section);
  xini_section_t& s = ini[section];

  ToText(p.m_interfaceName, sizeof(p.m_interfaceName), s["interface_name"].m_value, true);
  ToText(p.m_interfaceIp, sizeof(p.m_interfaceIp), s["interface_ip"].m_value, true);
  ToText(p.m_mcastIp, sizeof(p.m_mcastIp), s["mcast_ip"].m_value, true);
  p.m_mcastPort = PortKey(ini, section, "mcast_port");
  printf("interface_name : %s, interface_ip : %s, mcast_addr : %s:%u\n", p.m_interfaceName,
         p.m_interfaceIp, p.m_mcastIp, unsigned(p.m_mcastPort));

  p.m_backupMcastPort = PortKey(ini, section, "back_mcast_port");
  if (p.m_backupMcastPort != 0) {
    ToText(p.m_backupIntIp, sizeof(p.m_backupIntIp), s["back_interface_ip"].m_value, true);
    ToText(p.m_backupIntName, sizeof(p.m_backupIntName), s["back_interface_name"].m_value, true);
    ToText(p.m_backupMcastIp, sizeof(p.m_backupMcastIp), s["back_mcast_ip"].m_value, true);
    p.m_backupNicType = IntKey(ini, section, "back_nic_type");
    p.m_backupCpuId = IntKey(ini, section, "back_cpu_id");
    std::string switchTime = s["back_switch_time"].m_value;
    printf("back interface_name: %s, interface_ip: %s, mcast_addr : %s:%u, switch time: %s\n",
           p.m_backupIntName, p.m_backupIntIp, p.m_backupMcastIp, unsigned(p.m_backupMcastPort),
           switchTime.c_str());
    p.m_backupSwitchTime = IntValue(section, "back_switch_time", switchTime);
  }

  p.m_bindCpuId = IntKey(ini, section, "bind_cpu_id");
  p.m_nicType = IntKey(ini, section, "nic_type");
  const std::string& polling = s["is_polling"].m_value;
  if (!polling.empty()) p.m_isPolling = ExactTrue(polling);
  p.m_cacheSize = IntKey(ini, section, "cache_size");
  p.m_cacheCpuId = IntKey(ini, section, "cache_cpu_id");
  p.m_tickToSnap = IntKey(ini, section, "tick_to_snap");
  p.m_useMerge = FlagKey(ini, section, "use_merge");
  if (p.m_tickToSnap != 0) {
    p.m_tickToSnapCpu = IntKey(ini, section, "tick_to_snap_cpu");
    const std::string& sub = s["tick_to_snap_subscribe"].m_value;
    if (!sub.empty()) {
      ToText(p.m_tickToSnapSubscribe, sizeof(p.m_tickToSnapSubscribe), sub, true);
    }
  }
  p.m_markLast = FlagKey(ini, section, "mark_last");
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

namespace {
// "<yyyymmdd>_<name>" of today, as the printers name their files.
void DatedPath(char (&path)[128], const char* name) {
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  snprintf(path, sizeof(path), "%04d%02d%02d_%s", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
           name);
}

// The output lock: a write lock on the whole file, held by the open file description (fcntl's
// OFD lock). It shuts out every other description of the file, in this process as in another
// one, and goes with the description's last descriptor, so that a demo's end of any kind lets
// it go. Only EAGAIN means another holder; any other failure leaves `*err`.
enum LockResult { kLocked, kHeld, kLockFailed };
LockResult LockWholeFile(int fd, int* err) {
  struct flock l = {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &l) == 0) return kLocked;
  *err = errno;
  return *err == EAGAIN || *err == EACCES ? kHeld : kLockFailed;
}
}  // namespace

bool CheckFile(FILE*& fp, const char* name, std::string* opened) {
  if (fp != nullptr) return true;
  char path[128];
  DatedPath(path, name);
  if (opened != nullptr) *opened = path;
  // What stands there already is looked at first, opened for writing only and without
  // waiting: a FIFO opened "w+" would make the program a reader of its own output, so that a
  // full pipe blocks for ever and a reader that goes away is never told. A regular file, or
  // none, is opened for reading and writing, and emptied only once its lock is held: the file
  // of a demo that writes it already is never touched. A FIFO is locked too (two demos' lines
  // would mix in it); a device (/dev/null, a terminal) is not.
  FILE* f = nullptr;
  const char* hint = "";
  struct stat st;
  LockResult lock = kLocked;
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  int err = errno;
  if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISFIFO(st.st_mode)) lock = LockWholeFile(fd, &err);
    // Stays non-blocking: OutputFile waits for room itself.
    if (lock == kLocked && (f = fdopen(fd, "w")) == nullptr) err = errno;
    if (f == nullptr) close(fd);
  } else if (fd < 0 && err == ENXIO && stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) {
    // Not waited for: the reader is to be there before the first line.
    hint = " (a FIFO that no process has open for reading)";
  } else {
    if (fd >= 0) close(fd);
    fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    err = errno;
    if (fd >= 0) {
      lock = LockWholeFile(fd, &err);
      if (lock == kLocked && ftruncate(fd, 0) != 0) err = errno;
      else if (lock == kLocked && (f = fdopen(fd, "w+")) == nullptr) err = errno;
      if (f == nullptr) close(fd);
    }
  }
  if (f == nullptr) {
    char text[128];
    if (lock == kHeld) {
      fprintf(stderr, "[md_vorq_demo] %s: another demo writes it; its records are not written\n",
              path);
    } else {
      if (lock == kLockFailed) hint = " (it cannot be locked against another demo)";
      fprintf(stderr, "[md_vorq_demo] cannot open %s: %s%s\n", path,
              strerror_r(err, text, sizeof(text)), hint);
    }
    return false;
  }
  fp = f;
  return true;
}

bool HeldByAnotherDemo(const char* name, std::string* held) {
  char path[128];
  DatedPath(path, name);
  // Looked at without taking the lock, so that a demo opening the file at this moment never
  // finds it taken; read-only and without waiting, so that a FIFO's reader is not disturbed.
  struct stat st;
  if (stat(path, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) return false;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock l = {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  const bool taken = fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
  close(fd);
  if (taken && held != nullptr) *held = path;
  return taken;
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
