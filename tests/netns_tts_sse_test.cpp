// SSE tick-to-snapshot end to end: a channel with m_tickToSnap 4 (stocks and bonds) and
// mark-last on receives TickMergeSse and BondTickSse records over multicast; the dispatch
// batches them into groups and the engines publish one tree snapshot per security and group
// through onMarketDataTreeSnapSse and onBondTreeSnapSse. After a group reaches the dispatch's
// record limit, batching is off and every record keeps being published. A Stop delivers what
// the channel took before it: the snapshot of every tick record delivered, in every Stop/Start
// cycle, and a group still open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "McastReceiver.h"
#include "md_globals.h"
#include "support/adapter_channel.h"
#include "support/sse_snap_expect.h"
#include "support/sse_ticks.h"
#include "support/test_channel.h"

using namespace vorqtest;

namespace {

// One datagram of tick records back to back (TickMergeSse or BondTickSse).
template <class Rec>
Bytes Payload(const std::vector<SseTick>& ticks, Rec (*toRecord)(const SseTick&, uint32_t)) {
  Bytes out;
  for (const SseTick& t : ticks) {
    Rec r = toRecord(t, 0);
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    out.insert(out.end(), p, p + sizeof(r));
  }
  return out;
}
Bytes StockPayload(const std::vector<SseTick>& ticks) { return Payload(ticks, ToStockRecord); }
Bytes BondPayload(const std::vector<SseTick>& ticks) { return Payload(ticks, ToBondRecord); }

std::vector<SseSnapBytes> Trees(const TestChannel& ch, const char* callback) {
  std::vector<SseSnapBytes> out;
  for (const Call& c : ch.rec.Calls()) {
    if (c.name != callback) continue;
    SseSnapBytes b{};
    std::memcpy(b.data(), c.bytes.data(), b.size());
    out.push_back(b);
  }
  return out;
}

bool WaitTrees(const TestChannel& ch, const char* callback, size_t n, int timeoutMs = 30000) {
  return ch.rec.WaitUntil(
      [&](const std::vector<Call>& calls) {
        size_t k = 0;
        for (const Call& c : calls) k += c.name == callback;
        return k >= n;
      },
      timeoutMs);
}

_MdParam MarkLastChannel(const char* group, uint16_t port) {
  _MdParam p = SocketChannel(group, port);
  p.m_tickToSnap = VORQ_TTS_SSE_AND_BOND;
  p.m_markLast = true;
  return p;
}

constexpr const char* kStockTree = "onMarketDataTreeSnapSse";
constexpr const char* kBondTree = "onBondTreeSnapSse";

TEST(TtsSseEndToEnd, MarkLastGroupsGiveOneSnapshotPerSecurityAndGroup) {
  TestChannel* ch = TestChannel::Open(MarkLastChannel("239.1.8.1", 31801));
  ASSERT_NE(nullptr, ch->receiver()->m_sseTts);
  ASSERT_NE(nullptr, ch->receiver()->m_sseBondTts);
  ASSERT_EQ(0, ch->md->Start());
  McastSender tx("239.1.8.1", 31801);

  // Group 1, one datagram, ended by the exchange's mark on its last record: 600001 is
  // published at its only record, 600000 at its second.
  ASSERT_TRUE(tx.Send(StockPayload({
      AddBuy(1, 10000, 100).seq(1, 1),
      AddSell(2, 20000, 50).seq(2, 2).withCode("600001"),
      AddBuy(3, 9990, 200).seq(3, 3).mark(1),
  })));
  // Group 2 over two datagrams; it ends with a status record of 600001, which publishes
  // that security's add of this group.
  ASSERT_TRUE(tx.Send(StockPayload({
      DelBuy(1, 100).seq(4, 4),
      AddSell(4, 20010, 10).seq(5, 5).withCode("600001"),
  })));
  ASSERT_TRUE(tx.Send(StockPayload({
      Trade(3, 99, 9990, 50, 499500).seq(6, 6),
      Status().seq(7, 7).withCode("600001").mark(1),
  })));
  // A bond group on its own channel: two codes that name one bond.
  ASSERT_TRUE(tx.Send(BondPayload({
      AddBuy(1, 100000, 10).seq(1, 1).chan(2).withCode("010303"),
      AddBuy(2, 100010, 5).seq(2, 2).chan(2).withCode("10303").mark(1),
  })));
  // A last group whose snapshot comes after everything the earlier groups publish.
  ASSERT_TRUE(tx.Send(StockPayload({AddBuy(5, 5000, 1).seq(8, 8).withCode("688888").mark(1)})));
  ASSERT_TRUE(WaitTrees(*ch, kStockTree, 5));
  ASSERT_TRUE(WaitTrees(*ch, kBondTree, 1));
  ASSERT_EQ(0, ch->md->Stop());

  std::vector<SseSnapBytes> stock = Trees(*ch, kStockTree);
  std::vector<SseSnapBytes> expected = {
      BuildSnap({.headSeq = 1, .code = "600001", .lastSeq = 2, .time = 2, .askAvg = 20000,
                 .askQty = 50, .asks = {{20000, 50}}}),
      BuildSnap({.headSeq = 2, .lastSeq = 3, .time = 3, .bidAvg = 9993, .bidQty = 300,
                 .bids = {{10000, 100}, {9990, 200}}}),
      BuildSnap({.headSeq = 3, .lastSeq = 6, .time = 6, .trades = 1, .volume = 50,
                 .value = 499500, .last = 9990, .high = 9990, .low = 9990, .bidAvg = 9990,
                 .bidQty = 150, .bids = {{9990, 150}}}),
      BuildSnap({.headSeq = 4, .code = "600001", .lastSeq = 5, .time = 5, .askAvg = 20001,
                 .askQty = 60, .asks = {{20000, 50}, {20010, 10}}}),
      BuildSnap({.headSeq = 5, .code = "688888", .lastSeq = 8, .time = 8, .bidAvg = 5000,
                 .bidQty = 1, .bids = {{5000, 1}}}),
  };
  ASSERT_EQ(expected.size(), stock.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(SnapEquals(expected[i], stock[i])) << "stock snapshot " << i;
  }
  std::vector<SseSnapBytes> bond = Trees(*ch, kBondTree);
  ASSERT_EQ(1u, bond.size());
  EXPECT_TRUE(SnapEquals(BuildSnap({.type = 19, .headSeq = 1, .code = "010303", .lastSeq = 2,
                                    .time = 2, .bidAvg = 100003, .bidQty = 15,
                                    .bids = {{100010, 5}, {100000, 10}}}),
                         bond[0]));
  // The application got every tick record too.
  size_t ticks = 0, bondTicks = 0;
  for (const Call& c : ch->rec.Calls()) {
    ticks += c.name == "onTickMergeSse";
    bondTicks += c.name == "onBondTickSse";
  }
  EXPECT_EQ(8u, ticks);
  EXPECT_EQ(2u, bondTicks);
}

TEST(TtsSseEndToEnd, SnapshotsKeepFlowingAfterAGroupReachesTheRecordLimit) {
  TestChannel* ch = TestChannel::Open(MarkLastChannel("239.1.8.2", 31802));
  ASSERT_EQ(0, ch->md->Start());
  McastSender tx("239.1.8.2", 31802);

  // 3000 adds of 100 securities, none marked by the exchange: the 3000th ends the group and
  // switches batching off.
  constexpr unsigned kSecurities = 100;
  constexpr unsigned kLimit = 3000;
  constexpr unsigned kPerPayload = 15;
  auto code = [](unsigned i) { return std::to_string(600000 + i % kSecurities); };
  uint64_t biz = 0;
  for (unsigned sent = 0; sent < kLimit; sent += kPerPayload) {
    std::vector<SseTick> ticks;
    for (unsigned j = 0; j < kPerPayload; ++j) {
      ++biz;
      ticks.push_back(AddBuy(biz, 10000 - uint32_t(biz), 1).seq(biz, uint32_t(biz)).withCode(code(sent + j)));
    }
    ASSERT_TRUE(tx.Send(StockPayload(ticks)));
    std::this_thread::sleep_for(std::chrono::microseconds(300));  // paced: 3000 records, ~0.1 s
  }
  ASSERT_TRUE(ch->rec.WaitUntil([&](const std::vector<Call>& calls) {
    size_t k = 0;
    for (const Call& c : calls) k += c.name == "onTickMergeSse";
    return k >= kLimit;
  }, 20000));
  EXPECT_FALSE(mark_last.load());

  // Records now arrive with their marks as received, 0 here: each is published.
  constexpr unsigned kAfter = 5;
  for (unsigned j = 0; j < kAfter; ++j) {
    ++biz;
    ASSERT_TRUE(tx.Send(StockPayload({DelBuy(j + 1, 1).seq(biz, uint32_t(biz)).withCode(code(j))})));
  }
  // The group that reached the limit came after the switch as well: all its records publish.
  ASSERT_TRUE(WaitTrees(*ch, kStockTree, kLimit + kAfter, 20000));
  ASSERT_EQ(0, ch->md->Stop());

  std::vector<SseSnapBytes> trees = Trees(*ch, kStockTree);
  ASSERT_EQ(size_t(kLimit + kAfter), trees.size());
  for (unsigned j = 0; j < kAfter; ++j) {
    MarketDataTreeSnapSse t;
    std::memcpy(&t, trees[kLimit + j].data(), sizeof(t));
    EXPECT_EQ(uint64_t(kLimit + j + 1), +t.m_lastSeq) << j;
    EXPECT_EQ(0, std::memcmp(t.m_securityId, code(j).c_str(), 6)) << j;
    // Each security had 30 adds of 1; one is gone again.
    EXPECT_EQ(29u, +t.m_totalBidQty) << j;
  }
}

// Counts the stock tick records and tree snapshots delivered. Each tree snapshot takes a few
// microseconds, so the worker falls behind a feed sent flat out and its ring holds a backlog
// when Stop comes. `armed` set: the next snapshot's loss mark is kept in firstLoss.
struct SlowTreeSpi : VorqMdSseSpi {
  std::atomic<uint64_t> ticks{0}, trees{0};
  std::atomic<bool> armed{false};
  std::atomic<int> firstLoss{-1};
  void onTickMergeSse(TickMergeSse*) override { ticks.fetch_add(1); }
  void onMarketDataTreeSnapSse(MarketDataTreeSnapSse* t) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
    while (std::chrono::steady_clock::now() < until) {
    }
    if (armed.exchange(false)) firstLoss.store(t->m_lossFlag);
    trees.fetch_add(1);
  }
};

// `n` adds on channel 1 with business indices 1 to n, 10 to a datagram. Buys only, of 50
// securities: the books never cross, so each add publishes one snapshot. Order numbers from
// firstOrder on, so no two sends reuse one. Once the first datagram's records have reached
// their callbacks (the receive thread runs), the rest go out flat out.
void SendAdds(McastSender& tx, const SlowTreeSpi& spi, unsigned n, uint64_t firstOrder) {
  constexpr unsigned kPerDatagram = 10;
  const uint64_t ticksBefore = spi.ticks.load();
  std::vector<SseTick> ticks;
  for (unsigned i = 1; i <= n; ++i) {
    ticks.push_back(AddBuy(firstOrder + i, 10000 + i % 37, 1)
                        .seq(i, i)
                        .withCode(std::to_string(600000 + i % 50)));
    if (ticks.size() == kPerDatagram || i == n) {
      ASSERT_TRUE(tx.Send(StockPayload(ticks)));
      ticks.clear();
      if (i == kPerDatagram) {
        ASSERT_TRUE(vorq_test::WaitUntil([&] { return spi.ticks.load() > ticksBefore; }));
      }
    }
  }
}

// A channel with the SSE stock engine (mark-last off: every add publishes) whose callbacks
// are `spi`'s.
TestChannel* SlowTreeChannel(const char* group, uint16_t port, SlowTreeSpi& spi) {
  _MdParam p = SocketChannel(group, port);
  p.m_tickToSnap = VORQ_TTS_SSE;
  TestChannel* ch = TestChannel::Open(p);
  ch->md->RegisterSseSpi(&spi);
  return ch;
}

TEST(TtsSseStop, AStopRightAfterABurstDeliversTheSnapshotOfEveryTickRecordDelivered) {
  static SlowTreeSpi spi;
  TestChannel* ch = SlowTreeChannel("239.1.8.3", 31803, spi);
  ASSERT_EQ(0, ch->md->Start());
  McastSender tx("239.1.8.3", 31803);
  ASSERT_NO_FATAL_FAILURE(SendAdds(tx, spi, 20000, 0));
  ASSERT_EQ(0, ch->md->Stop());
  // Once Stop has returned, nothing more comes: the counts are final.
  EXPECT_EQ(spi.ticks.load(), spi.trees.load());
}

TEST(TtsSseStop, EachStopStartCycleDeliversTheSnapshotsOfItsOwnOrders) {
  static SlowTreeSpi spi;
  TestChannel* ch = SlowTreeChannel("239.1.8.4", 31804, spi);
  McastSender tx("239.1.8.4", 31804);
  constexpr unsigned kCycles = 5;
  constexpr unsigned kOrders = 1000;
  for (unsigned cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    const uint64_t ticksBefore = spi.ticks.load();
    const uint64_t treesBefore = spi.trees.load();
    spi.armed.store(true);
    spi.firstLoss.store(-1);
    ASSERT_EQ(0, ch->md->Start());
    ASSERT_NO_FATAL_FAILURE(SendAdds(tx, spi, kOrders, uint64_t(cycle) * kOrders));
    ASSERT_EQ(0, ch->md->Stop());
    EXPECT_EQ(spi.ticks.load() - ticksBefore, spi.trees.load() - treesBefore);
    // The cycle's first snapshot is of its own first record (business index 1, which each
    // Start's fresh tables expect), not of one left over from the cycle before.
    EXPECT_EQ(0, spi.firstLoss.load());
  }
}

TEST(TtsSseStop, AStopDeliversTheOpenMarkLastGroupsWithTheirSnapshots) {
  TestChannel* ch = TestChannel::Open(MarkLastChannel("239.1.8.5", 31805));
  ASSERT_EQ(0, ch->md->Start());
  McastSender tx("239.1.8.5", 31805);
  // Groups that no record ends yet: nothing reaches the application or the engines.
  EXPECT_TRUE(SendAndCollect(*ch, tx, StockPayload({
      AddBuy(1, 10000, 100).seq(1, 1),
      AddBuy(2, 20000, 50).seq(2, 2).withCode("600001"),
      AddBuy(3, 9990, 200).seq(3, 3),
  })).empty());
  EXPECT_TRUE(SendAndCollect(*ch, tx, BondPayload({AddBuy(1, 100000, 10).seq(1, 1)})).empty());
  ASSERT_EQ(0, ch->md->Stop());

  // Stop delivered them as a batch that reaches its record limit is: in arrival order, each
  // security's latest record marked last; and the engines published one snapshot for each.
  std::vector<uint8_t> marks;
  size_t bondTicks = 0;
  for (const Call& c : ch->rec.Calls()) {
    if (c.name == "onTickMergeSse") marks.push_back(c.bytes[offsetof(TickMergeSse, m_isLast)]);
    bondTicks += c.name == "onBondTickSse";
  }
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 1}), marks);
  EXPECT_EQ(1u, bondTicks);
  std::vector<SseSnapBytes> stock = Trees(*ch, kStockTree);
  ASSERT_EQ(2u, stock.size());
  EXPECT_TRUE(SnapEquals(BuildSnap({.headSeq = 1, .code = "600001", .lastSeq = 2, .time = 2,
                                    .bidAvg = 20000, .bidQty = 50, .bids = {{20000, 50}}}),
                         stock[0]));
  EXPECT_TRUE(SnapEquals(BuildSnap({.headSeq = 2, .lastSeq = 3, .time = 3, .bidAvg = 9993,
                                    .bidQty = 300, .bids = {{10000, 100}, {9990, 200}}}),
                         stock[1]));
  EXPECT_EQ(1u, Trees(*ch, kBondTree).size());
}

}  // namespace
