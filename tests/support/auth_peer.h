// The auth server's side of the login exchange, for the test peers and the vorq_auth_server
// program: the client sends one 160-byte request (user name 16, password 16, hardware
// address text 32, 96 zero bytes); the server answers with a 48-byte LoginRsp and, when it
// accepts, LoginRsp::m_addrNum MulticastAddr records of 150 bytes. Header only, so that the
// program can use it without the test libraries.
#ifndef VORQ_TEST_AUTH_PEER_H
#define VORQ_TEST_AUTH_PEER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vorq_md_login.h"

constexpr std::size_t kAuthRequestLen = 160;
constexpr std::size_t kAuthUserOffset = 0;
constexpr std::size_t kAuthPasswordOffset = 16;
constexpr std::size_t kAuthMacOffset = 32;
constexpr std::size_t kAuthTextLen = 16;
constexpr std::size_t kAuthMacLen = 32;

inline MulticastAddr MakeGroup(uint32_t system, const char* ip, uint16_t port, const char* type) {
  MulticastAddr g;
  std::memset(&g, 0, sizeof(g));
  g.m_mdSystem = system;
  // A 16-character address fills its field without a terminator.
  std::memcpy(g.m_ip, ip, strnlen(ip, sizeof(g.m_ip)));
  g.m_port = port;
  std::memcpy(g.m_mdType, type, strnlen(type, sizeof(g.m_mdType)));
  return g;
}

// The header and records of an answer. `announced` replaces m_addrNum when not negative, to
// announce more or fewer records than follow.
inline std::string AuthResponse(int32_t errCode, const std::string& errMsg,
                                const std::vector<MulticastAddr>& groups, int64_t announced = -1) {
  LoginRsp rsp;
  std::memset(&rsp, 0, sizeof(rsp));
  rsp.m_errCode = errCode;
  std::memcpy(rsp.m_errMsg, errMsg.data(), errMsg.size() < sizeof(rsp.m_errMsg) ? errMsg.size() : sizeof(rsp.m_errMsg));
  rsp.m_addrNum = announced >= 0 ? static_cast<uint32_t>(announced) : static_cast<uint32_t>(groups.size());
  std::string out(reinterpret_cast<const char*>(&rsp), sizeof(rsp));
  for (const MulticastAddr& g : groups) out.append(reinterpret_cast<const char*>(&g), sizeof(g));
  return out;
}

// A text field of the request, read within its width.
inline std::string RequestText(const std::string& req, std::size_t offset, std::size_t width) {
  if (req.size() < offset + width) return std::string();
  const char* p = req.data() + offset;
  return std::string(p, strnlen(p, width));
}

#endif  // VORQ_TEST_AUTH_PEER_H
