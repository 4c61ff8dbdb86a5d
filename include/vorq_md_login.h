// Records of the auth-server login. Integers travel in the host's (little-endian) byte order;
// texts are NUL-padded.
#ifndef VORQ_MD_LOGIN_H
#define VORQ_MD_LOGIN_H

#include <cstdint>

// The application's login input.
struct LoginReq {
  char m_tcpIpAddr[16];     // auth server IPv4 address, dotted text
  uint16_t m_tcpPort;       // auth server TCP port
  char m_userName[16];
  char m_password[16];
  char m_loginIntName[32];  // interface whose hardware address identifies the client, or the
                            // address itself as "xx:xx:xx:xx:xx:xx"
};

// Response header from the auth server, 48 bytes.
struct LoginRsp {
  int32_t m_errCode;    // 0: accepted; VORQ_LOGIN_INCOMPLETE or the server's refusal code
  char m_errMsg[40];    // refusal text
  uint32_t m_addrNum;   // number of MulticastAddr records that follow
};

// m_errCode after a Login that failed before the server's whole answer was in hand: no
// connection, the request not sent, the header or the address records cut short or timed out,
// or no room for the records. The rest of the header is zero then, and the address pointer is
// null. After a refusal the header is the server's own, with its non-zero code and its text.
// Whichever way a Login fails, m_errCode is not 0, so the response never reads as accepted.
constexpr int32_t VORQ_LOGIN_INCOMPLETE = -1;

#pragma pack(push, 1)
// One entitled multicast group, 150 bytes, m_addrNum of them back to back after the header.
struct MulticastAddr {
  uint32_t m_mdSystem;   // 0: market-data system code
  char m_ip[16];         // 4: group, dotted text (may fill the field without a terminator)
  uint16_t m_port;       // 20
  char m_mdType[128];    // 22: market-data type name
};
#pragma pack(pop)

static_assert(sizeof(LoginRsp) == 48, "LoginRsp is 48 bytes");
static_assert(sizeof(MulticastAddr) == 150, "MulticastAddr is 150 bytes");

#endif  // VORQ_MD_LOGIN_H
