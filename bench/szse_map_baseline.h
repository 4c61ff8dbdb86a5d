// Baseline of the SZSE engine benchmarks: the SZSE rules over the textbook structures,
// std::map price levels (an ordered tree per side) and std::unordered_map order and security
// tables. It publishes the same snapshots as the engine, byte for byte; the day benchmark checks
// it on every run.
#ifndef VORQ_BENCH_SZSE_MAP_BASELINE_H
#define VORQ_BENCH_SZSE_MAP_BASELINE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>

#include "tts/Converter.h"
#include "tts/TickToSnapMG.h"
#include "tts/tts_tables.h"

namespace vorqbench {

// Replays SZSE order and trade records over std::map price levels, keeping one running snapshot
// per security and publishing it into a single shared buffer after each accepted record that
// leaves the book uncrossed.
class MapBookEngine {
 public:
  // Must be set before the first input: input calls it without checking for null.
  TickToSnapHandler m_handler = nullptr;
  unsigned char m_snapBuf[464];
  uint32_t m_snapCount = 0;

  // The security entry is created before the record is checked, so a rejected record still leaves
  // it in m_secs. A rejected record returns -1 and publishes nothing. A crossed book (best bid >=
  // best ask) returns 0 and also publishes nothing.
  int input(const unsigned char* rec) {
    const char* code = reinterpret_cast<const char*>(rec) + 6;
    Security& s = security(TickToSnapMG::securityKey(code), code, rec[0] == 5 ? 8 : 6);
    int rc = rec[0] == 5 ? order(*reinterpret_cast<const OrderSz*>(rec), s)
                         : exec(*reinterpret_cast<const TradeSz*>(rec), s);
    if (rc != 0) return -1;
    if (!s.bids.empty() && !s.asks.empty() && s.bids.begin()->first >= s.asks.begin()->first) {
      return 0;
    }
    fill(s);
    // The head sequence counts published snapshots only, so skipped records leave no gaps in it.
    reinterpret_cast<MarketDataTreeSnapSz*>(m_snapBuf)->m_headSeq = ++m_snapCount;
    m_handler(m_snapBuf, 464);
    return 0;
  }

 private:
  // Comparing bids with std::greater puts the highest bid at begin(), and asks keep ascending
  // order, so begin() is the touch on both sides. Each level maps a price to its aggregate
  // quantity.
  struct Security {
    _VorqSnap snap{};
    std::map<uint64_t, uint64_t, std::greater<uint64_t>> bids;
    std::map<uint64_t, uint64_t> asks;
  };
  typedef std::unordered_map<uint64_t, OrderInfo> Orders;

  // Only a new entry gets the fixed message and market type and the n code bytes, so later calls
  // never rewrite the code.
  Security& security(int64_t key, const char* code, size_t n) {
    auto it = m_secs.find(key);
    if (it != m_secs.end()) return it->second;
    Security& s = m_secs[key];
    s.snap.m_msgType = 16;
    s.snap.m_marketType = 2;
    std::memcpy(s.snap.m_securityId, code, n);
    return s;
  }
  // Subtraction that stops at zero, e.g. floorSub(3, 5) == 0.
  static uint64_t floorSub(uint64_t a, uint64_t b) { return b < a ? a - b : 0; }
  template <class M>
  static void take(M& m, uint64_t p, uint64_t q) {
    auto it = m.find(p);
    if (it == m.end()) return;
    it->second -= std::min(q, it->second);
    if (it->second == 0) m.erase(it);
  }
  template <class M>
  static void reduce(Orders& t, uint64_t seq, uint64_t q, M& levels, uint64_t& amount,
                     uint64_t& total) {
    auto it = t.find(seq);
    if (it == t.end()) return;
    uint64_t d = std::min(q, it->second.m_qty), p = it->second.m_price;
    total = floorSub(total, d);
    amount = floorSub(amount, p / 100 * d);
    it->second.m_qty -= d;
    take(levels, p, d);
    if (it->second.m_qty == 0) t.erase(it);
  }

  int order(const OrderSz& o, Security& s) {
    // Sequence numbers are keyed per channel, and a repeated seq overwrites the stored order.
    if ((o.m_side != '1' && o.m_side != '2') || o.m_orderType == '1' || o.m_qty < 0) return -1;
    Orders& t = m_orders[o.m_channelNo];
    s.snap.m_lastSeq = o.m_seqNo;
    s.snap.m_updateTime = uint64_t(o.m_orderTime);
    uint64_t q = uint64_t(o.m_qty), p = o.m_price * 100;
    bool buy = o.m_side == '1';
    uint64_t& amount = buy ? s.snap.m_bidAvgPrice : s.snap.m_askAvgPrice;
    uint64_t& total = buy ? s.snap.m_totalBidQty : s.snap.m_totalAskQty;
    t[o.m_seqNo] = OrderInfo{p, q};
    if (o.m_orderType == '2') {
      (buy ? s.bids[p] : s.asks[p]) += q;
      amount += q * o.m_price;
    } else if (o.m_orderType == 'U') {
      // A 'U' order against an empty own side is dropped from the table, but m_lastSeq and
      // m_updateTime have already been updated.
      if (buy ? s.bids.empty() : s.asks.empty()) {
        t.erase(o.m_seqNo);
        return -1;
      }
      uint64_t& bq = buy ? s.bids.begin()->second : s.asks.begin()->second;
      uint64_t bp = buy ? s.bids.begin()->first : s.asks.begin()->first;
      // Stores the joined level's price so a later reduce finds the same level.
      t[o.m_seqNo].m_price = bp;
      bq += q;
      amount += bp / 100 * q;
    }
    total += q;
    s.snap.m_lossFlag = channelLos_sz[o.m_channelNo % kTtsChannels];
    return 0;
  }

  int exec(const TradeSz& e, Security& s) {
    Orders& t = m_orders[e.m_channelNo];
    s.snap.m_updateTime = uint64_t(e.m_tradeTime);
    s.snap.m_lastSeq = e.m_seqNo;
    _VorqSnap& st = s.snap;
    // Type 2 trades reduce both referenced orders, and a seq of 0 or an unknown seq leaves that
    // side as it was. Type 1 cancels the whole remainder of the one nonzero side.
    if (e.m_execType == 2) {
      uint64_t p = e.m_price * 100;
      st.m_tradeCount++;
      st.m_totalVolume += e.m_qty;
      st.m_totalValue += e.m_price * e.m_qty / 100;
      st.m_lastPrice = p;
      if (p > st.m_highPrice) st.m_highPrice = p;
      // A low price of 0 means no trade has happened yet.
      if (st.m_lowPrice == 0 || p < st.m_lowPrice) st.m_lowPrice = p;
      reduce(t, uint64_t(e.m_bidOrderSeq), e.m_qty, s.bids, st.m_bidAvgPrice, st.m_totalBidQty);
      reduce(t, uint64_t(e.m_askOrderSeq), e.m_qty, s.asks, st.m_askAvgPrice, st.m_totalAskQty);
    } else if (e.m_execType == 1) {
      bool bid = e.m_bidOrderSeq != 0;
      uint64_t seq = uint64_t(bid ? e.m_bidOrderSeq : e.m_askOrderSeq);
      auto it = seq ? t.find(seq) : t.end();
      if (it == t.end()) return -1;
      uint64_t r = it->second.m_qty;
      if (bid) {
        reduce(t, seq, r, s.bids, st.m_bidAvgPrice, st.m_totalBidQty);
      } else {
        reduce(t, seq, r, s.asks, st.m_askAvgPrice, st.m_totalAskQty);
      }
    } else {
      return -1;
    }
    st.m_lossFlag = channelLos_sz[e.m_channelNo % kTtsChannels];
    return 0;
  }

  template <class M>
  static void levels(TreeLevelSz* out, const M& m) {
    // Unused slots stay zero when a side has fewer than 10 levels.
    std::memset(out, 0, 10 * sizeof(TreeLevelSz));
    size_t k = 0;
    for (auto it = m.begin(); it != m.end() && k < 10; ++it, ++k) out[k] = {it->first, it->second};
  }
  void fill(const Security& s) {
    auto* out = reinterpret_cast<MarketDataTreeSnapSz*>(m_snapBuf);
    std::memcpy(m_snapBuf, &s.snap, sizeof(_VorqSnap));
    levels(out->m_bidLevels, s.bids);
    levels(out->m_askLevels, s.asks);
    uint64_t bq = s.snap.m_totalBidQty, aq = s.snap.m_totalAskQty;
    // The amount is divided by the quantity before scaling, so the result is truncated: 315000 /
    // 300 * 100 = 105000. A side with zero quantity reports 0.
    out->m_bidAvgPrice = int64_t(bq ? s.snap.m_bidAvgPrice / bq * 100 : 0);
    out->m_askAvgPrice = int64_t(aq ? s.snap.m_askAvgPrice / aq * 100 : 0);
  }

  std::unordered_map<int64_t, Security> m_secs;
  std::unordered_map<uint16_t, Orders> m_orders;
};

}  // namespace vorqbench

#endif  // VORQ_BENCH_SZSE_MAP_BASELINE_H
