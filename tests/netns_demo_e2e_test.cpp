// The README's demo run as a test: inside the test's own network namespace the demo program
// gets one SSE and one SZSE kernel-socket channel on loopback, vorq_feed_sender sends it the
// sample feed (every record type, tick records for the engines, one gap per exchange), SIGINT
// stops it, and its CSV files and gap logs are compared with the lines that the printers make
// of the same records.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SampleFeed.h"
#include "SsePrinter.h"
#include "SzsePrinter.h"
#include "UdpQueue.h"
#include "demo_test_util.h"

namespace {

using demotest::ReadFile;
using demotest::SplitLines;

// One kernel-socket channel per exchange, each with its engines.
const std::string kSseChannel =
    "interface_name=lo\ninterface_ip=127.0.0.1\nmcast_ip=239.1.1.1\nmcast_port=31001\n"
    "bind_cpu_id=-1\nnic_type=0\nis_polling=false\ntick_to_snap=4\nmark_last=false\n";
const std::string kSzseChannel =
    "interface_name=lo\ninterface_ip=127.0.0.1\nmcast_ip=239.1.1.2\nmcast_port=31002\n"
    "bind_cpu_id=-1\nnic_type=0\nis_polling=false\ntick_to_snap=2\nmark_last=false\n";
const std::string kConfig =
    "[common]\nchannel_num=2\nenable_sse=1\nenable_szse=1\nprint_sse_cpu_id=-1\n"
    "print_szse_cpu_id=-1\n[channel1]\n" + kSseChannel + "[channel2]\n" + kSzseChannel;
// One exchange only.
const std::string kSseOnlyConfig =
    "[common]\nchannel_num=1\nenable_sse=1\nenable_szse=0\nprint_sse_cpu_id=-1\n[channel1]\n" +
    kSseChannel;
const std::string kSzseOnlyConfig =
    "[common]\nchannel_num=1\nenable_sse=0\nenable_szse=1\nprint_szse_cpu_id=-1\n[channel1]\n" +
    kSzseChannel;

const std::pair<std::string, std::string> kAuthOff = {"VORQ_MD_DISABLE_AUTH", "1"};

const char* const kCsvFiles[] = {
    "snap_sse.csv",   "aft_trade_sse.csv", "index_sse.csv",  "bond_tick_sse.csv",
    "bond_snap_sse.csv", "tick_merge_sse.csv", "tree_sse.csv", "l1_sse.csv",
    "static_sse.csv", "trade_szse.csv",    "order_szse.csv", "index_szse.csv",
    "snap_szse.csv",  "tree_szse.csv",     "bond_trade_szse.csv", "bond_order_szse.csv",
    "bond_snap_szse.csv"};

// Lines of a file without their first column (the stamp), sorted: lines of different rings
// interleave in a file in no fixed order.
std::vector<std::string> Body(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& l : SplitLines(ReadFile(path))) out.push_back(demotest::WithoutStamp(l));
  std::sort(out.begin(), out.end());
  return out;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> DropBody(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& l : SplitLines(ReadFile(path))) out.push_back(l.size() > 7 ? l.substr(7) : l);
  return out;
}

// A UDP counter of this network namespace ("InDatagrams": datagrams that sockets have handed
// to their readers; "InErrors": datagrams dropped on the way, a full socket buffer included).
uint64_t UdpCounter(const char* counter) {
  std::vector<std::string> lines = SplitLines(ReadFile("/proc/net/snmp"));
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].compare(0, 4, "Udp:") != 0 || lines[i + 1].compare(0, 4, "Udp:") != 0) continue;
    std::istringstream names(lines[i]), values(lines[i + 1]);
    std::string name, value;
    while (names >> name && values >> value) {
      if (name == counter) return std::stoull(value);
    }
  }
  return 0;
}
uint64_t UdpDatagramsRead() { return UdpCounter("InDatagrams"); }

// CPU time (ns) and scheduler state of every thread of `pid`, by thread id.
struct ThreadRun {
  uint64_t cpuNs = 0;
  char state = '?';
};
std::map<std::string, ThreadRun> ThreadsOf(pid_t pid) {
  std::map<std::string, ThreadRun> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::string tid = e->d_name;
    if (tid == "." || tid == "..") continue;
    ThreadRun t;
    std::istringstream(ReadFile(dir + "/" + tid + "/schedstat")) >> t.cpuNs;
    std::string stat = ReadFile(dir + "/" + tid + "/stat");
    std::string::size_type paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size()) t.state = stat[paren + 2];
    out[tid] = t;
  }
  closedir(d);
  return out;
}

// Waits until the demo has read `datagrams` datagrams and then, twice over, until every thread
// of it has either been seen asleep or run for 20 ms of CPU time. After the first round the
// receive threads have dispatched the last datagram (they sleep only after a look that found
// nothing); after the second the tick-to-snapshot workers, which never sleep, have taken
// what it queued for them. The demo's own progress is measured, not the time, so a busy
// machine only makes the wait longer. False after a minute.
bool WaitUntilDemoCaughtUp(pid_t pid, uint64_t datagrams) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (UdpDatagramsRead() < datagrams) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int round = 0; round < 2; ++round) {
    std::map<std::string, ThreadRun> start = ThreadsOf(pid);
    std::set<std::string> pending;
    for (const auto& t : start) pending.insert(t.first);
    while (!pending.empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::map<std::string, ThreadRun> now = ThreadsOf(pid);
      for (auto it = pending.begin(); it != pending.end();) {
        auto t = now.find(*it);
        bool done = t == now.end() || t->second.state != 'R' ||
                    t->second.cpuNs >= start[*it].cpuNs + 20 * 1000 * 1000;
        it = done ? pending.erase(it) : std::next(it);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

// What the printers write for the sample feed's records, in `dir`.
void PrintExpected(const samplefeed::Feed& feed, const std::string& dir) {
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  ASSERT_EQ(0, chdir(dir.c_str()));
  {
    SsePrinter sse;
    SzsePrinter szse;
    timespec stamp = {1, 0};
    for (const samplefeed::Datagram& d : feed.sse) {
      for (const samplefeed::Record& r : d.records) {
        alignas(8) char slot[kPrintMaxRecord] = {};
        std::memcpy(slot, d.bytes.data() + r.offset, r.size);
        if (r.levelOne) {
          reinterpret_cast<MarketNewHead*>(slot)->m_marketType = VORQ_MARKET_SSE_L1;
          sse.PrintSseL1(slot, stamp);
        } else {
          sse.PrintSse(slot, stamp);
        }
      }
    }
    for (const samplefeed::Datagram& d : feed.szse) {
      for (const samplefeed::Record& r : d.records) {
        alignas(8) char slot[kPrintMaxRecord] = {};
        std::memcpy(slot, d.bytes.data() + r.offset, r.size);
        szse.PrintSz(slot, stamp);
      }
    }
  }  // the printers close their files
  ASSERT_EQ(0, chdir(cwd));
}

class DemoEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    if (demotest::BinDir().empty()) GTEST_SKIP() << "VORQ_TEST_BIN_DIR is not set";
    m_sender = demotest::BinDir() + "/tools/vorq_feed_sender";
    if (!demotest::FileExists(m_sender)) GTEST_SKIP() << "vorq_feed_sender is not built";
    m_run = m_dir.path() + "/run";
    m_expect = m_dir.path() + "/expect";
    ASSERT_EQ(0, mkdir(m_run.c_str(), 0755));
    ASSERT_EQ(0, mkdir(m_expect.c_str(), 0755));
    demotest::WriteFile(m_dir.path() + "/md_vorq.conf", kConfig);
    m_feed = samplefeed::MakeFeed();
    ASSERT_TRUE(samplefeed::WriteFeedFile(m_feed.sse, m_dir.path() + "/sse.feed"));
    ASSERT_TRUE(samplefeed::WriteFeedFile(m_feed.szse, m_dir.path() + "/szse.feed"));
  }

  // Runs the demo over the sample feed and stops it once it has taken in the whole feed; its
  // files are in m_run afterwards, its standard error is returned. `status`: the exit status
  // expected.
  // `sig`: the stop signal.
  std::string RunDemo(int status = 0, int sig = SIGINT) {
    std::string err;
    RunDemo(status, &err, sig);
    return err;
  }
  void RunDemo(int status, std::string* err, int sig = SIGINT) {
    clock_gettime(CLOCK_REALTIME, &m_start);
    demotest::DemoProcess demo(m_run, {{"VORQ_MD_DISABLE_AUTH", "1"}});
    ASSERT_TRUE(demo.WaitForOutput("startReceive 239.1.1.2:31002", 30000))
        << demo.Out() << demo.Err();
    ASSERT_NO_FATAL_FAILURE(SendFeed(true));
    ASSERT_NO_FATAL_FAILURE(SendFeed(false));
    ASSERT_TRUE(WaitUntilDemoCaughtUp(demo.pid(), m_feed.sse.size() + m_feed.szse.size()))
        << UdpDatagramsRead() << " datagrams read\n"
        << demo.Out() << demo.Err();
    demo.Signal(sig);
    EXPECT_EQ(status, demo.Wait(60000)) << demo.Out() << demo.Err();
    EXPECT_NE(std::string::npos, demo.Out().find("==========force stop==========")) << demo.Out();
    clock_gettime(CLOCK_REALTIME, &m_end);
    *err = demo.Err();
  }

  // Sends the sample feed of one exchange to its group.
  void SendFeed(bool sse) {
    std::string cmd = m_sender + " --group " + (sse ? "239.1.1.1" : "239.1.1.2") + " --port " +
                      (sse ? "31001" : "31002") + " --file " + m_dir.path() + "/" +
                      (sse ? "sse.feed" : "szse.feed") + " --rate 2000 --quiet";
    ASSERT_EQ(0, system(cmd.c_str())) << cmd;
  }

  // Every CSV file but those of `skip` holds what the printers make of the feed's records.
  void ExpectFilesAsPrinted(const std::set<std::string>& skip = {}) {
    for (const char* f : kCsvFiles) {
      if (skip.count(f) != 0) continue;
      ASSERT_TRUE(demotest::FileExists(Expect(f))) << "the sample feed has no record for " << f;
      ASSERT_TRUE(demotest::FileExists(Run(f))) << f;
      std::vector<std::string> want = Body(Expect(f));
      std::vector<std::string> got = Body(Run(f));
      if (std::string(f).find("tree_") == 0) {
        // The tick-to-snapshot engines may add their own tree snapshots to the feed's.
        for (const std::string& w : want) {
          EXPECT_TRUE(std::binary_search(got.begin(), got.end(), w)) << f << ": missing " << w;
        }
      } else {
        EXPECT_EQ(want, got) << f;
      }
    }
  }

  // The CSV files and the gap logs of the run hold what the printers make of the feed.
  void ExpectEveryFileAsPrinted() {
    PrintExpected(m_feed, m_expect);
    ExpectFilesAsPrinted();
    EXPECT_EQ(DropBody(Expect("drop_sse.log")), DropBody(Run("drop_sse.log")));
    EXPECT_EQ(DropBody(Expect("drop_szse.log")), DropBody(Run("drop_szse.log")));
  }

  std::string Run(const std::string& name) const { return m_run + "/" + demotest::Dated(name); }
  std::string Expect(const std::string& name) const {
    return m_expect + "/" + demotest::Dated(name);
  }

  demotest::ScratchDir m_dir;
  std::string m_sender, m_run, m_expect;
  samplefeed::Feed m_feed;
  timespec m_start{}, m_end{};
};

TEST_F(DemoEndToEnd, EveryRecordOfTheFeedIsWrittenAndTheGapsAreLogged) {
  RunDemo();
  PrintExpected(m_feed, m_expect);
  ExpectFilesAsPrinted();
  // One gap on each exchange's tick channel.
  std::vector<std::string> sseGap = {"channel 1, expert 4, recv 5"};
  std::vector<std::string> szseGap = {"channel 2011, expert 3, recv 4"};
  EXPECT_EQ(sseGap, DropBody(Run("drop_sse.log")));
  EXPECT_EQ(szseGap, DropBody(Run("drop_szse.log")));
  EXPECT_EQ(DropBody(Expect("drop_sse.log")), DropBody(Run("drop_sse.log")));
  EXPECT_EQ(DropBody(Expect("drop_szse.log")), DropBody(Run("drop_szse.log")));

  // Every stamp was taken during the run.
  int64_t lo = int64_t(m_start.tv_sec) * 1000000000 + m_start.tv_nsec;
  int64_t hi = int64_t(m_end.tv_sec) * 1000000000 + m_end.tv_nsec;
  for (const char* f : kCsvFiles) {
    for (const std::string& l : SplitLines(ReadFile(Run(f)))) {
      int64_t stamp = std::stoll(l.substr(0, l.find(',')));
      EXPECT_LE(lo, stamp) << f;
      EXPECT_GE(hi, stamp) << f;
    }
  }
}

// kill, a service manager's stop and a container's stop send SIGTERM, a terminal that closes
// SIGHUP: the demo stops as it does at SIGINT, with every record of the feed in its file, and
// exits with 0.
TEST_F(DemoEndToEnd, SigtermAndSighupStopAsSigintDoesAndKeepEveryRecord) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGHUP");
    EXPECT_EQ("", RunDemo(0, sig));
    ExpectEveryFileAsPrinted();
  }
}

// The files of one exchange that the sample feed fills: its CSV files and its gap log.
std::vector<std::string> FeedFiles(bool sse) {
  const std::string tag = sse ? "_sse." : "_szse.";
  std::vector<std::string> out;
  for (const char* f : kCsvFiles) {
    if (std::string(f).find(tag) != std::string::npos) out.push_back(f);
  }
  out.push_back(sse ? "drop_sse.log" : "drop_szse.log");
  return out;
}

demotest::DemoOptions Named(const std::string& name) {
  demotest::DemoOptions o;
  o.name = name;
  return o;
}

// A second demo started by mistake where one runs, with the same configuration, while the
// first one's SSE files are open: it names each of them, touches none, and ends with 1 before
// it logs in or sets up a channel. The first one goes on, and its files hold exactly its
// records, each once, in whole lines.
TEST_F(DemoEndToEnd, ASecondDemoLeavesTheFilesOfTheFirstAlone) {
  demotest::DemoProcess first(m_run, {kAuthOff}, Named("first"));
  ASSERT_TRUE(first.WaitForOutput("startReceive 239.1.1.2:31002", 30000)) << first.Out();
  ASSERT_NO_FATAL_FAILURE(SendFeed(true));
  ASSERT_TRUE(WaitUntilDemoCaughtUp(first.pid(), m_feed.sse.size())) << first.Out();

  demotest::DemoProcess second(m_run, {kAuthOff}, Named("second"));
  EXPECT_EQ(1, second.Wait(30000)) << second.Out() << second.Err();
  std::string told;
  for (const std::string& f : FeedFiles(true)) {
    told += "[md_vorq_demo] " + demotest::Dated(f) + ": another demo writes it\n";
  }
  // The SZSE files are not open yet: only the SSE ones are held.
  EXPECT_EQ(told + "[md_vorq_demo] another demo writes today's SSE files here: not started\n",
            second.Err());
  EXPECT_EQ("[md_vorq_demo] main begin.\n", second.Out());

  ASSERT_NO_FATAL_FAILURE(SendFeed(false));
  ASSERT_TRUE(WaitUntilDemoCaughtUp(first.pid(), m_feed.sse.size() + m_feed.szse.size()));
  first.Interrupt();
  EXPECT_EQ(0, first.Wait(60000)) << first.Out() << first.Err();
  EXPECT_EQ("", first.Err());
  ExpectEveryFileAsPrinted();
}

// Two demos started together in one directory with one configuration, both taking the whole
// feed: each file is written by the one that opened it first, from its first record on; the
// other names it at once, writes nothing to it, counts its records as lost at the stop and
// ends with 1. Every file holds each record once, in whole lines.
TEST_F(DemoEndToEnd, TwoDemosInOneDirectoryNeverWriteOneFile) {
  demotest::DemoProcess a(m_run, {kAuthOff}, Named("a"));
  demotest::DemoProcess b(m_run, {kAuthOff}, Named("b"));
  ASSERT_TRUE(a.WaitForOutput("startReceive 239.1.1.2:31002", 30000)) << a.Out() << a.Err();
  ASSERT_TRUE(b.WaitForOutput("startReceive 239.1.1.2:31002", 30000)) << b.Out() << b.Err();
  ASSERT_NO_FATAL_FAILURE(SendFeed(true));
  ASSERT_NO_FATAL_FAILURE(SendFeed(false));
  // Each datagram reaches the sockets of both.
  const uint64_t datagrams = 2 * (m_feed.sse.size() + m_feed.szse.size());
  ASSERT_TRUE(WaitUntilDemoCaughtUp(a.pid(), datagrams)) << UdpDatagramsRead();
  ASSERT_TRUE(WaitUntilDemoCaughtUp(b.pid(), datagrams)) << UdpDatagramsRead();
  a.Interrupt();
  b.Interrupt();
  const int status[2] = {a.Wait(60000), b.Wait(60000)};
  const std::string err[2] = {a.Err(), b.Err()};

  ExpectEveryFileAsPrinted();
  bool lostAny[2] = {false, false};
  size_t lostFiles[2] = {0, 0};
  for (bool sse : {true, false}) {
    for (const std::string& f : FeedFiles(sse)) {
      const std::string dated = demotest::Dated(f);
      // What the file holds is what the other would have written: the same feed, the same
      // engines.
      const size_t lines = SplitLines(ReadFile(Run(f))).size();
      int refused = 0;
      for (int i = 0; i < 2; ++i) {
        if (CountOf(err[i], "[md_vorq_demo] " + dated +
                                ": another demo writes it; its records are not written\n") == 0) {
          continue;
        }
        ++refused;
        lostAny[i] = true;
        ++lostFiles[i];
        EXPECT_EQ(1u, CountOf(err[i], "[md_vorq_demo] " + dated + ": " + std::to_string(lines) +
                                          " records lost\n"))
            << err[i];
      }
      EXPECT_EQ(1, refused) << f << "\n" << err[0] << err[1];
    }
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lostAny[i] ? 1 : 0, status[i]) << err[i];
    EXPECT_EQ(lostFiles[i], CountOf(err[i], " records lost\n")) << err[i];
  }
}

// An SSE-only and an SZSE-only demo in one directory (the configuration is read once, at
// start-up, so the second one finds the other exchange's): their files do not meet, and both
// write everything.
TEST_F(DemoEndToEnd, AnSseDemoAndAnSzseDemoShareADirectory) {
  demotest::WriteFile(m_dir.path() + "/md_vorq.conf", kSseOnlyConfig);
  demotest::DemoProcess sse(m_run, {kAuthOff}, Named("sse"));
  ASSERT_TRUE(sse.WaitForOutput("startReceive 239.1.1.1:31001", 30000)) << sse.Out();
  demotest::WriteFile(m_dir.path() + "/md_vorq.conf", kSzseOnlyConfig);
  demotest::DemoProcess szse(m_run, {kAuthOff}, Named("szse"));
  ASSERT_TRUE(szse.WaitForOutput("startReceive 239.1.1.2:31002", 30000)) << szse.Out();
  ASSERT_NO_FATAL_FAILURE(SendFeed(true));
  ASSERT_NO_FATAL_FAILURE(SendFeed(false));
  const uint64_t datagrams = m_feed.sse.size() + m_feed.szse.size();
  ASSERT_TRUE(WaitUntilDemoCaughtUp(sse.pid(), datagrams)) << UdpDatagramsRead();
  ASSERT_TRUE(WaitUntilDemoCaughtUp(szse.pid(), datagrams)) << UdpDatagramsRead();
  sse.Interrupt();
  szse.Interrupt();
  EXPECT_EQ(0, sse.Wait(60000)) << sse.Err();
  EXPECT_EQ(0, szse.Wait(60000)) << szse.Err();
  EXPECT_EQ("", sse.Err());
  EXPECT_EQ("", szse.Err());
  ExpectEveryFileAsPrinted();
}

TEST_F(DemoEndToEnd, OutputThatCannotBeWrittenIsReportedCountedAndFailsTheRun) {
  // Today's SSE snapshot file and SZSE gap log lead to a device that is always full.
  const std::string snap = demotest::Dated("snap_sse.csv");
  const std::string drop = demotest::Dated("drop_szse.log");
  ASSERT_EQ(0, symlink("/dev/full", Run("snap_sse.csv").c_str()));
  ASSERT_EQ(0, symlink("/dev/full", Run("drop_szse.log").c_str()));
  std::string err = RunDemo(1);
  PrintExpected(m_feed, m_expect);
  const size_t snapLines = SplitLines(ReadFile(Expect("snap_sse.csv"))).size();
  ASSERT_LT(0u, snapLines);

  // One line per file for its first failure, then the records lost per file after the stop.
  const std::string full = ": No space left on device\n";
  EXPECT_EQ(2u, CountOf(err, "[md_vorq_demo] cannot write ")) << err;
  EXPECT_EQ(1u, CountOf(err, "[md_vorq_demo] cannot write " + snap + full)) << err;
  EXPECT_EQ(1u, CountOf(err, "[md_vorq_demo] cannot write " + drop + full)) << err;
  EXPECT_EQ(1u, CountOf(err, "[md_vorq_demo] " + snap + ": " + std::to_string(snapLines) +
                                 " records lost\n"))
      << err;
  EXPECT_EQ(1u, CountOf(err, "[md_vorq_demo] " + drop + ": 1 records lost\n")) << err;
  EXPECT_EQ(2u, CountOf(err, " records lost\n")) << err;

  // The other files are written whole.
  ExpectFilesAsPrinted({"snap_sse.csv"});
  EXPECT_EQ(DropBody(Expect("drop_sse.log")), DropBody(Run("drop_sse.log")));
}

TEST_F(DemoEndToEnd, AFileThatCannotBeOpenedIsReportedOnceAndTheOtherFilesGoOn) {
  // A directory stands where today's SSE snapshot file would be created.
  const std::string snap = demotest::Dated("snap_sse.csv");
  ASSERT_EQ(0, mkdir(Run("snap_sse.csv").c_str(), 0755));
  std::string err = RunDemo(1);
  PrintExpected(m_feed, m_expect);
  const size_t snapLines = SplitLines(ReadFile(Expect("snap_sse.csv"))).size();
  ASSERT_LT(1u, snapLines);

  // Told once; every record meant for the file is counted as lost.
  EXPECT_EQ(1u, CountOf(err, "[md_vorq_demo] cannot open ")) << err;
  EXPECT_EQ(1u, CountOf(err, "[md_vorq_demo] cannot open " + snap + ": Is a directory\n")) << err;
  EXPECT_EQ(1u, CountOf(err, "[md_vorq_demo] " + snap + ": " + std::to_string(snapLines) +
                                 " records lost\n"))
      << err;
  EXPECT_EQ(1u, CountOf(err, " records lost\n")) << err;

  // The other files are written whole.
  ExpectFilesAsPrinted({"snap_sse.csv"});
  EXPECT_EQ(DropBody(Expect("drop_sse.log")), DropBody(Run("drop_sse.log")));
  EXPECT_EQ(DropBody(Expect("drop_szse.log")), DropBody(Run("drop_szse.log")));
}

// The fields of a tree-snapshot line (without its stamp).
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::string::size_type b = 0;
  for (;;) {
    std::string::size_type e = line.find(',', b);
    out.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) return out;
    b = e + 1;
  }
}

// The engine's tree of `code` whose last applied sequence number is `lastSeq`, or empty.
std::vector<std::string> EngineTree(const std::vector<std::string>& lines, const char* code,
                                    const char* lastSeq) {
  for (const std::string& l : lines) {
    std::vector<std::string> f = Fields(l);
    if (f.size() > 6 && f[3] == code && f[5] == lastSeq) return f;
  }
  return {};
}

TEST_F(DemoEndToEnd, EnginesBuildTreeSnapshotsFromTheTickRecords) {
  RunDemo();
  std::vector<std::string> sse = Body(Run("tree_sse.csv"));
  std::vector<std::string> szse = Body(Run("tree_szse.csv"));
  bool anyEngineTree = false;
  for (const std::string& l : sse) {
    anyEngineTree |= Fields(l)[3] == samplefeed::kSseStock || Fields(l)[3] == samplefeed::kSseBond;
  }
  for (const std::string& l : szse) anyEngineTree |= Fields(l)[3] == samplefeed::kSzseStock;
  if (!anyEngineTree) {
    GTEST_SKIP() << "this library build sets up no tick-to-snapshot worker for a channel";
  }
  // Field positions (without the stamp): 0 type, 3 code, 4 loss flag, 5 last sequence; the
  // SSE levels start at 19, the SZSE levels at 21 (bid price, bid quantity, ...), ten per side,
  // offers behind the bids.
  // SSE stock: buy 3000 at 10.410, then sell 2000 at 10.420 (business index 2).
  std::vector<std::string> t = EngineTree(sse, samplefeed::kSseStock, "2");
  ASSERT_FALSE(t.empty()) << "no SSE stock tree after business index 2";
  EXPECT_EQ("18", t[0]);
  EXPECT_EQ("0", t[4]);
  EXPECT_EQ("10410", t[19]);
  EXPECT_EQ("3000", t[20]);
  EXPECT_EQ("10420", t[39]);
  EXPECT_EQ("2000", t[40]);
  // SSE bond: buy 100 at 100.340, then sell 200 at 100.360.
  t = EngineTree(sse, samplefeed::kSseBond, "2");
  ASSERT_FALSE(t.empty()) << "no SSE bond tree after business index 2";
  EXPECT_EQ("19", t[0]);
  EXPECT_EQ("100340", t[19]);
  EXPECT_EQ("100", t[20]);
  EXPECT_EQ("100360", t[39]);
  EXPECT_EQ("200", t[40]);
  // SZSE: buy 2000 shares at 10.45, sell 1500 at 10.46, in the tree's price scale (x 100).
  t = EngineTree(szse, samplefeed::kSzseStock, "2");
  ASSERT_FALSE(t.empty()) << "no SZSE tree after sequence number 2";
  EXPECT_EQ("16", t[0]);
  EXPECT_EQ("0", t[4]);
  EXPECT_EQ("10450000", t[21]);
  EXPECT_EQ("200000", t[22]);
  EXPECT_EQ("10460000", t[41]);
  EXPECT_EQ("150000", t[42]);
  // After the gap the trees carry the loss flag.
  t = EngineTree(szse, samplefeed::kSzseStock, "4");
  ASSERT_FALSE(t.empty()) << "no SZSE tree after sequence number 4";
  EXPECT_EQ("1", t[4]);
}

// ---------------------------------------------------------------------------------------------
// Output slower than the feed
// ---------------------------------------------------------------------------------------------

// One SZSE channel, no engine: the orders below reach only the order file.
const char kOrderConfig[] =
    "[common]\nchannel_num=1\nenable_sse=0\nenable_szse=1\nprint_szse_cpu_id=-1\n"
    "[channel1]\ninterface_name=lo\ninterface_ip=127.0.0.1\nmcast_ip=239.1.1.2\nmcast_port=31002\n"
    "bind_cpu_id=-1\nnic_type=0\nis_polling=false\n";

const char kSecondStop[] = "[md_vorq_demo] second SIGINT: no more lines are written\n";

// A FIFO in place of a file, read by a thread of its own once Start is called: in steps of at
// most `chunk` bytes with a pause of `pauseMs` after each (a slow disk), until the writer has
// gone once Finish was called. With `stallAt`, the reader stops reading once it has taken that
// many bytes and holds the FIFO open without reading (a reader that stalls), until Finish, or
// until GoAway takes what the FIFO holds and closes it (a reader that goes away).
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) {
    // Not inherited by the demo, which would then hold a read end of its own.
    if (mkfifo(path.c_str(), 0644) == 0) {
      m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
  }
  ~FifoReader() {
    Finish();
    if (m_fd >= 0) close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }
  void Start(size_t chunk, int pauseMs, size_t stallAt = SIZE_MAX) {
    m_thread = std::thread([this, chunk, pauseMs, stallAt] { Run(chunk, pauseMs, stallAt); });
  }
  // Bytes taken so far.
  size_t Taken() const { return m_taken.load(); }
  // True once the FIFO is full (the writer cannot go on) while the reader stalls; false after
  // `timeoutMs`.
  bool WaitFull(int timeoutMs) const {
    const int capacity = fcntl(m_fd, F_GETPIPE_SZ);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      int queued = 0;
      // Whole lines of at most a page go in one write each: a page's worth short of full.
      if (ioctl(m_fd, FIONREAD, &queued) == 0 && queued > capacity - 4096) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The stalled reader takes what the FIFO holds and closes it. Call while the writer is
  // stopped (SIGSTOP), so that nothing it writes meanwhile goes with the FIFO unseen.
  void GoAway() {
    m_goAway.store(true);
    while (!m_gone.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Called once the writer has ended: reads what is left and returns all that was read.
  std::string Finish() {
    m_writerGone.store(true);
    if (m_thread.joinable()) m_thread.join();
    return m_text;
  }

 private:
  void Run(size_t chunk, int pauseMs, size_t stallAt) {
    std::vector<char> buf(chunk);
    for (;;) {
      if (m_text.size() >= stallAt && !m_writerGone.load()) {
        if (!m_goAway.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        while (Take(buf) > 0) {
        }
        close(m_fd);
        m_fd = -1;
        m_gone.store(true);
        return;
      }
      const bool holding = !m_writerGone.load();
      ssize_t n = Take(buf, holding ? stallAt - m_text.size() : SIZE_MAX);
      if (n > 0) {
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        continue;
      }
      // 0: no writer holds the FIFO, before the demo opened it or after it ended.
      if (n == 0 && m_writerGone.load()) return;
      pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, 10) != 0 && n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  // One read of at most `most` bytes (and the buffer's size) into m_text.
  ssize_t Take(std::vector<char>& buf, size_t most = SIZE_MAX) {
    ssize_t n = read(m_fd, buf.data(), std::min(buf.size(), most));
    if (n > 0) {
      m_text.append(buf.data(), size_t(n));
      m_taken.store(m_text.size());
    }
    return n;
  }

  int m_fd = -1;
  std::thread m_thread;
  std::atomic<bool> m_writerGone{false};
  std::atomic<bool> m_goAway{false};
  std::atomic<bool> m_gone{false};
  std::atomic<size_t> m_taken{0};
  std::string m_text;
};

// The run directory of DemoEndToEnd with a configuration of its own.
class DemoSlowOutput : public DemoEndToEnd {
 protected:
  void SetUp() override {
    DemoEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    demotest::WriteFile(m_dir.path() + "/md_vorq.conf", kOrderConfig);
  }

  // Sends `count` generated payloads of `kind` (one record each) to the running demo's SZSE
  // group and waits until each was read or dropped by its socket; the number its socket took.
  uint64_t Send(const char* kind, uint64_t count) {
    const uint64_t readBefore = UdpCounter("InDatagrams");
    const uint64_t before = readBefore + UdpCounter("InErrors");
    std::string cmd = m_sender + " --group 239.1.1.2 --port 31002 --generate " + kind +
                      " --count " + std::to_string(count) + " --rate 20000 --quiet";
    EXPECT_EQ(0, system(cmd.c_str())) << cmd;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (UdpCounter("InDatagrams") + UdpCounter("InErrors") - before < count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return UdpCounter("InDatagrams") - readBefore;
  }

  // Sends kOrders orders to the running `demo` while nothing reads the order file, so that
  // they wait in the print ring, waits until each was read or dropped by the demo's socket,
  // and stops the demo with `sig`. `*received`: the orders its socket took.
  void BacklogThenStop(demotest::DemoProcess& demo, uint64_t* received, int sig = SIGINT) {
    ASSERT_TRUE(demo.WaitForOutput("startReceive 239.1.1.2:31002", 30000)) << demo.Out();
    *received = Send("szse-order", kOrders);
    ASSERT_LT(0u, *received);
    demo.Signal(sig);
    ASSERT_TRUE(demo.WaitForOutput("==========force stop==========\n", 30000)) << demo.Out();
  }

  // Orders of the order file: ~60 bytes a line, some 1.8 MB in all.
  static constexpr uint64_t kOrders = 30000;
};

// The count n of the line "[md_vorq_demo] <file>: <n> records <what>" of `err`, into `*n`;
// false when there is none.
bool RecordsOf(const std::string& err, const std::string& file, const char* what, uint64_t* n) {
  std::smatch m;
  const std::regex line("\\[md_vorq_demo\\] " + file + ": ([0-9]+) records " + what + "\n");
  if (!std::regex_search(err, m, line)) return false;
  *n = std::stoull(m[1]);
  return true;
}

// Every order line has the stamp, the header and eight fields.
void ExpectWholeOrderLines(const std::vector<std::string>& lines) {
  size_t bad = 0;
  for (const std::string& l : lines) bad += std::count(l.begin(), l.end(), ',') != 12;
  EXPECT_EQ(0u, bad);
}

// The order file is read at some 160 KB/s, while the orders wait in the print ring: at the
// stop every one of them is written, however long that takes, and the run ends with 0.
TEST_F(DemoSlowOutput, AtStopEveryRecordInTheRingsIsWrittenHoweverSlowTheFile) {
  FifoReader reader(Run("order_szse.csv"));
  ASSERT_TRUE(reader.ok());
  demotest::DemoProcess demo(m_run, {{"VORQ_MD_DISABLE_AUTH", "1"}});
  uint64_t received = 0;
  ASSERT_NO_FATAL_FAILURE(BacklogThenStop(demo, &received));
  reader.Start(4096, 25);
  const int status = demo.Wait(240000);
  const std::vector<std::string> lines = SplitLines(reader.Finish());
  EXPECT_EQ(0, status) << demo.Out() << demo.Err();
  EXPECT_EQ(received, lines.size());
  ExpectWholeOrderLines(lines);
  EXPECT_EQ("", demo.Err());
}

// A second SIGINT while the backlog is written: no more lines are written, and what was left
// is counted per file; the run ends with 1.
TEST_F(DemoSlowOutput, ASecondSigintCutsTheDrainShortAndCountsWhatIsNotWritten) {
  FifoReader reader(Run("order_szse.csv"));
  ASSERT_TRUE(reader.ok());
  demotest::DemoProcess demo(m_run, {{"VORQ_MD_DISABLE_AUTH", "1"}});
  uint64_t received = 0;
  ASSERT_NO_FATAL_FAILURE(BacklogThenStop(demo, &received));
  demo.Interrupt();
  ASSERT_TRUE(demo.WaitForOutput(kSecondStop, 30000)) << demo.Out();
  reader.Start(65536, 0);
  const int status = demo.Wait(120000);
  const std::vector<std::string> lines = SplitLines(reader.Finish());
  EXPECT_EQ(1, status) << demo.Out() << demo.Err();
  ExpectWholeOrderLines(lines);

  const std::string err = demo.Err();
  const std::string order = demotest::Dated("order_szse.csv");
  uint64_t notWritten = 0;
  ASSERT_TRUE(RecordsOf(err, order, "not written", &notWritten)) << err;
  EXPECT_LT(0u, notWritten);
  EXPECT_EQ(received, lines.size() + notWritten);
  EXPECT_EQ(1u, CountOf(err, order + ": ")) << err;
  EXPECT_EQ(0u, CountOf(err, "records lost")) << err;
}

}  // namespace

namespace {

// A reader that takes 8 KiB and then stops reading, holding the FIFO open: the drain waits for
// it as for any slow file, until a second stop signal of any of the three. That ends the demo
// at once, whatever the file does: it tells which signal cut the drain short, counts every
// order that did not reach the FIFO (the FIFO holds whole lines only), and exits with 1. A
// SIGHUP after a SIGHUP is the same hang-up (a closing terminal sends one from the kernel and
// one from the shell) and cuts nothing: the SIGINT behind it does.
TEST_F(DemoSlowOutput, ASecondSignalEndsTheStopWhileAReaderStalls) {
  const struct Case {
    int first;
    std::vector<int> then;
    const char* told;
  } cases[] = {{SIGINT, {SIGINT}, "[md_vorq_demo] second SIGINT: no more lines are written\n"},
               {SIGTERM, {SIGINT}, "[md_vorq_demo] second SIGINT: no more lines are written\n"},
               {SIGINT, {SIGTERM}, "[md_vorq_demo] second SIGTERM: no more lines are written\n"},
               {SIGHUP, {SIGINT}, "[md_vorq_demo] second SIGINT: no more lines are written\n"},
               {SIGINT, {SIGHUP}, "[md_vorq_demo] second SIGHUP: no more lines are written\n"},
               {SIGHUP, {SIGHUP, SIGINT},
                "[md_vorq_demo] second SIGINT: no more lines are written\n"}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.then[0]) + ": " + c.told);
    const std::string run = m_dir.path() + "/stall" + std::to_string(i++);
    ASSERT_EQ(0, mkdir(run.c_str(), 0755));
    FifoReader reader(run + "/" + demotest::Dated("order_szse.csv"));
    ASSERT_TRUE(reader.ok());
    reader.Start(4096, 0, 8192);
    demotest::DemoProcess demo(run, {{"VORQ_MD_DISABLE_AUTH", "1"}});
    uint64_t received = 0;
    ASSERT_NO_FATAL_FAILURE(BacklogThenStop(demo, &received, c.first));
    ASSERT_TRUE(reader.WaitFull(30000)) << reader.Taken() << " bytes read";
    // Pending together, standard signals are taken lowest number first: a second SIGHUP
    // before the SIGINT behind it.
    for (int sig : c.then) demo.Signal(sig);
    // "About a second" is the aim; the bound only says that the demo does end.
    const int status = demo.Wait(20000);
    const std::vector<std::string> lines = SplitLines(reader.Finish());
    ASSERT_EQ(1, status) << demo.Out() << demo.Err();
    EXPECT_EQ(1u, CountOf(demo.Out(), c.told)) << demo.Out();
    EXPECT_EQ(1u, CountOf(demo.Out(), "second ")) << demo.Out();
    ExpectWholeOrderLines(lines);
    const std::string err = demo.Err();
    EXPECT_NE(std::string::npos,
              err.find(demotest::Dated("order_szse.csv") + ": "))
        << err;
    EXPECT_EQ(received, lines.size() + demotest::NotWrittenIn(err)) << err;
    EXPECT_EQ(0u, CountOf(err, "records lost")) << err;
    EXPECT_EQ(0u, CountOf(err, "cannot write")) << err;
  }
}

// Under a limit on the size of the files the demo writes (ulimit -f), a write past it fails
// (EFBIG: SIGXFSZ does not end the demo) and the file is handled as on a full disk: it holds
// whole lines up to the limit, its other records are counted as lost and told with the cause,
// and the run ends with 1.
TEST_F(DemoSlowOutput, AFileSizeLimitIsHandledAsAFullDisk) {
  // Some 5000 of the 30000 orders' lines; the demo's console files stay far below it.
  const rlim_t kLimit = 300000;
  demotest::DemoOptions opt;
  opt.fileSize = kLimit;
  demotest::DemoProcess demo(m_run, {{"VORQ_MD_DISABLE_AUTH", "1"}}, opt);
  ASSERT_TRUE(demo.WaitForOutput("startReceive 239.1.1.2:31002", 30000)) << demo.Out();
  const uint64_t received = Send("szse-order", kOrders);
  ASSERT_LT(0u, received);
  demo.Interrupt();
  const int status = demo.Wait(60000);
  ASSERT_EQ(1, status) << demo.Out() << demo.Err();  // 1000 + SIGXFSZ if the signal ended it

  const std::string text = ReadFile(Run("order_szse.csv"));
  EXPECT_GE(kLimit, text.size());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ('\n', text.back());
  const std::vector<std::string> lines = SplitLines(text);
  ExpectWholeOrderLines(lines);
  const std::string err = demo.Err();
  const std::string order = demotest::Dated("order_szse.csv");
  EXPECT_EQ(1u, CountOf(err, "[md_vorq_demo] cannot write " + order + ": File too large\n"))
      << err;
  uint64_t lost = 0;
  ASSERT_TRUE(RecordsOf(err, order, "lost", &lost)) << err;
  EXPECT_EQ(received, lines.size() + lost);
  EXPECT_EQ(0u, CountOf(err, "not written")) << err;
}

// The SZSE channel of DemoSlowOutput, for feeds of its own.
using DemoSzseFeed = DemoSlowOutput;

// Best-orders records of 87 entries (one print-ring slot), 88 and 100 (two) and 181 (the most
// a 1500-byte datagram holds: 1496 bytes), stock and bond, one per datagram: each is written
// whole, its count field saying how many entries its line holds, all of the record's.
TEST_F(DemoSzseFeed, BestOrdersOfUpTo181EntriesAreWrittenWhole) {
  const int counts[] = {87, 88, 100, 181};
  std::vector<samplefeed::Datagram> feed;
  std::vector<std::string> want[2];
  for (int count : counts) {
    for (int bond = 0; bond < 2; ++bond) {
      samplefeed::Datagram d;
      d.bytes.assign(vorqBestOrdersSzSize(uint8_t(count)), 0);
      BestOrdersSz* r = reinterpret_cast<BestOrdersSz*>(d.bytes.data());
      r->m_msgType = bond ? VORQ_SZSE_BOND_BEST_ORDERS : VORQ_SZSE_BEST_ORDERS;
      r->m_headSeq = uint32_t(count);
      r->m_marketType = VORQ_MARKET_SZSE;
      std::memcpy(r->m_securityId, "000001", 6);
      r->m_entryCount = uint8_t(count);
      std::string entries;
      for (int i = 0; i < count; ++i) {
        r->m_entries[i] = int64_t(count) * 100000 + i;
        entries += "," + std::to_string(r->m_entries[i]);
      }
      feed.push_back(d);
      want[bond].push_back(std::to_string(r->m_msgType) + "," + std::to_string(count) + ",2," +
                           "000001,0,0," + std::to_string(count) + ",0,0,0,0" + entries);
    }
  }
  ASSERT_EQ(1496u, feed.back().bytes.size());
  const std::string path = m_dir.path() + "/best.feed";
  ASSERT_TRUE(samplefeed::WriteFeedFile(feed, path));
  demotest::DemoProcess demo(m_run, {kAuthOff});
  ASSERT_TRUE(demo.WaitForOutput("startReceive 239.1.1.2:31002", 30000)) << demo.Out();
  const std::string cmd =
      m_sender + " --group 239.1.1.2 --port 31002 --file " + path + " --rate 2000 --quiet";
  ASSERT_EQ(0, system(cmd.c_str())) << cmd;
  ASSERT_TRUE(WaitUntilDemoCaughtUp(demo.pid(), feed.size())) << UdpDatagramsRead();
  demo.Interrupt();
  EXPECT_EQ(0, demo.Wait(60000)) << demo.Out() << demo.Err();
  EXPECT_EQ("", demo.Err());
  const char* files[2] = {"snap_szse.csv", "bond_snap_szse.csv"};
  for (int bond = 0; bond < 2; ++bond) {
    std::vector<std::string> got;
    for (const std::string& l : SplitLines(ReadFile(Run(files[bond])))) {
      got.push_back(demotest::WithoutStamp(l));
    }
    EXPECT_EQ(want[bond], got) << files[bond];
  }
}

// A reader that goes away: the writes of that file fail (EPIPE; SIGPIPE does not end the
// demo) and its records count as lost, while the other files of the same printer are written
// whole: the trades, which wait in the print ring behind the orders. One SIGINT ends the demo,
// with 1.
TEST_F(DemoSlowOutput, AReaderThatGoesAwayLosesOnlyItsFileAndOneSigintEnds) {
  FifoReader reader(Run("order_szse.csv"));
  ASSERT_TRUE(reader.ok());
  reader.Start(4096, 0, 8192);
  demotest::DemoProcess demo(m_run, {{"VORQ_MD_DISABLE_AUTH", "1"}});
  ASSERT_TRUE(demo.WaitForOutput("startReceive 239.1.1.2:31002", 30000)) << demo.Out();
  const uint64_t orders = Send("szse-order", kOrders);
  const uint64_t trades = Send("szse-trade", 1000);
  ASSERT_LT(0u, trades);
  ASSERT_TRUE(reader.WaitFull(30000)) << reader.Taken() << " bytes read";
  demo.Interrupt();
  ASSERT_TRUE(demo.WaitForOutput("==========force stop==========\n", 30000)) << demo.Out();
  // The reader goes while the demo is held, so that it takes all that the FIFO holds: lines
  // left in a FIFO whose reader closed it are gone without any writer being told.
  demo.Signal(SIGSTOP);
  reader.GoAway();
  demo.Signal(SIGCONT);
  const int status = demo.Wait(60000);
  const std::vector<std::string> lines = SplitLines(reader.Finish());
  ASSERT_EQ(1, status) << demo.Out() << demo.Err();
  ExpectWholeOrderLines(lines);

  const std::string err = demo.Err();
  const std::string order = demotest::Dated("order_szse.csv");
  EXPECT_EQ(1u, CountOf(err, "[md_vorq_demo] cannot write " + order + ": Broken pipe\n")) << err;
  uint64_t lost = 0;
  ASSERT_TRUE(RecordsOf(err, order, "lost", &lost)) << err;
  EXPECT_EQ(orders, lines.size() + lost);
  EXPECT_EQ(1u, CountOf(err, " records lost\n")) << err;
  EXPECT_EQ(0u, CountOf(err, "not written")) << err;
  EXPECT_EQ(trades, SplitLines(ReadFile(Run("trade_szse.csv"))).size());
}

}  // namespace
