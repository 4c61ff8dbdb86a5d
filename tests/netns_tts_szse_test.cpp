// SZSE tick-to-snapshot end to end: order and trade records sent over multicast to a channel
// with m_tickToSnap 2 come back as tree snapshots through onMarketDataTreeSnapSz; after a
// sequence gap with loss handling on, the next exchange snapshot of a security met on the lost
// channel comes back as a tree snapshot carrying the loss mark, at the latest when the channel
// stops.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "McastReceiver.h"
#include "TreeSnapHandlers.h"
#include "md_globals.h"
#include "support/adapter_channel.h"
#include "support/szse_tick_records.h"
#include "support/test_channel.h"
#include "tts/ProtocolProcess.h"

using namespace vorqtest;

namespace {

template <class R>
Bytes raw(const R& r) {
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return Bytes(p, p + sizeof(r));
}

std::vector<MarketDataTreeSnapSz> trees(const TestChannel& ch) {
  std::vector<MarketDataTreeSnapSz> out;
  for (const Call& c : ch.rec.Calls()) {
    if (c.name != "onMarketDataTreeSnapSz") continue;
    MarketDataTreeSnapSz t;
    std::memcpy(&t, c.bytes.data(), sizeof(t));
    out.push_back(t);
  }
  return out;
}

bool waitTrees(const TestChannel& ch, size_t n) {
  return ch.rec.WaitUntil([n](const std::vector<Call>& calls) {
    size_t k = 0;
    for (const Call& c : calls) k += c.name == "onMarketDataTreeSnapSz";
    return k >= n;
  });
}

_MdParam ttsChannel(const char* group, uint16_t port, bool dealLost) {
  _MdParam p = SocketChannel(group, port);
  p.m_tickToSnap = VORQ_TTS_SZSE;
  p.m_tickToSnapDealLost = dealLost;
  return p;
}

// Loss notices whose handling has ended: the library's handler, then the count. A notice that
// has ended has turned every snapshot queued before it into a tree snapshot.
std::atomic<int> g_noticesHandled{0};
void countingTreeHandler(unsigned char* buf, int len) {
  handleTreeMsg(buf, len);
  if (len == 0) g_noticesHandled.fetch_add(1);
}

TEST(TtsSzseEndToEnd, OrdersAndTradesBecomeTreeSnapshots) {
  testing::internal::CaptureStdout();
  TestChannel* ch = TestChannel::Open(ttsChannel("239.1.7.1", 31701, false));
  fflush(stdout);
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("enable szse tick to snap."));
  ASSERT_NE(nullptr, ch->receiver()->m_szseTts);
  ASSERT_EQ(0, ch->md->Start());
  McastSender tx("239.1.7.1", 31701);
  using namespace ttstest;
  ASSERT_TRUE(tx.Send(raw(makeOrder("000001", 1, 1, kBuy, kLimit, 9, 100, 10))));
  ASSERT_TRUE(tx.Send(raw(makeOrder("000001", 1, 2, kSell, kLimit, 10, 50, 20))));
  ASSERT_TRUE(tx.Send(raw(makeTrade("000001", 1, 3, kTrade, 9, 30, 1, 2, 30))));
  ASSERT_TRUE(waitTrees(*ch, 3));
  ASSERT_EQ(0, ch->md->Stop());

  std::vector<MarketDataTreeSnapSz> t = trees(*ch);
  ASSERT_EQ(3u, t.size());
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(16, t[i].m_msgType);
    EXPECT_EQ(2, t[i].m_marketType);
    EXPECT_EQ(i + 1, uint32_t(t[i].m_headSeq));
    EXPECT_EQ(i + 1, uint64_t(t[i].m_lastSeq));
    EXPECT_EQ(0, std::memcmp(t[i].m_securityId, "000001", 7));
  }
  const MarketDataTreeSnapSz& last = t[2];
  EXPECT_EQ(900u, uint64_t(last.m_bidLevels[0].m_price));
  EXPECT_EQ(70u, uint64_t(last.m_bidLevels[0].m_qty));
  EXPECT_EQ(1000u, uint64_t(last.m_askLevels[0].m_price));
  EXPECT_EQ(20u, uint64_t(last.m_askLevels[0].m_qty));
  EXPECT_EQ(1u, uint64_t(last.m_tradeCount));
  EXPECT_EQ(30, int64_t(last.m_totalVolume));
  EXPECT_EQ(2u, uint64_t(last.m_totalValue));
  EXPECT_EQ(900, int64_t(last.m_bidAvgPrice));
  EXPECT_EQ(1000, int64_t(last.m_askAvgPrice));
  EXPECT_EQ(30u, uint64_t(last.m_updateTime));
  EXPECT_EQ(0, last.m_lossFlag);
  // The application saw the tick records themselves too.
  size_t orders = 0, tradesSeen = 0;
  for (const Call& c : ch->rec.Calls()) {
    orders += c.name == "onOrderSz";
    tradesSeen += c.name == "onTradeSz";
  }
  EXPECT_EQ(2u, orders);
  EXPECT_EQ(1u, tradesSeen);
}

TEST(TtsSzseEndToEnd, SnapshotOfASecurityOnALostChannelBecomesATreeSnapshot) {
  TestChannel* ch = TestChannel::Open(ttsChannel("239.1.7.2", 31702, true));
  ASSERT_NE(nullptr, m_szse_tts_snap);
  ch->receiver()->m_szseTts->SetHanlder(countingTreeHandler);
  ASSERT_EQ(0, ch->md->Start());
  McastSender tx("239.1.7.2", 31702);
  using namespace ttstest;
  ASSERT_TRUE(tx.Send(raw(makeOrder("000001", 1, 1, kBuy, kLimit, 9, 100))));
  ASSERT_TRUE(waitTrees(*ch, 1));
  // Number 3 after 1: the channel is lost, and 000002 is met on it. Its notice is handled
  // before the snapshots go out, so that only the next record's notice can convert them.
  ASSERT_TRUE(tx.Send(raw(makeOrder("000002", 1, 3, kBuy, kLimit, 9, 100))));
  ASSERT_TRUE(vorq_test::WaitUntil([] { return g_noticesHandled.load() == 1; }));
  ASSERT_TRUE(g_szse_tree_lost_securities.contains(2));
  // Exchange snapshots: 000002's is queued for conversion, 000001's (not lost) is not.
  Bytes snap2 = Record(688, VORQ_SZSE_SNAPSHOT, VORQ_MARKET_SZSE, 4242, "000002");
  Bytes snap1 = Record(688, VORQ_SZSE_SNAPSHOT, VORQ_MARKET_SZSE, 4343, "000001");
  ch->rec.Clear();
  ASSERT_TRUE(tx.Send(snap1));
  ASSERT_TRUE(tx.Send(snap2));
  ASSERT_TRUE(ch->rec.WaitUntil([](const std::vector<Call>& cs) {
    size_t k = 0;
    for (const Call& c : cs) k += c.name == "onMarketDataSnapshotSz";
    return k >= 2;
  }));
  EXPECT_TRUE(trees(*ch).empty());
  // The next record of the lost channel is diverted; its loss notice drains the queue.
  ASSERT_TRUE(tx.Send(raw(makeOrder("000003", 1, 4, kBuy, kLimit, 9, 100))));
  ASSERT_TRUE(waitTrees(*ch, 1));
  ASSERT_EQ(0, ch->md->Stop());

  std::vector<MarketDataTreeSnapSz> t = trees(*ch);
  ASSERT_EQ(1u, t.size());
  const MarketDataTreeSnapSz& tree = t[0];
  MarketDataSnapshotSz src;
  std::memcpy(&src, snap2.data(), sizeof(src));
  EXPECT_EQ(16, tree.m_msgType);
  EXPECT_EQ(2, tree.m_marketType);
  EXPECT_EQ(1, tree.m_lossFlag);
  EXPECT_EQ(0u, uint64_t(tree.m_lastSeq));
  EXPECT_EQ(4242u, uint32_t(tree.m_headSeq));
  EXPECT_EQ(0, std::memcmp(tree.m_securityId, "000002", 7));
  EXPECT_EQ(uint64_t(src.m_updateTime), uint64_t(tree.m_updateTime));
  EXPECT_EQ(uint64_t(src.m_totalValue), uint64_t(tree.m_totalValue));
  EXPECT_EQ(0, std::memcmp(tree.m_bidLevels, src.m_bidLevels, 320));
  EXPECT_TRUE(g_szse_tree_lost_securities.contains(3));
  EXPECT_FALSE(g_szse_tree_lost_securities.contains(1));
}

TEST(TtsSzseEndToEnd, AStopTurnsTheSnapshotsStillQueuedForLostSecuritiesIntoTreeSnapshots) {
  TestChannel* ch = TestChannel::Open(ttsChannel("239.1.7.5", 31705, true));
  ch->receiver()->m_szseTts->SetHanlder(countingTreeHandler);
  ASSERT_EQ(0, ch->md->Start());
  McastSender tx("239.1.7.5", 31705);
  using namespace ttstest;
  // Number 3 where 1 is expected: the channel is lost, and 000002 is met on it. The worker
  // marks 000002 lost before it sends the record's loss notice, so a snapshot sent between the
  // two would be converted by that notice: wait until it has been handled.
  ASSERT_TRUE(tx.Send(raw(makeOrder("000002", 1, 3, kBuy, kLimit, 9, 100))));
  ASSERT_TRUE(vorq_test::WaitUntil([] { return g_noticesHandled.load() == 1; }));
  ASSERT_TRUE(g_szse_tree_lost_securities.contains(2));
  // 000002's exchange snapshot is queued for conversion; no record of the lost channel follows
  // to have it converted while the channel runs.
  Bytes snap = Record(688, VORQ_SZSE_SNAPSHOT, VORQ_MARKET_SZSE, 4242, "000002");
  ASSERT_EQ(1u, SendAndCollect(*ch, tx, snap).size());
  EXPECT_TRUE(trees(*ch).empty()) << "only Stop's own notice may convert it";
  ASSERT_EQ(0, ch->md->Stop());

  std::vector<MarketDataTreeSnapSz> t = trees(*ch);
  ASSERT_EQ(1u, t.size());
  EXPECT_EQ(1, t[0].m_lossFlag);
  EXPECT_EQ(4242u, uint32_t(t[0].m_headSeq));
  EXPECT_EQ(0, std::memcmp(t[0].m_securityId, "000002", 7));
}

TEST(TtsSzseEndToEnd, ASecondChannelEnablingTheSzseEngineFailsSetUp) {
  _MdParam p[2] = {ttsChannel("239.1.7.3", 31703, false), ttsChannel("239.1.7.4", 31704, false)};
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  static VorqMd* md = VorqMd::CreatInstance();  // kept, as an application keeps it
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, md->Init(p, 2));
  fflush(stdout);
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStdout().find("sz tick_to_snap :: a worker for this market exists already"));
}

}  // namespace
