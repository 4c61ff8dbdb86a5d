// A randomized, deliberately hostile SSE tick feed for the property tests. It keeps a rough
// list of the orders it has added so that most deletes and trades name live orders (books
// move and are mostly publishable), and mixes in what a bad feed brings: unknown, zero and
// huge order numbers, over-large deletes, duplicate adds, trades naming another security's
// order, locked and crossed prices, bad sides and types, few securities and channels.
#ifndef VORQ_TESTS_SSE_RANDOM_FEED_H
#define VORQ_TESTS_SSE_RANDOM_FEED_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sse_ticks.h"

class SseRandomFeed {
 public:
  // bond: codes that differ by leading zeros and 9-digit codes; stock: codes that agree in
  // their first six characters.
  // wide: also 2500 further securities, 40 price steps per side and one channel, so books
  // run deep and every table grows.
  SseRandomFeed(uint32_t seed, bool bond, bool wide = false)
      : m_rng(seed), m_priceSteps(wide ? 40 : 6), m_channels(wide ? 1 : 3) {
    if (bond) {
      m_codes = {"010303", "10303", "0010303", "110030", "123456789", "987654321", "019547"};
    } else {
      m_codes = {"600000", "600001", "6000001", "601318", "688981", "600519", "60000"};
    }
    for (unsigned i = 0; wide && i < 2500; ++i) {
      m_codes.push_back(std::to_string((bond ? 110000 : 600000) + 7 * i));
    }
  }

  SseTick next() {
    SseTick t;
    m_biz += 1 + pick(3);
    t.biz = m_biz;
    t.time = static_cast<uint32_t>(m_biz / 3);
    t.isLast = pick(10) < 3 ? 1 : 0;
    unsigned kind = pick(100);
    if (kind < 42 || m_live.empty()) {
      add(t);
    } else if (kind < 72) {
      remove(t);
    } else if (kind < 90) {
      trade(t);
    } else {
      t = random(t);
    }
    return t;
  }

  unsigned pick(size_t n) { return static_cast<unsigned>(m_rng() % n); }

 private:
  struct Live {
    uint64_t no;
    char side;
    unsigned code;
    uint32_t channel;
    uint32_t price;
    uint64_t qty;
    bool crossing;  // priced through the other side; its delete is always exact
  };

  // Half the records go to the first seven securities, so their books run deep.
  unsigned anyCode() { return pick(2) == 0 ? pick(7) : pick(m_codes.size()); }

  void setCode(SseTick& t, unsigned code) {
    t.withCode(m_codes[code]);
    if (pick(60) == 0) t.code[8] = '7';  // a code that fills its field, rarely
  }
  uint32_t channel() { return 1 + pick(m_channels) + (pick(30) == 0 ? 65536u : 0u); }  // 65537: 1
  uint64_t quantity() {
    unsigned r = pick(100);
    if (r < 3) return 0;
    if (r < 5) return UINT64_MAX - pick(1000);  // additions saturate, never wrap
    return 1 + pick(300);
  }
  // Any order number: 0, the largest, or one from the whole range used so far.
  uint64_t anyOrderNo() {
    unsigned r = pick(10);
    if (r == 0) return 0;
    if (r == 1) return UINT64_MAX;
    return 1 + pick(static_cast<size_t>(m_lastOrder) + 1);
  }
  // Bids below asks, so the book is published.
  uint32_t price(bool buy) {
    return buy ? 100 - m_priceSteps + pick(m_priceSteps) : 101 + pick(m_priceSteps);
  }
  size_t livePick() { return pick(m_live.size()); }
  void forget(size_t i) {
    m_live[i] = m_live.back();
    m_live.pop_back();
  }

  void add(SseTick& t) {
    t.type = 'A';
    unsigned s = pick(40);
    t.side = s < 20 ? '0' : s < 39 ? '1' : 'B';
    unsigned code = anyCode();
    setCode(t, code);
    t.channel = channel();
    uint64_t n = pick(12) == 0 ? anyOrderNo() : ++m_lastOrder;
    t.buyNo = t.side == '0' ? n : anyOrderNo();
    t.sellNo = t.side == '0' ? anyOrderNo() : n;
    t.price = price(t.side == '0');
    bool crossing = pick(100) == 0;
    if (crossing) t.price = t.side == '0' ? t.price + 7 : t.price - 7;
    t.qty = quantity();
    if (t.side != 'B') {
      m_live.push_back(
          Live{n, t.side, code, static_cast<uint16_t>(t.channel), t.price, t.qty, crossing});
    }
  }

  void remove(SseTick& t) {
    size_t i = livePick();
    Live& o = m_live[i];
    t.type = 'D';
    if (o.crossing) {
      // Taken back exactly, so that books do not stay crossed for good.
      t.side = o.side;
      setCode(t, o.code);
      t.channel = o.channel;
      t.buyNo = o.side == '0' ? o.no : 0;
      t.sellNo = o.side == '0' ? 0 : o.no;
      t.qty = o.qty;
      forget(i);
      return;
    }
    t.side = pick(30) == 0 ? (o.side == '0' ? '1' : '0') : o.side;
    setCode(t, pick(12) == 0 ? anyCode() : o.code);
    t.channel = pick(15) == 0 ? channel() : o.channel;
    t.buyNo = o.side == '0' ? o.no : anyOrderNo();
    t.sellNo = o.side == '0' ? anyOrderNo() : o.no;
    if (pick(25) == 0) (o.side == '0' ? t.buyNo : t.sellNo) = 0;
    unsigned r = pick(10);
    t.qty = r < 6 ? o.qty : r < 9 ? 1 + pick(static_cast<size_t>(o.qty % 1000 + 1)) : o.qty + 50;
    if (t.qty >= o.qty) {
      forget(i);
    } else {
      o.qty -= t.qty;
    }
  }

  void trade(SseTick& t) {
    size_t i = livePick();
    Live o = m_live[i];
    t.type = 'T';
    t.side = 'N';
    setCode(t, pick(12) == 0 ? anyCode() : o.code);
    t.channel = pick(15) == 0 ? channel() : o.channel;
    // The other side: a live order of any security, or any number at all.
    uint64_t other = anyOrderNo();
    if (m_live.size() > 1 && pick(2) == 0) other = m_live[livePick()].no;
    t.buyNo = o.side == '0' ? o.no : other;
    t.sellNo = o.side == '0' ? other : o.no;
    t.price = o.price;
    t.qty = pick(3) == 0 ? o.qty : 1 + pick(static_cast<size_t>(o.qty % 400 + 1));
    t.amount = uint64_t(t.price) * t.qty;
    if (t.qty >= o.qty) {
      forget(i);
    } else {
      m_live[i].qty -= t.qty;
    }
  }

  // Status records, unknown types and records with fields drawn at random.
  SseTick random(SseTick t) {
    unsigned r = pick(10);
    t.type = r < 7 ? 'S' : r < 8 ? 'Q' : r < 9 ? 'D' : 'T';
    unsigned s = pick(10);
    t.side = s < 4 ? '0' : s < 8 ? '1' : s == 8 ? 'B' : '2';
    setCode(t, anyCode());
    t.channel = channel();
    t.buyNo = anyOrderNo();
    t.sellNo = anyOrderNo();
    t.price = price(pick(2) == 0);
    t.qty = quantity();
    t.amount = uint64_t(t.price) * (t.qty % 100000);
    return t;
  }

  std::mt19937 m_rng;
  unsigned m_priceSteps;
  unsigned m_channels;
  std::vector<std::string> m_codes;
  std::vector<Live> m_live;
  uint64_t m_lastOrder = 0;
  uint64_t m_biz = 0xFFFFF000ull;  // passes 2^32 early: the bond record keeps 32 bits
};

#endif  // VORQ_TESTS_SSE_RANDOM_FEED_H
