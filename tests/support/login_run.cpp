/*
 * Runs one Login against a scripted TCP peer and records its response, captured stdout and stderr,
 * any address list it wrote, and the bytes the peer received.
 */
#include "support/login_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/auth_peer.h"

namespace {
// Sentinel placed in the output pointer so RunLogin can tell whether Login wrote it; it is only
// compared, never read or freed.
MulticastAddr* const kUntouched = reinterpret_cast<MulticastAddr*>(static_cast<uintptr_t>(0x1));
}  // namespace

LoginReq MakeLoginReq(uint16_t port, const char* user, const char* password, const char* intName) {
  LoginReq req;
  std::memset(&req, 0, sizeof(req));
  std::memcpy(req.m_tcpIpAddr, "127.0.0.1", 9);
  req.m_tcpPort = port;
  // Each copy is bounded by its field; a text as long as the field fills it with no terminator,
  // and the memset above has zeroed the rest.
  std::memcpy(req.m_userName, user, strnlen(user, sizeof(req.m_userName)));
  std::memcpy(req.m_password, password, strnlen(password, sizeof(req.m_password)));
  std::memcpy(req.m_loginIntName, intName, strnlen(intName, sizeof(req.m_loginIntName)));
  return req;
}

LoginRun::~LoginRun() {
  if (addrsTouched) std::free(addrs);
}

void RunLogin(PeerScript script, LoginReq req, LoginRun* run, bool keepPort, uint16_t peerPort) {
  script.requestLen = kAuthRequestLen;
  ScriptedTcpPeer peer(script, peerPort);
  if (!keepPort) req.m_tcpPort = peer.port();
  // Static, so every run in the process shares one instance.
  static VorqMd* md = VorqMd::CreatInstance();  // kept, as applications keep theirs
  MulticastAddr* addrs = kUntouched;
  std::memset(&run->rsp, 0, sizeof(run->rsp));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run->ok = md->Login(&req, &run->rsp, &addrs);
  run->out = testing::internal::GetCapturedStdout();
  run->err = testing::internal::GetCapturedStderr();
  run->addrsTouched = addrs != kUntouched;
  run->addrs = run->addrsTouched ? addrs : nullptr;
  run->request = peer.Request();
}
