// A reference model of the SSE stock and bond tick-to-snapshot engines, written straight from
// the rules with standard containers (ordered maps for the levels, hash maps for orders,
// states and amounts), independent of the library's engine code. The randomized tests compare
// the engine's snapshots with the model's byte for byte; the benchmark runs it as its baseline.
//
// The model includes the engine's hardening: reductions take at most what is held; in mark-last
// mode a status record that ends a group publishes the group's earlier records; and once the
// dispatch has switched mark-last batching off, every record ends its group.
#ifndef VORQ_TESTS_SSE_REFERENCE_BOOK_H
#define VORQ_TESTS_SSE_REFERENCE_BOOK_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>

#include "sse_ticks.h"
#include "tts/tts_tables.h"
#include "vorq_md_api.h"

namespace sse_ref {

enum class Market { kStock, kBond };

class Model {
 public:
  using Handler = void (*)(unsigned char*, int, void* ctx);

  // lossTable: the market's loss byte per channel, kTtsChannels of them.
  Model(Market market, const uint8_t* lossTable) : m_market(market), m_loss(lossTable) {}

  unsigned m_depth = 10;
  bool m_markLastMode = false;
  // The dispatch's marks are followed until this is set (mark-last batching switched off).
  bool m_dispatchOff = false;
  uint32_t m_count = 0;
  Handler m_handler = nullptr;
  void* m_ctx = nullptr;

  // Applies one record; 0 or -1 as the engine.
  int apply(const SseTick& t) {
    bool endsGroup = !m_markLastMode || t.isLast != 0 || m_dispatchOff;
    if (t.type == 'S') {
      if (m_markLastMode && endsGroup) {
        auto it = m_secs.find(key(t));
        if (it != m_secs.end() && it->second.pending) publish(it->second);
      }
      return 0;
    }
    Security& s = m_secs[key(t)];
    if (s.head.m_marketType == 0) {
      s.head.m_msgType = m_market == Market::kStock ? 18 : 19;
      s.head.m_marketType = 1;
      std::memcpy(s.head.m_securityId, t.code, m_market == Market::kStock ? 6 : 8);
    }
    int rc;
    if (t.type == 'A') {
      rc = add(t, s);
    } else if (t.type == 'D') {
      rc = del(t, s);
    } else if (t.type == 'T') {
      rc = trade(t, s);
    } else {
      rc = -1;
    }
    if (rc != 0) return -1;
    s.pending = true;
    if (endsGroup) publish(s);
    return 0;
  }

  // Number of resting orders and securities, for the benchmark's memory figures.
  size_t orderCount() const {
    size_t n = 0;
    for (const auto& c : m_orders) n += c.second.size();
    return n;
  }
  size_t securityCount() const { return m_secs.size(); }

 private:
  struct Order {
    uint32_t price;
    uint64_t qty;
  };
  struct Security {
    MarketDataTreeSnapSse head{};  // levels unused; averages kept current
    std::map<uint32_t, uint64_t, std::greater<uint32_t>> bids;
    std::map<uint32_t, uint64_t> asks;
    bool pending = false;
  };

  static uint64_t minu(uint64_t a, uint64_t b) { return a < b ? a : b; }
  static void addSat(uint64_t& a, uint64_t b) { a = (a + b < a) ? UINT64_MAX : a + b; }

  int64_t key(const SseTick& t) const {
    if (m_market == Market::kBond) return static_cast<int64_t>(uint64_t(securityNumber(t)));
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v |= uint64_t(static_cast<unsigned char>(t.code[i])) << (8 * i);
    if (v & (uint64_t(1) << 47)) v |= 0xFFFF000000000000ull;
    return static_cast<int64_t>(v);
  }
  static uint32_t securityNumber(const SseTick& t) {
    uint32_t v = 0;
    for (int i = 0; i < 9 && t.code[i] != 0; ++i) {
      v = v * 10u + uint32_t(static_cast<unsigned char>(t.code[i])) - 48u;
    }
    return v;
  }
  uint64_t seq(const SseTick& t) const {
    return m_market == Market::kBond ? uint64_t(static_cast<uint32_t>(t.biz)) : t.biz;
  }
  void stamp(const SseTick& t, Security& s) {
    s.head.m_lastSeq = seq(t);
    s.head.m_updateTime = t.time;
  }
  void lossFlag(const SseTick& t, Security& s) {
    uint16_t channel = static_cast<uint16_t>(t.channel);
    s.head.m_lossFlag = channel < kTtsChannels ? m_loss[channel] : 0;
  }
  static uint32_t avg(uint64_t amount, uint64_t total) {
    return total == 0 ? 0 : static_cast<uint32_t>(amount / total);
  }

  int add(const SseTick& t, Security& s) {
    auto& orders = m_orders[static_cast<uint16_t>(t.channel)];
    stamp(t, s);
    uint32_t id = securityNumber(t);
    if (t.side == '0') {
      orders[t.buyNo] = Order{t.price, t.qty};
      addSat(s.bids[t.price], t.qty);
      uint64_t total = s.head.m_totalBidQty;
      addSat(total, t.qty);
      s.head.m_totalBidQty = total;
      m_bidAmount[id] += uint64_t(t.price) * t.qty;
      s.head.m_bidAvgPrice = avg(m_bidAmount[id], s.head.m_totalBidQty);
    } else if (t.side == '1') {
      orders[t.sellNo] = Order{t.price, t.qty};
      addSat(s.asks[t.price], t.qty);
      uint64_t total = s.head.m_totalAskQty;
      addSat(total, t.qty);
      s.head.m_totalAskQty = total;
      m_askAmount[id] += uint64_t(t.price) * t.qty;
      s.head.m_askAvgPrice = avg(m_askAmount[id], s.head.m_totalAskQty);
    } else {
      return -1;
    }
    lossFlag(t, s);
    return 0;
  }

  template <class Levels>
  static void takeLevel(Levels& levels, uint32_t price, uint64_t q) {
    auto it = levels.find(price);
    if (it == levels.end()) return;
    it->second -= minu(q, it->second);
    if (it->second == 0) levels.erase(it);
  }

  // Takes q off the resting order n of the given side, if it rests.
  void reduce(std::unordered_map<uint64_t, Order>& orders, uint64_t n, uint64_t q, bool buy,
              uint32_t id, Security& s) {
    auto it = orders.find(n);
    if (it == orders.end()) return;
    uint32_t price = it->second.price;
    uint64_t r = minu(q, it->second.qty);
    it->second.qty -= r;
    if (it->second.qty == 0) orders.erase(it);
    uint64_t total = buy ? s.head.m_totalBidQty : s.head.m_totalAskQty;
    total -= minu(r, total);
    uint64_t& amount = buy ? m_bidAmount[id] : m_askAmount[id];
    amount -= minu(uint64_t(price) * r, amount);
    if (buy) {
      s.head.m_totalBidQty = total;
      s.head.m_bidAvgPrice = avg(amount, total);
      takeLevel(s.bids, price, r);
    } else {
      s.head.m_totalAskQty = total;
      s.head.m_askAvgPrice = avg(amount, total);
      takeLevel(s.asks, price, r);
    }
  }

  int del(const SseTick& t, Security& s) {
    auto& orders = m_orders[static_cast<uint16_t>(t.channel)];
    stamp(t, s);
    if (t.side != '0' && t.side != '1') return -1;
    bool buy = t.side == '0';
    uint64_t n = buy ? t.buyNo : t.sellNo;
    if (n != 0) {
      if (orders.find(n) == orders.end()) return -1;
      reduce(orders, n, t.qty, buy, securityNumber(t), s);
    }
    lossFlag(t, s);
    return 0;
  }

  int trade(const SseTick& t, Security& s) {
    auto& orders = m_orders[static_cast<uint16_t>(t.channel)];
    stamp(t, s);
    s.head.m_tradeCount += 1;
    s.head.m_totalVolume += t.qty;
    s.head.m_totalValue += t.amount;
    s.head.m_lastPrice = t.price;
    if (t.price > s.head.m_highPrice) s.head.m_highPrice = t.price;
    if (s.head.m_lowPrice == 0 || t.price < s.head.m_lowPrice) s.head.m_lowPrice = t.price;
    uint32_t id = securityNumber(t);
    reduce(orders, t.buyNo, t.qty, true, id, s);
    reduce(orders, t.sellNo, t.qty, false, id, s);
    lossFlag(t, s);
    return 0;
  }

  void publish(Security& s) {
    if (!s.bids.empty() && !s.asks.empty() && s.bids.begin()->first >= s.asks.begin()->first) {
      return;
    }
    std::memcpy(&m_out, &s.head, sizeof(m_out));
    unsigned depth = m_depth < 10 ? m_depth : 10;
    unsigned i = 0;
    for (auto it = s.bids.begin(); it != s.bids.end() && i < depth; ++it, ++i) {
      m_out.m_bidLevels[i].m_price = it->first;
      m_out.m_bidLevels[i].m_qty = it->second;
    }
    i = 0;
    for (auto it = s.asks.begin(); it != s.asks.end() && i < depth; ++it, ++i) {
      m_out.m_askLevels[i].m_price = it->first;
      m_out.m_askLevels[i].m_qty = it->second;
    }
    m_out.m_headSeq = ++m_count;
    s.pending = false;
    if (m_handler != nullptr) {
      m_handler(reinterpret_cast<unsigned char*>(&m_out), sizeof(m_out), m_ctx);
    }
  }

  Market m_market;
  const uint8_t* m_loss;
  std::unordered_map<int64_t, Security> m_secs;
  std::unordered_map<uint16_t, std::unordered_map<uint64_t, Order>> m_orders;
  std::unordered_map<uint32_t, uint64_t> m_bidAmount;
  std::unordered_map<uint32_t, uint64_t> m_askAmount;
  MarketDataTreeSnapSse m_out{};
};

}  // namespace sse_ref

#endif  // VORQ_TESTS_SSE_REFERENCE_BOOK_H
