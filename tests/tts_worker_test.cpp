// SZSE tick-to-snapshot worker: the ring, ProcessTick, the worker thread, Start/Stop, depth,
// the subscription file and the one-worker-per-market rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "support/szse_tick_records.h"
#include "tts/ProtocolProcess.h"
#include "tts/TickRing.h"
#include "tts/TickToSnapMG.h"
#include "tts/tts_tables.h"

using namespace ttstest;

namespace {

std::atomic<uint32_t> g_count{0};
std::atomic<uint64_t> g_lastSeq{0};
std::atomic<bool> g_inOrder{true};
MarketDataTreeSnapSz g_last;

// Runs on the worker thread: checks that records arrive in the order they were queued.
void handler(unsigned char* buf, int len) {
  if (buf == nullptr || len != 464) return;
  auto* t = reinterpret_cast<MarketDataTreeSnapSz*>(buf);
  uint64_t prev = g_lastSeq.load(std::memory_order_relaxed);
  if (t->m_lastSeq <= prev) g_inOrder.store(false, std::memory_order_relaxed);
  g_lastSeq.store(t->m_lastSeq, std::memory_order_relaxed);
  std::memcpy(&g_last, buf, sizeof(g_last));
  g_count.fetch_add(1, std::memory_order_release);
}

bool waitFor(uint32_t n, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (g_count.load(std::memory_order_acquire) < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Record i (from 0) of a self-contained stream on channel 1: even records add a buy of 1 at a
// price of their own, odd ones cancel it, so that every record publishes.
OrderSz addOrder(uint64_t seq) { return makeOrder("000001", 1, seq, kBuy, kLimit, 1000 + seq % 97, 1); }
TradeSz cancelOf(uint64_t seq, uint64_t orderSeq) { return makeCancel("000001", 1, seq, int64_t(orderSeq), 0); }
void queueStream(ProtocolProcess* w, uint64_t firstSeq, uint64_t n) {
  for (uint64_t s = firstSeq; s < firstSeq + n; ++s) {
    if ((s - firstSeq) % 2 == 0) {
      OrderSz o = addOrder(s);
      w->ProcessTick(bytes(o), sizeof(o));
    } else {
      TradeSz t = cancelOf(s, s - 1);
      w->ProcessTick(bytes(t), sizeof(t));
    }
  }
}

std::unique_ptr<ProtocolProcess> makeWorker(int depth = 10) {
  std::unique_ptr<ProtocolProcess> w(ProtocolProcess::Create(depth, 10000));
  w->SetHanlder(handler);
  return w;
}

TEST(SzseWorker, RingHoldsTwoToTheTwentyMinusOneRecords) {
  auto w = makeWorker();
  OrderSz o = addOrder(1);
  testing::internal::CaptureStdout();
  for (uint32_t i = 0; i < kTickRingMask; ++i) w->ProcessTick(bytes(o), sizeof(o));
  fflush(stdout);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  testing::internal::CaptureStdout();
  w->ProcessTick(bytes(o), sizeof(o));
  fflush(stdout);
  EXPECT_EQ("sz tick_to_snap :: queue is full (szse worker)\n",
            testing::internal::GetCapturedStdout());
  // Once the worker has taken one record, one more fits, and then the ring is full again
  // (reported within the same overload: overload_report_test.cpp).
  ASSERT_NE(nullptr, tickRingFront(w->m_ring));
  tickRingPop(w->m_ring);
  const uint32_t before = w->m_ring->m_writeIndex;
  w->ProcessTick(bytes(o), sizeof(o));
  EXPECT_EQ((before + 1) & kTickRingMask, w->m_ring->m_writeIndex);
  w->ProcessTick(bytes(o), sizeof(o));
  EXPECT_EQ((before + 1) & kTickRingMask, w->m_ring->m_writeIndex);
  EXPECT_EQ(2u, w->m_ringFull.refusedInOverload());
}

TEST(SzseWorker, LongPayloadQueuesItsFirst127Bytes) {
  auto w = makeWorker();
  unsigned char payload[200];
  for (int i = 0; i < 200; ++i) payload[i] = uint8_t(i + 1);
  payload[0] = VORQ_SZSE_ORDER;
  w->ProcessTick(payload, sizeof(payload));
  unsigned char* s0 = w->m_ring->slot(0);
  unsigned char* s1 = w->m_ring->slot(1);
  EXPECT_EQ(1, s0[0]);
  EXPECT_EQ(0, std::memcmp(s0 + 1, payload, 127));
  for (uint32_t i = 0; i < kTickSlotSize; ++i) ASSERT_EQ(0, s1[i]) << "neighbour byte " << i;
}

TEST(SzseWorker, ShortRecordsAreNotQueued) {
  auto w = makeWorker();
  OrderSz o = addOrder(1);
  TradeSz t = cancelOf(2, 1);
  struct Case {
    unsigned char* data;
    unsigned len;
    bool queued;
  };
  const Case cases[] = {
      {bytes(o), 53, false}, {bytes(t), 67, false}, {bytes(o), 0, false},
      {bytes(o), 54, true},  {bytes(t), 68, true},
  };
  uint64_t drops = 0;
  for (const Case& c : cases) {
    uint32_t before = w->m_ring->m_writeIndex;
    w->ProcessTick(c.data, c.len);
    EXPECT_EQ(before + (c.queued ? 1 : 0), w->m_ring->m_writeIndex) << c.len;
    if (!c.queued) ++drops;
    EXPECT_EQ(drops, w->shortDrops());
  }
}

TEST(SzseWorker, RecordsQueuedBeforeStartAreProcessedInOrder) {
  auto w = makeWorker();
  queueStream(w.get(), 1, 1000);
  w->Start();
  ASSERT_TRUE(waitFor(1000));
  w->Stop();
  EXPECT_TRUE(g_inOrder.load());
  EXPECT_EQ(1000u, uint64_t(g_last.m_lastSeq));
  EXPECT_EQ(1000u, uint32_t(g_last.m_headSeq));
}

TEST(SzseWorker, DepthArgument) {
  struct Case {
    int depth;
    uint16_t engineDepth;
  };
  for (Case c : {Case{10, 10}, Case{20, 10}, Case{-1, 10}, Case{0, 0}, Case{3, 3},
                 Case{65536 + 4, 4}}) {
    SCOPED_TRACE(c.depth);
    g_count = 0;
    auto w = makeWorker(c.depth);  // the previous worker was destroyed: the market is free
    EXPECT_EQ(c.engineDepth, convert_mng.m_depth);
    // Twelve bid levels for a security of this case alone.
    std::string code = "2000" + std::to_string(c.depth + 10);
    for (uint64_t i = 1; i <= 12; ++i) {
      OrderSz o = makeOrder(code.c_str(), 1, i, kBuy, kLimit, 100 + i, 1);
      w->ProcessTick(bytes(o), sizeof(o));
    }
    w->Start();
    ASSERT_TRUE(waitFor(12));
    w->Stop();
    for (unsigned k = 0; k < 10; ++k) {
      EXPECT_EQ(k < c.engineDepth ? (112 - k) * 100 : 0, g_last.m_bidLevels[k].m_price) << k;
    }
    EXPECT_EQ(12, uint64_t(g_last.m_totalBidQty));
  }
}

TEST(SzseWorker, StopLeavesRecordsThatStartTakesWithFreshTables) {
  auto w = makeWorker();
  w->Start();
  queueStream(w.get(), 1, 10);
  ASSERT_TRUE(waitFor(10));
  w->Stop();
  EXPECT_EQ(0, channelLos_sz[1]);
  // Queued while stopped: they wait.
  queueStream(w.get(), 11, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(10u, g_count.load());
  // The next Start resets the tables: the channel expects 1, sees 11 and is marked lost; the
  // records are still applied (no loss handling).
  w->Start();
  ASSERT_TRUE(waitFor(20));
  w->Stop();
  EXPECT_EQ(1, channelLos_sz[1]);
  EXPECT_EQ(21u, ChannelNoMap_sz[1]);
  EXPECT_EQ(1, uint64_t(g_last.m_lossFlag));
  // Stop twice, and Stop of a stopped worker, do nothing.
  w->Stop();
  w->Stop();
}

TEST(SzseWorker, SecondStartWhileRunningChangesNothing) {
  char path[] = "/tmp/vorq_tts_subXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "000001,\n";
  auto w = makeWorker();
  w->SetSubFile(path);
  w->Start();
  EXPECT_EQ(0, gFilterFlag);
  EXPECT_EQ(1u, gSubscribeSecurityIdSet.size());
  queueStream(w.get(), 1, 4);
  ASSERT_TRUE(waitFor(4));
  std::ofstream(path) << "600000,\n";
  w->Start();
  EXPECT_EQ(1u, gSubscribeSecurityIdSet.size());  // the file was not read again
  EXPECT_EQ(5u, ChannelNoMap_sz[1]);              // the tables were not reset
  w->Stop();
  // A later Start reads it again and adds its pattern to the set.
  w->Start();
  w->Stop();
  EXPECT_EQ(2u, gSubscribeSecurityIdSet.size());
  unlink(path);
}

TEST(SzseWorker, SubscriptionPathThatCannotBeOpenedLetsEverythingPass) {
  for (const char* path : {"", "/nonexistent/vorq/sub.txt"}) {
    auto w = makeWorker();
    if (*path) w->SetSubFile(path);
    gFilterFlag = 0;
    w->Start();
    w->Stop();
    EXPECT_EQ(-1, gFilterFlag) << path;
  }
}

TEST(SzseWorker, OneWorkerPerMarket) {
  TickToSnapSzse* a = TickToSnapSzse::CreatInstance(10);
  ASSERT_NE(nullptr, a);
  testing::internal::CaptureStdout();
  TickToSnapSzse* b = TickToSnapSzse::CreatInstance(10);
  ProtocolProcess* c = ProtocolProcess::Create(10, 10000);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(nullptr, b);
  EXPECT_EQ(nullptr, c);
  EXPECT_NE(std::string::npos, out.find("sz tick_to_snap :: a worker for this market exists"));
  // The refused attempts did not touch the engine of the first.
  a->SetHanlder(handler);
  EXPECT_EQ(handler, convert_mng.m_handler);
  delete a;  // through the interface
  TickToSnapSzse* d = TickToSnapSzse::CreatInstance(10);
  EXPECT_NE(nullptr, d);
  delete d;
}

TEST(SzseWorker, SetCpuPinsTheWorkerThread) {
  auto w = makeWorker();
  w->SetCpu(0);
  EXPECT_EQ(0, w->m_cpu);
  w->Start();
  queueStream(w.get(), 1, 2);
  ASSERT_TRUE(waitFor(2));
  w->Stop();
}

// Producer and worker at full speed, the ring wrapping several times; meant for
// ThreadSanitizer as much as for the ordering check. The producer stays within the ring's
// capacity by watching the handler's count.
TEST(SzseWorker, ProducerAndWorkerStress) {
  auto w = makeWorker();
  w->Start();
  const uint64_t total = 3 * uint64_t(kTickRingSlots) / 2;
  const uint64_t window = kTickRingSlots / 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  uint64_t seq = 1;
  while (seq <= total) {
    while (seq - g_count.load(std::memory_order_acquire) > window) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::yield();
    }
    uint64_t n = 4096;  // total is a multiple of it
    queueStream(w.get(), seq, n);
    seq += n;
  }
  ASSERT_TRUE(waitFor(uint32_t(seq - 1), 120000));
  w->Stop();
  EXPECT_TRUE(g_inOrder.load());
  EXPECT_EQ(seq - 1, g_last.m_lastSeq);
  EXPECT_EQ(0, channelLos_sz[1]);
}

}  // namespace
