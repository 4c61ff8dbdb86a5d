// Switching a silent primary group to its backup group and back: the switch
// decision at the edges of trading hours and of its two time limits, the drain
// of the backup queue by the dispatching thread, whole backup periods on real
// channels with a kernel-socket, an ef_vi and an ExaNIC backup path, many short
// ones among them, and the count of what a period that ends leaves undelivered.
// The backup switching reads a clock the test controls (local time is UTC in
// these processes). Runs inside a namespace of its own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <thread>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "md_globals.h"
#include "platform/platform_test_hooks.h"
#include "recv_buffer.h"
#include "support/adapter_channel.h"
#include "support/count_lines.h"
#include "support/md_param_builder.h"
#include "support/test_channel.h"
#include "support/veth_pair.h"
#include "vorq_md_common.h"

using namespace vorqtest;
using vorq_test::KeptReceiver;
using vorq_test::KernelChannel;
using vorq_test::NumberedIopv;
using vorq_test::SetText;
using vorq_test::TestClock;

namespace {

const char kDay[] = "2024-03-04 "; // a Monday

int64_t At(const char *hhmmss) {
  return TestClock::Utc((std::string(kDay) + hhmmss).c_str());
}

using vorq_test::CountOf;

// Captures standard output (where the start and quit lines go) for the life of
// the object. Failure messages printed meanwhile land in the capture too, so
// what was captured goes to standard error as well when the test has failed by
// the time it is taken, or when the test leaves without taking it.
class StdoutCapture {
public:
  StdoutCapture() { testing::internal::CaptureStdout(); }
  ~StdoutCapture() {
    if (m_on)
      fprintf(stderr, "%s", Take().c_str());
  }
  std::string Take() {
    fflush(stdout);
    m_on = false;
    std::string out = testing::internal::GetCapturedStdout();
    if (testing::Test::HasFailure())
      fprintf(stderr, "%s", out.c_str());
    return out;
  }

private:
  bool m_on = true;
};

template <class Pred> bool WaitFor(Pred done, int timeoutMs = 30000) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A receiver whose switch decision the test drives by calling DealNoPkt itself.
// Its backup path is one that receives nothing, so a switch only starts a
// backup thread that ends at once; the test ends the period.
class SwitchDecision : public testing::Test {
protected:
  void SetUp() override {
    TestClock::Install(At("10:00:00"));
    r = KeptReceiver();
    _MdParam p = KernelChannel("239.9.4.1", 9401, "239.9.4.2", 9402);
    p.m_backupNicType = 7;
    p.m_backupSwitchTime = 1;
    SetText(p.m_backupIntIp, "");
    ASSERT_EQ(0, r->Init(&p));
  }
  // A silence from `silenceFrom` (seconds and milliseconds) seen again at
  // `decideAt`: whether it switched. A switch's period is ended before
  // returning.
  bool Silence(int64_t silenceFrom, int64_t fromMs, int64_t decideAt,
               int64_t atMs) {
    unsigned long idle = 0;
    TestClock::Set(silenceFrom, fromMs * 1000000);
    r->DealNoPkt(idle);
    EXPECT_NE(0u, idle);
    TestClock::Set(decideAt, atMs * 1000000);
    r->DealNoPkt(idle);
    bool switched = r->m_backupActive.load();
    if (switched)
      r->EndBackupPeriod();
    return switched;
  }

  McastReceiver *r = nullptr;
};

TEST_F(SwitchDecision, OnlyInsideTradingHoursAndTheStartLineShowsTheLocalTime) {
  struct Row {
    const char *at;
    bool switches;
  } rows[] = {{"09:30:59", false}, {"09:31:00", true},  {"11:29:59", true},
              {"11:30:00", false}, {"13:00:59", false}, {"13:01:00", true},
              {"14:59:59", true},  {"15:00:00", false}, {"03:00:00", false},
              {"12:15:00", false}, {"10:30:00", true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.at);
    r->m_lastSwitchTime = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(row.switches, Silence(At(row.at) - 2, 0, At(row.at), 0));
    std::string out = testing::internal::GetCapturedStdout();
    std::string hhmmss = std::string(row.at).substr(0, 2) +
                         std::string(row.at).substr(3, 2) +
                         std::string(row.at).substr(6, 2);
    if (row.switches) {
      EXPECT_EQ(0u, out.find("[md_vorq_api] startReceive backup, channel "
                             "239.9.4.2:9402, time " +
                             hhmmss + "...\n"))
          << out;
      EXPECT_EQ(1u, CountOf(out, " quit Recv Backup \n")) << out;
    } else {
      EXPECT_EQ("", out);
    }
  }
}

TEST_F(SwitchDecision, ASilenceOfExactlyTheSwitchTimeIsNotEnough) {
  const int64_t t = At("10:00:00");
  EXPECT_FALSE(Silence(t, 0, t + 1, 0));
  EXPECT_TRUE(Silence(t, 0, t + 1, 1));
  r->m_backupSwitchTime = 6;
  r->m_lastSwitchTime = 0;
  EXPECT_FALSE(Silence(t, 500, t + 6, 500));
  EXPECT_TRUE(Silence(t, 500, t + 6, 501));
}

TEST_F(SwitchDecision,
       TheFirstSwitchNeedsNoEarlierOneAndTheNextWaitsMoreThan60Seconds) {
  const int64_t t = At("10:00:00");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Silence(t - 5, 0, t, 0)) << "m_lastSwitchTime 0";
  EXPECT_EQ(t, r->m_lastSwitchTime);
  // A silence that begins 30 s after the switch.
  EXPECT_FALSE(Silence(t + 30, 0, t + 60, 0));
  EXPECT_FALSE(Silence(t + 30, 0, t + 60, 999));
  EXPECT_TRUE(Silence(t + 30, 0, t + 61, 0));
  testing::internal::GetCapturedStdout();
}

TEST_F(SwitchDecision, WithoutABackupGroupTheClockIsNeverRead) {
  r->m_backupMcastPort = 0;
  unsigned long idle = 0;
  const uint64_t reads = TestClock::Reads();
  for (int i = 0; i < 100; ++i)
    r->DealNoPkt(idle);
  unsigned long longAgo = 1;
  r->DealNoPkt(longAgo);
  EXPECT_EQ(reads, TestClock::Reads());
  EXPECT_EQ(0u, idle);
  EXPECT_FALSE(r->m_backupActive.load());
}

// A backup queue holding `n` numbered datagrams as the backup thread stores
// them (payload from slot byte 64, its length in the length word).
SPSCQueueOPT *QueueOf(uint32_t n) {
  SPSCQueueOPT *q = SPSCQueueOPT::create(64);
  for (uint32_t seq = 1; seq <= n; ++seq) {
    char *slot = q->alloc();
    Bytes b = NumberedIopv(seq);
    std::memcpy(vorq::recvArea(slot), b.data(), b.size());
    vorq::storeLenRelaxed(slot, uint32_t(b.size()));
    q->push();
  }
  return q;
}

TEST(BackupDrain, WithoutACache25QueuedDatagramsGoOutOverThreeIdlePasses10105) {
  auto &counter = *vorq_test::KeptCounter();
  g_pSzseSpi = &counter;
  McastReceiver *r = KeptReceiver();
  SPSCQueueOPT *q = QueueOf(25);
  // A slot whose length word is past what a slot holds is released without a
  // dispatch.
  char *bad = q->alloc();
  vorq::storeLenRelaxed(bad, vorq::kRecvAreaLen + 1);
  q->push();
  r->m_backupQueue.store(q);
  r->m_backupActive.store(true);
  unsigned long idle = 0;
  for (uint64_t want : {10u, 20u, 25u, 25u}) {
    r->DealNoPkt(idle);
    EXPECT_EQ(want, counter.count());
  }
  EXPECT_EQ(nullptr, q->front());
  EXPECT_EQ(0u, counter.outOfOrder());
  r->m_backupActive.store(false);
  r->m_backupQueue.store(nullptr);
  delete q;
}

TEST(BackupDrain,
     WithACacheTheConsumerDeliversTheQueueInOrderWhileTheRingIsEmpty) {
  auto &counter = *vorq_test::KeptCounter();
  g_pSzseSpi = &counter;
  McastReceiver *r = KeptReceiver();
  r->m_rb = SPSCQueueOPT::create(512);
  SPSCQueueOPT *q = QueueOf(25);
  r->m_backupQueue.store(q);
  r->m_backupActive.store(true);
  r->m_running.store(true);
  std::thread consumer(ConsumePacket, r);
  EXPECT_TRUE(counter.WaitFor(25));
  r->m_running.store(false);
  consumer.join();
  EXPECT_EQ(25u, counter.count());
  EXPECT_EQ(0u, counter.outOfOrder());
  r->m_backupActive.store(false);
  r->m_backupQueue.store(nullptr);
  delete q;
}

// ---------------------------------------------------------------------------------------------
// Whole backup periods on running channels
// ---------------------------------------------------------------------------------------------

constexpr const char *kPrimary = "239.9.5.1";
constexpr uint16_t kPrimaryPort = 9501;
constexpr const char *kBackup = "239.9.5.2";
constexpr uint16_t kBackupPort = 9502;

// An SSE level-1 index record: told apart from the level-2 snapshot of the same
// type only by its length, 118 bytes, so it reaches onIndexSseL1 only with its
// exact length.
Bytes IndexL1(uint32_t seq) {
  return Record(118, VORQ_SSE_SNAPSHOT, VORQ_MARKET_SSE_L2, seq);
}

struct BackupPath {
  const char *name;
  int nicType;
  int cacheSize;
  bool merge = false; // merged receive events on an ef_vi backup path
};
void PrintTo(const BackupPath &b, std::ostream *os) { *os << b.name; }

class BackupPeriod : public testing::TestWithParam<BackupPath> {
protected:
  void SetUp() override {
    const BackupPath &b = GetParam();
    // Local time stands at 10:00 and moves with the real clock.
    TestClock::Install(At("10:00:00"), true);
    _MdParam p = KernelChannel(kPrimary, kPrimaryPort, kBackup, kBackupPort);
    p.m_cacheSize = b.cacheSize;
    p.m_cacheCpuId = -1;
    p.m_isPolling = true;
    p.m_backupSwitchTime = 1;
    p.m_backupNicType = b.nicType;
    p.m_useMerge = b.merge;
    if (b.nicType == VORQ_NIC_EFVI) {
      ASSERT_TRUE(m_pair.create("vq0", "10.77.0.1", "vq1", "10.77.0.2"));
      SetText(p.m_backupIntName, "vq0");
      SetText(p.m_backupIntIp, "10.77.0.1");
    } else if (b.nicType == VORQ_NIC_EXANIC) {
      vorq_platform_add_test_interface("vqbx0");
      SetText(p.m_backupIntName, "vqbx0");
      SetText(p.m_backupIntIp, "");
    }
    m_ch = TestChannel::Open(p);
    r = m_ch->receiver();
  }
  void TearDown() override { EXPECT_EQ(0, m_ch->md->Stop()); }

  // One datagram on the backup group, as its path receives it.
  void SendBackup(const Bytes &payload) {
    switch (GetParam().nicType) {
    case VORQ_NIC_SOCKET:
      ASSERT_TRUE(m_backupTx.Send(payload));
      break;
    case VORQ_NIC_EFVI:
      ASSERT_TRUE(m_pair.sendUdp(kBackup, kBackupPort,
                                 std::string(payload.begin(), payload.end())));
      break;
    case VORQ_NIC_EXANIC: {
      // Padded, as an adapter delivers a short frame: the UDP header gives the
      // length.
      std::string f =
          vorq_test::DatagramFrame(kBackup, kBackupPort, payload, 12);
      ASSERT_EQ(0, vorq_exanic_inject_frame(r->m_backupExanicRx, f.data(),
                                            f.size(), false));
      break;
    }
    }
  }
  // A frame the backup adapter took in after the backup thread last looked: it
  // is to be found there when the next period starts.
  void LeaveStaleFrame(const Bytes &payload) {
    std::string f = vorq_test::DatagramFrame(kBackup, kBackupPort, payload);
    if (GetParam().nicType == VORQ_NIC_EFVI) {
      ASSERT_EQ(0,
                vorq_efvi_inject_frame(&r->viSoft, f.data(), f.size(), true));
    } else if (GetParam().nicType == VORQ_NIC_EXANIC) {
      ASSERT_EQ(0, vorq_exanic_inject_frame(r->m_backupExanicRx, f.data(),
                                            f.size(), true));
    }
  }
  // Sends `payload` on the backup group until it is delivered (the backup
  // socket joins the group only after its thread has started).
  bool DeliverViaBackup(const Bytes &payload, const char *callback) {
    for (int i = 0; i < 1000; ++i) {
      SendBackup(payload);
      bool seen = m_ch->rec.WaitUntil(
          [&](const std::vector<Call> &c) {
            for (const Call &call : c) {
              if (call.name == callback)
                return true;
            }
            return false;
          },
          20);
      if (seen)
        return true;
    }
    return false;
  }
  // Starts the channel and waits until the silent primary has switched to the backup and
  // the backup thread has its queue and filter.
  void StartAndAwaitPeriod() {
    ASSERT_EQ(0, m_ch->md->Start());
    AwaitPeriod();
  }
  void AwaitPeriod() {
    ASSERT_TRUE(WaitFor([&] { return r->m_backupActive.load(); }))
        << "no switch after 1 s of silence";
    ASSERT_TRUE(WaitFor([&] {
      return r->m_backupQueue.load() != nullptr && BackupFilterInstalled();
    }));
  }
  bool BackupFilterInstalled() {
    if (GetParam().nicType == VORQ_NIC_EFVI) {
      vorq_efvi_stats st;
      vorq_efvi_get_stats(&r->viSoft, &st);
      return st.filters == 1;
    }
    if (GetParam().nicType == VORQ_NIC_EXANIC) {
      vorq_exanic_stats st;
      vorq_exanic_get_stats(r->m_backupExanicRx, &st);
      return st.filters == 1;
    }
    return true;
  }

  vorq_test::VethPair m_pair;
  TestChannel *m_ch = nullptr;
  McastReceiver *r = nullptr;
  McastSender m_primaryTx{kPrimary, kPrimaryPort};
  McastSender m_backupTx{kBackup, kBackupPort};
};

TEST_P(BackupPeriod,
       ASilentPrimarySwitchesToTheBackupAndItsNextDatagramSwitchesBack) {
  StdoutCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartAndAwaitPeriod());
  Bytes index = IndexL1(1);
  ASSERT_TRUE(DeliverViaBackup(index, "onIndexSseL1"));
  std::vector<Call> calls = m_ch->rec.Calls();
  index[5] = VORQ_MARKET_SSE_L1;
  EXPECT_EQ(index, calls.back().bytes);

  // The primary delivers again: the period ends, its thread leaves and releases
  // the queue. A repeat of the index sent while the first one was on its way
  // may still come out of the backup queue before the period ends, so the
  // primary's datagram is looked for by name.
  m_ch->rec.Clear();
  ASSERT_TRUE(m_primaryTx.Send(NumberedIopv(1)));
  auto primaryCall = [](const std::vector<Call> &c) {
    for (size_t i = 0; i < c.size(); ++i) {
      if (c[i].name == "onIOPVSz")
        return int(i);
    }
    return -1;
  };
  ASSERT_TRUE(m_ch->rec.WaitUntil(
      [&](const std::vector<Call> &c) { return primaryCall(c) >= 0; }));
  calls = m_ch->rec.Calls();
  EXPECT_EQ(NumberedIopv(1), calls[primaryCall(calls)].bytes);
  for (const Call &c : calls)
    EXPECT_TRUE(c.name == "onIOPVSz" || c.name == "onIndexSseL1") << c.name;
  EXPECT_FALSE(r->m_backupActive.load());
  ASSERT_TRUE(WaitFor([&] { return r->m_backupQueue.load() == nullptr; }));
  ASSERT_EQ(0,
            m_ch->md->Stop()); // joins the backup thread: its quit line is out
  std::string out = capture.Take();
  EXPECT_TRUE(std::regex_search(
      out,
      std::regex(
          "\\[md_vorq_api\\] startReceive backup, channel "
          "239\\.9\\.5\\.2:9502, time 1000(0[1-9]|[1-5][0-9])\\.\\.\\.\n")))
      << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("\\[md_vorq_api\\] 1000[0-5][0-9] quit Recv Backup \n")))
      << out;
  EXPECT_EQ(1u, CountOf(out, "quit Recv Backup"));
  EXPECT_FALSE(BackupFilterInstalled() && GetParam().nicType != VORQ_NIC_SOCKET)
      << "the filter went with the period";
  if (GetParam().nicType == VORQ_NIC_EFVI) {
    vorq_efvi_stats st;
    vorq_efvi_get_stats(&r->viSoft, &st);
    EXPECT_EQ(4096u, st.posted + st.queued)
        << "every used backup buffer went back to the adapter";
  }
}

TEST_P(BackupPeriod, AFrameLeftWithTheBackupAdapterNeverReachesALaterPeriod) {
  StdoutCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartAndAwaitPeriod());
  ASSERT_TRUE(DeliverViaBackup(IndexL1(1), "onIndexSseL1"));
  ASSERT_TRUE(m_primaryTx.Send(NumberedIopv(1)));
  ASSERT_TRUE(m_ch->rec.WaitUntil(
      [](const std::vector<Call> &c) { return c.back().name == "onIOPVSz"; }));
  ASSERT_TRUE(WaitFor([&] { return r->m_backupQueue.load() == nullptr; }));

  LeaveStaleFrame(NumberedIopv(666));
  m_ch->rec.Clear();
  TestClock::AdvanceMs(61000); // the next switch may come
  ASSERT_NO_FATAL_FAILURE(AwaitPeriod());
  ASSERT_TRUE(DeliverViaBackup(IndexL1(2), "onIndexSseL1"));
  for (const Call &c : m_ch->rec.Calls())
    EXPECT_NE("onIOPVSz", c.name) << "a stale frame was delivered";
  std::string out = capture.Take();
  EXPECT_EQ(2u, CountOf(out, "startReceive backup")) << out;
}

// Merged events exist on the ef_vi path only.
class EfviBackupPeriod : public BackupPeriod {};

TEST_P(EfviBackupPeriod, AMergedDiscardReachesNeitherTheQueueNorTheDispatch) {
  StdoutCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartAndAwaitPeriod());
  // Two frames that would pass every check, reported as a merged discard, then a good frame
  // through the same injection queue: once that one is delivered, the backup thread has
  // taken the discard.
  std::string f1 = vorq_test::DatagramFrame(kBackup, kBackupPort, NumberedIopv(601));
  std::string f2 = vorq_test::DatagramFrame(kBackup, kBackupPort, NumberedIopv(602));
  std::string good = vorq_test::DatagramFrame(kBackup, kBackupPort, IndexL1(1));
  vorq_frame bundle[] = {{f1.data(), f1.size(), -1}, {f2.data(), f2.size(), -1}};
  vorq_frame one{good.data(), good.size(), -1};
  ASSERT_EQ(0, vorq_efvi_inject_completion(&r->viSoft, EF_EVENT_TYPE_RX_MULTI_DISCARD,
                                           bundle, 2));
  ASSERT_EQ(0, vorq_efvi_inject_completion(&r->viSoft, EF_EVENT_TYPE_RX, &one, 1));
  ASSERT_TRUE(m_ch->rec.WaitUntil([](const std::vector<Call> &c) {
    return !c.empty() && c.back().name == "onIndexSseL1";
  }));
  for (const Call &c : m_ch->rec.Calls())
    EXPECT_NE("onIOPVSz", c.name) << "a discarded frame was delivered";

  // The period ends; the buffers of the discard went back to the adapter with the others.
  ASSERT_TRUE(m_primaryTx.Send(NumberedIopv(1)));
  ASSERT_TRUE(WaitFor([&] { return r->m_backupQueue.load() == nullptr; }));
  ASSERT_EQ(0, m_ch->md->Stop());
  vorq_efvi_stats st;
  vorq_efvi_get_stats(&r->viSoft, &st);
  EXPECT_EQ(4096u, st.posted + st.queued);
  capture.Take();
}

// The backup paths that tell of datagrams too long for their receive: the socket, whose
// receive cuts them (MSG_TRUNC), and the ExaNIC adapter, whose receive refuses a frame longer
// than its buffer. Each period's count ends with the period.
class LongBackupPeriod : public BackupPeriod {};

TEST_P(LongBackupPeriod, DatagramsLongerThanTheReceiveTakesAreCountedInTheBackupsLines) {
  StdoutCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartAndAwaitPeriod());
  ASSERT_TRUE(DeliverViaBackup(IndexL1(1), "onIndexSseL1"));
  // Over 1500 bytes for the socket; over the adapter's 2026-byte buffer with their headers.
  const bool socket = GetParam().nicType == VORQ_NIC_SOCKET;
  for (size_t size : {size_t(socket ? 1600 : 2000), size_t(9000)}) {
    if (socket) {
      ASSERT_TRUE(m_backupTx.Send(Bytes(size, 0)));
    } else {
      std::string f = vorq_test::DatagramFrame(kBackup, kBackupPort, Bytes(size, 0));
      ASSERT_EQ(0, vorq_exanic_inject_frame(r->m_backupExanicRx, f.data(), f.size(), false));
    }
  }
  // Behind them on the same path: once it is delivered, both have been received.
  ASSERT_TRUE(DeliverViaBackup(NumberedIopv(1), "onIOPVSz"));
  ASSERT_EQ(0, m_ch->md->Stop());
  const std::string out = capture.Take();
  const vorq_test::CountLines l =
      socket ? vorq_test::ParseCutLines(out, "backup channel 239.9.5.2:9502")
             : vorq_test::ParseCountLines(out, "[md_vorq_api] long frames",
                                          "backup channel 239.9.5.2:9502",
                                          "longer than 2026 bytes, not delivered");
  EXPECT_EQ(1, l.first) << out;
  EXPECT_EQ(1, l.ended) << out;
  EXPECT_EQ(2u, l.endTotal) << out;
  EXPECT_EQ(l.endTotal, l.Sum()) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LongBackupPeriod,
    testing::Values(BackupPath{"SocketNoCache", VORQ_NIC_SOCKET, 0},
                    BackupPath{"SocketCache", VORQ_NIC_SOCKET, 1},
                    BackupPath{"ExanicNoCache", VORQ_NIC_EXANIC, 0}),
    [](const testing::TestParamInfo<BackupPath> &i) {
      return std::string(i.param.name);
    });

INSTANTIATE_TEST_SUITE_P(
    Paths, BackupPeriod,
    testing::Values(BackupPath{"SocketNoCache", VORQ_NIC_SOCKET, 0},
                    BackupPath{"SocketCache", VORQ_NIC_SOCKET, 1},
                    BackupPath{"EfviNoCache", VORQ_NIC_EFVI, 0},
                    BackupPath{"EfviCache", VORQ_NIC_EFVI, 1},
                    BackupPath{"ExanicNoCache", VORQ_NIC_EXANIC, 0},
                    BackupPath{"ExanicCache", VORQ_NIC_EXANIC, 1}),
    [](const testing::TestParamInfo<BackupPath> &i) {
      return std::string(i.param.name);
    });

INSTANTIATE_TEST_SUITE_P(
    Paths, EfviBackupPeriod,
    testing::Values(BackupPath{"EfviMergeNoCache", VORQ_NIC_EFVI, 0, true},
                    BackupPath{"EfviMergeCache", VORQ_NIC_EFVI, 1, true}),
    [](const testing::TestParamInfo<BackupPath> &i) {
      return std::string(i.param.name);
    });

TEST(BackupSocket, ABackupSocketWhoseJoinFailedStillLetsItsPeriodEnd) {
  // 10.9.9.9 is no address of this namespace: the kernel refuses the join, and
  // the socket is left as it was before it would have been made non-blocking.
  // The backup thread must still see the period end instead of waiting in a
  // read for ever.
  TestClock::Install(At("10:00:00"), true);
  _MdParam p = KernelChannel(kPrimary, kPrimaryPort, kBackup, kBackupPort);
  p.m_backupSwitchTime = 1;
  SetText(p.m_backupIntIp, "10.9.9.9");
  TestChannel *ch = TestChannel::Open(p);
  McastReceiver *r = ch->receiver();
  McastSender primary(kPrimary, kPrimaryPort);
  StdoutCapture capture;
  ASSERT_EQ(0, ch->md->Start());
  ASSERT_TRUE(WaitFor([&] { return r->m_backupQueue.load() != nullptr; }));
  ASSERT_TRUE(primary.Send(NumberedIopv(1)));
  ASSERT_TRUE(WaitFor([&] { return r->m_backupQueue.load() == nullptr; }))
      << "the backup thread did not leave";
  ASSERT_EQ(0, ch->md->Stop());
  std::string out = capture.Take();
  EXPECT_EQ(1u,
            CountOf(out, "[md_vorq_api] maybe local_ip 10.9.9.9 is wrong!\n"))
      << out;
  // Once for the join, once for leaving the group it never joined.
  EXPECT_EQ(2u, CountOf(out, "[md_vorq_api] set memship failed,errno ")) << out;
  EXPECT_EQ(1u, CountOf(out, " quit Recv Backup \n")) << out;
}

// The channel of the whole-period tests on kernel sockets, switching after a
// second of silence.
_MdParam SwitchingChannel(int cacheSize) {
  _MdParam p = KernelChannel(kPrimary, kPrimaryPort, kBackup, kBackupPort);
  p.m_cacheSize = cacheSize;
  p.m_cacheCpuId = -1;
  p.m_backupSwitchTime = 1;
  return p;
}

// Slows every backup datagram's callback, so that the dispatching thread is
// likely inside one when the period ends under it.
struct SlowBackupSpi : RecordingSseSpi {
  using RecordingSseSpi::RecordingSseSpi;
  std::atomic<uint64_t> backup{0};
  void onIndexSseL1(IndexSseL1 *) override {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    backup.fetch_add(1);
  }
};

class ShortPeriods : public testing::TestWithParam<int> {};

TEST_P(ShortPeriods, FiftyPeriodsEndingWhileBackupDatagramsAreDelivered) {
  // The clock moves only when the test moves it.
  TestClock::Install(At("09:31:00"));
  _MdParam p = SwitchingChannel(GetParam());
  p.m_isPolling = true;
  TestChannel *ch = TestChannel::Open(p);
  static SlowBackupSpi slow(&ch->rec);
  ch->md->RegisterSseSpi(&slow);
  McastReceiver *r = ch->receiver();
  McastSender primary(kPrimary, kPrimaryPort), backup(kBackup, kBackupPort);

  StdoutCapture capture;
  ASSERT_EQ(0, ch->md->Start());
  uint32_t seq = 1;
  for (int period = 0; period < 50; ++period) {
    SCOPED_TRACE("period " + std::to_string(period));
    // The receive thread times the silence from an idle pass after the
    // primary's last datagram (or after Start); 61 s later both the silence and
    // the 60-second rule hold.
    const uint64_t reads = TestClock::Reads();
    ASSERT_TRUE(WaitFor([&] { return TestClock::Reads() >= reads + 2; }));
    TestClock::AdvanceMs(61000);
    ASSERT_TRUE(WaitFor([&] { return r->m_backupActive.load(); }));
    ASSERT_TRUE(WaitFor([&] { return r->m_backupQueue.load() != nullptr; }));
    // Until the backup socket has joined, datagrams are not received: wait for
    // the first.
    const uint64_t before = slow.backup.load();
    ASSERT_TRUE(WaitFor([&] {
      backup.Send(IndexL1(seq++));
      return slow.backup.load() > before;
    }));
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(backup.Send(IndexL1(seq++)));
    ASSERT_TRUE(primary.Send(NumberedIopv(uint32_t(period + 1))));
    ASSERT_TRUE(WaitFor([&] { return !r->m_backupActive.load(); }));
  }
  ASSERT_EQ(0, ch->md->Stop());
  EXPECT_EQ(nullptr, r->m_backupQueue.load());
  std::string out = capture.Take();
  EXPECT_EQ(50u, CountOf(out, "startReceive backup"));
  EXPECT_EQ(50u, CountOf(out, "quit Recv Backup"));
}

INSTANTIATE_TEST_SUITE_P(Cache, ShortPeriods, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &i) {
                           return std::string(i.param ? "WithCache"
                                                      : "WithoutCache");
                         });

// ---------------------------------------------------------------------------------------------
// What a period that ends leaves undelivered
// ---------------------------------------------------------------------------------------------

// Backup records numbered 0 only show that the backup socket has joined; the
// dispatching thread is held in record 1 until opened, and the numbered ones
// it delivers are counted.
struct HeldBackupSpi : RecordingSseSpi {
  using RecordingSseSpi::RecordingSseSpi;
  std::atomic<bool> closed{true};
  std::atomic<bool> entered{false};
  std::atomic<uint64_t> joined{0}, numbered{0};
  void onIndexSseL1(IndexSseL1 *p) override {
    const uint32_t seq = reinterpret_cast<const MarketNewHead *>(p)->m_headSeq;
    if (seq == 0) {
      joined.fetch_add(1);
      return;
    }
    if (seq == 1) {
      entered.store(true);
      while (closed.load())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    numbered.fetch_add(1);
  }
};

// Whether a datagram waits in the socket.
bool Readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

struct PeriodEnd {
  const char *name;
  int cacheSize;
  bool byStop; // Stop ends the period, else the primary's next datagram
};
void PrintTo(const PeriodEnd &e, std::ostream *os) { *os << e.name; }

class BackupDiscards : public testing::TestWithParam<PeriodEnd> {};

TEST_P(BackupDiscards, ThePeriodsEndCountsTheQueuedDatagramsItThrowsAway) {
  // Numbered backup records sent while the dispatching thread is held in the
  // first: the backup thread queues them all, and the period ends before they
  // are delivered.
  constexpr uint32_t kSent = 200;
  TestClock::Install(At("10:00:00"), true);
  TestChannel *ch = TestChannel::Open(SwitchingChannel(GetParam().cacheSize));
  static HeldBackupSpi held(&ch->rec);
  ch->md->RegisterSseSpi(&held);
  McastReceiver *r = ch->receiver();
  McastSender primary(kPrimary, kPrimaryPort), backup(kBackup, kBackupPort);
  StdoutCapture capture;
  ASSERT_EQ(0, ch->md->Start());
  ASSERT_TRUE(WaitFor([&] { return r->m_backupQueue.load() != nullptr; }))
      << "no switch after 1 s of silence";
  // Until the backup socket has joined, datagrams are not received.
  ASSERT_TRUE(WaitFor([&] {
    backup.Send(IndexL1(0));
    return held.joined.load() > 0;
  }));
  // A socket of the test's own on the backup group: once it has every
  // numbered datagram, the backup socket has had them too.
  int probe = 0;
  ASSERT_EQ(0, addToMulticastGroup(kBackup, kBackupPort, "127.0.0.1", probe));
  ASSERT_TRUE(backup.Send(IndexL1(1)));
  ASSERT_TRUE(WaitFor([&] { return held.entered.load(); }));
  for (uint32_t seq = 2; seq <= kSent; ++seq)
    ASSERT_TRUE(backup.Send(IndexL1(seq)));
  uint32_t arrived = 0;
  char buf[2048];
  ASSERT_TRUE(WaitFor([&] {
    while (recv(probe, buf, sizeof(buf), MSG_DONTWAIT) > 0)
      ++arrived;
    return arrived == kSent && !Readable(r->m_backupSock);
  })) << arrived << " of " << kSent << " arrived";
  close(probe);

  if (GetParam().byStop) {
    std::thread stop([ch] { EXPECT_EQ(0, ch->md->Stop()); });
    // Without a cache the held receive thread is the one Stop joins before it ends the period;
    // with one, the consumer goes on draining the queue until Stop ends the period, so it is
    // let go only then.
    ASSERT_TRUE(WaitFor([&] {
      return GetParam().cacheSize == 0 ? !r->m_running.load() : !r->m_backupActive.load();
    }));
    held.closed.store(false);
    stop.join();
  } else {
    // The primary delivers again. Without a cache its datagram waits for the
    // held receive thread, which takes it after the rest of its drain pass.
    ASSERT_TRUE(primary.Send(NumberedIopv(1)));
    ASSERT_TRUE(WaitFor([&] {
      return GetParam().cacheSize == 0 ? Readable(r->m_sock) : !r->m_backupActive.load();
    }));
    held.closed.store(false);
    ASSERT_TRUE(WaitFor([&] { return r->m_backupQueue.load() == nullptr; }));
    ASSERT_EQ(0, ch->md->Stop());
  }
  std::string out = capture.Take();
  const uint64_t delivered = held.numbered.load();
  EXPECT_LE(delivered, 10u) << "at most one drain pass after the hold";
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      out, m,
      std::regex("\\[md_vorq_api\\] backup discards \\(backup channel "
                 "239\\.9\\.5\\.2:9502\\): ([0-9]+) queued datagrams, ([0-9]+) "
                 "left in the socket\n")))
      << out;
  EXPECT_EQ(kSent - delivered, std::stoull(m[1])) << out;
  EXPECT_EQ(0u, std::stoull(m[2])) << out;
  EXPECT_EQ(1u, CountOf(out, "backup discards")) << out;
  EXPECT_EQ(0u, CountOf(out, "kernel drops")) << out;
  EXPECT_LT(out.find("backup discards"), out.find("quit Recv Backup")) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, BackupDiscards,
    testing::Values(PeriodEnd{"SwitchBackWithoutCache", 0, false},
                    PeriodEnd{"SwitchBackWithCache", 1, false},
                    PeriodEnd{"StopWithoutCache", 0, true},
                    PeriodEnd{"StopWithCache", 1, true}),
    [](const testing::TestParamInfo<PeriodEnd> &i) {
      return std::string(i.param.name);
    });

} // namespace
