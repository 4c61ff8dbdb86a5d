// The demo program as a whole, run as a child process: its start-up paths, its exit statuses
// and the stop on SIGINT. These runs configure no multicast channel (those are in
// netns_demo_e2e_test.cpp); TCP peers listen on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "demo_test_util.h"
#include "support/auth_peer.h"
#include "support/sanitized.h"
#include "support/tcp_peer.h"

namespace {

using demotest::DemoProcess;

// A scratch tree: <dir>/md_vorq.conf (when a configuration is given) and <dir>/run, the
// demo's working directory, so that "../md_vorq.conf" is found.
class DemoRun : public testing::Test {
 protected:
  void SetUp() override {
    if (demotest::BinDir().empty()) GTEST_SKIP() << "VORQ_TEST_BIN_DIR is not set";
    m_run = m_dir.path() + "/run";
    ASSERT_EQ(0, mkdir(m_run.c_str(), 0755));
  }
  void Config(const std::string& text) { demotest::WriteFile(m_dir.path() + "/md_vorq.conf", text); }

  demotest::ScratchDir m_dir;
  std::string m_run;
};

const std::pair<std::string, std::string> kAuthOff = {"VORQ_MD_DISABLE_AUTH", "1"};
const std::pair<std::string, std::string> kAuthOn = {"VORQ_MD_DISABLE_AUTH", ""};

const char kNoConfig[] = "cannot read configuration file ../md_vorq.conf: ";

TEST_F(DemoRun, MissingConfigurationIsNamedAndEndsWithOne) {
  for (const auto& auth : {kAuthOn, kAuthOff}) {
    DemoProcess demo(m_run, {auth});
    EXPECT_EQ(1, demo.Wait(30000)) << auth.second << demo.Out() << demo.Err();
    EXPECT_EQ("[md_vorq_demo] main begin.\n", demo.Out()) << auth.second;
    EXPECT_EQ(std::string("[md_vorq_demo] ") + kNoConfig + "No such file or directory\n",
              demo.Err())
        << auth.second;
  }
}

TEST_F(DemoRun, UnreadableConfigurationIsNamedAndEndsWithOne) {
  // The permission case runs the demo without root's power to read any file, so that the
  // file's own mode keeps it out.
  struct Case {
    const char* name;
    bool directory;
    const char* error;
  } cases[] = {{"a directory in its place", true, "Is a directory"},
               {"a file of mode 000", false, "Permission denied"}};
  const std::string path = m_dir.path() + "/md_vorq.conf";
  for (const Case& c : cases) {
    if (c.directory) {
      ASSERT_EQ(0, mkdir(path.c_str(), 0755));
    } else {
      Config("[common]\nchannel_num=0\n");
      ASSERT_EQ(0, chmod(path.c_str(), 0));
    }
    for (const auto& auth : {kAuthOn, kAuthOff}) {
      DemoProcess demo(m_run, {auth}, demotest::BinDir() + "/demo/vorq_md_api_demo",
                       !c.directory);
      EXPECT_EQ(1, demo.Wait(30000)) << c.name << auth.second << demo.Out() << demo.Err();
      EXPECT_EQ("[md_vorq_demo] main begin.\n", demo.Out()) << c.name << auth.second;
      EXPECT_EQ(std::string("[md_vorq_demo] ") + kNoConfig + c.error + "\n", demo.Err())
          << c.name << auth.second;
    }
    demotest::RemoveTree(path);
  }
}

// An existing empty file is a configuration that sets nothing: no login, no channel.
TEST_F(DemoRun, EmptyConfigurationWithoutLoginFailsStartWithOne) {
  Config("");
  DemoProcess demo(m_run, {kAuthOn});
  EXPECT_EQ(1, demo.Wait(30000)) << demo.Out() << demo.Err();
  EXPECT_EQ(
      "[md_vorq_demo] main begin.\nchannel count 0\nPlease login first.\nStart recv failed, "
      "exit.\n",
      demo.Out());
  EXPECT_EQ("", demo.Err());
}

TEST_F(DemoRun, EmptyConfigurationWithAuthOffWaitsUntilSigint) {
  Config("");
  DemoProcess demo(m_run, {kAuthOff});
  ASSERT_TRUE(demo.WaitForOutput("channel count 0\n", 20000)) << demo.Out();
  usleep(300 * 1000);
  EXPECT_EQ(-1, demo.Wait(200));  // still running
}

TEST_F(DemoRun, SigintStopsTheLibraryAndExitsWithZero) {
  Config("[common]\nchannel_num=0\nenable_sse=1\nenable_szse=1\nprint_sse_cpu_id=-1\n"
         "print_szse_cpu_id=-1\n");
  DemoProcess demo(m_run, {kAuthOff});
  ASSERT_TRUE(demo.WaitForOutput("channel count 0\n", 20000)) << demo.Out();
  usleep(300 * 1000);
  demo.Interrupt();
  EXPECT_EQ(0, demo.Wait(30000));
  EXPECT_EQ("[md_vorq_demo] main begin.\nchannel count 0\n==========force stop==========\n",
            demo.Out());
}

TEST_F(DemoRun, FailedInitIsReportedAndEndsTheProgram) {
  // A kernel-bypass path on an interface that does not exist cannot be opened.
  Config("[common]\nchannel_num=1\n[channel1]\ninterface_name=vorq_none0\ninterface_ip=127.0.0.1\n"
         "mcast_ip=239.7.7.7\nmcast_port=31999\nnic_type=1\ncache_size=8\nbind_cpu_id=-1\n"
         "cache_cpu_id=-1\n");
  DemoProcess demo(m_run, {kAuthOff});
  int status = demo.Wait(20000);
  EXPECT_EQ(255, status) << demo.Out() << demo.Err();
  EXPECT_NE(std::string::npos, demo.Out().find("Init channels failed, exit.\n")) << demo.Out();
}

TEST_F(DemoRun, RefusedLoginWithoutBackupEndsWithOne) {
  // Port 1 on the loopback address: nothing listens there, the connection is refused at once.
  Config("[auth_info]\ntcp_ipaddr=127.0.0.1\ntcp_port=1\nusername=u\npassword=p\n"
         "[channel1]\ninterface_name=lo\n");
  DemoProcess demo(m_run, {kAuthOn});
  EXPECT_EQ(1, demo.Wait(30000));
  EXPECT_NE(std::string::npos,
            demo.Out().find("switch to backup auth server...ReqUserLogin return false,exit!\n"))
      << demo.Out();
}

// The print rings reserve over 4 GB of address space per exchange (their pages come only as
// records pass). Under a lower limit (ulimit -v) the demo ends at start-up with 255, naming
// the ring it could not map, its size, the system's error and what the rings take in all.
TEST_F(DemoRun, APrintRingBeyondTheAddressSpaceLimitIsNamedAndEndsWith255) {
#ifdef VORQ_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a low address-space limit";
#endif
  const struct Case {
    const char* exchange;
    const char* told;
  } cases[] = {{"enable_sse=1", "UdpQueue init failed: SSE tick ring 0 of 805306624 bytes: Cannot "
                                "allocate memory (the SSE print rings map 4630514432 bytes in all)\n"},
               {"enable_szse=1", "UdpQueue init failed: SZSE tick ring 0 of 805306624 bytes: Cannot "
                                 "allocate memory (the SZSE print rings map 4429187584 bytes in all)\n"}};
  for (const Case& c : cases) {
    Config(std::string("[common]\nchannel_num=0\nprint_sse_cpu_id=-1\nprint_szse_cpu_id=-1\n") +
           c.exchange + "\n");
    // Room for the program, not for a tick ring of 768 MiB.
    DemoProcess demo(m_run, {kAuthOff}, demotest::BinDir() + "/demo/vorq_md_api_demo", false,
                     rlim_t(512) << 20);
    EXPECT_EQ(255, demo.Wait(30000)) << c.exchange << demo.Out() << demo.Err();
    EXPECT_NE(std::string::npos, demo.Out().find(c.told)) << demo.Out();
  }
}

// The project's test auth server as a child process; its first line names its port.
class AuthServer {
 public:
  explicit AuthServer(const std::string& dir, const std::string& args) {
    m_bin = demotest::BinDir() + "/tools/vorq_auth_server";
    if (!demotest::FileExists(m_bin)) return;
    m_out = dir + "/auth.out";
    std::string cmd = m_bin + " --bind 127.0.0.1 --port 0 --max-seconds 60 " + args + " > " +
                      m_out + " 2>&1 & echo $!";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return;
    if (fscanf(p, "%d", &m_pid) != 1) m_pid = -1;
    pclose(p);
    for (int i = 0; i < 500 && m_port == 0; ++i) {
      std::string out = demotest::ReadFile(m_out);
      std::string::size_type at = out.find("listening on 127.0.0.1:");
      if (at != std::string::npos) m_port = atoi(out.c_str() + at + 23);
      usleep(10 * 1000);
    }
  }
  ~AuthServer() {
    if (m_pid > 0) kill(m_pid, SIGTERM);
  }
  bool available() const { return demotest::FileExists(m_bin); }
  int port() const { return m_port; }
  std::string Out() const { return demotest::ReadFile(m_out); }

 private:
  std::string m_bin;
  std::string m_out;
  int m_pid = -1;
  int m_port = 0;
};

TEST_F(DemoRun, LoginFallsBackToTheBackupAuthServer) {
  AuthServer server(m_dir.path(),
                    "--user demo_user --password demo_pw --group 239.1.1.1:31001:1:sse_l2 "
                    "--group 239.1.1.2:31002:2:szse");
  if (!server.available()) GTEST_SKIP() << "vorq_auth_server is not built";
  ASSERT_NE(0, server.port()) << server.Out();
  Config("[auth_info]\ntcp_ipaddr=127.0.0.1\ntcp_port=1\nusername=demo_user\npassword=demo_pw\n"
         "backup_tcp_ipaddr=127.0.0.1\nbackup_tcp_port=" +
         std::to_string(server.port()) + "\n[channel1]\ninterface_name=lo\n[common]\nchannel_num=0\n");
  DemoProcess demo(m_run, {kAuthOn});
  ASSERT_TRUE(demo.WaitForOutput("channel count 0\n", 30000)) << demo.Out();
  usleep(200 * 1000);
  demo.Interrupt();
  EXPECT_EQ(0, demo.Wait(30000));
  std::string out = demo.Out();
  EXPECT_NE(std::string::npos,
            out.find("switch to backup auth server...Login Success\nnum addr = 2\n"
                     "md_system = 0x00000001, ip = 239.1.1.1, port = 31001, md_type = sse_l2\n"
                     "md_system = 0x00000002, ip = 239.1.1.2, port = 31002, md_type = szse\n"))
      << out;
  // Start accepted the login: the program waited for the stop request.
  EXPECT_NE(std::string::npos, out.find("==========force stop==========\n")) << out;
  // The password never shows in the server's log.
  EXPECT_EQ(std::string::npos, server.Out().find("demo_pw")) << server.Out();
}

// An auth server that answers with terminal escape sequences and line breaks in its texts,
// which fill their fields without a terminator: nothing of them reaches the demo's output raw.
TEST_F(DemoRun, AuthServerTextsReachTheOutputEscaped) {
  const std::string ip = std::string("\x1b[31m\x1b]0;t\x07\r\n\x9b") + "12";  // 16 bytes
  std::string type = "\x1b[2J\x1b[H";
  type += std::string(128 - type.size(), '\x1b');
  PeerScript script;
  script.requestLen = kAuthRequestLen;
  script.response = AuthResponse(0, "", {MakeGroup(7, ip.c_str(), 31001, type.c_str())});
  ScriptedTcpPeer server(script);
  Config("[auth_info]\ntcp_ipaddr=127.0.0.1\ntcp_port=" + std::to_string(server.port()) +
         "\nusername=demo_user\npassword=demo_pw\n[channel1]\ninterface_name=lo\n"
         "[common]\nchannel_num=0\n");
  DemoProcess demo(m_run, {kAuthOn});
  ASSERT_TRUE(demo.WaitForOutput("channel count 0\n", 30000)) << demo.Out() << demo.Err();
  demo.Interrupt();
  const int status = demo.Wait(30000);
  EXPECT_TRUE(status >= 0 && status < 1000) << status;  // it ended by itself

  std::string escType = "\\x1b[2J\\x1b[H";
  for (std::size_t i = 7; i < 128; ++i) escType += "\\x1b";
  const std::string out = demo.Out();
  EXPECT_NE(std::string::npos,
            out.find("Login Success\nnum addr = 1\nmd_system = 0x00000007, ip = "
                     "\\x1b[31m\\x1b]0;t\\x07\\r\\n\\x9b12, port = 31001, md_type = " +
                     escType + "\n"))
      << out;
  for (const std::string& text : {out, demo.Err()}) {
    for (char c : text) {
      const unsigned char b = static_cast<unsigned char>(c);
      ASSERT_TRUE(b == '\n' || (b >= 0x20 && b < 0x7f)) << "byte " << int(b) << " in\n" << text;
    }
  }
}

}  // namespace
