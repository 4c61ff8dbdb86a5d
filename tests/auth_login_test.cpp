// Login against a scripted auth server on 127.0.0.1: the request bytes the server receives
// and every kind of answer, including broken and hostile ones.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VorqSecMdClientApi.h"
#include "md_globals.h"
#include "support/adapter_channel.h"
#include "support/auth_peer.h"
#include "support/descriptors.h"
#include "support/login_run.h"
#include "support/process_limits.h"
#include "support/tcp_peer.h"
#include "vorq_md_api.h"

namespace {

const char kUser[] = "trader01";
const char kPassword[] = "Pw-9x!";

std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

// The 160 bytes a login of user, password and address text must put on the wire.
std::string ExpectedRequest(const std::string& user, const std::string& password, const std::string& mac) {
  std::string req(kAuthRequestLen, '\0');
  req.replace(kAuthUserOffset, user.size(), user);
  req.replace(kAuthPasswordOffset, password.size(), password);
  req.replace(kAuthMacOffset, mac.size(), mac);
  return req;
}

PeerScript Answer(const std::string& response) {
  PeerScript s;
  s.response = response;
  return s;
}

std::vector<MulticastAddr> ThreeGroups() {
  return {MakeGroup(1, "239.1.1.1", 31001, "sse-l2-tick"),
          MakeGroup(2, "239.2.2.2", 32002, "szse-l2"),
          // An address text that fills its 16 bytes reaches the application as it came.
          MakeGroup(3, "239.255.255.2501", 65535, "sse-bond")};
}

// The response header that a login failing before the server's whole answer leaves.
LoginRsp IncompleteRsp() {
  LoginRsp rsp;
  std::memset(&rsp, 0, sizeof(rsp));
  rsp.m_errCode = VORQ_LOGIN_INCOMPLETE;
  return rsp;
}

bool SameRsp(const LoginRsp& a, const LoginRsp& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

}  // namespace

// m_macAddr as the server receives it, for each form of m_loginIntName that needs no
// interface of this test's own (those are in the network-namespace tests).
TEST(LoginRequest, HardwareAddressFieldForEachFormOfTheInterfaceName) {
  struct Case {
    const char* name;
    const char* intName;
    std::string mac;  // the 32 bytes expected
  } cases[] = {
      {"address text passes unchanged", "02:aa:bb:cc:dd:ee", "02:aa:bb:cc:dd:ee" + Zeros(15)},
      {"address text in upper case too", "02:AA:BB:CC:DD:EE", "02:AA:BB:CC:DD:EE" + Zeros(15)},
      {"two colons make an address text", "x:y:z", "x:y:z" + Zeros(27)},
      {"32-byte address text, no room for a terminator", "aa:bb:cc:dd:ee:ff:00:11:22:33:44",
       "aa:bb:cc:dd:ee:ff:00:11:22:33:44"},
      {"alias with one colon is looked up and not found", "lo:7", Zeros(32)},
      {"empty name: no lookup", "", Zeros(32)},
      {"unknown interface", "nosuchif0", Zeros(32)},
      {"loopback's all-zero six-byte address", "lo", "00:00:00:00:00:00" + Zeros(15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginRun run;
    RunLogin(Answer(AuthResponse(0, "", ThreeGroups())), MakeLoginReq(0, kUser, kPassword, c.intName), &run);
    ASSERT_TRUE(run.ok) << run.out << run.err;
    ASSERT_EQ(kAuthRequestLen, run.request.size());
    EXPECT_EQ(ExpectedRequest(kUser, kPassword, ""), run.request.substr(0, 32) + Zeros(128));
    EXPECT_EQ(c.mac, run.request.substr(kAuthMacOffset, kAuthMacLen));
    EXPECT_EQ(Zeros(96), run.request.substr(64));
  }
}

TEST(LoginRequest, SixteenCharacterNameAndPasswordFillTheirFieldsWithoutTerminator) {
  LoginRun run;
  RunLogin(Answer(AuthResponse(0, "", ThreeGroups())),
           MakeLoginReq(0, "ABCDEFGHIJKLMNOP", "0123456789abcdef", "02:11:22:33:44:55"), &run);
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(ExpectedRequest("ABCDEFGHIJKLMNOP", "0123456789abcdef", "02:11:22:33:44:55"), run.request);
}

TEST(LoginResponse, AcceptedLoginReturnsTheGroupsAsSentAndSetsTheLoginFlag) {
  std::vector<MulticastAddr> groups = ThreeGroups();
  LoginRun run;
  RunLogin(Answer(AuthResponse(0, "", groups)), MakeLoginReq(0, kUser, kPassword, ""), &run);
  ASSERT_TRUE(run.ok) << run.out << run.err;
  EXPECT_EQ("", run.out);
  EXPECT_EQ(0, run.rsp.m_errCode);
  EXPECT_EQ(3u, run.rsp.m_addrNum);
  ASSERT_NE(nullptr, run.addrs);
  EXPECT_EQ(0, std::memcmp(groups.data(), run.addrs, groups.size() * sizeof(MulticastAddr)));
  EXPECT_TRUE(authFlag);
  ASSERT_NE(nullptr, gSecApi);
  EXPECT_NE(-1, gSecApi->m_sock);  // the connection stays open after a success
}

TEST(LoginResponse, ManyGroupsArriveWhole) {
  std::vector<MulticastAddr> groups;
  for (int i = 0; i < 5000; ++i) {
    std::string ip = "239.10." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    groups.push_back(MakeGroup(static_cast<uint32_t>(i), ip.c_str(), static_cast<uint16_t>(30000 + i), "feed"));
  }
  LoginRun run;
  RunLogin(Answer(AuthResponse(0, "", groups)), MakeLoginReq(0, kUser, kPassword, ""), &run);
  ASSERT_TRUE(run.ok) << run.out << run.err;
  EXPECT_EQ(5000u, run.rsp.m_addrNum);
  ASSERT_NE(nullptr, run.addrs);
  EXPECT_EQ(0, std::memcmp(groups.data(), run.addrs, groups.size() * sizeof(MulticastAddr)));
}

struct FailureCase {
  const char* name;
  PeerScript script;
  bool ok;
  std::string out;  // standard output, whole
  std::string err;  // standard error, whole
  int32_t errCode;  // m_errCode afterwards
};

// The failure table of the login: each broken or refusing answer, what is printed, the result,
// the response header, the output pointer and the connection.
TEST(LoginResponse, RefusalsAndBrokenAnswers) {
  const std::string full = AuthResponse(0, "", ThreeGroups());
  PeerScript refused = Answer(AuthResponse(5, "bad password", {}));
  PeerScript refused40 = Answer(AuthResponse(7, std::string(40, 'e'), {}));
  PeerScript none = Answer(AuthResponse(0, "", {}));
  // A refusal text is the server's: escape sequences and line breaks reach no terminal raw.
  PeerScript hostile = Answer(AuthResponse(6, "\x1b]0;x\x07\x1b[2Jbad\r\n\\\x9b", {}));
  PeerScript cut20 = Answer(full);
  cut20.sendLimit = 20;
  PeerScript closed0 = Answer(full);
  closed0.sendLimit = 0;
  PeerScript hugeCount = Answer(AuthResponse(0, "", {}, 0xFFFFFFFFll));
  PeerScript overLimit = Answer(AuthResponse(0, "", {}, static_cast<int64_t>(kMaxLoginAddrNum) + 1));
  const std::string closedAfter = "login response buffer recv error: the server closed the connection after ";

  FailureCase cases[] = {
      {"refused with code 5", refused, false, "err_msg: bad password\nauth info error\n", "", 5},
      {"refusal text with control bytes", hostile, false,
       "err_msg: \\x1b]0;x\\x07\\x1b[2Jbad\\r\\n\\\\\\x9b\nauth info error\n", "", 6},
      {"refusal text of 40 bytes, no terminator", refused40,
       false, "err_msg: " + std::string(40, 'e') + "\nauth info error\n", "", 7},
      {"header cut after 20 bytes", cut20, false, "recvLen = 20\nauth info error\n",
       closedAfter + "20 of 48 bytes\n", VORQ_LOGIN_INCOMPLETE},
      {"closed before the header", closed0, false, "recvLen = 0\nauth info error\n",
       closedAfter + "0 of 48 bytes\n", VORQ_LOGIN_INCOMPLETE},
      {"count 0xFFFFFFFF", hugeCount, false, "Malloc memory fail.\nauth info error\n", "", VORQ_LOGIN_INCOMPLETE},
      {"count one above the limit", overLimit, false, "Malloc memory fail.\nauth info error\n", "",
       VORQ_LOGIN_INCOMPLETE},
      // Last: a success sets the login flag for the rest of the process.
      {"zero groups", none, true, "No udp multicast address for this user.\n", "", 0},
  };
  for (FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int fds = OpenDescriptors();
    LoginRun run;
    RunLogin(c.script, MakeLoginReq(0, kUser, kPassword, ""), &run);
    EXPECT_EQ(c.ok, run.ok);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.err, run.err);
    EXPECT_EQ(c.errCode, run.rsp.m_errCode);
    if (c.errCode == VORQ_LOGIN_INCOMPLETE) {
      EXPECT_TRUE(SameRsp(IncompleteRsp(), run.rsp)) << "nothing of a partial header stays";
    }
    EXPECT_TRUE(run.addrsTouched);
    EXPECT_EQ(nullptr, run.addrs);
    if (c.ok) {
      // The one connection a login keeps: a success's, open and idle.
      ASSERT_NE(nullptr, gSecApi);
      EXPECT_NE(-1, gSecApi->m_sock);
      EXPECT_EQ(fds + 1, OpenDescriptors());
    } else {
      EXPECT_EQ(nullptr, gSecApi) << "a failed login releases its client";
      EXPECT_EQ(fds, OpenDescriptors()) << "a failed login closes its connection";
    }
    EXPECT_EQ(std::string::npos, (run.out + run.err).find(kPassword));
    EXPECT_EQ(c.ok, authFlag);
  }
}

TEST(LoginResponse, RecordsCutShortFailAndKeepNoArray) {
  std::vector<MulticastAddr> groups = ThreeGroups();
  PeerScript s = Answer(AuthResponse(0, "", groups));
  s.sendLimit = sizeof(LoginRsp) + 2 * sizeof(MulticastAddr) + 75;
  LoginRun run;
  RunLogin(s, MakeLoginReq(0, kUser, kPassword, ""), &run);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ("recvLen = 375,,,\nauth info error\n", run.out);
  EXPECT_EQ("login response buffer recv error: the server closed the connection after 375 of 450 bytes\n",
            run.err);
  EXPECT_TRUE(run.addrsTouched);
  EXPECT_EQ(nullptr, run.addrs);  // freed: ASan's leak check at exit shows it
  EXPECT_TRUE(SameRsp(IncompleteRsp(), run.rsp));
  EXPECT_EQ(nullptr, gSecApi);
  EXPECT_FALSE(authFlag);
}

// An application that retries its login, as one against a refusing or broken server does,
// must not run out of descriptors: every kind of failed answer, 50 times over.
TEST(LoginRelease, FiftyFailedLoginsLeaveTheDescriptorsFlat) {
  const std::string full = AuthResponse(0, "", ThreeGroups());
  PeerScript cutHeader = Answer(full);
  cutHeader.sendLimit = 20;
  PeerScript cutRecords = Answer(full);
  cutRecords.sendLimit = sizeof(LoginRsp) + sizeof(MulticastAddr);
  struct Case {
    const char* name;
    PeerScript script;
  } cases[] = {
      {"refused", Answer(AuthResponse(5, "bad password", {}))},
      {"header cut short", cutHeader},
      {"records cut short", cutRecords},
      {"count above the limit", Answer(AuthResponse(0, "", {}, static_cast<int64_t>(kMaxLoginAddrNum) + 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fds = OpenDescriptors();
    ASSERT_LT(0, fds);
    for (int i = 0; i < 50; ++i) {
      LoginRun run;
      RunLogin(c.script, MakeLoginReq(0, kUser, kPassword, ""), &run);
      ASSERT_FALSE(run.ok) << run.out << run.err;
      ASSERT_EQ(nullptr, run.addrs) << "try " << i;
      ASSERT_NE(0, run.rsp.m_errCode) << "try " << i;
    }
    EXPECT_EQ(fds, OpenDescriptors());
  }
}

// The same response header and pointer passed to a second login against a backup server, as
// the demo does after a failed first one: the first leaves nothing the second would overwrite
// or a caller could mistake for its answer.
TEST(LoginRelease, RetryWithTheSameResponseAndPointerAfterEveryKindOfFailure) {
  const std::vector<MulticastAddr> first = ThreeGroups();
  const std::vector<MulticastAddr> backup = {MakeGroup(9, "239.9.9.9", 39009, "backup-feed"),
                                             MakeGroup(10, "239.9.9.10", 39010, "backup-feed")};
  PeerScript cutHeader = Answer(AuthResponse(0, "", first));
  cutHeader.sendLimit = 20;
  PeerScript cutRecords = Answer(AuthResponse(0, "", first));
  cutRecords.sendLimit = sizeof(LoginRsp) + sizeof(MulticastAddr) + 10;
  struct Case {
    const char* name;
    PeerScript firstServer;
    int32_t errCode;  // m_errCode between the two logins
  } cases[] = {
      {"records cut short", cutRecords, VORQ_LOGIN_INCOMPLETE},
      {"header cut short", cutHeader, VORQ_LOGIN_INCOMPLETE},
      {"refused", Answer(AuthResponse(5, "bad password", {})), 5},
      {"count above the limit", Answer(AuthResponse(0, "", {}, static_cast<int64_t>(kMaxLoginAddrNum) + 1)),
       VORQ_LOGIN_INCOMPLETE},
  };
  VorqMd* md = VorqMd::CreatInstance();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginRsp rsp;
    std::memset(&rsp, 0, sizeof(rsp));
    MulticastAddr* addrs = nullptr;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
      c.firstServer.requestLen = kAuthRequestLen;
      ScriptedTcpPeer server(c.firstServer);
      LoginReq req = MakeLoginReq(server.port(), kUser, kPassword, "");
      EXPECT_FALSE(md->Login(&req, &rsp, &addrs));
    }
    EXPECT_EQ(nullptr, addrs);
    EXPECT_EQ(c.errCode, rsp.m_errCode);
    EXPECT_EQ(nullptr, gSecApi);
    bool ok = false;
    {
      PeerScript s = Answer(AuthResponse(0, "", backup));
      s.requestLen = kAuthRequestLen;
      ScriptedTcpPeer server(s);
      LoginReq req = MakeLoginReq(server.port(), kUser, kPassword, "");
      ok = md->Login(&req, &rsp, &addrs);
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok);
    EXPECT_EQ(0, rsp.m_errCode);
    EXPECT_EQ(2u, rsp.m_addrNum);
    ASSERT_NE(nullptr, addrs);
    EXPECT_EQ(0, std::memcmp(backup.data(), addrs, backup.size() * sizeof(MulticastAddr)));
    std::free(addrs);
  }
  delete md;
}

// A server that accepts and then falls silent ends the login after the receive time limit.
TEST(LoginResponse, SilentServerEndsTheLoginAfterTheTimeLimit) {
  struct Case {
    const char* name;
    std::size_t sent;
    std::string out;
  } cases[] = {
      {"silent before the header", 0, "recvLen = -1\nauth info error\n"},
      {"silent after the header", sizeof(LoginRsp), "recvLen = -1,,,\nauth info error\n"},
      {"silent after one of two records", sizeof(LoginRsp) + sizeof(MulticastAddr),
       "recvLen = 150,,,\nauth info error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A short limit when the server sends nothing; one that leaves it time to send its part
    // first on a busy machine when it sends some.
    setenv("VORQ_MD_AUTH_RECV_TIMEOUT_MS", c.sent == 0 ? "300" : "3000", 1);
    PeerScript s = Answer(AuthResponse(0, "", {ThreeGroups()[0], ThreeGroups()[1]}));
    s.sendLimit = static_cast<long>(c.sent);
    s.holdOpen = true;
    auto t0 = std::chrono::steady_clock::now();
    LoginRun run;
    RunLogin(s, MakeLoginReq(0, kUser, kPassword, ""), &run);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(c.out, run.out);
    EXPECT_NE(std::string::npos, run.err.find("login response buffer recv error: Connection timed out")) << run.err;
    EXPECT_LT(ms, 9000) << "the limit set ended the login, not the default of 10 s";
  }
}

TEST(LoginConnect, RefusedConnectionFailsAndStartStillAsksForALogin) {
  LoginRun run;
  LoginReq req = MakeLoginReq(UnusedPort(), kUser, kPassword, "");
  VorqMd* md = VorqMd::CreatInstance();
  MulticastAddr* addrs = reinterpret_cast<MulticastAddr*>(0x10);
  LoginRsp rsp{};
  unsetenv("VORQ_MD_DISABLE_AUTH");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool ok = md->Login(&req, &rsp, &addrs);
  int started = md->Start();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ(-1, started);
  EXPECT_EQ("connect auth server failed\nPlease login first.\n", out);
  EXPECT_EQ("can not connect auth server: Connection refused\n", err);
  EXPECT_EQ(nullptr, gSecApi);  // the failed client is released
  EXPECT_EQ(nullptr, addrs);
  EXPECT_TRUE(SameRsp(IncompleteRsp(), rsp));
  EXPECT_FALSE(authFlag);
  delete md;
}

// A process whose descriptor table is full: the failure line names that, not the closed
// socket it leaves behind.
TEST(LoginConnect, NoDescriptorLeftNamesTheCause) {
  // The undefined-behaviour checks of the sanitized build open a pipe to test memory before
  // they trust an object's type, and a full table refuses it.
  if (vorq_test::kAddressSanitized) GTEST_SKIP() << "a full table stops the sanitizer's checks";
  LoginReq req = MakeLoginReq(UnusedPort(), kUser, kPassword, "");
  VorqMd* md = VorqMd::CreatInstance();
  MulticastAddr* addrs = reinterpret_cast<MulticastAddr*>(0x10);
  LoginRsp rsp{};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool ok = true;
  bool limited = false;
  {
    // Lifted before the captured output is read back, which opens a file.
    LoweredLimit full(RLIMIT_NOFILE, LowestFreeDescriptor());
    limited = full.ok();
    if (limited) ok = md->Login(&req, &rsp, &addrs);
  }
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(limited) << "could not lower the descriptor limit";
  EXPECT_FALSE(ok);
  EXPECT_EQ("connect auth server failed\n", out);
  EXPECT_EQ("can not connect auth server: Too many open files\n", err);
  EXPECT_EQ(nullptr, gSecApi);
  EXPECT_EQ(nullptr, addrs);
  EXPECT_TRUE(SameRsp(IncompleteRsp(), rsp));
  EXPECT_FALSE(authFlag);
  delete md;
}

// Each later step of a client whose socket could not be opened names that socket's error too;
// a socket that an earlier failure closed is named as closed.
TEST(LoginClient, AStepWithoutASocketNamesWhyThereIsNone) {
  // The undefined-behaviour checks of the sanitized build open a pipe to test memory before
  // they trust an object's type, and a full table refuses it.
  if (vorq_test::kAddressSanitized) GTEST_SKIP() << "a full table stops the sanitizer's checks";
  const std::string refused = "can not connect auth server: Connection refused\n";
  struct Case {
    const char* name;
    bool neverOpened;  // else opened, then closed by a refused connect
    bool send;         // ReqUserLogin, else RspUserLogin
    std::string out;
    std::string err;
  } cases[] = {
      {"send, no descriptor was left", true, true, "", "login request buffer send error: Too many open files\n"},
      {"receive, no descriptor was left", true, false, "recvLen = -1\n",
       "login response buffer recv error: Too many open files\n"},
      {"send after a refused connect", false, true, "",
       refused + "login request buffer send error: Bad file descriptor\n"},
      {"receive after a refused connect", false, false, "recvLen = -1\n",
       refused + "login response buffer recv error: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<VorqSecMdClientApi> api;
    {
      std::unique_ptr<LoweredLimit> full;
      if (c.neverOpened) {
        full.reset(new LoweredLimit(RLIMIT_NOFILE, LowestFreeDescriptor()));
        ASSERT_TRUE(full->ok()) << "could not lower the descriptor limit";
      }
      api.reset(new VorqSecMdClientApi());
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    if (!c.neverOpened) {
      ConnectReqField conn{};
      std::memcpy(conn.m_tcpIpAddr, "127.0.0.1", 9);
      conn.m_tcpPort = UnusedPort();
      EXPECT_FALSE(api->ConnectLoginServer(&conn));
    }
    LoginReqField login{};
    LoginRsp rsp{};
    MulticastAddr* addrs = nullptr;
    const bool ok = c.send ? api->ReqUserLogin(&login) : api->RspUserLogin(&rsp, &addrs);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(-1, api->m_sock);
  }
}

TEST(LoginConnect, UnansweredConnectEndsAfterTheTimeLimit) {
  UnansweredListener listener;
  if (!listener.ok()) GTEST_SKIP() << "could not fill the listener's queue";
  setenv("VORQ_MD_AUTH_CONNECT_TIMEOUT_MS", "300", 1);
  LoginReq req = MakeLoginReq(listener.port(), kUser, kPassword, "");
  VorqMd* md = VorqMd::CreatInstance();
  MulticastAddr* addrs = nullptr;
  LoginRsp rsp{};
  auto t0 = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool ok = md->Login(&req, &rsp, &addrs);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(ok);
  EXPECT_EQ("connect auth server failed\n", out);
  EXPECT_EQ("can not connect auth server: Connection timed out\n", err);
  EXPECT_LT(ms, 5000);
  delete md;
}

TEST(LoginConnect, AddressTextThatDoesNotConvertIsNotConnectedTo) {
  LoginReq req = MakeLoginReq(1, kUser, kPassword, "");
  std::memset(req.m_tcpIpAddr, 0, sizeof(req.m_tcpIpAddr));
  std::memcpy(req.m_tcpIpAddr, "auth.example", 12);
  VorqMd* md = VorqMd::CreatInstance();
  MulticastAddr* addrs = nullptr;
  LoginRsp rsp{};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool ok = md->Login(&req, &rsp, &addrs);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ("connect auth server failed\n", out);
  EXPECT_EQ("can not connect auth server: Invalid argument\n", err);
  delete md;
}

// The disabling switch is honoured exactly: "1" skips the server, other spellings do not.
TEST(LoginSwitch, OnlyExactlyOneSkipsTheServer) {
  for (const char* v : {"1 ", "01", "true"}) {
    SCOPED_TRACE(v);
    setenv("VORQ_MD_DISABLE_AUTH", v, 1);
    LoginRun run;
    RunLogin(Answer(AuthResponse(0, "", {})), MakeLoginReq(0, kUser, kPassword, ""), &run);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(kAuthRequestLen, run.request.size());  // the server was asked
  }
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  LoginReq req = MakeLoginReq(UnusedPort(), kUser, kPassword, "");
  LoginRsp rsp;
  std::memset(&rsp, 0x5A, sizeof(rsp));
  MulticastAddr* addrs = reinterpret_cast<MulticastAddr*>(0x10);
  VorqMd* md = VorqMd::CreatInstance();
  EXPECT_TRUE(md->Login(&req, &rsp, &addrs));
  EXPECT_EQ(reinterpret_cast<MulticastAddr*>(0x10), addrs);
  EXPECT_EQ(0x5A5A5A5A, rsp.m_errCode);
  delete md;
}

// The address text of any address length stays inside the 32-byte field.
TEST(HardwareAddressText, FormattedLowerCaseAndKeptWithinTheField) {
  const unsigned char bytes[20] = {0x02, 0xAB, 0xCD, 0xEF, 0x00, 0x11, 0x80, 0x00, 0x02, 0x08,
                                   0xFE, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  struct Case {
    const char* name;
    std::size_t len;
    std::string text;
    std::string field;
  } cases[] = {
      {"no address", 0, "", Zeros(32)},
      {"six-byte Ethernet address", 6, "02:ab:cd:ef:00:11", "02:ab:cd:ef:00:11" + Zeros(15)},
      {"eight-byte address", 8, "02:ab:cd:ef:00:11:80:00", "02:ab:cd:ef:00:11:80:00" + Zeros(9)},
      {"eleven bytes: 32 characters, no terminator", 11, "02:ab:cd:ef:00:11:80:00:02:08:fe",
       "02:ab:cd:ef:00:11:80:00:02:08:fe"},
      {"twenty-byte InfiniBand address: cut at 32 bytes", 20,
       "02:ab:cd:ef:00:11:80:00:02:08:fe:80:00:00:00:00:00:00:00:01", "02:ab:cd:ef:00:11:80:00:02:08:fe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, FormatHardwareAddress(bytes, c.len));
    LoginReqField req;
    std::memset(&req, 0x77, sizeof(req));
    StoreMacText(req.m_macAddr, c.text);
    EXPECT_EQ(c.field, std::string(req.m_macAddr, sizeof(req.m_macAddr)));
    EXPECT_EQ(std::string(96, '\x77'), std::string(req.m_reserved, sizeof(req.m_reserved)));
  }
}
