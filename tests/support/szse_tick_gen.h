// Generator of a synthetic SZSE tick-by-tick feed: order and execution records of many
// securities spread over a few channels, as an exchange that matches its own books would
// publish them. Header-only, so the benchmarks use the same feed as the tests.
//
// Each security has its own small matching book (price-time priority). Most records are new
// limit orders at or a few ticks behind the touch and cancels of resting orders; a share of
// the orders cross the spread and produce trades, published after the order itself; market
// orders trade and have their remainder cancelled; own-side-best orders rest at their side's
// best price. Optionally, records no consistent exchange would send are mixed in (unknown
// order numbers, foreign execution types and sides, repeated order records, trades larger than
// the order's remainder), so that the engine's refusals and clamps are exercised too.
//
// Per channel, sequence numbers run 1, 2, 3, ... over orders and executions together.
#ifndef VORQ_TEST_SZSE_TICK_GEN_H
#define VORQ_TEST_SZSE_TICK_GEN_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "szse_tick_records.h"

namespace ttstest {

struct SzseGenConfig {
  uint32_t securities = 20;
  uint16_t channels = 2;
  uint16_t firstChannel = 1;
  uint64_t seed = 1;
  // Shares of events (the rest are passive limit orders).
  double pCancel = 0.40;
  double pMarketable = 0.06;
  double pMarketOrder = 0.01;
  double pOwnBest = 0.02;
  // Share of inconsistent records among all events.
  double pAnomaly = 0.0;
  // Depth (in ticks behind the touch) of passive orders: geometric with this mean.
  double meanDepthTicks = 2.0;
};

// One generated record: a whole OrderSz (54 bytes) or TradeSz (68 bytes).
struct GenRecord {
  unsigned char m_bytes[sizeof(TradeSz)];
  uint32_t m_len;
};

class SzseTickGen {
 public:
  explicit SzseTickGen(const SzseGenConfig& cfg) : m_cfg(cfg), m_rng(cfg.seed) {
    m_seq.assign(cfg.channels, 0);
    std::uniform_int_distribution<uint64_t> mid(300, 5000);  // 3.00 to 50.00 yuan in ticks
    for (uint32_t i = 0; i < cfg.securities; ++i) {
      Sec s;
      char code[16];
      snprintf(code, sizeof(code), "%06u", unsigned((i * 7919u + 1u) % 1000000u));
      s.m_code = code;
      s.m_channel = uint16_t(cfg.firstChannel + i % cfg.channels);
      s.m_midTicks = mid(m_rng);
      m_secs.push_back(s);
    }
    // A few securities carry most of the flow, as on a real day.
    std::vector<double> w;
    for (uint32_t i = 0; i < cfg.securities; ++i) w.push_back(1.0 / (1.0 + i % 97));
    m_pick = std::discrete_distribution<uint32_t>(w.begin(), w.end());
  }

  // The next record of the feed.
  const GenRecord& next() {
    while (m_out.empty()) step();
    m_last = m_out.front();
    m_out.pop_front();
    return m_last;
  }

  const std::string& code(uint32_t i) const { return m_secs[i].m_code; }
  uint16_t channelOf(uint32_t i) const { return m_secs[i].m_channel; }

  static constexpr uint64_t kTick = 100;  // 0.01 yuan in order-price units

 private:
  struct Resting {
    uint64_t m_seq;
    uint64_t m_qty;
  };
  struct Live {
    uint32_t m_sec;
    bool m_buy;
    uint64_t m_priceTicks;
  };
  struct Sec {
    std::string m_code;
    uint16_t m_channel = 0;
    uint64_t m_midTicks = 0;
    std::map<uint64_t, std::deque<Resting>> m_bids;  // by price in ticks
    std::map<uint64_t, std::deque<Resting>> m_asks;
    std::vector<uint64_t> m_live;  // order numbers of resting orders
  };

  double uniform() { return std::uniform_real_distribution<double>(0, 1)(m_rng); }
  uint64_t qty() { return 100 * std::uniform_int_distribution<uint64_t>(1, 50)(m_rng); }
  uint64_t depthTicks() {
    return std::geometric_distribution<uint64_t>(1.0 / (1.0 + m_cfg.meanDepthTicks))(m_rng);
  }
  uint64_t nextSeq(uint16_t channel) { return ++m_seq[channel - m_cfg.firstChannel]; }
  int64_t now() { return int64_t(++m_clock); }

  void emit(const OrderSz& o) {
    GenRecord r;
    std::memcpy(r.m_bytes, &o, sizeof(o));
    r.m_len = sizeof(o);
    m_out.push_back(r);
  }
  void emit(const TradeSz& t) {
    GenRecord r;
    std::memcpy(r.m_bytes, &t, sizeof(t));
    r.m_len = sizeof(t);
    m_out.push_back(r);
  }

  static bool bestBid(const Sec& s, uint64_t& p) {
    if (s.m_bids.empty()) return false;
    p = s.m_bids.rbegin()->first;
    return true;
  }
  static bool bestAsk(const Sec& s, uint64_t& p) {
    if (s.m_asks.empty()) return false;
    p = s.m_asks.begin()->first;
    return true;
  }

  void rest(uint32_t si, bool buy, uint64_t priceTicks, uint64_t seq, uint64_t q) {
    Sec& s = m_secs[si];
    (buy ? s.m_bids : s.m_asks)[priceTicks].push_back(Resting{seq, q});
    s.m_live.push_back(seq);
    m_liveOrders[key(s.m_channel, seq)] = Live{si, buy, priceTicks};
  }

  void forget(Sec& s, uint64_t seq) {
    m_liveOrders.erase(key(s.m_channel, seq));
    for (size_t i = 0; i < s.m_live.size(); ++i) {
      if (s.m_live[i] == seq) {
        s.m_live[i] = s.m_live.back();
        s.m_live.pop_back();
        break;
      }
    }
  }

  // Matches an incoming order against the other side; returns the quantity left.
  uint64_t match(uint32_t si, bool buy, bool limited, uint64_t limitTicks, uint64_t seq,
                 uint64_t q) {
    Sec& s = m_secs[si];
    while (q > 0) {
      auto& other = buy ? s.m_asks : s.m_bids;
      if (other.empty()) break;
      auto it = buy ? other.begin() : std::prev(other.end());
      if (limited && (buy ? it->first > limitTicks : it->first < limitTicks)) break;
      Resting& r = it->second.front();
      uint64_t f = q < r.m_qty ? q : r.m_qty;
      uint64_t restingSeq = r.m_seq;
      emit(makeTrade(s.m_code.c_str(), s.m_channel, nextSeq(s.m_channel), kTrade,
                     it->first * kTick, f, int64_t(buy ? seq : restingSeq),
                     int64_t(buy ? restingSeq : seq), now()));
      q -= f;
      r.m_qty -= f;
      if (r.m_qty == 0) {
        it->second.pop_front();
        if (it->second.empty()) other.erase(it);
        forget(s, restingSeq);
      }
    }
    return q;
  }

  void cancel(uint32_t si) {
    Sec& s = m_secs[si];
    uint64_t seq = s.m_live[std::uniform_int_distribution<size_t>(0, s.m_live.size() - 1)(m_rng)];
    Live l = m_liveOrders[key(s.m_channel, seq)];
    auto& side = l.m_buy ? s.m_bids : s.m_asks;
    auto lv = side.find(l.m_priceTicks);
    uint64_t left = 0;
    for (auto it = lv->second.begin(); it != lv->second.end(); ++it) {
      if (it->m_seq == seq) {
        left = it->m_qty;
        lv->second.erase(it);
        break;
      }
    }
    if (lv->second.empty()) side.erase(lv);
    forget(s, seq);
    emit(makeCancel(s.m_code.c_str(), s.m_channel, nextSeq(s.m_channel),
                    l.m_buy ? int64_t(seq) : 0, l.m_buy ? 0 : int64_t(seq), left, now()));
  }

  void limitOrder(uint32_t si, bool marketable) {
    Sec& s = m_secs[si];
    bool buy = uniform() < 0.5;
    uint64_t bb = 0, ba = 0, p;
    bool hasB = bestBid(s, bb), hasA = bestAsk(s, ba);
    if (marketable && (buy ? hasA : hasB)) {
      uint64_t d = depthTicks();
      p = buy ? ba + d : (bb > d ? bb - d : bb);
    } else if (buy) {
      uint64_t ref = hasA ? ba - 1 : (hasB ? bb : s.m_midTicks);
      uint64_t d = depthTicks();
      p = ref > d + 1 ? ref - d : 1;
    } else {
      uint64_t ref = hasB ? bb + 1 : (hasA ? ba : s.m_midTicks + 1);
      p = ref + depthTicks();
    }
    uint64_t q = qty();
    uint64_t seq = nextSeq(s.m_channel);
    emit(makeOrder(s.m_code.c_str(), s.m_channel, seq, buy ? kBuy : kSell, kLimit, p * kTick,
                   int64_t(q), now()));
    uint64_t left = match(si, buy, true, p, seq, q);
    if (left > 0) rest(si, buy, p, seq, left);
  }

  void marketOrder(uint32_t si) {
    Sec& s = m_secs[si];
    bool buy = uniform() < 0.5;
    uint64_t q = qty();
    uint64_t seq = nextSeq(s.m_channel);
    emit(makeOrder(s.m_code.c_str(), s.m_channel, seq, buy ? kBuy : kSell, kMarket, 0,
                   int64_t(q), now()));
    uint64_t left = match(si, buy, false, 0, seq, q);
    // The unfilled part of a market order is cancelled; the engine knows no such order.
    if (left > 0) {
      emit(makeCancel(s.m_code.c_str(), s.m_channel, nextSeq(s.m_channel),
                      buy ? int64_t(seq) : 0, buy ? 0 : int64_t(seq), left, now()));
    }
  }

  void ownBest(uint32_t si) {
    Sec& s = m_secs[si];
    bool buy = uniform() < 0.5;
    uint64_t best;
    bool has = buy ? bestBid(s, best) : bestAsk(s, best);
    uint64_t q = qty();
    uint64_t seq = nextSeq(s.m_channel);
    emit(makeOrder(s.m_code.c_str(), s.m_channel, seq, buy ? kBuy : kSell, kOwnBest, 0,
                   int64_t(q), now()));
    if (has) rest(si, buy, best, seq, q);  // an empty own side: the engine refuses it
  }

  void anomaly(uint32_t si) {
    Sec& s = m_secs[si];
    const char* c = s.m_code.c_str();
    uint16_t ch = s.m_channel;
    switch (std::uniform_int_distribution<int>(0, 5)(m_rng)) {
      case 0:  // execution of order numbers nobody sent
        emit(makeTrade(c, ch, nextSeq(ch), kTrade, s.m_midTicks * kTick, qty(), 1ll << 40,
                       (1ll << 40) + 1, now()));
        break;
      case 1:  // cancel of an unknown order
        emit(makeCancel(c, ch, nextSeq(ch), 1ll << 41, 0, 100, now()));
        break;
      case 2:  // foreign execution type
        emit(makeTrade(c, ch, nextSeq(ch), 7, s.m_midTicks * kTick, qty(), 0, 0, now()));
        break;
      case 3:  // foreign side
        emit(makeOrder(c, ch, nextSeq(ch), '3', kLimit, s.m_midTicks * kTick, 100, now()));
        break;
      case 4: {  // a resting order's record sent again under its own number
        if (s.m_live.empty()) break;
        uint64_t seq = s.m_live.back();
        Live l = m_liveOrders[key(ch, seq)];
        emit(makeOrder(c, ch, seq, l.m_buy ? kBuy : kSell, kLimit, l.m_priceTicks * kTick, 100,
                       now()));
        // The engine now holds 100 for this number; the exchange book below follows it.
        auto& lv = (l.m_buy ? s.m_bids : s.m_asks)[l.m_priceTicks];
        for (Resting& r : lv) {
          if (r.m_seq == seq) r.m_qty = 100;
        }
        break;
      }
      default: {  // a trade larger than the resting order's remainder
        if (s.m_live.empty()) break;
        uint64_t seq = s.m_live.back();
        Live l = m_liveOrders[key(ch, seq)];
        emit(makeTrade(c, ch, nextSeq(ch), kTrade, l.m_priceTicks * kTick, 1000000,
                       l.m_buy ? int64_t(seq) : 0, l.m_buy ? 0 : int64_t(seq), now()));
        auto& side = l.m_buy ? s.m_bids : s.m_asks;
        auto lv = side.find(l.m_priceTicks);
        for (auto it = lv->second.begin(); it != lv->second.end(); ++it) {
          if (it->m_seq == seq) {
            lv->second.erase(it);
            break;
          }
        }
        if (lv->second.empty()) side.erase(lv);
        forget(s, seq);
        break;
      }
    }
  }

  void step() {
    uint32_t si = m_pick(m_rng);
    double u = uniform();
    Sec& s = m_secs[si];
    if (m_cfg.pAnomaly > 0 && uniform() < m_cfg.pAnomaly) {
      anomaly(si);
    } else if (u < m_cfg.pCancel && !s.m_live.empty()) {
      cancel(si);
    } else if ((u -= m_cfg.pCancel) < m_cfg.pMarketable) {
      limitOrder(si, true);
    } else if ((u -= m_cfg.pMarketable) < m_cfg.pMarketOrder) {
      marketOrder(si);
    } else if ((u -= m_cfg.pMarketOrder) < m_cfg.pOwnBest) {
      ownBest(si);
    } else {
      limitOrder(si, false);
    }
  }

  static uint64_t key(uint16_t ch, uint64_t seq) { return (uint64_t(ch) << 48) | seq; }

  SzseGenConfig m_cfg;
  std::mt19937_64 m_rng;
  std::vector<Sec> m_secs;
  std::vector<uint64_t> m_seq;
  std::map<uint64_t, Live> m_liveOrders;
  std::discrete_distribution<uint32_t> m_pick;
  std::deque<GenRecord> m_out;
  GenRecord m_last{};
  uint64_t m_clock = 0;
};

}  // namespace ttstest

#endif  // VORQ_TEST_SZSE_TICK_GEN_H
