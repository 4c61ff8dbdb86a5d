// The auth-server login client and the records of its exchange.
//
// On one TCP connection: the client sends one LoginReqField (160 bytes); the server answers
// with one LoginRsp (48 bytes) and, when m_errCode is 0 and m_addrNum is above 0, m_addrNum
// MulticastAddr records of 150 bytes back to back. Nothing more is exchanged; after a success
// the client leaves the connection open and idle. Integers travel in the host's byte order.
//
// Time limits (milliseconds, 0 or less: wait without limit), read at each call:
//   VORQ_MD_AUTH_CONNECT_TIMEOUT_MS  connecting to the server        (default 5000)
//   VORQ_MD_AUTH_RECV_TIMEOUT_MS     each receive of the response    (default 10000)
#ifndef VORQ_SEC_MD_CLIENT_API_H
#define VORQ_SEC_MD_CLIENT_API_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "vorq_md_login.h"

// Where to connect; in memory only. The address text may fill its 16 bytes without a
// terminator.
struct ConnectReqField {
  char m_tcpIpAddr[16];
  uint16_t m_tcpPort;
};

#pragma pack(push, 1)
// The login request, sent unchanged.
struct LoginReqField {
  char m_userName[16];  // 0: may fill the field without a terminator
  char m_password[16];  // 16: as text, as the server requires
  char m_macAddr[32];   // 32: in: interface name or address text; out: the address text
  char m_reserved[96];  // 64: zero
};
#pragma pack(pop)
static_assert(sizeof(LoginReqField) == 160, "LoginReqField is 160 bytes");
static_assert(offsetof(LoginReqField, m_macAddr) == 32, "m_macAddr at byte 32");

constexpr int kAuthConnectTimeoutMsDefault = 5000;
constexpr int kAuthRecvTimeoutMsDefault = 10000;
// The most address records a response may announce. An entitlement list is a few dozen
// groups; a larger count is a broken or hostile server and is refused before any allocation.
constexpr uint32_t kMaxLoginAddrNum = 65536;

class VorqSecMdClientApi {
 public:
  // Opens the TCP socket (m_sock -1 if that fails; every step then fails, naming the socket's
  // error).
  VorqSecMdClientApi();
  // Closes the socket unless it is already closed.
  virtual ~VorqSecMdClientApi();

  // Connects to the record's address and port. On failure the socket is closed ("can not
  // connect auth server" with the system's reason on standard error) and the result is false.
  bool ConnectLoginServer(ConnectReqField* req);
  // Replaces m_macAddr (an interface name or an address text) by the address text and sends
  // the 160 bytes.
  bool ReqUserLogin(LoginReqField* req);
  // Receives the header into *rsp and the address records into a new array in *addrs (the
  // caller frees it with free()). On failure *addrs is null and nothing stays allocated; *rsp
  // holds the server's refusal, or is marked with MarkLoginIncomplete when no whole answer came.
  bool RspUserLogin(LoginRsp* rsp, MulticastAddr** addrs);

  // Hardware address of the named interface as lower-case hex pairs joined by ':'; a name that
  // is an address text already (two ':' or more) comes back unchanged; "" when not found.
  std::string getMAC2(char* name);
  // The same through the interface-configuration requests (first 16 interfaces with an IPv4
  // address), in upper case.
  std::string getMAC(char* name);

  int m_sock;

 private:
  void CloseSocket();
  // Sets errno to why m_sock is -1: the error of the socket() that failed (EMFILE when no
  // descriptor was left, for instance), or EBADF for a socket closed after an earlier failure.
  void SetClosedErrno() const;

  // Written by the constructor only: the error number of a socket() that failed, else 0.
  int m_openErrno = 0;
};

// A failed login's response: the header zero but for m_errCode VORQ_LOGIN_INCOMPLETE, and no
// address array (*addrs null).
void MarkLoginIncomplete(LoginRsp* rsp, MulticastAddr** addrs);

// The address text of `len` link-layer address bytes: two lower-case hex digits per byte,
// joined by ':'. Empty for len 0.
std::string FormatHardwareAddress(const unsigned char* addr, std::size_t len);

// Copies an address text into the 32-byte m_macAddr field: at most 32 bytes, with its
// terminator when it fits; the rest of the field is zero.
void StoreMacText(char (&field)[32], const std::string& text);

#endif  // VORQ_SEC_MD_CLIENT_API_H
