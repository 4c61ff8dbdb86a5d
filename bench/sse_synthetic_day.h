// The synthetic SSE trading day of the SSE engine benchmarks: a few thousand securities with
// skewed activity, adds and deletes mostly at or near the touch, trades taking the best resting
// order (their aggressor unknown, as on the feed), the touch moving when a level is traded away;
// in mark-last mode groups of 1 to 40 records with the last record of each security marked, as
// the dispatch hands them on.
#ifndef VORQ_BENCH_SSE_SYNTHETIC_DAY_H
#define VORQ_BENCH_SSE_SYNTHETIC_DAY_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/sse_ticks.h"

namespace vorqbench {

constexpr unsigned kChannels = 6;
constexpr size_t kChunk = 250000;  // records generated, then replayed, at a time
constexpr size_t kDayRecords = 2000000;

class SyntheticDay {
 public:
  SyntheticDay(bool bond, unsigned securities, bool markLast, uint32_t seed)
      : m_rng(seed), m_markLast(markLast) {
    std::vector<double> weights;
    for (unsigned i = 0; i < securities; ++i) {
      Security s;
      unsigned n = bond ? (i % 3 == 0 ? 19000 + i : 110000 + i) : 600000 + i;
      char text[16];
      std::snprintf(text, sizeof(text), "%06u", n);  // bonds include codes like 019003
      s.code = text;
      s.channel = 1 + i % kChannels;
      s.tick = 10;
      s.center = (500 + static_cast<uint32_t>(m_rng() % 20000)) * s.tick;
      m_secs.push_back(s);
      weights.push_back(1.0 / (i + 20.0));  // a few hot securities, a long tail
    }
    m_pickSec = std::discrete_distribution<unsigned>(weights.begin(), weights.end());
  }

  // The next chunk of the day, marked in groups when in mark-last mode.
  void fill(std::vector<SseTick>& out, size_t n) {
    out.clear();
    while (out.size() < n) {
      size_t groupStart = out.size();
      size_t groupLen = 1 + m_rng() % 40;
      while (out.size() < n && out.size() - groupStart < groupLen) step(out);
      if (m_markLast) markGroup(out, groupStart);
    }
  }

  size_t addCount = 0, delCount = 0, tradeCount = 0;

 private:
  struct Order {
    uint64_t no;
    uint64_t qty;
  };
  struct Security {
    std::string code;
    uint32_t channel;
    uint32_t tick;
    uint32_t center;  // bids rest below it, asks above it
    std::map<uint32_t, std::deque<Order>, std::greater<uint32_t>> bids;
    std::map<uint32_t, std::deque<Order>> asks;
  };

  void markGroup(std::vector<SseTick>& out, size_t from) {
    std::map<std::string, size_t> last;
    for (size_t i = from; i < out.size(); ++i) {
      out[i].isLast = 0;
      last[std::string(out[i].code, strnlen(out[i].code, 9))] = i;
    }
    for (const auto& kv : last) out[kv.second].isLast = 1;
  }

  SseTick base(Security& s, char type) {
    SseTick t;
    t.type = type;
    t.withCode(s.code);
    t.channel = s.channel;
    t.biz = ++m_biz[s.channel];
    t.time = 93000000 + static_cast<uint32_t>(m_records / 1000);
    ++m_records;
    return t;
  }
  uint64_t newOrderNo(Security& s) { return ++m_orderNo[s.channel]; }
  uint64_t qty() { return 100 * (1 + m_rng() % 50); }
  // Distance from the touch in ticks: mostly 0 to 3.
  uint32_t depthTicks() {
    uint32_t k = 0;
    while (k < 40 && m_rng() % 100 < 55) ++k;
    return k;
  }

  void step(std::vector<SseTick>& out) {
    Security& s = m_secs[m_pickSec(m_rng)];
    unsigned r = m_rng() % 1000;
    if (r < 15) {
      moveTouch(s, out, m_rng() % 2 == 0);
    } else if (r < 95) {
      tradeAtTouch(s, out, m_rng() % 2 == 0);
    } else if (r < 560 || (s.bids.empty() && s.asks.empty())) {
      add(s, out);
    } else {
      remove(s, out);
    }
  }

  void add(Security& s, std::vector<SseTick>& out) {
    bool buy = m_rng() % 2 == 0;
    uint32_t off = (1 + depthTicks()) * s.tick;
    uint32_t price = buy ? s.center - off : s.center + off;
    SseTick t = base(s, 'A');
    t.side = buy ? '0' : '1';
    uint64_t no = newOrderNo(s);
    (buy ? t.buyNo : t.sellNo) = no;
    t.price = price;
    t.qty = qty();
    if (buy) {
      s.bids[price].push_back({no, t.qty});
    } else {
      s.asks[price].push_back({no, t.qty});
    }
    out.push_back(t);
    ++addCount;
  }

  template <class Side>
  bool removeFrom(Security& s, Side& side, bool buy, std::vector<SseTick>& out) {
    if (side.empty()) return false;
    // Most cancels are near the touch.
    size_t levels = side.size();
    size_t k = m_rng() % 100 < 70 ? m_rng() % std::min<size_t>(levels, 3) : m_rng() % levels;
    auto it = side.begin();
    std::advance(it, static_cast<long>(k));
    std::deque<Order>& q = it->second;
    size_t j = m_rng() % q.size();
    Order& o = q[j];
    SseTick t = base(s, 'D');
    t.side = buy ? '0' : '1';
    (buy ? t.buyNo : t.sellNo) = o.no;
    t.price = it->first;
    bool partial = m_rng() % 100 < 15 && o.qty > 100;
    t.qty = partial ? o.qty / 2 : o.qty;
    o.qty -= t.qty;
    if (o.qty == 0) q.erase(q.begin() + static_cast<long>(j));
    if (q.empty()) side.erase(it);
    out.push_back(t);
    ++delCount;
    return true;
  }

  void remove(Security& s, std::vector<SseTick>& out) {
    bool buy = m_rng() % 2 == 0;
    if (buy ? removeFrom(s, s.bids, true, out) : removeFrom(s, s.asks, false, out)) return;
    if (!buy ? removeFrom(s, s.bids, true, out) : removeFrom(s, s.asks, false, out)) return;
    add(s, out);
  }

  // An aggressor (never booked) takes from the first order of the best level on the other
  // side. Returns whether the level emptied.
  template <class Side>
  bool hit(Security& s, Side& side, bool restingBuy, uint64_t want, std::vector<SseTick>& out) {
    auto it = side.begin();
    Order& o = it->second.front();
    uint64_t q = std::min(want, o.qty);
    SseTick t = base(s, 'T');
    t.side = restingBuy ? 'S' : 'B';
    t.buyNo = restingBuy ? o.no : newOrderNo(s);
    t.sellNo = restingBuy ? newOrderNo(s) : o.no;
    t.price = it->first;
    t.qty = q;
    t.amount = uint64_t(t.price) * q;
    o.qty -= q;
    if (o.qty == 0) it->second.pop_front();
    bool emptied = it->second.empty();
    if (emptied) side.erase(it);
    out.push_back(t);
    ++tradeCount;
    return emptied;
  }

  void tradeAtTouch(Security& s, std::vector<SseTick>& out, bool hitBids) {
    uint64_t want = qty();
    if (hitBids && !s.bids.empty()) {
      hit(s, s.bids, true, want, out);
    } else if (!hitBids && !s.asks.empty()) {
      hit(s, s.asks, false, want, out);
    } else {
      add(s, out);
    }
  }

  // The touch moves one tick: the levels it passes are traded away first, so the book never
  // crosses.
  void moveTouch(Security& s, std::vector<SseTick>& out, bool up) {
    uint32_t next = up ? s.center + s.tick : s.center - s.tick;
    if (next < 10 * s.tick) return;
    int guard = 0;
    if (up) {
      while (!s.asks.empty() && s.asks.begin()->first <= next && guard++ < 64) {
        hit(s, s.asks, false, UINT64_MAX, out);
      }
    } else {
      while (!s.bids.empty() && s.bids.begin()->first >= next && guard++ < 64) {
        hit(s, s.bids, true, UINT64_MAX, out);
      }
    }
    if (guard < 64) s.center = next;
  }

  std::mt19937_64 m_rng;
  bool m_markLast;
  std::vector<Security> m_secs;
  std::discrete_distribution<unsigned> m_pickSec;
  uint64_t m_biz[kChannels + 1] = {};
  uint64_t m_orderNo[kChannels + 1] = {};
  uint64_t m_records = 0;
};

}  // namespace vorqbench

#endif  // VORQ_BENCH_SSE_SYNTHETIC_DAY_H
