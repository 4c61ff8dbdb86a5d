/*
 * Rebuilds the expected SZSE tree snapshot from first principles. apply decodes one record by its
 * first byte and passes it to applyOrder or applyExec, which update the per-security counters and
 * the order map keyed by (channel, sequence). publish then calls sides, which re-sums every live
 * order and orphan of that security into price levels. publish returns nothing when the book is
 * crossed, and m_emitted advances only on a returned snapshot, so head sequences count emitted
 * snapshots alone. diffTreeSnaps reports which decoded fields of two snapshots differ.
 */
#include "support/szse_ref_book.h"

#include <cstring>
#include <sstream>

namespace ttstest {

// Only the first six code bytes count, so codes that differ only after byte six share a key.
int64_t SzseRefBook::keyOf(const char* code) {
  int64_t v = 0;
  std::memcpy(&v, code, 6);           // little-endian: code[0] is the lowest byte
  // Shifting left and back right by 16 sign-extends bit 47, making the key a signed 48-bit value.
  return (int64_t)((uint64_t)v << 16) >> 16;
}

// The code is copied only when the security is first created, so later records cannot change the
// stored bytes. Bytes beyond codeBytes stay zero.
SzseRefBook::Security& SzseRefBook::security(int64_t key, const char* code, size_t codeBytes) {
  auto it = m_secs.find(key);
  if (it != m_secs.end()) return it->second;
  Security& s = m_secs[key];
  std::memcpy(s.m_code, code, codeBytes);
  return s;
}

// Recomputed from scratch on every call by scanning all orders. Orders outside levels raise
// m_total but not m_amount. Amount is price/100*qty, which returns to order-price units: tree
// price 1234500 with qty 100 adds 1234500.
void SzseRefBook::sides(int64_t key, Side& bids, Side& asks) const {
  auto add = [&](const Order& o) {
    Side& side = o.m_buy ? bids : asks;
    side.m_total += o.m_qty;
    if (!o.m_inLevel) return;
    side.m_levels[o.m_price] += o.m_qty;
    side.m_amount += o.m_price / 100 * o.m_qty;
  };
  for (const auto& [k, o] : m_orders) {
    if (o.m_key == key) add(o);
  }
  // Orphans count toward their security's totals and levels forever, because nothing removes them.
  for (const Order& o : m_secs.at(key).m_orphans) add(o);
  // A level is a price some order still rests at with a quantity.
  for (Side* side : {&bids, &asks}) {
    // Drops levels whose quantity sums to zero, such as one made by a zero-quantity order, so they
    // never show as a level.
    for (auto it = side->m_levels.begin(); it != side->m_levels.end();) {
      it = it->second == 0 ? side->m_levels.erase(it) : std::next(it);
    }
  }
}

bool SzseRefBook::crossed(int64_t key) const {
  Side b, a;
  sides(key, b, a);
  // Crossed means the highest bid is at or above the lowest ask.
  return !b.m_levels.empty() && !a.m_levels.empty() &&
         b.m_levels.rbegin()->first >= a.m_levels.begin()->first;
}

int SzseRefBook::applyOrder(const OrderSz& o, Security& s, int64_t key) {
  // Refused orders return before any state changes: a side other than '1' or '2', order type '1',
  // or a negative quantity.
  if (o.m_side != '1' && o.m_side != '2') return -1;
  if (o.m_orderType == '1' || o.m_qty < 0) return -1;
  // These fields and the orphaning below happen before the 'U' check, so a refused 'U' order still
  // changes them.
  s.m_lastSeq = o.m_seqNo;
  s.m_updateTime = uint64_t(o.m_orderTime);
  auto id = std::make_pair(uint16_t(o.m_channelNo), uint64_t(o.m_seqNo));
  auto prev = m_orders.find(id);
  if (prev != m_orders.end()) {
    // The earlier order under this number stays in its book, out of reach.
    m_secs[prev->second.m_key].m_orphans.push_back(prev->second);
    m_orders.erase(prev);
  }
  // Order prices are scaled by 100 into tree units. Only types '2' and 'U' rest at a level.
  Order n{key, o.m_side == '1', uint64_t(o.m_price) * 100, uint64_t(o.m_qty),
          o.m_orderType == '2' || o.m_orderType == 'U'};
  if (o.m_orderType == 'U') {
    Side b, a;
    sides(key, b, a);
    const Side& own = n.m_buy ? b : a;
    if (own.m_levels.empty()) return -1;
    // A 'U' order takes its own side's best price: the highest bid or the lowest ask. With that
    // side empty, the order is refused.
    n.m_price = n.m_buy ? own.m_levels.rbegin()->first : own.m_levels.begin()->first;
  }
  m_orders[id] = n;
  // operator[] gives 0 for a channel never passed to setLost.
  s.m_lossFlag = m_lost[o.m_channelNo];
  return 0;
}

void SzseRefBook::reduce(uint16_t channel, uint64_t seq, uint64_t qty) {
  auto it = m_orders.find({channel, seq});
  if (it == m_orders.end()) return;
  // The reduction is clamped to the remainder, and an order reaching zero is erased. A remainder
  // of 300 hit by a trade of 1000000 leaves 0. Unknown numbers are ignored.
  it->second.m_qty -= qty < it->second.m_qty ? qty : it->second.m_qty;
  if (it->second.m_qty == 0) m_orders.erase(it);
}

int SzseRefBook::applyExec(const TradeSz& t, Security& s) {
  s.m_updateTime = uint64_t(t.m_tradeTime);
  s.m_lastSeq = t.m_seqNo;
  uint16_t ch = t.m_channelNo;
  if (t.m_execType == 2) {
    // For price 12345 and quantity 200, last becomes 1234500 and the value grows by 24690.
    uint64_t p = t.m_price * 100;
    s.m_tradeCount++;
    s.m_volume += t.m_qty;
    s.m_value += t.m_price * t.m_qty / 100;
    s.m_last = p;
    if (p > s.m_high) s.m_high = p;
    // A low of zero means none yet, so the first trade sets it.
    if (s.m_low == 0 || p < s.m_low) s.m_low = p;
    reduce(ch, uint64_t(t.m_bidOrderSeq), t.m_qty);
    reduce(ch, uint64_t(t.m_askOrderSeq), t.m_qty);
  } else if (t.m_execType == 1) {
    // A cancel removes the whole order, whatever quantity it carries. The bid number wins when
    // both are set. An unknown or zero number is refused after the time and sequence were already
    // updated.
    uint64_t seq = t.m_bidOrderSeq != 0 ? uint64_t(t.m_bidOrderSeq) : uint64_t(t.m_askOrderSeq);
    if (seq == 0 || m_orders.erase({ch, seq}) == 0) return -1;
  } else {
    return -1;
  }
  s.m_lossFlag = m_lost[ch];
  return 0;
}

std::optional<std::array<unsigned char, 464>> SzseRefBook::apply(const unsigned char* rec) {
  int64_t key = keyOf(reinterpret_cast<const char*>(rec) + 6);
  int rc;
  // Type 5 is an order record; everything else is decoded as a trade. Orders copy eight code
  // bytes, trades six.
  if (rec[0] == 5) {
    OrderSz o;
    std::memcpy(&o, rec, sizeof(o));
    rc = applyOrder(o, security(key, o.m_securityId, 8), key);
  } else {
    TradeSz t;
    std::memcpy(&t, rec, sizeof(t));
    rc = applyExec(t, security(key, t.m_securityId, 6));
  }
  if (rc != 0) return std::nullopt;
  return publish(key);
}

std::optional<std::array<unsigned char, 464>> SzseRefBook::publish(int64_t key) {
  Side b, a;
  sides(key, b, a);
  // A crossed book yields no snapshot, and m_emitted is left unchanged.
  if (!b.m_levels.empty() && !a.m_levels.empty() &&
      b.m_levels.rbegin()->first >= a.m_levels.begin()->first) {
    return std::nullopt;
  }
  const Security& s = m_secs.at(key);
  MarketDataTreeSnapSz t;
  std::memset(&t, 0, sizeof(t));
  t.m_msgType = 16;
  t.m_headSeq = ++m_emitted;
  t.m_marketType = 2;
  std::memcpy(t.m_securityId, s.m_code, 9);
  t.m_lossFlag = s.m_lossFlag;
  t.m_lastSeq = s.m_lastSeq;
  t.m_updateTime = s.m_updateTime;
  t.m_tradeCount = s.m_tradeCount;
  t.m_totalVolume = int64_t(s.m_volume);
  t.m_totalValue = s.m_value;
  t.m_lastPrice = s.m_last;
  t.m_highPrice = s.m_high;
  t.m_lowPrice = s.m_low;
  t.m_totalBidQty = int64_t(b.m_total);
  t.m_totalAskQty = int64_t(a.m_total);
  // The average is truncated twice: amount 4938300 over total 400 gives 12345, then 1234500 after
  // scaling.
  t.m_bidAvgPrice = b.m_total ? int64_t(b.m_amount / b.m_total * 100) : 0;
  t.m_askAvgPrice = a.m_total ? int64_t(a.m_amount / a.m_total * 100) : 0;
  unsigned k = 0;
  // Bids are written best-first, from the highest price down; asks from the lowest up. Each side
  // stops at m_depth, and slots beyond it stay zero.
  for (auto it = b.m_levels.rbegin(); it != b.m_levels.rend() && k < m_depth; ++it, ++k) {
    t.m_bidLevels[k] = TreeLevelSz{it->first, it->second};
  }
  k = 0;
  for (auto it = a.m_levels.begin(); it != a.m_levels.end() && k < m_depth; ++it, ++k) {
    t.m_askLevels[k] = TreeLevelSz{it->first, it->second};
  }
  std::array<unsigned char, 464> out;
  std::memcpy(out.data(), &t, sizeof(t));
  return out;
}

std::string diffTreeSnaps(const unsigned char* expected, const unsigned char* actual) {
  MarketDataTreeSnapSz e, a;
  std::memcpy(&e, expected, sizeof(e));
  std::memcpy(&a, actual, sizeof(a));
  std::ostringstream os;
  // Every value is widened to uint64_t, so a negative signed field prints as a large number.
  auto field = [&](const char* name, uint64_t x, uint64_t y) {
    if (x != y) os << name << ": expected " << x << ", got " << y << "\n";
  };
  field("m_msgType", e.m_msgType, a.m_msgType);
  field("m_headSeq", e.m_headSeq, a.m_headSeq);
  field("m_marketType", e.m_marketType, a.m_marketType);
  // The code bytes are only reported as differing, not printed.
  if (std::memcmp(e.m_securityId, a.m_securityId, 9) != 0) os << "m_securityId differs\n";
  field("m_lossFlag", e.m_lossFlag, a.m_lossFlag);
  field("m_lastSeq", e.m_lastSeq, a.m_lastSeq);
  field("m_updateTime", e.m_updateTime, a.m_updateTime);
  field("m_snapValue1", e.m_snapValue1, a.m_snapValue1);
  field("m_tradeCount", e.m_tradeCount, a.m_tradeCount);
  field("m_totalVolume", uint64_t(e.m_totalVolume), uint64_t(a.m_totalVolume));
  field("m_totalValue", e.m_totalValue, a.m_totalValue);
  field("m_lastPrice", e.m_lastPrice, a.m_lastPrice);
  field("m_snapValue2", e.m_snapValue2, a.m_snapValue2);
  field("m_highPrice", e.m_highPrice, a.m_highPrice);
  field("m_lowPrice", e.m_lowPrice, a.m_lowPrice);
  field("m_snapValue3", e.m_snapValue3, a.m_snapValue3);
  field("m_snapValue4", e.m_snapValue4, a.m_snapValue4);
  field("m_bidAvgPrice", uint64_t(e.m_bidAvgPrice), uint64_t(a.m_bidAvgPrice));
  field("m_totalBidQty", uint64_t(e.m_totalBidQty), uint64_t(a.m_totalBidQty));
  field("m_askAvgPrice", uint64_t(e.m_askAvgPrice), uint64_t(a.m_askAvgPrice));
  field("m_totalAskQty", uint64_t(e.m_totalAskQty), uint64_t(a.m_totalAskQty));
  for (int i = 0; i < 10; ++i) {
    std::string n = std::to_string(i);
    field(("bid price " + n).c_str(), e.m_bidLevels[i].m_price, a.m_bidLevels[i].m_price);
    field(("bid qty " + n).c_str(), e.m_bidLevels[i].m_qty, a.m_bidLevels[i].m_qty);
    field(("ask price " + n).c_str(), e.m_askLevels[i].m_price, a.m_askLevels[i].m_price);
    field(("ask qty " + n).c_str(), e.m_askLevels[i].m_qty, a.m_askLevels[i].m_qty);
  }
  // Padding bytes are not compared, so an empty result does not prove the arrays are byte-equal.
  return os.str();
}

}  // namespace ttstest
