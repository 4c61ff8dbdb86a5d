// SZSE input stage: per-channel sequence check, channel limit, subscription filter, lost
// channels and their diversion, exact repeats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md_globals.h"
#include "support/szse_tick_records.h"
#include "tts/MarketProcess.h"
#include "tts/TickToSnapMG.h"
#include "tts/tts_tables.h"
#include "vorq_md_common.h"

using namespace ttstest;

namespace {

struct Handled {
  int snapshots = 0;
  int notices = 0;
  MarketDataTreeSnapSz last{};
};
Handled g_h;
void handler(unsigned char* buf, int len) {
  if (buf == nullptr) {
    EXPECT_EQ(0, len);
    ++g_h.notices;
    return;
  }
  ++g_h.snapshots;
  std::memcpy(&g_h.last, buf, sizeof(g_h.last));
}

class SzseInputStage : public ::testing::Test {
 protected:
  void SetUp() override {
    convert_mng.m_depth = 10;
    convert_mng.init();
    convert_mng.m_handler = handler;
    gFilterFlag = -1;
  }
  // A limit buy of 1 at a price of its own, so that every applied order publishes.
  int order(uint16_t ch, uint64_t seq, const char* code = "000001") {
    OrderSz o = makeOrder(code, ch, seq, kBuy, kLimit, 1000 + seq, 1);
    return m_stage.push_channel_buffer_new(bytes(o));
  }
  MarketProcess m_stage;
};

TEST_F(SzseInputStage, SequenceChecks) {
  struct Case {
    const char* name;
    std::vector<uint64_t> seqs;
    int lostFrom;  // index of the record that marks the channel lost, -1 never
  };
  const Case cases[] = {
      {"in order", {1, 2, 3}, -1},
      {"first record not 1", {100}, 0},
      {"repeat", {1, 2, 2}, 2},
      {"gap", {1, 3}, 1},
      {"step back", {1, 2, 1}, 2},
  };
  uint16_t ch = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarketProcess fresh;  // every channel expects 1 again
    for (size_t i = 0; i < c.seqs.size(); ++i) {
      order(ch, c.seqs[i]);
      bool lost = c.lostFrom >= 0 && int(i) >= c.lostFrom;
      EXPECT_EQ(lost ? 1 : 0, channelLos_sz[ch]) << "after record " << i;
      EXPECT_EQ(c.seqs[i] + 1, ChannelNoMap_sz[ch]) << "after record " << i;
    }
  }
  // A new input stage clears the loss.
  MarketProcess again;
  EXPECT_EQ(0, channelLos_sz[ch]);
  EXPECT_EQ(1u, ChannelNoMap_sz[ch]);
}

TEST_F(SzseInputStage, OrdersAndTradesShareTheChannelSequence) {
  EXPECT_EQ(kTtsApplied, order(3, 1));
  TradeSz t = makeCancel("000001", 3, 2, 1, 0);
  EXPECT_EQ(kTtsApplied, m_stage.push_channel_buffer_new(bytes(t)));
  EXPECT_EQ(0, channelLos_sz[3]);
  EXPECT_EQ(3u, ChannelNoMap_sz[3]);
}

TEST_F(SzseInputStage, ChannelsAbove3999AndOtherTypesAreIgnored) {
  EXPECT_EQ(kTtsApplied, order(3999, 1));
  EXPECT_EQ(kTtsIgnored, order(4000, 1));
  EXPECT_EQ(kTtsIgnored, order(65535, 5));
  OrderSz bond = makeOrder("000001", 5, 1, kBuy, kLimit, 10, 1);
  bond.m_msgType = VORQ_SZSE_BOND_ORDER;
  EXPECT_EQ(kTtsIgnored, m_stage.push_channel_buffer_new(bytes(bond)));
  EXPECT_EQ(1u, ChannelNoMap_sz[5]);
  EXPECT_EQ(1, g_h.snapshots);
}

TEST_F(SzseInputStage, SubscriptionFilter) {
  struct Case {
    const char* code;
    int flag;
    std::vector<std::string> patterns;
    bool passes;
  };
  const Case cases[] = {
      {"600519", 0, {"600*", "6011*"}, true},
      {"601100", 0, {"600*", "6011*"}, true},
      {"000001", 0, {"600*", "6011*"}, false},
      {"000001", 0, {}, false},  // filter on with no pattern: nothing passes
      {"000001", -1, {}, true},  // no subscription file
      {"000001", 1, {"600*"}, true},  // "all"
  };
  uint64_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    gFilterFlag = c.flag;
    gSubscribeSecurityIdSet = std::set<std::string>(c.patterns.begin(), c.patterns.end());
    int before = g_h.snapshots;
    int rc = order(9, ++seq, c.code);
    EXPECT_EQ(c.passes ? kTtsApplied : kTtsFiltered, rc);
    EXPECT_EQ(before + (c.passes ? 1 : 0), g_h.snapshots);
    // Filtered or not, the record moved its channel's sequence on.
    EXPECT_EQ(seq + 1, ChannelNoMap_sz[9]);
    EXPECT_EQ(0, channelLos_sz[9]);
  }
}

TEST_F(SzseInputStage, FilterReadsTheCodeWithinItsField) {
  // A code filling its nine bytes has no terminator; the byte behind it (the execution type
  // of a trade) is not part of it.
  gFilterFlag = 0;
  gSubscribeSecurityIdSet = {"123456789"};
  TradeSz t = makeTrade("123456789", 1, 1, kTrade, 10, 1, 0, 0);
  EXPECT_EQ(kTtsApplied, m_stage.push_channel_buffer_new(bytes(t)));
}

TEST_F(SzseInputStage, LostChannelWithHandlingOnIsDiverted) {
  g_tickToSnapDealLost.store(true);
  EXPECT_EQ(kTtsApplied, order(2, 1, "000001"));
  EXPECT_EQ(kTtsDiverted, order(2, 5, "000002"));  // gap: lost from here on
  EXPECT_EQ(kTtsDiverted, order(2, 6, "123456789"));
  EXPECT_EQ(kTtsDiverted, order(2, 7, "000002"));
  EXPECT_EQ(1, g_h.snapshots);
  EXPECT_EQ(3, g_h.notices);  // one per diverted record
  EXPECT_FALSE(g_szse_tree_lost_securities.contains(1));
  EXPECT_TRUE(g_szse_tree_lost_securities.contains(2));
  EXPECT_TRUE(g_szse_tree_lost_securities.contains(123456789));
  // Another channel goes on as before.
  EXPECT_EQ(kTtsApplied, order(3, 1, "000002"));
  // A filtered record of a lost channel is not diverted.
  gFilterFlag = 0;
  gSubscribeSecurityIdSet = {"6*"};
  EXPECT_EQ(kTtsFiltered, order(2, 8, "000003"));
  EXPECT_FALSE(g_szse_tree_lost_securities.contains(3));
}

TEST_F(SzseInputStage, LostChannelWithHandlingOffKeepsFeedingWithTheLossFlag) {
  EXPECT_EQ(kTtsApplied, order(2, 1));
  EXPECT_EQ(0, uint64_t(g_h.last.m_lossFlag));
  EXPECT_EQ(kTtsApplied, order(2, 3));
  EXPECT_EQ(1, uint64_t(g_h.last.m_lossFlag));
  EXPECT_EQ(kTtsApplied, order(2, 4));
  EXPECT_EQ(1, uint64_t(g_h.last.m_lossFlag));
  EXPECT_EQ(0, g_h.notices);
}

TEST_F(SzseInputStage, AnExactRepeatIsNotAppliedTwice) {
  OrderSz o = makeOrder("000001", 4, 1, kSell, kLimit, 10, 100);
  TradeSz t = makeTrade("000001", 4, 2, kTrade, 10, 30, 0, 1);
  EXPECT_EQ(kTtsApplied, m_stage.push_channel_buffer_new(bytes(o)));
  EXPECT_EQ(kTtsApplied, m_stage.push_channel_buffer_new(bytes(t)));
  EXPECT_EQ(kTtsRepeat, m_stage.push_channel_buffer_new(bytes(t)));
  EXPECT_EQ(1, channelLos_sz[4]);  // the repeat still marks the channel lost
  EXPECT_EQ(2, g_h.snapshots);
  EXPECT_EQ(30, uint64_t(g_h.last.m_totalVolume));
  EXPECT_EQ(70u, g_h.last.m_askLevels[0].m_qty);
  // The record after the repeat is applied (with the loss flag).
  TradeSz next = makeTrade("000001", 4, 3, kTrade, 10, 20, 0, 1);
  EXPECT_EQ(kTtsApplied, m_stage.push_channel_buffer_new(bytes(next)));
  EXPECT_EQ(50, uint64_t(g_h.last.m_totalVolume));
  EXPECT_EQ(1, uint64_t(g_h.last.m_lossFlag));
  // A step back to an older number is not a repeat of the last one: it is applied.
  EXPECT_EQ(kTtsApplied, m_stage.push_channel_buffer_new(bytes(t)));
  EXPECT_EQ(80, uint64_t(g_h.last.m_totalVolume));
}

TEST_F(SzseInputStage, AFirstRecordIsNeverARepeat) {
  // Nothing was seen on the channel yet: number 0 is out of order, not a repeat.
  EXPECT_EQ(kTtsApplied, order(6, 0));
  EXPECT_EQ(1, channelLos_sz[6]);
  EXPECT_EQ(kTtsRepeat, order(6, 0));
}

TEST_F(SzseInputStage, RepeatOnALostChannelWithHandlingOnIsDiverted) {
  g_tickToSnapDealLost.store(true);
  EXPECT_EQ(kTtsApplied, order(8, 1));
  EXPECT_EQ(kTtsDiverted, order(8, 1));
  EXPECT_EQ(1, g_h.notices);
}

TEST_F(SzseInputStage, LossNoticeWithoutHandlerIsSkipped) {
  convert_mng.m_handler = nullptr;
  g_tickToSnapDealLost.store(true);
  EXPECT_EQ(kTtsDiverted, order(2, 9));
  EXPECT_TRUE(g_szse_tree_lost_securities.contains(1));
}

TEST(IsMatch, BehavesAsTheSseMatcher) {
  const char* pairs[][2] = {{"600000", "6*"}, {"600000", "6?0000"}, {"600000", "60000"},
                            {"600000", "*"},  {"6001", "*01"},      {"600000", ""},
                            {"", ""},         {"", "*"}};
  for (auto& p : pairs) EXPECT_EQ(isMatchSse(p[0], p[1]), isMatch(p[0], p[1])) << p[0] << p[1];
  EXPECT_FALSE(isMatch(nullptr, "*"));
}

}  // namespace
