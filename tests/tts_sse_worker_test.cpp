// SSE stock and bond tick-to-snapshot workers and input stages: what the workers queue, their
// lifecycle and claims, and the input stages' sequence checks, channel limit, filter and lost
// channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "md_globals.h"
#include "support/sse_ticks.h"
#include "tts/BondTickToSnapMGSse.h"
#include "tts/MarketProcessBondSse.h"
#include "tts/MarketProcessSse.h"
#include "tts/ProtocolProcess.h"
#include "tts/TickRing.h"
#include "tts/TickToSnapMGSse.h"
#include "tts/tts_tables.h"

namespace {

// Counts snapshots seen by the handler. The release increment pairs with the acquire load in
// waitFor, so a waiter that sees n snapshots also sees the g_last copy made before the n-th
// increment.
std::atomic<uint32_t> g_snaps{0};
// Counts handler calls made with a null buffer. The handler treats these as notices, not
// snapshots, and records nothing else for them.
std::atomic<uint32_t> g_notices{0};
// Cleared as soon as one snapshot's m_lastSeq does not exceed the one before it. Nothing here sets
// it back, so one disorder fails every later check of it in the process.
std::atomic<bool> g_inOrder{true};
std::atomic<uint64_t> g_lastSeq{0};
// Byte copy of the latest snapshot. Tests read it only after waitFor, or after a call that
// published on the test's own thread.
MarketDataTreeSnapSse g_last;

// Handler installed in every worker. Once a worker is started it runs on that worker's thread,
// which is why the counters it touches are atomic.
void handler(unsigned char* buf, int len) {
  if (buf == nullptr) {
    g_notices.fetch_add(1);
    return;
  }
  // An ASSERT in a void function returns from it. A snapshot of the wrong length therefore updates
  // no counter, and a later waitFor times out instead.
  ASSERT_EQ(332, len);
  auto* t = reinterpret_cast<MarketDataTreeSnapSse*>(buf);
  uint64_t seq = t->m_lastSeq;
  // Requires strictly increasing order: a repeat of the previous m_lastSeq also counts as
  // disorder. Because g_lastSeq starts at 0, a first snapshot numbered 0 counts too.
  if (seq <= g_lastSeq.load()) g_inOrder = false;
  g_lastSeq = seq;
  std::memcpy(&g_last, buf, sizeof(g_last));
  g_snaps.fetch_add(1, std::memory_order_release);
}

// Polls every 100 microseconds for at most ten seconds. Returning false lets ASSERT_TRUE callers
// fail instead of hanging.
bool waitFor(uint32_t n) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_snaps.load(std::memory_order_acquire) < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// An add of a buy order numbered like its business index, at a price of its own: every one
// publishes.
SseTick add(uint64_t biz, uint32_t channel = 1, const char* code = "600000") {
  // Price is 1000 plus biz mod 50, so biz 1 gives 1001 and biz 51 also gives 1001. biz goes into
  // both arguments of seq, the second cut to 32 bits.
  return AddBuy(biz, uint32_t(1000 + biz % 50), 100).seq(biz, uint32_t(biz)).chan(channel).withCode(code);
}

template <class W>
std::unique_ptr<W> worker(int depth = 10, bool markLast = false) {
  // depth and markLast reach Create unchanged. The unique_ptr owns the worker, so it is destroyed
  // when the test's scope ends.
  std::unique_ptr<W> w(W::Create(depth, markLast));
  w->SetHanlder(handler);
  return w;
}

TEST(SseWorker, QueuesTheRecordWithoutItsFirstSixBytes) {
  auto s = worker<ProtocolProcessSse>();
  auto b = worker<ProtocolProcessBondSse>();
  TickMergeSse rs = ToStockRecord(add(1));
  BondTickSse rb = ToBondRecord(add(1));
  s->ProcessTick(reinterpret_cast<unsigned char*>(&rs), sizeof(rs));
  b->ProcessTick(reinterpret_cast<unsigned char*>(&rb), sizeof(rb));
  // Slot byte 0 is left out of the comparison. The record's bytes from its seventh onward are
  // expected to start at slot offset 1: 74 of them for stock, 66 for bond.
  EXPECT_EQ(0, std::memcmp(s->m_ring->slot(0) + 1, reinterpret_cast<char*>(&rs) + 6, 74));
  EXPECT_EQ(0, std::memcmp(b->m_ring->slot(0) + 1, reinterpret_cast<char*>(&rb) + 6, 66));
  // Every stock slot byte after those 74, up to kTickSlotSize, must be zero.
  for (uint32_t i = 75; i < kTickSlotSize; ++i) ASSERT_EQ(0, s->m_ring->slot(0)[i]) << i;
}

TEST(SseWorker, ShortRecords) {
  auto s = worker<ProtocolProcessSse>();
  TickMergeSse full = ToStockRecord(add(1));
  unsigned char* data = reinterpret_cast<unsigned char*>(&full);
  s->ProcessTick(data, 5);  // shorter than the bytes the worker drops: refused
  EXPECT_EQ(1u, s->shortDrops());
  EXPECT_EQ(0u, s->m_ring->m_writeIndex);
  // Slots that still hold an earlier record's bytes.
  std::memset(s->m_ring->slot(0) + 1, 0xff, kTickRecordMax);
  // Filling both slots with 0xff makes any byte the worker leaves unwritten show up as stale.
  std::memset(s->m_ring->slot(1) + 1, 0xff, kTickRecordMax);
  // 40 bytes minus the six dropped leaves 34. Slot bytes 1 to 34 must match the record, and bytes
  // 35 to 74 must have been zeroed over the 0xff.
  s->ProcessTick(data, 40);
  unsigned char* slot = s->m_ring->slot(0);
  EXPECT_EQ(0, std::memcmp(slot + 1, data + 6, 34));
  for (uint32_t i = 35; i <= 74; ++i) ASSERT_EQ(0, slot[i]) << "stale byte " << i;
  s->ProcessTick(data, 6);  // nothing but the dropped bytes: an all-zero view
  // A length of exactly six is accepted, as the unchanged shortDrops count shows, and it clears
  // slot 1 to zeros.
  for (uint32_t i = 1; i <= 74; ++i) ASSERT_EQ(0, s->m_ring->slot(1)[i]) << i;
  EXPECT_EQ(1u, s->shortDrops());
}

TEST(SseWorker, RingFullMessage) {
  auto s = worker<ProtocolProcessSse>();
  TickMergeSse r = ToStockRecord(add(1));
  // With no consumer running, kTickRingMask records must fit. The next one is expected to be
  // refused with the printed message.
  for (uint32_t i = 0; i < kTickRingMask; ++i) {
    s->ProcessTick(reinterpret_cast<unsigned char*>(&r), sizeof(r));
  }
  testing::internal::CaptureStdout();
  s->ProcessTick(reinterpret_cast<unsigned char*>(&r), sizeof(r));
  // Flushing before GetCapturedStdout makes sure the buffered message is part of the capture.
  fflush(stdout);
  EXPECT_EQ("tick_to_snap :: queue is full (sse stock worker)\n",
            testing::internal::GetCapturedStdout());
}

TEST(SseWorker, DepthAndMarkLastReachTheEngines) {
  // A depth of -1 is expected to reach the stock engine as 10, while 3 reaches the bond engine as
  // given. Both engines are globals, so these settings remain for later tests in the process.
  auto s = worker<ProtocolProcessSse>(-1, true);
  auto b = worker<ProtocolProcessBondSse>(3, false);
  EXPECT_EQ(10, convert_mng_sse.m_depth);
  EXPECT_TRUE(convert_mng_sse.m_markLastMode);
  EXPECT_EQ(3, bond_convert_mng_sse.m_depth);
  EXPECT_FALSE(bond_convert_mng_sse.m_markLastMode);
}

TEST(SseWorker, OneWorkerPerMarketAndTheMarketsApart) {
  // Each market allows one live instance. A second CreatInstance returns null and prints a
  // message, while the SZSE instance does not block either SSE one.
  TickToSnapSse* a = TickToSnapSse::CreatInstance(10, false);
  TickToSnapBondSse* b = TickToSnapBondSse::CreatInstance(10, false);
  TickToSnapSzse* z = TickToSnapSzse::CreatInstance(10);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  ASSERT_NE(nullptr, z);
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, TickToSnapSse::CreatInstance(10, false));
  EXPECT_EQ(nullptr, TickToSnapBondSse::CreatInstance(10, false));
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("an sse stock worker exists already"));
  EXPECT_NE(std::string::npos, out.find("an sse bond worker exists already"));
  delete a;
  // Deleting the stock instance frees its market, so creating it again succeeds.
  TickToSnapSse* again = TickToSnapSse::CreatInstance(10, false);
  EXPECT_NE(nullptr, again);
  delete again;
  delete b;
  delete z;
}

template <class W, class Record>
void queuedBeforeStartRunInOrder(Record (*toRecord)(const SseTick&, uint32_t)) {
  auto w = worker<W>();
  for (uint64_t i = 1; i <= 500; ++i) {
    // Every record is queued before Start, so the worker's thread must drain all 500 of them in
    // queue order, ending at sequence 500.
    Record r = toRecord(add(i), 0);
    w->ProcessTick(reinterpret_cast<unsigned char*>(&r), sizeof(r));
  }
  w->Start();
  ASSERT_TRUE(waitFor(500));
  w->Stop();
  EXPECT_TRUE(g_inOrder.load());
  EXPECT_EQ(500u, uint64_t(g_last.m_lastSeq));
}

TEST(SseWorker, StockRecordsQueuedBeforeStartRunInOrder) {
  queuedBeforeStartRunInOrder<ProtocolProcessSse>(ToStockRecord);
}

TEST(SseWorker, BondRecordsQueuedBeforeStartRunInOrder) {
  queuedBeforeStartRunInOrder<ProtocolProcessBondSse>(ToBondRecord);
}

TEST(SseWorker, StartLoadsTheSubscriptionAndStopStartAgain) {
  auto w = worker<ProtocolProcessSse>();
  // With a subscription file that cannot be read, Start is expected to leave gFilterFlagSse at -1.
  w->SetSubFile("/nonexistent/vorq/sse.txt");
  gFilterFlagSse = 0;
  w->Start();
  EXPECT_EQ(-1, gFilterFlagSse);
  TickMergeSse r = ToStockRecord(add(1), 0);
  w->ProcessTick(reinterpret_cast<unsigned char*>(&r), sizeof(r));
  ASSERT_TRUE(waitFor(1));
  w->Stop();
  // A second Stop in a row must go through. The Start that follows builds a new input stage, whose
  // channel table begins again at 1.
  w->Stop();
  w->Start();
  EXPECT_EQ(1u, channelNoMapSse[1]);  // a fresh input stage
  w->Stop();
}

// ---------------------------------------------------------------------------------------------
// Input stages, fed directly.
// ---------------------------------------------------------------------------------------------
class SseInputStage : public ::testing::Test {
 protected:
  void SetUp() override {
    m_stock.reset(ProtocolProcessSse::Create(10, false));
    m_bond.reset(ProtocolProcessBondSse::Create(10, false));
    m_stock->SetHanlder(handler);
    m_bond->SetHanlder(handler);
    // -1 is the value a missing subscription file leaves. The filter test sets 0 itself to turn
    // the subscription set on.
    gFilterFlagSse = gFilterFlagSseBond = -1;
  }
  // Builds the view struct from a tick and hands its bytes to the stage, returning the stage's
  // result code, such as kTtsApplied or kTtsIgnored.
  int stock(const SseTick& t) {
    TickMergeSse_TTS v = ToStockView(t);
    return m_stockStage.DealMarketDataNew(reinterpret_cast<char*>(&v));
  }
  int bond(const SseTick& t) {
    TickBondSse_TTS v = ToBondView(t);
    return m_bondStage.DealMarketDataNew(reinterpret_cast<char*>(&v));
  }
  std::unique_ptr<ProtocolProcessSse> m_stock;
  std::unique_ptr<ProtocolProcessBondSse> m_bond;
  MarketProcessSse m_stockStage;
  MarketProcessBondSse m_bondStage;
};

TEST_F(SseInputStage, SequenceChecks) {
  struct Case {
    const char* name;
    std::vector<uint64_t> seqs;
    int lostFrom;
  };
  // lostFrom is the first record index at which the channel must read as lost, with -1 meaning
  // never. For example, in {1, 3} the 3 is not the expected 2, so the channel is lost from index 1
  // and the next expected number becomes 4.
  const Case cases[] = {
      {"in order", {1, 2, 3}, -1}, {"first record not 1", {100}, 0}, {"repeat", {1, 2, 2}, 2},
      {"gap", {1, 3}, 1},          {"step back", {1, 2, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The channel tables are global. Building fresh stages per case resets every channel, so one
    // case's loss does not carry into the next.
    MarketProcessSse s;
    MarketProcessBondSse b;
    for (size_t i = 0; i < c.seqs.size(); ++i) {
      stock(add(c.seqs[i], 7));
      bond(add(c.seqs[i], 7));
      // Once set, the loss flag stays set for the rest of the case.
      uint8_t lost = c.lostFrom >= 0 && int(i) >= c.lostFrom;
      EXPECT_EQ(lost, channelLosSse[7]) << i;
      EXPECT_EQ(lost, channelLosSseBond[7]) << i;
      // The next expected number is always the record's own number plus one, even after a gap, a
      // repeat or a step back.
      EXPECT_EQ(c.seqs[i] + 1, channelNoMapSse[7]);
      EXPECT_EQ(c.seqs[i] + 1, channelNoMapSseBond[7]);
    }
  }
}

TEST_F(SseInputStage, AConstructionResetsAllChannels) {
  for (unsigned c = 0; c < kTtsChannels; ++c) {
    // Every entry is set to a value a construction must overwrite: a number of at least 5 and a
    // loss flag of 1.
    channelNoMapSse[c] = channelNoMapSseBond[c] = c + 5;
    channelLosSse[c] = channelLosSseBond[c] = 1;
  }
  MarketProcessSse s;
  MarketProcessBondSse b;
  for (unsigned c = 0; c < kTtsChannels; ++c) {
    ASSERT_EQ(1u, channelNoMapSse[c]) << c;
    ASSERT_EQ(1u, channelNoMapSseBond[c]) << c;
    ASSERT_EQ(0, channelLosSse[c]) << c;
    ASSERT_EQ(0, channelLosSseBond[c]) << c;
  }
}

TEST_F(SseInputStage, ChannelsByTheirLow16Bits) {
  // 65543 is 65536 plus 7; only the low 16 bits choose the channel.
  EXPECT_EQ(kTtsApplied, stock(add(1, 65543)));  // channel 7
  EXPECT_EQ(2u, channelNoMapSse[7]);
  EXPECT_EQ(0, channelLosSse[7]);
  // 3999 is still a valid channel. From 4000 up, including 65536 plus 4000 and 65535, records are
  // ignored and both tables stay exactly as they were.
  EXPECT_EQ(kTtsApplied, bond(add(1, 3999)));
  // Records of channels above 3999 change no table.
  std::vector<uint64_t> expected(channelNoMapSse, channelNoMapSse + kTtsChannels);
  std::vector<uint8_t> lost(channelLosSseBond, channelLosSseBond + kTtsChannels);
  EXPECT_EQ(kTtsIgnored, stock(add(5, 4000)));
  EXPECT_EQ(kTtsIgnored, stock(add(5, 65536 + 4000)));
  EXPECT_EQ(kTtsIgnored, bond(add(5, 4000)));
  EXPECT_EQ(kTtsIgnored, bond(add(5, 65535)));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), channelNoMapSse));
  EXPECT_TRUE(std::equal(lost.begin(), lost.end(), channelLosSseBond));
}

TEST_F(SseInputStage, BondIndexIsComparedUnsigned) {
  EXPECT_EQ(kTtsApplied, bond(add(1, 2)));
  EXPECT_EQ(0, channelLosSseBond[2]);
  // The bond table holds the next number without wrapping at 32 bits: 0xffffffff gives
  // 0x100000000.
  EXPECT_EQ(kTtsApplied, bond(add(0xffffffffu, 3)));
  EXPECT_EQ(0x100000000u, channelNoMapSseBond[3]);
}

TEST_F(SseInputStage, SubscriptionFilter) {
  gFilterFlagSse = 0;
  // A trailing star matches by prefix: 600519 passes through "600*" and 601100 through "6011*",
  // while 000001 is filtered. A filtered record still advances the channel and does not mark it
  // lost.
  gSubscribeSecurityIdSetSse = {"600*", "6011*"};
  uint64_t seq = 0;
  for (auto c : {std::make_pair("600519", true), std::make_pair("601100", true),
                 std::make_pair("000001", false)}) {
    EXPECT_EQ(c.second ? kTtsApplied : kTtsFiltered, stock(add(++seq, 9, c.first))) << c.first;
    EXPECT_EQ(seq + 1, channelNoMapSse[9]);
  }
  EXPECT_EQ(0, channelLosSse[9]);
  gSubscribeSecurityIdSetSse.clear();
  // With the set empty, every code is filtered.
  EXPECT_EQ(kTtsFiltered, stock(add(++seq, 9, "600519")));
  // A code that fills its nine bytes is read within them.
  gSubscribeSecurityIdSetSse = {"600519999"};
  EXPECT_EQ(kTtsApplied, stock(add(++seq, 9, "600519999")));
}

TEST_F(SseInputStage, LostChannelDiversion) {
  // Global switch that stays on for the rest of the process. A gap now diverts the record instead
  // of applying it.
  g_tickToSnapDealLost.store(true);
  EXPECT_EQ(kTtsApplied, stock(add(1, 4, "600000")));
  // Sequence 3 after 1 on channel 4 is a gap. Security 600519 is added to the stock lost set and
  // the handler receives a null-buffer notice.
  EXPECT_EQ(kTtsDiverted, stock(add(3, 4, "600519")));
  // The bond channel still expects 1, so sequence 2 is diverted too. Its code 019547 is stored as
  // the number 19547, and only in the bond set.
  EXPECT_EQ(kTtsDiverted, bond(add(2, 4, "019547")));
  EXPECT_EQ(2u, g_notices.load());
  EXPECT_TRUE(g_sse_tree_lost_securities.contains(600519));
  EXPECT_FALSE(g_sse_tree_lost_securities.contains(600000));
  EXPECT_TRUE(g_sse_tree_lost_securitiesBond.contains(19547));
  EXPECT_FALSE(g_sse_tree_lost_securities.contains(19547));
}

TEST_F(SseInputStage, ExactRepeatIsNotAppliedTwice) {
  EXPECT_EQ(kTtsApplied, stock(add(1, 5)));
  uint32_t before = g_snaps.load();
  EXPECT_EQ(kTtsRepeat, stock(add(1, 5)));
  // An exact repeat publishes nothing and marks its channel lost.
  EXPECT_EQ(1, channelLosSse[5]);
  EXPECT_EQ(before, g_snaps.load());
  EXPECT_EQ(kTtsApplied, bond(add(1, 5)));
  EXPECT_EQ(kTtsRepeat, bond(add(1, 5)));
}

// A record that arrives twice in one mark-last group: the dispatch clears the mark of the first
// copy and leaves it on the second, which the input stage does not apply again. The group is
// still published once, with the record counted once.
TEST(SseInputStageMarkLast, ARepeatThatEndsItsGroupPublishesTheGroup) {
  // In mark-last mode the engines publish only when a record carrying the mark arrives.
  auto s = worker<ProtocolProcessSse>(10, true);
  auto b = worker<ProtocolProcessBondSse>(10, true);
  gFilterFlagSse = gFilterFlagSseBond = -1;
  MarketProcessSse stockStage;
  MarketProcessBondSse bondStage;
  TickMergeSse_TTS s0 = ToStockView(add(1, 5));
  TickMergeSse_TTS s1 = ToStockView(add(1, 5).mark(1));
  EXPECT_EQ(kTtsApplied, stockStage.DealMarketDataNew(reinterpret_cast<char*>(&s0)));
  // An unmarked record is applied but publishes nothing yet.
  EXPECT_EQ(0u, g_snaps.load());
  EXPECT_EQ(kTtsRepeat, stockStage.DealMarketDataNew(reinterpret_cast<char*>(&s1)));
  ASSERT_EQ(1u, g_snaps.load());
  EXPECT_EQ(VORQ_SSE_TREE_SNAP, g_last.m_msgType);
  // A total bid of 100 shows the one add of 100 counted once, although its record arrived twice.
  EXPECT_EQ(100u, uint64_t(g_last.m_totalBidQty));
  // A second marked copy finds nothing new to publish.
  EXPECT_EQ(kTtsRepeat, stockStage.DealMarketDataNew(reinterpret_cast<char*>(&s1)));
  EXPECT_EQ(1u, g_snaps.load());

  TickBondSse_TTS b0 = ToBondView(add(1, 5, "019547"));
  TickBondSse_TTS b1 = ToBondView(add(1, 5, "019547").mark(1));
  EXPECT_EQ(kTtsApplied, bondStage.DealMarketDataNew(reinterpret_cast<char*>(&b0)));
  EXPECT_EQ(1u, g_snaps.load());
  EXPECT_EQ(kTtsRepeat, bondStage.DealMarketDataNew(reinterpret_cast<char*>(&b1)));
  // The bond group is published the same way, bringing the total to its second snapshot.
  ASSERT_EQ(2u, g_snaps.load());
  EXPECT_EQ(VORQ_SSE_BOND_TREE_SNAP, g_last.m_msgType);
  EXPECT_EQ(100u, uint64_t(g_last.m_totalBidQty));
}

}  // namespace
