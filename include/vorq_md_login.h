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
  int32_t m_errCode;    // 0: accepted
  char m_errMsg[40];    // refusal text
  uint32_t m_addrNum;   // number of MulticastAddr records that follow
};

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
