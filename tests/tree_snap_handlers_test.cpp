// Tree-snapshot handlers: engine snapshots to the callbacks, and on a loss notice the queued
// exchange snapshots of lost securities converted into tree snapshots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SPSCQueueOPT.h"
#include "TreeSnapHandlers.h"
#include "md_globals.h"

namespace {

// Records each SZSE tree snapshot by value and by address, so tests can check both the content and
// that engine buffers are passed through uncopied; bond trees are only counted.
struct SzSpi : VorqMdSzseSpi {
  std::vector<MarketDataTreeSnapSz> trees;
  std::vector<void*> ptrs;
  int bondTrees = 0;
  void onMarketDataTreeSnapSz(MarketDataTreeSnapSz* t) override {
    trees.push_back(*t);
    ptrs.push_back(t);
  }
  void onBondTreeSnapSz(MarketDataTreeSnapSz*) override { ++bondTrees; }
};

// Stock and bond calls append to the one ptrs list in call order, so ptrs[2] is the third call
// overall.
struct SseSpi : VorqMdSseSpi {
  std::vector<MarketDataTreeSnapSse> stock, bond;
  std::vector<void*> ptrs;
  void onMarketDataTreeSnapSse(MarketDataTreeSnapSse* t) override {
    stock.push_back(*t);
    ptrs.push_back(t);
  }
  void onBondTreeSnapSse(MarketDataTreeSnapSse* t) override {
    bond.push_back(*t);
    ptrs.push_back(t);
  }
};

template <class Snap>
void enqueue(SPSCQueueOPT* q, const Snap& s) {
  char* slot = q->alloc();
  ASSERT_NE(nullptr, slot);
  std::memcpy(slot + 64, &s, sizeof(s));
  q->push();
}

// Fields get distinct values 11 to 24 in field order. Bid levels get 1000-i and i+1, ask levels
// 2000+i and i+100. Each converted field can therefore be matched, and m_updateTime follows
// headSeq so records differ.
MarketDataSnapshotSz szSnapshot(uint32_t headSeq, const char* code) {
  MarketDataSnapshotSz s;
  std::memset(&s, 0x5a, sizeof(s));  // every byte set, so a field not copied stands out
  s.m_msgType = 1;
  s.m_headSeq = headSeq;
  s.m_marketType = 2;
  std::memcpy(s.m_securityId, code, 9);  // nine bytes, no terminator
  s.m_updateTime = 93000000 + headSeq;
  s.m_snapValue1 = 11;
  s.m_tradeCount = 12;
  s.m_totalVolume = 13;
  s.m_totalValue = 14;
  s.m_lastPrice = 15;
  s.m_snapValue2 = 16;
  s.m_value1 = 99;  // not carried over
  s.m_highPrice = 17;
  s.m_lowPrice = 18;
  s.m_snapValue3 = 19;
  s.m_snapValue4 = 20;
  s.m_bidAvgPrice = 21;
  s.m_totalBidQty = 22;
  s.m_askAvgPrice = 23;
  s.m_totalAskQty = 24;
  for (int i = 0; i < 10; ++i) {
    s.m_bidLevels[i] = {uint64_t(1000 - i), uint64_t(i + 1)};
    s.m_askLevels[i] = {uint64_t(2000 + i), uint64_t(i + 100)};
  }
  return s;
}

class TreeSnapHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handlers reach the callbacks through these globals, so each test points them at its
    // fixture's objects.
    g_pSzseSpi = &m_sz;
    g_pSseSpi = &m_sse;
  }
  SzSpi m_sz;
  SseSpi m_sse;
};

TEST_F(TreeSnapHandlers, EngineSnapshotsGoToTheirCallbacksInPlace) {
  // Only the first byte is set: 16 and 18 are the message types the SZSE and SSE trees carry in
  // the tests below; the rest is zero.
  unsigned char sz[464] = {16};
  unsigned char sse[332] = {18};
  // A non-null buffer is an engine snapshot and reaches the callback in place, at the buffer's own
  // address.
  handleTreeMsg(sz, 464);
  ASSERT_EQ(1u, m_sz.ptrs.size());
  EXPECT_EQ(static_cast<void*>(sz), m_sz.ptrs[0]);
  EXPECT_EQ(0, m_sz.bondTrees);
  handleTreeMsgSse(sse, 332);
  handleTreeMsgSseBond(sse, 332);
  handleTreeMsgSseBond(sse, 332);
  EXPECT_EQ(1u, m_sse.stock.size());
  EXPECT_EQ(2u, m_sse.bond.size());
  // ptrs[2] comes from the second bond call, after the stock call and the first bond call.
  EXPECT_EQ(static_cast<void*>(sse), m_sse.ptrs[2]);
}

TEST_F(TreeSnapHandlers, NoticeDoesNothingWithoutLossHandlingOrQueue) {
  SPSCQueueOPT* q = SPSCQueueOPT::create(16);
  enqueue(q, szSnapshot(1, "000001\0\0\0"));
  // Queue made, handling off.
  m_szse_tts_snap = q;
  // A null buffer is a loss notice. With loss handling off, it converts nothing and leaves the
  // queue as it was, which front() confirms.
  handleTreeMsg(nullptr, 0);
  EXPECT_TRUE(m_sz.trees.empty());
  EXPECT_NE(nullptr, q->front());
  // Handling on, but another market's queue is missing.
  g_tickToSnapDealLost.store(true);
  // No SSE queue is set in this test, so these notices deliver no trees.
  handleTreeMsgSse(nullptr, 0);
  handleTreeMsgSseBond(nullptr, 0);
  EXPECT_TRUE(m_sse.stock.empty() && m_sse.bond.empty());
  m_szse_tts_snap = nullptr;
  // With the SZSE queue unset too, a notice does nothing even though loss handling is on.
  handleTreeMsg(nullptr, 0);
  EXPECT_TRUE(m_sz.trees.empty());
  delete q;
}

TEST_F(TreeSnapHandlers, SzseNoticeConvertsEveryQueuedSnapshotInOrder) {
  SPSCQueueOPT* q = SPSCQueueOPT::create(16);
  m_szse_tts_snap = q;
  g_tickToSnapDealLost.store(true);
  enqueue(q, szSnapshot(7, "000001\0\0\0"));
  enqueue(q, szSnapshot(8, "000002\0\0\0"));
  enqueue(q, szSnapshot(9, "123456789"));
  // One notice converts all three queued snapshots, in queue order.
  handleTreeMsg(nullptr, 0);
  ASSERT_EQ(3u, m_sz.trees.size());
  for (int i = 0; i < 3; ++i) {
    const MarketDataTreeSnapSz& t = m_sz.trees[i];
    // The expected record comes from the same builder; its code differs, so only fields other than
    // the code are compared against it.
    MarketDataSnapshotSz s = szSnapshot(7 + i, "000000000");
    // The tree's type becomes 16 although the source's is 1; m_lossFlag 1 and m_lastSeq 0 are set
    // by the conversion, not copied from the filled bytes.
    EXPECT_EQ(16, uint64_t(t.m_msgType));
    EXPECT_EQ(uint32_t(7 + i), uint32_t(t.m_headSeq));
    EXPECT_EQ(2, uint64_t(t.m_marketType));
    EXPECT_EQ(1, uint64_t(t.m_lossFlag));
    EXPECT_EQ(0u, uint64_t(t.m_lastSeq));
    EXPECT_EQ(s.m_updateTime, t.m_updateTime);
    EXPECT_EQ(11u, t.m_snapValue1);
    EXPECT_EQ(12u, uint64_t(t.m_tradeCount));
    EXPECT_EQ(13, uint64_t(t.m_totalVolume));
    EXPECT_EQ(14u, uint64_t(t.m_totalValue));
    EXPECT_EQ(15u, uint64_t(t.m_lastPrice));
    EXPECT_EQ(16u, t.m_snapValue2);
    EXPECT_EQ(17u, uint64_t(t.m_highPrice));
    EXPECT_EQ(18u, uint64_t(t.m_lowPrice));
    EXPECT_EQ(19u, t.m_snapValue3);
    EXPECT_EQ(20u, t.m_snapValue4);
    EXPECT_EQ(21, uint64_t(t.m_bidAvgPrice));
    EXPECT_EQ(22, uint64_t(t.m_totalBidQty));
    EXPECT_EQ(23, uint64_t(t.m_askAvgPrice));
    EXPECT_EQ(24, uint64_t(t.m_totalAskQty));
    EXPECT_EQ(0, std::memcmp(t.m_bidLevels, s.m_bidLevels, 320));
  }
  // Eight code bytes are carried, the ninth is 0.
  EXPECT_EQ(0, std::memcmp(m_sz.trees[2].m_securityId, "12345678\0", 9));
  // The notice drained the queue; a second notice with nothing queued delivers no more trees.
  EXPECT_EQ(nullptr, q->front());
  handleTreeMsg(nullptr, 0);
  EXPECT_EQ(3u, m_sz.trees.size());
  delete q;
}

// A producer that queues a snapshot for each tree it sees, as fast as the trees go out: one
// notice still ends, after a queue's worth, and the next notice goes on where it ended.
struct RequeueingSzSpi : VorqMdSzseSpi {
  SPSCQueueOPT* q = nullptr;
  uint32_t trees = 0;
  void onMarketDataTreeSnapSz(MarketDataTreeSnapSz* t) override {
    ++trees;
    // Every delivered tree queues another snapshot with the next headSeq, so the queue never runs
    // empty while the handler drains it.
    enqueue(q, szSnapshot(t->m_headSeq + 1, "000001\0\0\0"));
  }
};

TEST_F(TreeSnapHandlers, ANoticeEndsAfterAQueuesWorthWhileSnapshotsKeepComing) {
  SPSCQueueOPT* q = SPSCQueueOPT::create(4);
  m_szse_tts_snap = q;
  g_tickToSnapDealLost.store(true);
  RequeueingSzSpi spi;
  spi.q = q;
  // Replaces the fixture's callback object for this test only.
  g_pSzseSpi = &spi;
  enqueue(q, szSnapshot(1, "000001\0\0\0"));
  handleTreeMsg(nullptr, 0);
  // One notice delivers exactly capacity() trees and stops with a snapshot still queued. The next
  // notice delivers another capacity() from there: with a capacity of 4, that is 4 and then 8.
  EXPECT_EQ(q->capacity(), spi.trees);
  handleTreeMsg(nullptr, 0);
  EXPECT_EQ(2 * q->capacity(), spi.trees);
  // Cleared before the delete so the global never points at a freed queue.
  m_szse_tts_snap = nullptr;
  delete q;
}

TEST_F(TreeSnapHandlers, SseStockAndBondSnapshotsConvert) {
  // Stock and bond snapshots have separate queues, and each handler drains only its own.
  SPSCQueueOPT* qs = SPSCQueueOPT::create(16);
  SPSCQueueOPT* qb = SPSCQueueOPT::create(16);
  m_sse_tts_snap = qs;
  m_sse_tts_bond_snap = qb;
  g_tickToSnapDealLost.store(true);

  MarketDataSnapshotSse s;
  std::memset(&s, 0x33, sizeof(s));
  s.m_headSeq = 5;
  // The ninth code byte is nonzero here, and the check below expects it as 0 in the tree.
  std::memcpy(s.m_securityId, "600000\0\0\x7f", 9);
  s.m_updateTime = 1;
  s.m_snapValue1 = 2;
  s.m_tradeCount = 3;
  s.m_totalVolume = 4;
  s.m_totalValue = 5;
  s.m_lastPrice = 6;
  s.m_snapValue2 = 7;
  s.m_highPrice = 8;
  s.m_lowPrice = 9;
  s.m_bidAvgPrice = 10;
  s.m_totalBidQty = 11;
  s.m_askAvgPrice = 12;
  s.m_totalAskQty = 13;
  for (int i = 0; i < 10; ++i) s.m_bidLevels[i] = {uint32_t(100 + i), uint64_t(i)};
  enqueue(qs, s);

  BondSnapshotSse b;
  std::memset(&b, 0x44, sizeof(b));
  b.m_headSeq = 6;
  std::memcpy(b.m_securityId, "019547\0\0\0", 9);
  // Each value is the field's byte offset in the bond record, so a field read from the wrong
  // offset shows up as another number.
  b.m_totalBidQty = 72;  // byte 72
  b.m_bidAvgPrice = 80;  // byte 80
  b.m_totalAskQty = 84;
  b.m_askAvgPrice = 92;
  b.m_lastPrice = 44;
  enqueue(qb, b);

  // The stock notice converts only the stock queue; the bond list stays empty.
  handleTreeMsgSse(nullptr, 0);
  ASSERT_EQ(1u, m_sse.stock.size());
  EXPECT_TRUE(m_sse.bond.empty());
  const MarketDataTreeSnapSse& t = m_sse.stock[0];
  // SSE stock trees carry message type 18 and market type 1, bond trees type 19.
  EXPECT_EQ(18, uint64_t(t.m_msgType));
  EXPECT_EQ(1, uint64_t(t.m_marketType));
  EXPECT_EQ(5u, uint32_t(t.m_headSeq));
  EXPECT_EQ(0, std::memcmp(t.m_securityId, "600000\0\0\0", 9));
  EXPECT_EQ(1, uint64_t(t.m_lossFlag));
  EXPECT_EQ(0u, uint64_t(t.m_lastSeq));
  EXPECT_EQ(1u, uint64_t(t.m_updateTime));
  EXPECT_EQ(3u, uint64_t(t.m_tradeCount));
  EXPECT_EQ(6u, uint64_t(t.m_lastPrice));
  EXPECT_EQ(10u, uint64_t(t.m_bidAvgPrice));
  EXPECT_EQ(11u, uint64_t(t.m_totalBidQty));
  EXPECT_EQ(13u, uint64_t(t.m_totalAskQty));
  EXPECT_EQ(0, std::memcmp(t.m_bidLevels, s.m_bidLevels, 240));

  handleTreeMsgSseBond(nullptr, 0);
  ASSERT_EQ(1u, m_sse.bond.size());
  const MarketDataTreeSnapSse& tb = m_sse.bond[0];
  EXPECT_EQ(19, uint64_t(tb.m_msgType));
  EXPECT_EQ(72u, uint64_t(tb.m_totalBidQty));
  EXPECT_EQ(80u, uint64_t(tb.m_bidAvgPrice));
  EXPECT_EQ(84u, uint64_t(tb.m_totalAskQty));
  EXPECT_EQ(92u, uint64_t(tb.m_askAvgPrice));
  EXPECT_EQ(44u, uint64_t(tb.m_lastPrice));
  delete qs;
  delete qb;
}

TEST_F(TreeSnapHandlers, MissingCallbackObjectsAreNeverCalled) {
  g_pSzseSpi = nullptr;
  g_pSseSpi = nullptr;
  SPSCQueueOPT* q = SPSCQueueOPT::create(16);
  m_szse_tts_snap = q;
  g_tickToSnapDealLost.store(true);
  enqueue(q, szSnapshot(1, "000001\0\0\0"));
  unsigned char buf[464] = {};
  // With both callback pointers null, the engine snapshots and the notice deliver nothing; the
  // test passes as long as no call reaches a callback.
  handleTreeMsg(buf, 464);
  handleTreeMsgSse(buf, 332);
  handleTreeMsgSseBond(buf, 332);
  handleTreeMsg(nullptr, 0);
  // The queue is still drained, so it cannot fill up behind a missing callback.
  EXPECT_EQ(nullptr, q->front());
  delete q;
}

}  // namespace
