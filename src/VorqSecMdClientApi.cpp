#include "VorqSecMdClientApi.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/TextEscape.h"
#include "tcp_timed_io.h"

namespace {

// The longest link-layer address the kernel keeps for an interface (MAX_ADDR_LEN).
constexpr std::size_t kMaxHardwareAddrLen = 32;

int AuthConnectTimeoutMs() {
  return vorq_net::SettingMillis("VORQ_MD_AUTH_CONNECT_TIMEOUT_MS", kAuthConnectTimeoutMsDefault);
}
int AuthRecvTimeoutMs() {
  return vorq_net::SettingMillis("VORQ_MD_AUTH_RECV_TIMEOUT_MS", kAuthRecvTimeoutMsDefault);
}

// What recv with MSG_WAITALL would have returned: the bytes that arrived, or -1 when none did
// before the failure (printed as -1, signed).
long ReceivedLength(ssize_t result, std::size_t got) {
  if (result < 0 && got > 0) return static_cast<long>(got);
  return static_cast<long>(result);
}

// The standard-error line of a receive that did not bring all `wanted` bytes. A server that
// closed cleanly set no error number, so errno would name some earlier call's leftover: say
// what happened instead.
void ReportShortRecv(ssize_t result, std::size_t got, std::size_t wanted) {
  const char* what = "login response buffer recv error";
  if (result < 0) {
    perror(what);
  } else {
    fprintf(stderr, "%s: the server closed the connection after %zu of %zu bytes\n", what, got,
            wanted);
  }
}

}  // namespace

void MarkLoginIncomplete(LoginRsp* rsp, MulticastAddr** addrs) {
  std::memset(rsp, 0, sizeof(*rsp));
  rsp->m_errCode = VORQ_LOGIN_INCOMPLETE;
  *addrs = nullptr;
}

std::string FormatHardwareAddress(const unsigned char* addr, std::size_t len) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < len; ++i) {
    if (i != 0) text += ':';
    std::snprintf(pair, sizeof(pair), "%02x", addr[i]);
    text += pair;
  }
  return text;
}

void StoreMacText(char (&field)[32], const std::string& text) {
  std::memset(field, 0, sizeof(field));
  std::size_t n = text.size() + 1 < sizeof(field) ? text.size() + 1 : sizeof(field);
  std::memcpy(field, text.c_str(), n);
}

VorqSecMdClientApi::VorqSecMdClientApi() : m_sock(socket(AF_INET, SOCK_STREAM, 0)) {
  // Kept for the failure line of the first call: errno itself is overwritten long before.
  if (m_sock == -1) m_openErrno = errno;
}

VorqSecMdClientApi::~VorqSecMdClientApi() { CloseSocket(); }

void VorqSecMdClientApi::SetClosedErrno() const { errno = m_openErrno != 0 ? m_openErrno : EBADF; }

void VorqSecMdClientApi::CloseSocket() {
  if (m_sock != -1) {
    close(m_sock);
    m_sock = -1;
  }
}

bool VorqSecMdClientApi::ConnectLoginServer(ConnectReqField* req) {
  // The address text may fill its field without a terminator: convert a terminated copy.
  char host[sizeof(req->m_tcpIpAddr) + 1] = {};
  std::memcpy(host, req->m_tcpIpAddr, sizeof(req->m_tcpIpAddr));

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(req->m_tcpPort);
  int rc = -1;
  if (m_sock == -1) {
    SetClosedErrno();
  } else if (inet_aton(host, &addr.sin_addr) == 0) {
    // A text that does not convert names no server; never connect to a made-up address.
    errno = EINVAL;
  } else {
    rc = vorq_net::ConnectWithin(m_sock, addr, AuthConnectTimeoutMs());
  }
  if (rc != 0) {
    perror("can not connect auth server");
    CloseSocket();
    return false;
  }
  return true;
}

bool VorqSecMdClientApi::ReqUserLogin(LoginReqField* req) {
  if (req->m_macAddr[0] != '\0') {
    char name[sizeof(req->m_macAddr) + 1] = {};
    std::memcpy(name, req->m_macAddr, sizeof(req->m_macAddr));
    StoreMacText(req->m_macAddr, getMAC2(name));
  }

  const char* p = reinterpret_cast<const char*>(req);
  std::size_t left = sizeof(*req);
  while (left > 0) {
    // MSG_NOSIGNAL: a server that already closed must fail the send, not end the process.
    ssize_t s = -1;
    if (m_sock == -1) {
      SetClosedErrno();
    } else {
      s = send(m_sock, p, left, MSG_NOSIGNAL);
    }
    if (s < 0 && errno == EINTR) continue;
    if (s < 0) {
      perror("login request buffer send error");
      CloseSocket();
      return false;
    }
    p += s;
    left -= static_cast<std::size_t>(s);
  }
  return true;
}

bool VorqSecMdClientApi::RspUserLogin(LoginRsp* rsp, MulticastAddr** addrs) {
  const int timeoutMs = AuthRecvTimeoutMs();
  std::size_t got = 0;
  ssize_t r = -1;
  if (m_sock == -1) {
    SetClosedErrno();
  } else {
    r = vorq_net::RecvAll(m_sock, rsp, sizeof(*rsp), timeoutMs, &got);
  }
  if (r != static_cast<ssize_t>(sizeof(*rsp))) {
    ReportShortRecv(r, got, sizeof(*rsp));
    printf("recvLen = %ld\n", ReceivedLength(r, got));
    CloseSocket();
    // A header cut short holds whatever part arrived, m_errCode 0 among it.
    MarkLoginIncomplete(rsp, addrs);
    return false;
  }

  if (rsp->m_errCode != 0) {
    // The server's text, escaped (report/TextEscape.h): no byte of it reaches the terminal raw.
    char text[sizeof(rsp->m_errMsg) * textesc::kMaxPerByte + 1];
    *textesc::PutText(text, rsp->m_errMsg, sizeof(rsp->m_errMsg), textesc::kTerminalPlain) = '\0';
    printf("err_msg: %s\n", text);
    *addrs = nullptr;
    return false;
  }
  if (rsp->m_addrNum == 0) {
    puts("No udp multicast address for this user.");
    *addrs = nullptr;
    return true;
  }

  // The count comes from the server: bound it before it sizes anything.
  MulticastAddr* array = nullptr;
  if (rsp->m_addrNum <= kMaxLoginAddrNum) {
    array = static_cast<MulticastAddr*>(std::calloc(rsp->m_addrNum, sizeof(MulticastAddr)));
  }
  if (array == nullptr) {
    puts("Malloc memory fail.");
    MarkLoginIncomplete(rsp, addrs);
    return false;
  }

  const std::size_t bytes = static_cast<std::size_t>(rsp->m_addrNum) * sizeof(MulticastAddr);
  r = vorq_net::RecvAll(m_sock, array, bytes, timeoutMs, &got);
  if (r != static_cast<ssize_t>(bytes)) {
    ReportShortRecv(r, got, bytes);
    printf("recvLen = %ld,,,\n", ReceivedLength(r, got));
    CloseSocket();
    // Part of a list is no list: a caller that retries with the same pointer must find it
    // empty, not an array that only this call could free.
    std::free(array);
    MarkLoginIncomplete(rsp, addrs);
    return false;
  }
  *addrs = array;
  return true;
}

std::string VorqSecMdClientApi::getMAC2(char* name) {
  if (name == nullptr) return std::string();
  const char* colon = std::strchr(name, ':');
  if (colon != nullptr && std::strchr(colon + 1, ':') != nullptr) return std::string(name);

  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    perror("getifaddrs");
    return std::string();
  }
  std::string text;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    if (it->ifa_name == nullptr || std::strcmp(it->ifa_name, name) != 0) continue;
    const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    std::size_t len = ll->sll_halen;
    if (len > kMaxHardwareAddrLen) len = kMaxHardwareAddrLen;
    text = FormatHardwareAddress(ll->sll_addr, len);
    break;
  }
  freeifaddrs(list);
  return text;
}

std::string VorqSecMdClientApi::getMAC(char* name) {
  if (name == nullptr) return std::string();
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::string();

  ifreq reqs[16];
  std::memset(reqs, 0, sizeof(reqs));
  ifconf conf{};
  conf.ifc_len = sizeof(reqs);
  conf.ifc_req = reqs;
  std::string text;
  if (ioctl(fd, SIOCGIFCONF, &conf) == 0) {
    int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < count && i < 16; ++i) {
      if (std::strncmp(reqs[i].ifr_name, name, IFNAMSIZ) != 0) continue;
      if (std::strlen(name) >= IFNAMSIZ) continue;  // no interface has so long a name
      if (ioctl(fd, SIOCGIFHWADDR, &reqs[i]) != 0) break;
      const unsigned char* a = reinterpret_cast<const unsigned char*>(reqs[i].ifr_hwaddr.sa_data);
      char buf[18];
      std::snprintf(buf, sizeof(buf), "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
      text = buf;
      break;
    }
  }
  close(fd);
  return text;
}
