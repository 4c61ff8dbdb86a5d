// SZSE engine and book-update rules: hand-made record sequences, and after each record the
// exact tree snapshot the engine must publish (or that it publishes none).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/szse_ref_book.h"
#include "support/szse_tick_records.h"
#include "tts/Converter.h"
#include "tts/TickToSnapMG.h"
#include "tts/tts_tables.h"

using namespace ttstest;

namespace {

std::vector<std::array<unsigned char, 464>> g_snaps;
void capture(unsigned char* buf, int len) {
  ASSERT_EQ(464, len);
  std::array<unsigned char, 464> a;
  std::memcpy(a.data(), buf, 464);
  g_snaps.push_back(a);
}

typedef std::vector<std::pair<uint64_t, uint64_t>> Levels;

// What a published snapshot holds; the rest of the record is zero. m_updateTime is always
// ten times m_lastSeq, as the step builders below stamp it.
struct Snap {
  uint32_t headSeq;
  uint64_t lastSeq;
  Levels bids;
  Levels asks;
  uint64_t totalBid = 0;
  uint64_t bidAvg = 0;
  uint64_t totalAsk = 0;
  uint64_t askAvg = 0;
  uint64_t trades = 0;
  uint64_t volume = 0;
  uint64_t value = 0;
  uint64_t last = 0;
  uint64_t high = 0;
  uint64_t low = 0;
  uint8_t loss = 0;
  const char* code = "000001";
  size_t codeBytes = 8;
};

std::array<unsigned char, 464> bytesOf(const Snap& s) {
  MarketDataTreeSnapSz t;
  std::memset(&t, 0, sizeof(t));
  t.m_msgType = 16;
  t.m_headSeq = s.headSeq;
  t.m_marketType = 2;
  std::memcpy(t.m_securityId, s.code, std::min(s.codeBytes, std::strlen(s.code)));
  t.m_lossFlag = s.loss;
  t.m_lastSeq = s.lastSeq;
  t.m_updateTime = s.lastSeq * 10;
  t.m_tradeCount = s.trades;
  t.m_totalVolume = int64_t(s.volume);
  t.m_totalValue = s.value;
  t.m_lastPrice = s.last;
  t.m_highPrice = s.high;
  t.m_lowPrice = s.low;
  t.m_bidAvgPrice = int64_t(s.bidAvg);
  t.m_totalBidQty = int64_t(s.totalBid);
  t.m_askAvgPrice = int64_t(s.askAvg);
  t.m_totalAskQty = int64_t(s.totalAsk);
  for (size_t i = 0; i < s.bids.size(); ++i) t.m_bidLevels[i] = {s.bids[i].first, s.bids[i].second};
  for (size_t i = 0; i < s.asks.size(); ++i) t.m_askLevels[i] = {s.asks[i].first, s.asks[i].second};
  std::array<unsigned char, 464> a;
  std::memcpy(a.data(), &t, sizeof(t));
  return a;
}

struct Step {
  std::vector<unsigned char> rec;
  int result;                 // of input_order_new / input_trade_new
  std::optional<Snap> snap;   // the one snapshot it publishes, if any
};

template <class R>
std::vector<unsigned char> raw(R r) {
  return std::vector<unsigned char>(bytes(r), bytes(r) + sizeof(r));
}
// Records of security 000001 (unless another code is given), stamped with time = 10 x seq.
std::vector<unsigned char> order(uint16_t ch, uint64_t seq, char side, char type, uint64_t price,
                                 int64_t qty, const char* code = "000001") {
  return raw(makeOrder(code, ch, seq, side, type, price, qty, int64_t(seq * 10)));
}
std::vector<unsigned char> trade(uint16_t ch, uint64_t seq, uint64_t price, uint64_t qty,
                                 int64_t bid, int64_t ask, const char* code = "000001",
                                 uint8_t exec = kTrade) {
  return raw(makeTrade(code, ch, seq, exec, price, qty, bid, ask, int64_t(seq * 10)));
}
std::vector<unsigned char> cancel(uint16_t ch, uint64_t seq, int64_t bid, int64_t ask,
                                  uint64_t qty = 0, const char* code = "000001") {
  return raw(makeCancel(code, ch, seq, bid, ask, qty, int64_t(seq * 10)));
}

class SzseRules : public ::testing::Test {
 protected:
  void SetUp() override {
    g_snaps.clear();
    convert_mng.m_depth = 10;
    ASSERT_EQ(0, convert_mng.init());
    convert_mng.m_handler = capture;
  }

  void run(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& st = steps[i];
      std::vector<unsigned char> rec = st.rec;
      size_t before = g_snaps.size();
      int rc = rec[0] == 5 ? convert_mng.input_order_new(reinterpret_cast<SOrderSz*>(rec.data()))
                           : convert_mng.input_trade_new(reinterpret_cast<STradeSz*>(rec.data()));
      EXPECT_EQ(st.result, rc);
      if (!st.snap) {
        EXPECT_EQ(before, g_snaps.size()) << "no snapshot expected";
        continue;
      }
      ASSERT_EQ(before + 1, g_snaps.size()) << "one snapshot expected";
      auto want = bytesOf(*st.snap);
      EXPECT_EQ(0, std::memcmp(want.data(), g_snaps.back().data(), 464))
          << diffTreeSnaps(want.data(), g_snaps.back().data());
    }
  }
};

const char B = kBuy, S = kSell;
// An order type the rules do not book into a level ('1' market, '2' limit, 'U' own best).
const char kOther = '0';

TEST_F(SzseRules, LimitOrdersPartialTradeAndCancel) {
  run({
      // A limit buy of 100 at 9: one bid level, average 9 x 100.
      {order(1, 1, B, kLimit, 9, 100), 0,
       Snap{1, 1, {{900, 100}}, {}, 100, 900}},
      {order(1, 2, S, kLimit, 10, 50), 0,
       Snap{2, 2, {{900, 100}}, {{1000, 50}}, 100, 900, 50, 1000}},
      // 30 at 9 between them: amounts 630 and 200, turnover 270 / 100 = 2.
      {trade(1, 3, 9, 30, 1, 2), 0,
       Snap{3, 3, {{900, 70}}, {{1000, 20}}, 70, 900, 20, 1000, 1, 30, 2, 900, 900, 900}},
      // A cancel takes the whole remainder, whatever quantity it carries.
      {cancel(1, 4, 1, 0, 5), 0,
       Snap{4, 4, {}, {{1000, 20}}, 0, 0, 20, 1000, 1, 30, 2, 900, 900, 900}},
      // The order is gone: a second cancel and a trade of it are refused / change nothing.
      {cancel(1, 5, 1, 0), -1, std::nullopt},
      {trade(1, 6, 10, 20, 1, 2), 0,
       Snap{5, 6, {}, {}, 0, 0, 0, 0, 2, 50, 4, 1000, 1000, 900}},
  });
}

TEST_F(SzseRules, OwnSideBestOrders) {
  run({
      // No bids yet: refused, nothing published.
      {order(1, 1, B, kOwnBest, 0, 100), -1, std::nullopt},
      {order(1, 2, B, kLimit, 12, 100), 0,
       Snap{1, 2, {{1200, 100}}, {}, 100, 1200}},
      {order(1, 3, B, kLimit, 11, 100), 0,
       Snap{2, 3, {{1200, 100}, {1100, 100}}, {}, 200, 1100}},
      // Booked at the best bid, 1200, whatever its own price says.
      {order(1, 4, B, kOwnBest, 99, 50), 0,
       Snap{3, 4, {{1200, 150}, {1100, 100}}, {}, 250, 1100}},
      // The refused order left no entry: cancelling number 1 is refused.
      {cancel(1, 5, 1, 0), -1, std::nullopt},
      // Cancelling the own-side-best order takes 50 off the 1200 level.
      {cancel(1, 6, 4, 0), 0,
       Snap{4, 6, {{1200, 100}, {1100, 100}}, {}, 200, 1100}},
  });
}

TEST_F(SzseRules, MarketOrdersAreNeverBooked) {
  run({
      {order(1, 1, S, kLimit, 10, 100), 0, Snap{1, 1, {}, {{1000, 100}}, 0, 0, 100, 1000}},
      {order(1, 2, B, kMarket, 0, 60), -1, std::nullopt},
      // The trade finds no bid order: only the ask side and the statistics move.
      {trade(1, 3, 10, 40, 2, 1), 0,
       Snap{2, 3, {}, {{1000, 60}}, 0, 0, 60, 1000, 1, 40, 4, 1000, 1000, 1000}},
      // The market order's remainder is cancelled: refused, it was never booked.
      {cancel(1, 4, 2, 0, 20), -1, std::nullopt},
      // Neither order known: statistics only, still published.
      {trade(1, 5, 11, 10, 77, 78), 0,
       Snap{3, 5, {}, {{1000, 60}}, 0, 0, 60, 1000, 2, 50, 5, 1100, 1100, 1000}},
  });
}

TEST_F(SzseRules, LockedAndCrossedBooksPublishNothingUntilUncrossed) {
  run({
      {order(1, 1, S, kLimit, 10, 100), 0, Snap{1, 1, {}, {{1000, 100}}, 0, 0, 100, 1000}},
      // A buy at the best ask locks the book: no snapshot, counter unchanged.
      {order(1, 2, B, kLimit, 10, 40), 0, std::nullopt},
      // A buy above it crosses: still nothing.
      {order(1, 3, B, kLimit, 11, 70), 0, std::nullopt},
      // The trades take both buys out of the book at their own prices; 1100 then 1000 go.
      {trade(1, 4, 10, 70, 3, 1), 0, std::nullopt},
      {trade(1, 5, 10, 30, 2, 1), 0,
       Snap{2, 5, {{1000, 10}}, {}, 10, 1000, 0, 0, 2, 100, 10, 1000, 1000, 1000}},
      // A new ask above the bid: published as it stands.
      {order(1, 6, S, kLimit, 12, 5), 0,
       Snap{3, 6, {{1000, 10}}, {{1200, 5}}, 10, 1000, 5, 1200, 2, 100, 10, 1000, 1000, 1000}},
      // Cancelling the rest of the buy empties the bids.
      {cancel(1, 7, 2, 0), 0,
       Snap{4, 7, {}, {{1200, 5}}, 0, 0, 5, 1200, 2, 100, 10, 1000, 1000, 1000}},
  });
}

TEST_F(SzseRules, MoreThanTenLevelsPublishTheBestTen) {
  std::vector<Step> steps;
  Levels bids, asks;
  uint64_t seq = 0, bidAmount = 0, askAmount = 0, totalBid = 0, totalAsk = 0;
  uint32_t n = 0;
  for (uint64_t i = 0; i < 12; ++i) {
    uint64_t bp = 100 - i, ap = 200 + i;
    bids.push_back({bp * 100, 10 + i});
    bidAmount += bp * (10 + i);
    totalBid += 10 + i;
    Levels shownBids(bids.begin(), bids.begin() + std::min<size_t>(10, bids.size()));
    Levels shownAsks(asks.begin(), asks.begin() + std::min<size_t>(10, asks.size()));
    steps.push_back({order(1, ++seq, B, kLimit, bp, int64_t(10 + i)), 0,
                     Snap{++n, seq, shownBids, shownAsks, totalBid, bidAmount / totalBid * 100,
                          totalAsk, totalAsk ? askAmount / totalAsk * 100 : 0}});
    asks.push_back({ap * 100, 20 + i});
    askAmount += ap * (20 + i);
    totalAsk += 20 + i;
    shownAsks.assign(asks.begin(), asks.begin() + std::min<size_t>(10, asks.size()));
    steps.push_back({order(1, ++seq, S, kLimit, ap, int64_t(20 + i)), 0,
                     Snap{++n, seq, shownBids, shownAsks, totalBid, bidAmount / totalBid * 100,
                          totalAsk, askAmount / totalAsk * 100}});
  }
  run(steps);
  // The totals count all twelve levels, the arrays show ten each.
  MarketDataTreeSnapSz last;
  std::memcpy(&last, g_snaps.back().data(), 464);
  EXPECT_EQ(10000u, last.m_bidLevels[0].m_price);
  EXPECT_EQ(9100u, last.m_bidLevels[9].m_price);
  EXPECT_EQ(20900u, last.m_askLevels[9].m_price);
}

TEST_F(SzseRules, DuplicateOrderNumbersKeepTheLatestEntry) {
  run({
      {order(1, 1, B, kLimit, 9, 100), 0, Snap{1, 1, {{900, 100}}, {}, 100, 900}},
      // Number 1 again, at another price: both quantities are in the book and the totals.
      {order(1, 1, B, kLimit, 8, 40), 0,
       Snap{2, 1, {{900, 100}, {800, 40}}, {}, 140, 800}},
      // The entry holds the second record: a cancel takes its 40 at 800, the 100 stays.
      {cancel(1, 2, 1, 0), 0, Snap{3, 2, {{900, 100}}, {}, 100, 900}},
  });
}

TEST_F(SzseRules, OrderNumbersAreKeptPerChannel) {
  run({
      {order(1, 7, B, kLimit, 9, 100), 0, Snap{1, 7, {{900, 100}}, {}, 100, 900}},
      {order(2, 7, B, kLimit, 8, 50), 0, Snap{2, 7, {{900, 100}, {800, 50}}, {}, 150, 800}},
      // Number 7 of channel 2 is the order at 800.
      {cancel(2, 8, 7, 0), 0, Snap{3, 8, {{900, 100}}, {}, 100, 900}},
      // Channel 2 knows no number 7 any more; channel 1 still does.
      {cancel(2, 9, 7, 0), -1, std::nullopt},
      {cancel(1, 8, 7, 0), 0, Snap{4, 8, {}, {}}},
  });
}

TEST_F(SzseRules, RefusedRecordsChangeNothingButWhatTheRulesSay) {
  run({
      {order(1, 1, '3', kLimit, 9, 100), -1, std::nullopt},
      {order(1, 2, B, kLimit, 9, -5), -1, std::nullopt},
      // The refused records above made the security's state: code, type and market.
      {order(1, 3, B, kLimit, 9, 100), 0, Snap{1, 3, {{900, 100}}, {}, 100, 900}},
      // A foreign execution type and a cancel with no order number are refused, but move the
      // sequence number and time into the state, seen with the next snapshot.
      // The execution type is the number 1 or 2: the characters '2' and '1', or 'F', take
      // nothing from the resting order 3.
      {trade(1, 4, 9, 10, 3, 0, "000001", 7), -1, std::nullopt},
      {trade(1, 5, 9, 10, 3, 0, "000001", '2'), -1, std::nullopt},
      {trade(1, 6, 9, 10, 3, 0, "000001", '1'), -1, std::nullopt},
      {trade(1, 7, 9, 10, 3, 0, "000001", 'F'), -1, std::nullopt},
      {cancel(1, 8, 0, 0), -1, std::nullopt},
      {order(1, 9, S, kOther, 10, 30), 0,
       Snap{2, 9, {{900, 100}}, {}, 100, 900, 30, 0}},
  });
}

TEST_F(SzseRules, ReductionsNeverWrap) {
  run({
      {order(1, 1, B, kLimit, 9, 100), 0, Snap{1, 1, {{900, 100}}, {}, 100, 900}},
      {order(1, 2, S, kLimit, 10, 50), 0, Snap{2, 2, {{900, 100}}, {{1000, 50}}, 100, 900, 50, 1000}},
      // 80 against a sell of 50: the sell gives its 50 and goes, the buy gives 80.
      {trade(1, 3, 10, 80, 1, 2), 0,
       Snap{3, 3, {{900, 20}}, {}, 20, 900, 0, 0, 1, 80, 8, 1000, 1000, 1000}},
      // A trade larger than everything the buy has left takes only that.
      {trade(1, 4, 9, 1000, 1, 0), 0,
       Snap{4, 4, {}, {}, 0, 0, 0, 0, 2, 1080, 98, 900, 1000, 900}},
      // An order outside every level (a type the rules do not book) trades without creating
      // or wrapping a level.
      {order(1, 5, S, kOther, 11, 30), 0, Snap{5, 5, {}, {}, 0, 0, 30, 0, 2, 1080, 98, 900, 1000, 900}},
      {trade(1, 6, 11, 30, 0, 5), 0, Snap{6, 6, {}, {}, 0, 0, 0, 0, 3, 1110, 101, 1100, 1100, 900}},
  });
}

TEST_F(SzseRules, TradeStatistics) {
  // A state made by a trade record holds six code bytes; one made by an order, eight.
  const char* code = "00000199";
  run({
      {trade(1, 1, 12, 100, 0, 0, code), 0,
       Snap{1, 1, {}, {}, 0, 0, 0, 0, 1, 100, 12, 1200, 1200, 1200, 0, code, 6}},
      // The low price is 0 only until the first trade; then each trade may lower it.
      {trade(1, 2, 11, 1, 0, 0, code), 0,
       Snap{2, 2, {}, {}, 0, 0, 0, 0, 2, 101, 12, 1100, 1200, 1100, 0, code, 6}},
      {trade(1, 3, 13, 3, 0, 0, code), 0,
       Snap{3, 3, {}, {}, 0, 0, 0, 0, 3, 104, 12, 1300, 1300, 1100, 0, code, 6}},
      {order(1, 4, B, kLimit, 9, 1, "00000299"), 0,
       Snap{4, 4, {{900, 1}}, {}, 1, 900, 0, 0, 0, 0, 0, 0, 0, 0, 0, "00000299", 8}},
  });
}

TEST_F(SzseRules, LossFlagFollowsTheChannelOfTheLatestAcceptedRecord) {
  channelLos_sz[2] = 1;
  run({
      {order(2, 1, B, kLimit, 9, 100), 0, Snap{1, 1, {{900, 100}}, {}, 100, 900, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {order(1, 1, B, kLimit, 8, 100), 0, Snap{2, 1, {{900, 100}, {800, 100}}, {}, 200, 800}},
      // A refused record keeps the flag as it was.
      {order(2, 2, B, kMarket, 0, 1), -1, std::nullopt},
      {cancel(2, 3, 1, 0), 0, Snap{3, 3, {{800, 100}}, {}, 100, 800, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  });
}

TEST_F(SzseRules, DepthLimitsTheLevelsWritten) {
  struct Case {
    uint16_t depth;
    size_t shown;
  };
  int n = 0;
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{10, 4}}) {
    SCOPED_TRACE(c.depth);
    g_snaps.clear();
    convert_mng.m_depth = c.depth;
    // A security of its own per case: the engine keeps every book it has seen.
    std::string code = "10000" + std::to_string(n++);
    Levels all = {{1200, 1}, {1100, 1}, {1000, 1}, {900, 1}};
    Levels shown(all.begin(), all.begin() + c.shown);
    for (uint64_t i = 0; i < 4; ++i) {
      auto rec = order(1, 100 + i, B, kLimit, 12 - i, 1, code.c_str());
      convert_mng.input_order_new(reinterpret_cast<SOrderSz*>(rec.data()));
    }
    MarketDataTreeSnapSz t;
    std::memcpy(&t, g_snaps.back().data(), 464);
    for (size_t k = 0; k < 10; ++k) {
      uint64_t want = k < shown.size() ? shown[k].first : 0;
      EXPECT_EQ(want, t.m_bidLevels[k].m_price) << k;
    }
    EXPECT_EQ(4, uint64_t(t.m_totalBidQty));
  }
}

TEST_F(SzseRules, OneCounterForAllSecuritiesWrappingAt32Bits) {
  auto a = order(1, 1, B, kLimit, 9, 1, "000001");
  auto b = order(1, 2, B, kLimit, 9, 1, "000002");
  convert_mng.input_order_new(reinterpret_cast<SOrderSz*>(a.data()));
  convert_mng.input_order_new(reinterpret_cast<SOrderSz*>(b.data()));
  MarketDataTreeSnapSz s1, s2;
  std::memcpy(&s1, g_snaps[0].data(), 464);
  std::memcpy(&s2, g_snaps[1].data(), 464);
  EXPECT_EQ(1u, uint32_t(s1.m_headSeq));
  EXPECT_EQ(2u, uint32_t(s2.m_headSeq));
  convert_mng.m_snapCount = UINT32_MAX;
  convert_mng.input_order_new(reinterpret_cast<SOrderSz*>(a.data()));
  std::memcpy(&s1, g_snaps[2].data(), 464);
  EXPECT_EQ(0u, uint32_t(s1.m_headSeq));
}

TEST_F(SzseRules, SecurityKeysUseTheFirstSixCodeBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Keys are read from a code field of 9 bytes.
  auto key = [](const char* text) {
    char field[9] = {};
    std::memcpy(field, text, strnlen(text, 9));
    return TickToSnapMG::securityKey(field);
  };
  for (Case c : {Case{"000001", "000001", true}, Case{"0000011", "0000012", true},
                 Case{"123456789", "12345678", true}, Case{"000001", "000002", false},
                 Case{"", "\x80", false}}) {
    EXPECT_EQ(c.same, key(c.a) == key(c.b)) << c.a << " / " << c.b;
  }
  // Little-endian: the first code byte is the lowest; the sixth carries the sign.
  EXPECT_EQ(int64_t(0x313030303030), key("000001"));
  EXPECT_LT(key("00000\xff"), 0);
  // Two codes that share six bytes share a book: the second's order joins the first's.
  auto a = order(1, 1, B, kLimit, 9, 1, "0000011");
  auto b = order(1, 2, B, kLimit, 9, 2, "0000012");
  convert_mng.input_order_new(reinterpret_cast<SOrderSz*>(a.data()));
  convert_mng.input_order_new(reinterpret_cast<SOrderSz*>(b.data()));
  MarketDataTreeSnapSz t;
  std::memcpy(&t, g_snaps.back().data(), 464);
  EXPECT_EQ(3u, t.m_bidLevels[0].m_qty);
  EXPECT_EQ(0, std::memcmp(t.m_securityId, "0000011", 8));  // the creator's code
  EXPECT_EQ(1u, convert_mng.securityCount());
}

TEST_F(SzseRules, FillFullSnapRefusesNullArguments) {
  PriceLevel book;
  _VorqSnap snap{};
  EXPECT_EQ(nullptr, convert_mng.fill_full_snap(nullptr, &book));
  EXPECT_EQ(nullptr, convert_mng.fill_full_snap(&snap, nullptr));
  EXPECT_EQ(convert_mng.m_snapBuf, convert_mng.fill_full_snap(&snap, &book));
}

}  // namespace
