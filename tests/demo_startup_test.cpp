// The demo's start-up: value conversions, channel records, login and its fall-back, CPU pinning
// and the dated files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "VorqCommon.h"
#include "demo_readme_keys.h"
#include "demo_test_util.h"

namespace {

using namespace democonf;

xini_file_t& Load(xini_file_t& ini, const std::string& text) {
  std::istringstream in(text);
  ini << in;
  return ini;
}

TEST(DemoConversions, NumbersConvertOnlyWithinTheirTargets) {
  struct Case {
    const char* in;
    bool intOk;
    int32_t intOut;
    bool portOk;
    uint16_t portOut;
  } cases[] = {
      {"42", true, 42, true, 42},
      {"  -7", true, -7, false, 0},
      {"+5", true, 5, true, 5},
      {"12s", true, 12, true, 12},  // reading stops at the first non-digit
      // The README's examples: the rest after the digits is ignored, whatever it is.
      {"12abc", true, 12, true, 12},
      {"35002x", true, 35002, true, 35002},
      {"0x10", true, 0, true, 0},
      {"1.5", true, 1, true, 1},
      {"x1", false, 0, false, 0},
      {"", true, 0, true, 0},       // a key left out
      {"65535", true, 65535, true, 65535},
      {"65536", true, 65536, false, 0},
      {"70000", true, 70000, false, 0},
      {"-1", true, -1, false, 0},
      {"2147483647", true, INT32_MAX, false, 0},
      {"-2147483648", true, INT32_MIN, false, 0},
      {"2147483648", false, 0, false, 0},
      {"-2147483649", false, 0, false, 0},
      {"4294967296", false, 0, false, 0},
      {"4294998298", false, 0, false, 0},  // 2^32 + 31002
      {"99999999999999999999", false, 0, false, 0},
      {"abc", false, 0, false, 0},
      {"s12", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"+ 1", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    int32_t i = -99;
    uint16_t port = 99;
    EXPECT_EQ(c.intOk, ToInt(c.in, i)) << '"' << c.in << '"';
    EXPECT_EQ(c.intOk ? c.intOut : -99, i) << '"' << c.in << '"';
    EXPECT_EQ(c.portOk, ToPort(c.in, port)) << '"' << c.in << '"';
    EXPECT_EQ(c.portOk ? c.portOut : 99, port) << '"' << c.in << '"';
  }
}

TEST(DemoConversions, ExactTrueAndFlag) {
  struct Case {
    const char* in;
    bool exact;
    bool flagOk;
    bool flag;
  } cases[] = {{"true", true, true, true},    {"TRUE", false, true, true},
               {"True", false, true, true},   {"false", false, true, false},
               {"FALSE", false, true, false}, {"2", false, true, true},
               {"-1", false, true, true},     {"0", false, true, false},
               {"", false, true, false},      {"1", false, true, true},
               {"yes", false, false, false},  {"4294967296", false, false, false},
               {"1x", false, true, true},     {"on", false, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.exact, ExactTrue(c.in)) << '"' << c.in << '"';
    bool flag = !c.flag;
    EXPECT_EQ(c.flagOk, ToFlag(c.in, flag)) << '"' << c.in << '"';
    if (c.flagOk) {
      EXPECT_EQ(c.flag, flag) << '"' << c.in << '"';
    }
  }
}

TEST(DemoConversions, TextStaysWithinItsField) {
  char f[6];
  ToText(f, 4, "abcdef", true);
  EXPECT_EQ(0, std::memcmp(f, "abc\0", 4));
  std::memset(f, 'x', sizeof(f));
  ToText(f, 4, "abcdef", false);
  EXPECT_EQ(0, std::memcmp(f, "abcdx", 5));  // fills the field, not a byte more
  ToText(f, 4, "ab", false);
  EXPECT_EQ(0, std::memcmp(f, "ab\0\0x", 5));
}

TEST(DemoChannel, FullChannelSection) {
  xini_file_t ini;
  Load(ini,
       "[channel1]\n"
       "interface_name=eth1\ninterface_ip=10.0.0.2\nmcast_ip=239.1.1.1\nmcast_port=31001\n"
       "back_mcast_port=31002\nback_interface_ip=10.0.1.2\nback_interface_name=eth2\n"
       "back_mcast_ip=239.1.1.2\nback_nic_type=1\nback_cpu_id=5\nback_switch_time=12s\n"
       "bind_cpu_id=3\nnic_type=2\nis_polling=true\ncache_size=8\ncache_cpu_id=4\n"
       "tick_to_snap=2\nuse_merge=TRUE\ntick_to_snap_cpu=6\ntick_to_snap_subscribe=sub.txt\n"
       "mark_last=2\n");
  _MdParam p;
  testing::internal::CaptureStdout();
  InitChannel(ini, "channel1", p);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      "Init channle channel1\n"
      "interface_name : eth1, interface_ip : 10.0.0.2, mcast_addr : 239.1.1.1:31001\n"
      "back interface_name: eth2, interface_ip: 10.0.1.2, mcast_addr : 239.1.1.2:31002, "
      "switch time: 12s\n",
      out);
  EXPECT_STREQ("eth1", p.m_interfaceName);
  EXPECT_STREQ("10.0.0.2", p.m_interfaceIp);
  EXPECT_STREQ("239.1.1.1", p.m_mcastIp);
  EXPECT_EQ(31001, p.m_mcastPort);
  EXPECT_EQ(31002, p.m_backupMcastPort);
  EXPECT_STREQ("10.0.1.2", p.m_backupIntIp);
  EXPECT_STREQ("eth2", p.m_backupIntName);
  EXPECT_STREQ("239.1.1.2", p.m_backupMcastIp);
  EXPECT_EQ(1, p.m_backupNicType);
  EXPECT_EQ(5, p.m_backupCpuId);
  EXPECT_EQ(12, p.m_backupSwitchTime);
  EXPECT_EQ(3, p.m_bindCpuId);
  EXPECT_EQ(2, p.m_nicType);
  EXPECT_TRUE(p.m_isPolling);
  EXPECT_EQ(8, p.m_cacheSize);
  EXPECT_EQ(4, p.m_cacheCpuId);
  EXPECT_EQ(2, p.m_tickToSnap);
  EXPECT_TRUE(p.m_useMerge);
  EXPECT_EQ(6, p.m_tickToSnapCpu);
  EXPECT_STREQ("sub.txt", p.m_tickToSnapSubscribe);
  EXPECT_TRUE(p.m_markLast);
  EXPECT_FALSE(p.m_tickToSnapDealLost);
}

TEST(DemoChannel, AbsentSectionGivesAnAllZeroRecord) {
  xini_file_t ini;
  Load(ini, "[channel1]\nmcast_ip=239.1.1.1\n");
  _MdParam p;  // the constructor's defaults are not kept
  testing::internal::CaptureStdout();
  InitChannel(ini, "channel2", p);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("Init channle channel2\ninterface_name : , interface_ip : , mcast_addr : :0\n", out);
  _MdParam zero;
  std::memset(static_cast<void*>(&zero), 0, sizeof(zero));
  EXPECT_EQ(0, std::memcmp(&zero, &p, sizeof(p)));
}

TEST(DemoChannel, FlagsAndConditionalKeys) {
  struct Case {
    const char* name;
    const char* body;
    bool polling;
    bool markLast;
    int tickToSnapCpu;
    const char* subscribe;
    uint16_t backupPort;
    const char* backupIp;
  } cases[] = {
      {"TRUE is not exactly true, but a true flag",
       "is_polling=TRUE\nmark_last=TRUE\n", false, true, 0, "", 0, ""},
      {"FALSE is false, 2 is true", "mark_last=FALSE\nuse_merge=2\n", false, false, 0, "", 0,
       ""},
      {"tick_to_snap 0 reads no engine key",
       "tick_to_snap=0\ntick_to_snap_cpu=none\ntick_to_snap_subscribe=x\n", false, false, 0, "",
       0, ""},
      {"empty subscription stays empty", "tick_to_snap=1\ntick_to_snap_cpu=7\n", false, false, 7,
       "", 0, ""},
      {"backup port 0 reads no backup key",
       "back_mcast_port=0\nback_mcast_ip=239.9.9.9\nback_cpu_id=none\n", false, false, 0, "", 0,
       ""},
      {"backup without a switch time", "back_mcast_port=9\nback_mcast_ip=239.9.9.9\n", false,
       false, 0, "", 9, "239.9.9.9"},
      {"is_polling takes no other word for true, and refuses none",
       "is_polling=1\nmark_last=1x\n", false, true, 0, "", 0, ""},
      {"is_polling yes", "is_polling=yes\n", false, false, 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    xini_file_t ini;
    Load(ini, std::string("[channel1]\n") + c.body);
    _MdParam p;
    testing::internal::CaptureStdout();
    InitChannel(ini, "channel1", p);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.polling, p.m_isPolling) << c.name;
    EXPECT_EQ(c.markLast, p.m_markLast) << c.name;
    EXPECT_EQ(c.tickToSnapCpu, p.m_tickToSnapCpu) << c.name;
    EXPECT_STREQ(c.subscribe, p.m_tickToSnapSubscribe) << c.name;
    EXPECT_EQ(c.backupPort, p.m_backupMcastPort) << c.name;
    EXPECT_STREQ(c.backupIp, p.m_backupMcastIp) << c.name;
    EXPECT_EQ(0, p.m_backupSwitchTime) << c.name;
  }
}

TEST(DemoChannel, LongValuesAreCutToTheirFields) {
  std::string longName(100, 'n');
  std::string longSub(300, 's');
  xini_file_t ini;
  Load(ini, "[channel1]\ninterface_name=" + longName + "\nmcast_ip=" + longName +
                "\ntick_to_snap=2\ntick_to_snap_subscribe=" + longSub + "\n");
  _MdParam p;
  testing::internal::CaptureStdout();
  InitChannel(ini, "channel1", p);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(63, 'n'), p.m_interfaceName);
  EXPECT_EQ(std::string(31, 'n'), p.m_mcastIp);
  EXPECT_EQ(std::string(255, 's'), p.m_tickToSnapSubscribe);
  EXPECT_EQ(0, p.m_mcastPort);  // the text right behind the field is untouched
}

TEST(DemoChannelDeathTest, BadNumberEndsTheProgramWithOneLine) {
  struct Case {
    const char* body;
    const char* line;
  } cases[] = {
      {"back_mcast_port=9\nback_switch_time=soon\n",
       "[md_vorq_demo] [channel1] back_switch_time = soon: not a 32-bit integer (-2147483648 to "
       "2147483647)\n"},
      {"back_mcast_port=9\nback_switch_time=99999999999\n",
       "[md_vorq_demo] [channel1] back_switch_time = 99999999999: not a 32-bit integer "
       "(-2147483648 to 2147483647)\n"},
      {"mcast_port=70000\n", "[md_vorq_demo] [channel1] mcast_port = 70000: not a port (0 to "
                             "65535)\n"},
      {"cache_size=4294967296\n",
       "[md_vorq_demo] [channel1] cache_size = 4294967296: not a 32-bit integer (-2147483648 to "
       "2147483647)\n"},
      {"mark_last=yes\n",
       "[md_vorq_demo] [channel1] mark_last = yes: not a flag (true, false or a 32-bit "
       "integer)\n"},
  };
  for (const Case& c : cases) {
    xini_file_t ini;
    Load(ini, std::string("[channel1]\n") + c.body);
    _MdParam p;
    EXPECT_EXIT(InitChannel(ini, "channel1", p), testing::ExitedWithCode(1),
                testing::EndsWith(c.line))
        << c.body;
  }
}

TEST(DemoChannel, ChannelCountIsBounded) {
  struct Case {
    const char* value;
    int count;
    const char* out;
  } cases[] = {
      {"2", 2, "channel count 2\n"},
      {"", 0, "channel count 0\n"},
      {"-3", 0, "channel count -3\n"},
      {"256", 256, "channel count 256\n"},
      {"100000000", kMaxDemoChannels,
       "channel count 100000000\nchannel_num 100000000 is above the limit of 256 channels, only "
       "256 are read\n"},
  };
  for (const Case& c : cases) {
    xini_file_t ini;
    Load(ini, std::string("[common]\nchannel_num=") + c.value + "\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.count, ReadChannelCount(ini)) << c.value;
    EXPECT_EQ(c.out, testing::internal::GetCapturedStdout()) << c.value;
  }
}

// An API object whose Login answers from a script and records what it was given.
class ScriptedLoginMd : public VorqMd {
 public:
  std::vector<bool> results;
  std::vector<LoginReq> requests;
  std::vector<MulticastAddr> addrs;
  // What each call found in the answer's address count and the array pointer.
  std::vector<std::pair<uint32_t, MulticastAddr*>> given;
  // A failed call leaves both filled with rubbish, as a login broken off half way could.
  bool scribbleOnFailure = false;

  void GetVersion(_Version*) override {}
  bool Login(LoginReq* req, LoginRsp* rsp, MulticastAddr** out) override {
    requests.push_back(*req);
    given.emplace_back(rsp->m_addrNum, *out);
    bool ok = requests.size() <= results.size() && results[requests.size() - 1];
    if (!ok && scribbleOnFailure) {
      std::memset(static_cast<void*>(rsp), 0xa5, sizeof(*rsp));
      *out = reinterpret_cast<MulticastAddr*>(uintptr_t(0xa5a5a5a5));
    }
    if (ok && !addrs.empty()) {
      // An exact-size allocation, so that reading past the last record is caught.
      MulticastAddr* a = static_cast<MulticastAddr*>(malloc(sizeof(MulticastAddr) * addrs.size()));
      std::memcpy(a, addrs.data(), sizeof(MulticastAddr) * addrs.size());
      *out = a;
      rsp->m_addrNum = uint32_t(addrs.size());
    }
    return ok;
  }
  int Init(_MdParam*, int) override { return 0; }
  void RegisterSseSpi(VorqMdSseSpi*) override {}
  void RegisterSzseSpi(VorqMdSzseSpi*) override {}
  int Start() override { return 0; }
  StaticInfo* QueryStatic(char const*) override { return nullptr; }
  int Stop() override { return 0; }
  int Init(_MdParam**, int) override { return 0; }
};

const char kAuthConf[] =
    "[auth_info]\ntcp_ipaddr=127.100.100.200\ntcp_port=8000\nusername=user_name_16chars\n"
    "password=secret\nbackup_tcp_ipaddr=127.0.0.9\nbackup_tcp_port=8001\n"
    "[channel1]\ninterface_name=eth1\n";

TEST(DemoAuth, MissingLoginKeyMeansNoLogin) {
  const char* keys[] = {"tcp_ipaddr", "tcp_port", "username", "password", "interface_name"};
  for (const char* key : keys) {
    std::string conf = kAuthConf;
    std::string::size_type at = conf.find(std::string(key) + "=");
    conf.erase(at, conf.find('\n', at) - at + 1);
    xini_file_t ini;
    Load(ini, conf);
    ScriptedLoginMd md;
    testing::internal::CaptureStdout();
    ProcessAuth(ini, &md);
    EXPECT_EQ("", testing::internal::GetCapturedStdout()) << key;
    EXPECT_TRUE(md.requests.empty()) << key;
  }
}

TEST(DemoAuth, FirstLoginCarriesTheConfiguredTexts) {
  xini_file_t ini;
  Load(ini, kAuthConf);
  ScriptedLoginMd md;
  md.results = {true};
  testing::internal::CaptureStdout();
  ProcessAuth(ini, &md);
  EXPECT_EQ("Login Success\nnum addr = 0\n", testing::internal::GetCapturedStdout());
  ASSERT_EQ(1u, md.requests.size());
  const LoginReq& r = md.requests[0];
  EXPECT_EQ(0, std::memcmp(r.m_tcpIpAddr, "127.100.100.200\0", 16));
  EXPECT_EQ(8000, r.m_tcpPort);
  EXPECT_EQ(0, std::memcmp(r.m_userName, "user_name_16char", 16));  // fills its field
  EXPECT_EQ(0, std::memcmp(r.m_password, "secret\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(0, std::memcmp(r.m_loginIntName, "eth1", 5));
}

TEST(DemoAuth, FallBackToTheBackupServer) {
  xini_file_t ini;
  Load(ini, kAuthConf);
  ScriptedLoginMd md;
  md.results = {false, true};
  testing::internal::CaptureStdout();
  ProcessAuth(ini, &md);
  EXPECT_EQ("switch to backup auth server...Login Success\nnum addr = 0\n",
            testing::internal::GetCapturedStdout());
  ASSERT_EQ(2u, md.requests.size());
  // Nothing of the longer first address remains behind the backup one.
  EXPECT_EQ(0, std::memcmp(md.requests[1].m_tcpIpAddr, "127.0.0.9\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(8001, md.requests[1].m_tcpPort);
  EXPECT_EQ(0, std::memcmp(md.requests[1].m_userName, md.requests[0].m_userName, 16));
}

// A login that succeeds without touching the answer or the array (as Login does with
// authentication switched off) after a first one that failed half way: each call was handed a
// zeroed answer and no array, and the demo prints no group.
TEST(DemoAuth, EachLoginStartsFromAZeroedAnswerAndNoArray) {
  xini_file_t ini;
  Load(ini, kAuthConf);
  ScriptedLoginMd md;
  md.results = {false, true};
  md.scribbleOnFailure = true;
  testing::internal::CaptureStdout();
  ProcessAuth(ini, &md);
  EXPECT_EQ("switch to backup auth server...Login Success\nnum addr = 0\n",
            testing::internal::GetCapturedStdout());
  const std::vector<std::pair<uint32_t, MulticastAddr*>> fresh = {{0, nullptr}, {0, nullptr}};
  EXPECT_EQ(fresh, md.given);
  EXPECT_EQ(nullptr, g_loginAddrs);
  EXPECT_EQ(0u, g_loginAddrNum);
}

TEST(DemoAuthDeathTest, NoUsableLoginEndsWithStatusOne) {
  struct Case {
    const char* name;
    std::vector<bool> results;
    bool dropBackup;
  } cases[] = {{"backup refuses too", {false, false}, false},
               {"no backup configured", {false}, true}};
  for (const Case& c : cases) {
    std::string conf = kAuthConf;
    if (c.dropBackup) {
      std::string::size_type at = conf.find("backup_tcp_ipaddr");
      conf.erase(at, conf.find('\n', at) - at + 1);
    }
    xini_file_t ini;
    Load(ini, conf);
    ScriptedLoginMd md;
    md.results = c.results;
    EXPECT_EXIT(
        {
          dup2(2, 1);  // the messages go to standard output; let the death test see them
          ProcessAuth(ini, &md);
        },
        testing::ExitedWithCode(1),
        "switch to backup auth server\\.\\.\\.ReqUserLogin return false,exit!")
        << c.name;
  }
}

// What a successful login that returns `groups` prints.
std::string PrintedGroups(const std::vector<MulticastAddr>& groups) {
  xini_file_t ini;
  Load(ini, kAuthConf);
  ScriptedLoginMd md;
  md.results = {true};
  md.addrs = groups;
  testing::internal::CaptureStdout();
  ProcessAuth(ini, &md);
  return testing::internal::GetCapturedStdout();
}

MulticastAddr Group(uint32_t system, const std::string& ip, uint16_t port,
                    const std::string& type) {
  MulticastAddr g;
  std::memset(&g, 0, sizeof(g));
  g.m_mdSystem = system;
  std::memcpy(g.m_ip, ip.data(), std::min(ip.size(), sizeof(g.m_ip)));
  g.m_port = port;
  std::memcpy(g.m_mdType, type.data(), std::min(type.size(), sizeof(g.m_mdType)));
  return g;
}

// The last record's texts fill their fields without a terminator, and it is the last in an
// exact-size array: a text read past its field would show or be caught.
TEST(DemoAuth, EntitledGroupsArePrintedWithinTheirFields) {
  EXPECT_EQ("Login Success\nnum addr = 2\n"
            "md_system = 0x00000012, ip = 239.100.100.1, port = 31001, md_type = sse_l2\n"
            "md_system = 0xabcdef01, ip = " +
                std::string(16, '1') + ", port = 7, md_type = " + std::string(128, 't') + "\n",
            PrintedGroups({Group(0x12, "239.100.100.1", 31001, "sse_l2"),
                           Group(0xabcdef01, std::string(16, '1'), 7, std::string(128, 't'))}));
}

// The server's texts reach the terminal escaped: no control byte of theirs is printed raw,
// whether or not they fill their fields.
TEST(DemoAuth, EntitledGroupsArePrintedWithTheirControlBytesEscaped) {
  std::string escIp;
  for (int i = 0; i < 16; ++i) escIp += "\\x1b";
  std::string lfType;
  for (int i = 0; i < 128; ++i) lfType += "\\n";
  EXPECT_EQ("Login Success\nnum addr = 2\n"
            "md_system = 0x00000001, ip = \\x1b[2J239.1.1.1\\n, port = 2, "
            "md_type = sse\\r\\x1b]0;x\\x07\\x2c\\\\\\x9b\n"
            "md_system = 0x00000003, ip = " + escIp + ", port = 4, md_type = " + lfType + "\n",
            PrintedGroups({Group(1, "\x1b[2J239.1.1.1\n", 2, "sse\r\x1b]0;x\x07,\\\x9b"),
                           Group(3, std::string(16, '\x1b'), 4, std::string(128, '\n'))}));
}

TEST(DemoAuth, DisabledAuthLogsInWithoutAServer) {
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  xini_file_t ini;
  Load(ini, kAuthConf);
  static VorqMd* md = VorqMd::CreatInstance();
  testing::internal::CaptureStdout();
  ProcessAuth(ini, md);
  EXPECT_EQ("Login Success\nnum addr = 0\n", testing::internal::GetCapturedStdout());
}

TEST(DemoBindCpu, PinsOnlyToACpuThatExists) {
  EXPECT_EQ(-1, bindCpu(-1));
  testing::internal::CaptureStderr();
  EXPECT_NE(0, bindCpu(4096));
  EXPECT_EQ("pthread_setaffinity_np erro\n", testing::internal::GetCapturedStderr());
  cpu_set_t allowed;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(allowed), &allowed));
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  EXPECT_EQ(0, bindCpu(cpu));
  cpu_set_t now;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(now), &now));
  EXPECT_EQ(1, CPU_COUNT(&now));
  EXPECT_TRUE(CPU_ISSET(cpu, &now));
}

TEST(DemoCheckFile, OpensADatedFileOnce) {
  demotest::ScratchDir dir;
  FILE* f = nullptr;
  std::string path;
  EXPECT_TRUE(CheckFile(f, "x.csv", &path));
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(demotest::Dated("x.csv"), path);
  FILE* first = f;
  fputs("line\n", f);
  EXPECT_TRUE(CheckFile(f, "x.csv"));
  EXPECT_EQ(first, f);
  fclose(f);
  EXPECT_EQ("line\n", demotest::ReadFile(demotest::Dated("x.csv")));
}

// The program goes on: the caller is told, with the name and the reason on standard error.
TEST(DemoCheckFile, FileThatCannotBeCreatedIsReported) {
  demotest::ScratchDir dir;
  FILE* f = nullptr;
  std::string path;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CheckFile(f, "no_dir/x.csv", &path));
  EXPECT_EQ("[md_vorq_demo] cannot open " + demotest::Dated("no_dir/x.csv") +
                ": No such file or directory\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(nullptr, f);
  EXPECT_EQ(demotest::Dated("no_dir/x.csv"), path);
}

// A file that a demo writes is locked for as long as it is open: another opening of it (another
// demo; the lock is the open file description's, so this process's second opening is shut out
// alike) leaves it as it is, says so, and fails; the look at start-up sees the lock without
// taking it. Once the holder closes it, the file is taken and emptied. A FIFO is locked too; a
// device is not (any number of demos may write /dev/null).
TEST(DemoCheckFile, AFileThatAnotherDemoWritesIsLeftAsItIs) {
  demotest::ScratchDir dir;
  ASSERT_EQ(0, mkfifo(demotest::Dated("held.fifo").c_str(), 0644));
  const int reader = open(demotest::Dated("held.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_LE(0, reader);
  ASSERT_EQ(0, symlink("/dev/null", demotest::Dated("null.csv").c_str()));
  const struct Case {
    const char* name;
    bool locked;
    bool regular;
  } cases[] = {{"held.csv", true, true}, {"held.fifo", true, false}, {"null.csv", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dated = demotest::Dated(c.name);
    FILE* holder = nullptr;
    ASSERT_TRUE(CheckFile(holder, c.name));
    EXPECT_FALSE(HeldByAnotherDemo("nothing.csv"));
    std::string held;
    EXPECT_EQ(c.locked, HeldByAnotherDemo(c.name, &held));
    EXPECT_EQ(c.locked ? dated : "", held);
    if (c.regular) {
      ASSERT_EQ(3, write(fileno(holder), "A1\n", 3));
    }

    FILE* second = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(!c.locked, CheckFile(second, c.name));
    EXPECT_EQ(c.locked ? "[md_vorq_demo] " + dated +
                             ": another demo writes it; its records are not written\n"
                       : "",
              testing::internal::GetCapturedStderr());
    if (second != nullptr) fclose(second);
    if (c.regular) {
      EXPECT_EQ("A1\n", demotest::ReadFile(dated));  // neither emptied nor written
      fclose(holder);
      EXPECT_FALSE(HeldByAnotherDemo(c.name));
      ASSERT_TRUE(CheckFile(second, c.name));
      EXPECT_EQ("", demotest::ReadFile(dated));
      EXPECT_TRUE(HeldByAnotherDemo(c.name));
      fclose(second);
    } else {
      fclose(holder);
    }
  }
  close(reader);
}

// The README's key table against the start-up code: a lookup creates the key it looks for, so
// after start-up has read everything it reads (a failed first login, a backup group and an
// engine switch every conditional key on) the file holds exactly the keys it read. Each must be
// in the table, and each row of the table outside [common] (whose other keys main reads, held
// to the table by netns_demo_config_test) must have been read. The rows' kinds are checked
// against the demo program there too.
TEST(DemoReadme, TheKeyTableListsEveryKeyThatStartUpReads) {
  std::vector<demotest::ReadmeKey> rows = demotest::ReadmeConfigKeys();
  ASSERT_FALSE(rows.empty()) << "no key table in the README";
  xini_file_t ini;
  Load(ini, std::string(kAuthConf) + "back_mcast_port=9\ntick_to_snap=1\n");
  ScriptedLoginMd md;
  md.results = {false, true};
  _MdParam p;
  testing::internal::CaptureStdout();
  ReadChannelCount(ini);
  ProcessAuth(ini, &md);
  InitChannel(ini, "channel1", p);
  testing::internal::GetCapturedStdout();

  auto listed = [&](const std::string& section, const std::string& key) {
    for (const demotest::ReadmeKey& r : rows) {
      if (r.section == section && r.key == key) return true;
    }
    return false;
  };
  std::vector<std::pair<std::string, std::string>> read;
  for (xini_section_t* sect : ini.m_sections) {
    std::string name = sect->m_name == "channel1" ? "channel<N>" : sect->m_name;
    for (xini_node_t* n : sect->m_nodes) {
      if (n->m_kind != XINI_NTYPE_KEYVALUE) continue;
      const std::string& key = static_cast<xini_keyvalue_t*>(n)->m_key;
      read.emplace_back(name, key);
      EXPECT_TRUE(listed(name, key)) << "[" << name << "] " << key << " is not in the README";
    }
  }
  for (const demotest::ReadmeKey& r : rows) {
    if (r.section == "common" && r.key != "channel_num") continue;
    EXPECT_NE(read.end(), std::find(read.begin(), read.end(), std::make_pair(r.section, r.key)))
        << "the README lists [" << r.section << "] " << r.key << ", which start-up never reads";
  }
}

// What stands under a file's name decides how it is opened. A regular file, or none, is opened
// for reading and writing and emptied, as ever. A FIFO is opened for writing only, so that the
// program is never a reader of its own output: once its reader has gone, a write fails (EPIPE)
// instead of filling the FIFO for ever. A FIFO that no process reads is not waited for: the
// file fails, with the reason.
TEST(DemoCheckFile, AFifoIsOpenedForWritingOnlyAndNeedsAReader) {
  demotest::ScratchDir dir;
  const std::string read = demotest::Dated("read.fifo");
  const std::string unread = demotest::Dated("unread.fifo");
  ASSERT_EQ(0, mkfifo(read.c_str(), 0644));
  ASSERT_EQ(0, mkfifo(unread.c_str(), 0644));
  const int reader = open(read.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_LE(0, reader);
  demotest::WriteFile(demotest::Dated("old.csv"), "an earlier run\n");
  const struct Case {
    const char* name;
    int access;
  } cases[] = {{"new.csv", O_RDWR}, {"old.csv", O_RDWR}, {"read.fifo", O_WRONLY}};
  FILE* files[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(CheckFile(files[i], cases[i].name)) << cases[i].name;
    EXPECT_EQ(cases[i].access, fcntl(fileno(files[i]), F_GETFL) & O_ACCMODE) << cases[i].name;
  }
  EXPECT_EQ("", demotest::ReadFile(demotest::Dated("old.csv")));

  close(reader);
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(-1, write(fileno(files[2]), "x\n", 2));
  EXPECT_EQ(EPIPE, errno);
  for (FILE* f : files) fclose(f);

  FILE* f = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CheckFile(f, "unread.fifo"));
  EXPECT_EQ("[md_vorq_demo] cannot open " + unread +
                ": No such device or address (a FIFO that no process has open for reading)\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(nullptr, f);
}

}  // namespace
