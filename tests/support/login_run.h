// One Login against a scripted auth peer, with everything the test may look at afterwards.
#ifndef VORQ_TEST_LOGIN_RUN_H
#define VORQ_TEST_LOGIN_RUN_H

#include <cstdint>
#include <string>

#include "support/tcp_peer.h"
#include "vorq_md_api.h"

// A login input for the server on 127.0.0.1:`port`.
LoginReq MakeLoginReq(uint16_t port, const char* user, const char* password, const char* intName);

// What a Login left behind.
struct LoginRun {
  bool ok = false;
  std::string out;      // standard output during the call
  std::string err;      // standard error during the call
  std::string request;  // the bytes the peer received
  LoginRsp rsp{};
  MulticastAddr* addrs = nullptr;  // freed by the destructor
  bool addrsTouched = false;       // Login wrote the output pointer
  ~LoginRun();
};

// Starts a peer with `script` (its request length set to the login's 160 bytes), points the
// input's port at it unless `keepPort`, logs in through a new API object and collects the
// result.
void RunLogin(PeerScript script, LoginReq req, LoginRun* run, bool keepPort = false, uint16_t peerPort = 0);

#endif  // VORQ_TEST_LOGIN_RUN_H
