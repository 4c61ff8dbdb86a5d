// The demo program with one bad number in an otherwise good configuration: it names the
// section, key and value in one line, exits with 1 and sets up no channel. The good
// configuration has two kernel-socket channels on loopback; it runs inside the test's own
// network namespace, since a demo that took a bad value would join the groups.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "demo_readme_keys.h"
#include "demo_test_util.h"
#include "support/auth_peer.h"
#include "support/tcp_peer.h"

namespace {

using demotest::DemoProcess;

struct Key {
  std::string section;
  std::string key;
  std::string value;
};

// Sections and keys in file order.
const std::vector<Key> kGoodConfig = {
    {"common", "channel_num", "2"},
    {"common", "enable_sse", "1"},
    {"common", "enable_szse", "1"},
    {"common", "print_sse_cpu_id", "-1"},
    {"common", "print_szse_cpu_id", "-1"},
    {"auth_info", "tcp_ipaddr", "127.0.0.1"},
    {"auth_info", "tcp_port", "1"},  // nothing listens there: with auth on, the login fails
    {"auth_info", "username", "u"},
    {"auth_info", "password", "p"},
    {"auth_info", "backup_tcp_ipaddr", "127.0.0.1"},
    {"auth_info", "backup_tcp_port", "1"},
    {"channel1", "interface_name", "lo"},
    {"channel1", "interface_ip", "127.0.0.1"},
    {"channel1", "mcast_ip", "239.1.1.1"},
    {"channel1", "mcast_port", "31001"},
    {"channel1", "back_mcast_port", "0"},
    {"channel1", "bind_cpu_id", "-1"},
    {"channel1", "nic_type", "0"},
    {"channel1", "is_polling", "false"},
    {"channel1", "cache_size", "0"},
    {"channel1", "cache_cpu_id", "-1"},
    {"channel1", "tick_to_snap", "4"},
    {"channel1", "use_merge", "false"},
    {"channel1", "tick_to_snap_cpu", "-1"},
    {"channel1", "mark_last", "false"},
    {"channel2", "interface_name", "lo"},
    {"channel2", "interface_ip", "127.0.0.1"},
    {"channel2", "mcast_ip", "239.1.1.2"},
    {"channel2", "mcast_port", "31002"},
    {"channel2", "back_mcast_port", "31003"},
    {"channel2", "back_interface_ip", "127.0.0.1"},
    {"channel2", "back_interface_name", "lo"},
    {"channel2", "back_mcast_ip", "239.1.1.3"},
    {"channel2", "back_nic_type", "0"},
    {"channel2", "back_cpu_id", "-1"},
    {"channel2", "back_switch_time", "6"},
    {"channel2", "bind_cpu_id", "-1"},
    {"channel2", "nic_type", "0"},
    {"channel2", "cache_size", "8"},
    {"channel2", "cache_cpu_id", "-1"},
    {"channel2", "tick_to_snap", "2"},
    {"channel2", "tick_to_snap_cpu", "-1"},
    {"channel2", "mark_last", "0"},
};

// The good configuration with `bad` in place of the key it names, or added at the end of its
// section when the good configuration does not set that key.
std::string ConfigWith(const Key& bad) {
  std::string text;
  std::string section;
  bool placed = bad.key.empty();
  auto placeAtEnd = [&]() {
    if (!placed && section == bad.section) text += bad.key + "=" + bad.value + "\n";
    placed = placed || section == bad.section;
  };
  for (const Key& k : kGoodConfig) {
    if (k.section != section) {
      placeAtEnd();
      text += "[" + (section = k.section) + "]\n";
    }
    bool replaced = k.section == bad.section && k.key == bad.key;
    placed = placed || replaced;
    text += k.key + "=" + (replaced ? bad.value : k.value) + "\n";
  }
  placeAtEnd();
  return text;
}

class DemoConfig : public testing::Test {
 protected:
  void SetUp() override {
    if (demotest::BinDir().empty()) GTEST_SKIP() << "VORQ_TEST_BIN_DIR is not set";
    m_run = m_dir.path() + "/run";
    ASSERT_EQ(0, mkdir(m_run.c_str(), 0755));
  }
  void Config(const std::string& text) {
    demotest::WriteFile(m_dir.path() + "/md_vorq.conf", text);
  }

  demotest::ScratchDir m_dir;
  std::string m_run;
};

const std::pair<std::string, std::string> kAuthOff = {"VORQ_MD_DISABLE_AUTH", "1"};
const std::pair<std::string, std::string> kAuthOn = {"VORQ_MD_DISABLE_AUTH", ""};

// Whether the task `tid` of process `pid` blocks the stop signals, SIGINT, SIGTERM and SIGHUP,
// as its status tells (SigBlk, hex); -1 when the task cannot be read, 0 when it blocks none,
// 1 when it blocks all three, 2 when only some.
int BlocksStopSignals(pid_t pid, const std::string& tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + tid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    int n = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) n += int((mask >> (sig - 1)) & 1);
    return n == 0 ? 0 : n == 3 ? 1 : 2;
  }
  return -1;
}

// The table below is worth only as much as this: without the bad value the demo starts both
// channels. Every thread of the program blocks the stop signals but its signal thread, which
// takes them with sigwait (the kernel lets them in while it waits there), so that none lands on
// main, a library or a printer thread.
TEST_F(DemoConfig, TheGoodConfigurationStartsBothChannels) {
  Config(ConfigWith({}));
  DemoProcess demo(m_run, {kAuthOff});
  ASSERT_TRUE(demo.WaitForOutput("startReceive 239.1.1.2:31002", 30000))
      << demo.Out() << demo.Err();
  EXPECT_NE(std::string::npos, demo.Out().find("startReceive 239.1.1.1:31001")) << demo.Out();
  const std::string self = std::to_string(demo.pid());
  int threads = 0, takers = 0;
  DIR* tasks = opendir(("/proc/" + self + "/task").c_str());
  ASSERT_NE(nullptr, tasks);
  while (dirent* e = readdir(tasks)) {
    const std::string tid = e->d_name;
    if (tid == "." || tid == "..") continue;
    const int blocks = BlocksStopSignals(demo.pid(), tid);
    if (blocks == -1) continue;  // a thread that has just ended
    ++threads;
    if (blocks == 1) continue;
    EXPECT_NE(self, tid) << "main can take a stop signal";
    EXPECT_EQ(0, blocks) << "thread " << tid << " takes some stop signals and not the others";
    ++takers;
  }
  closedir(tasks);
  EXPECT_LE(takers, 1) << "more threads than the signal thread can take a stop signal";
  // Main, the signal thread, two receive threads, a consumer, three engine workers and two
  // printers at the least.
  EXPECT_LE(10, threads);
  demo.Interrupt();
  EXPECT_EQ(0, demo.Wait(60000)) << demo.Out() << demo.Err();
  EXPECT_EQ("", demo.Err());
}

TEST_F(DemoConfig, BadNumberIsNamedAndEndsWithOneBeforeAnyChannel) {
  const std::string kPort = "not a port (0 to 65535)";
  const std::string kInt = "not a 32-bit integer (-2147483648 to 2147483647)";
  const std::string kFlag = "not a flag (true, false or a 32-bit integer)";
  struct Case {
    Key bad;
    std::string expected;
    bool authOn;  // the backup auth port is read only after a failed login
  } cases[] = {
      {{"channel1", "mcast_port", "70000"}, kPort, false},
      {{"channel1", "mcast_port", "65536"}, kPort, false},
      {{"channel1", "mcast_port", "-1"}, kPort, false},
      {{"channel1", "mcast_port", "port"}, kPort, false},
      {{"channel2", "mcast_port", "4294998298"}, kPort, false},
      {{"channel2", "back_mcast_port", "65536"}, kPort, false},
      {{"auth_info", "tcp_port", "70000"}, kPort, false},
      {{"auth_info", "backup_tcp_port", "99999"}, kPort, true},
      {{"channel1", "cache_size", "4294967296"}, kInt, false},
      {{"channel2", "cache_size", "eight"}, kInt, false},
      {{"channel1", "bind_cpu_id", "2147483648"}, kInt, false},
      {{"channel2", "cache_cpu_id", "-2147483649"}, kInt, false},
      {{"channel1", "nic_type", "kernel"}, kInt, false},
      {{"channel2", "back_nic_type", "99999999999999999999"}, kInt, false},
      {{"channel2", "back_cpu_id", "x"}, kInt, false},
      {{"channel2", "back_switch_time", "later"}, kInt, false},
      {{"channel2", "back_switch_time", "99999999999"}, kInt, false},
      {{"channel1", "tick_to_snap", "-"}, kInt, false},
      {{"channel2", "tick_to_snap_cpu", "4294967295"}, kInt, false},
      {{"channel1", "use_merge", "yes"}, kFlag, false},
      {{"channel2", "mark_last", "4294967296"}, kFlag, false},
      {{"common", "channel_num", "two"}, kInt, false},
      {{"common", "channel_num", "4294967298"}, kInt, false},
      {{"common", "enable_sse", "yes"}, kInt, false},
      {{"common", "enable_szse", "4294967297"}, kInt, false},
      {{"common", "print_sse_cpu_id", "4294967296"}, kInt, false},
      {{"common", "print_szse_cpu_id", "cpu1"}, kInt, false},
  };
  for (const Case& c : cases) {
    std::string what = "[" + c.bad.section + "] " + c.bad.key + " = " + c.bad.value;
    Config(ConfigWith(c.bad));
    DemoProcess demo(m_run, {c.authOn ? kAuthOn : kAuthOff});
    EXPECT_EQ(1, demo.Wait(30000)) << what << "\n" << demo.Out() << demo.Err();
    // The failed first login has its own line from the library.
    std::string before = c.authOn ? "can not connect auth server: Connection refused\n" : "";
    EXPECT_EQ(before + "[md_vorq_demo] " + what + ": " + c.expected + "\n", demo.Err()) << what;
    // No channel was handed to the library: no engine was made, no group joined.
    std::string out = demo.Out();
    EXPECT_EQ(std::string::npos, out.find("tick to snap")) << what << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("startReceive")) << what << "\n" << out;
  }
}

// The README's examples of numbers: reading stops at the first character that is not a digit,
// and what was read is what the demo uses.
TEST_F(DemoConfig, NumbersAreReadUpToTheirFirstOtherCharacter) {
  struct Case {
    Key value;
    std::vector<std::string> shown;   // lines (or line parts) on standard output
    std::vector<std::string> absent;  // never on standard output
    int status;                       // 0: the channels start and SIGINT stops the demo
  } cases[] = {
      {{"channel1", "mcast_port", "35002x"},
       {"mcast_addr : 239.1.1.1:35002\n", "startReceive 239.1.1.1:35002\n"}, {}, 0},
      {{"channel1", "mcast_port", "0x10"},
       {"mcast_addr : 239.1.1.1:0\n",
        "[md_vorq_api] Init refused: record 1 of 2, m_mcastPort 0 is not a port to receive on\n"},
       {"startReceive"}, 255},
      {{"common", "channel_num", "12abc"},
       {"channel count 12\n", "Init channle channel12\n",
        "[md_vorq_api] Init refused: record 3 of 12, m_mcastIp \"\" is not an IPv4 multicast "
        "group (224.0.0.0/4)\n"},
       {"Init channle channel13", "startReceive"}, 255},
      {{"channel1", "tick_to_snap", "4th"},
       {"enable sse tick to snap.\n", "enable sse bond tick to snap.\n"}, {}, 0},
      {{"channel1", "tick_to_snap", "0x4"}, {"startReceive 239.1.1.1:31001\n"},
       {"enable sse tick to snap.", "enable sse bond tick to snap."}, 0},
  };
  for (const Case& c : cases) {
    std::string what = "[" + c.value.section + "] " + c.value.key + " = " + c.value.value;
    Config(ConfigWith(c.value));
    DemoProcess demo(m_run, {kAuthOff});
    if (c.status == 0) {
      ASSERT_TRUE(demo.WaitForOutput("startReceive 239.1.1.2:31002", 30000))
          << what << "\n" << demo.Out() << demo.Err();
      demo.Interrupt();
    }
    EXPECT_EQ(c.status, demo.Wait(60000)) << what << "\n" << demo.Out() << demo.Err();
    std::string out = demo.Out();
    for (const std::string& l : c.shown) {
      EXPECT_NE(std::string::npos, out.find(l)) << what << ": " << l << "\n" << out;
    }
    for (const std::string& l : c.absent) {
      EXPECT_EQ(std::string::npos, out.find(l)) << what << ": " << l << "\n" << out;
    }
    EXPECT_EQ("", demo.Err()) << what;
  }
}

// Every number key of the README's table is read, with the rule of the kind given there: "x"
// is refused with that kind's line. is_polling takes "x" as false and goes on. Channel keys are
// tried in channel2, whose backup group and engine make every conditional key read.
TEST_F(DemoConfig, TheReadmeKeyTableKindsHold) {
  const std::map<std::string, std::string> refusal = {
      {"port", "not a port (0 to 65535)"},
      {"integer", "not a 32-bit integer (-2147483648 to 2147483647)"},
      {"flag", "not a flag (true, false or a 32-bit integer)"},
      {"`true`", ""}};
  std::vector<demotest::ReadmeKey> rows = demotest::ReadmeConfigKeys();
  ASSERT_FALSE(rows.empty()) << "no key table in the README";
  int tried = 0;
  for (const demotest::ReadmeKey& r : rows) {
    auto kind = refusal.find(r.kind);
    if (kind == refusal.end()) {
      EXPECT_EQ("text", r.kind) << r.key;
      continue;
    }
    ++tried;
    Key bad{r.section == "channel<N>" ? "channel2" : r.section, r.key, "x"};
    std::string what = "[" + bad.section + "] " + bad.key + " = x";
    // The backup auth server's keys are read only after a failed first login.
    bool authOn = r.key.compare(0, 7, "backup_") == 0;
    Config(ConfigWith(bad));
    DemoProcess demo(m_run, {authOn ? kAuthOn : kAuthOff});
    if (kind->second.empty()) {
      ASSERT_TRUE(demo.WaitForOutput("startReceive 239.1.1.2:31002", 30000))
          << what << "\n" << demo.Out() << demo.Err();
      demo.Interrupt();
      EXPECT_EQ(0, demo.Wait(60000)) << what << "\n" << demo.Out() << demo.Err();
      EXPECT_EQ("", demo.Err()) << what;
      continue;
    }
    EXPECT_EQ(1, demo.Wait(30000)) << what << "\n" << demo.Out() << demo.Err();
    std::string before = authOn ? "can not connect auth server: Connection refused\n" : "";
    EXPECT_EQ(before + "[md_vorq_demo] " + what + ": " + kind->second + "\n", demo.Err())
        << what;
    EXPECT_EQ(std::string::npos, demo.Out().find("startReceive")) << what;
  }
  EXPECT_LE(20, tried);
}

// Keys left out keep their defaults, and keys that a channel does not read are not checked.
TEST_F(DemoConfig, AbsentAndUnreadKeysAreNoError) {
  Config("[common]\nchannel_num=1\n[channel1]\ninterface_name=lo\ninterface_ip=127.0.0.1\n"
         "mcast_ip=239.1.1.1\nmcast_port=31001\nbind_cpu_id=-1\ncache_cpu_id=-1\n"
         "back_mcast_port=0\nback_cpu_id=none\ntick_to_snap=0\ntick_to_snap_cpu=none\n"
         "[common]\nprint_sse_cpu_id=none\n");
  DemoProcess demo(m_run, {kAuthOff});
  ASSERT_TRUE(demo.WaitForOutput("startReceive 239.1.1.1:31001", 30000))
      << demo.Out() << demo.Err();
  demo.Interrupt();
  EXPECT_EQ(0, demo.Wait(60000)) << demo.Out() << demo.Err();
  EXPECT_EQ("", demo.Err());
}

// A stop signal while the demo logs in to an auth server that accepts and never answers, with
// no time limit on the answer: the demo ends at once, before any channel is set up or
// started, with the force-stop line and 1, whichever of the stop signals it is, and whether
// the server is the first one (the backup, which would answer, is never asked) or the backup
// after a refused first one. Before the channels start no record has come, so none is lost.
TEST_F(DemoConfig, AStopSignalDuringTheLoginEndsTheDemoAtOnce) {
  struct Case {
    const char* name;
    int sig;
    bool silentIsBackup;
  } cases[] = {{"SIGINT", SIGINT, false},   {"SIGTERM", SIGTERM, false},
               {"SIGHUP", SIGHUP, false},   {"SIGINT", SIGINT, true},
               {"SIGTERM", SIGTERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.silentIsBackup ? ", silent backup" : ", silent first"));
    PeerScript silence;
    silence.requestLen = kAuthRequestLen;
    silence.holdOpen = true;
    ScriptedTcpPeer silent(silence);
    PeerScript answer;
    answer.requestLen = kAuthRequestLen;
    answer.response = AuthResponse(0, "", {MakeGroup(1, "239.1.1.1", 31001, "sse")});
    ScriptedTcpPeer answering(answer);
    // First server: the silent one, or a port where nothing listens; backup: the answering
    // one, or the silent one.
    const uint16_t first = c.silentIsBackup ? UnusedPort() : silent.port();
    const uint16_t backup = c.silentIsBackup ? silent.port() : answering.port();
    std::map<std::string, std::string> auth = {{"tcp_port", std::to_string(first)},
                                               {"backup_tcp_port", std::to_string(backup)}};
    std::string text = ConfigWith({});
    for (const auto& kv : auth) {
      const std::string from = "\n" + kv.first + "=1\n";
      ASSERT_NE(std::string::npos, text.find(from));
      text.replace(text.find(from), from.size(), "\n" + kv.first + "=" + kv.second + "\n");
    }
    Config(text);
    DemoProcess demo(m_run, {kAuthOn, {"VORQ_MD_AUTH_RECV_TIMEOUT_MS", "0"}});
    for (int i = 0; i < 3000 && !silent.Accepted(); ++i) usleep(10 * 1000);
    ASSERT_TRUE(silent.Accepted()) << demo.Out() << demo.Err();
    const auto sent = std::chrono::steady_clock::now();
    demo.Signal(c.sig);
    const int status = demo.Wait(30000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(1, status) << demo.Out() << demo.Err();
    // "About a second" is the aim; a login's time limit is 8 to 10 s, none here is for ever.
    EXPECT_GT(5.0, seconds);
    const std::string out = demo.Out();
    EXPECT_NE(std::string::npos,
              out.find("==========force stop==========\n[md_vorq_demo] " + std::string(c.name) +
                       " before the channels started: none was started\n"))
        << out;
    EXPECT_EQ(std::string::npos, out.find("Login Success")) << out;
    EXPECT_EQ(std::string::npos, out.find("channel count")) << out;
    EXPECT_EQ(std::string::npos, out.find("startReceive")) << out;
    EXPECT_FALSE(answering.Accepted());
  }
}

}  // namespace
