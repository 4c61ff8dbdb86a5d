// SSE stock book-update rules (SseConverter) and the book types shared by the SSE stock and bond
// engines: the per-security state VorqSnapSse, the book PriceLevel, the resting-order entry
// OrderInfo and the tables the rules keep.
//
// The stock and bond rules are one implementation, sse::ConverterT, over the input view's layout
// and the loss table of the market (SseStockTraits here, SseBondTraits in BondSseConverter.h).
// Everything runs on the market's worker thread only: no table here takes a lock.
//
// Quantities never wrap: a delete or trade takes from a resting order at most what it still
// holds, and from a level, a side's total or an amount at most what that holds; what reaches 0
// is removed. Adds to a level or a side's total saturate. On a consistent feed this is plain
// arithmetic.
#ifndef VORQ_SSE_CONVERTER_H
#define VORQ_SSE_CONVERTER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tts/tts_views.h"
#include "vorq_md_api.h"

#pragma pack(push, 1)
// Running state of one SSE security: exactly the head of MarketDataTreeSnapSse, so that it is
// copied byte for byte as the first 92 bytes of every snapshot. m_bidAvgPrice and m_askAvgPrice
// hold the current averages (kept by the rules), m_headSeq stays 0.
struct VorqSnapSse {
  VORQ_MD_HEAD;
  uint8_t m_lossFlag;      // 15
  uint64_t m_lastSeq;      // 16
  uint32_t m_updateTime;   // 24
  uint32_t m_snapValue1;   // 28: always 0 here
  uint32_t m_tradeCount;   // 32
  uint64_t m_totalVolume;  // 36
  uint64_t m_totalValue;   // 44
  uint32_t m_lastPrice;    // 52
  uint32_t m_snapValue2;   // 56: always 0 here
  uint32_t m_highPrice;    // 60
  uint32_t m_lowPrice;     // 64
  uint32_t m_bidAvgPrice;  // 68
  uint64_t m_totalBidQty;  // 72
  uint32_t m_askAvgPrice;  // 80
  uint64_t m_totalAskQty;  // 84
};
#pragma pack(pop)

static_assert(sizeof(VorqSnapSse) == offsetof(MarketDataTreeSnapSse, m_bidLevels),
              "VorqSnapSse is the head of MarketDataTreeSnapSse");
static_assert(offsetof(VorqSnapSse, m_totalAskQty) == offsetof(MarketDataTreeSnapSse, m_totalAskQty),
              "VorqSnapSse fields lie where the snapshot has them");
static_assert(offsetof(VorqSnapSse, m_lastSeq) == offsetof(MarketDataTreeSnapSse, m_lastSeq),
              "VorqSnapSse fields lie where the snapshot has them");

// The SSE variants of the book types; the SZSE engine keeps its own (64-bit prices).
namespace sse {

#pragma pack(push, 1)
// A resting order: its price from the add record and its remaining quantity.
struct OrderInfo {
  uint32_t m_price;
  uint64_t m_qty;
};
#pragma pack(pop)
static_assert(sizeof(OrderInfo) == 12, "OrderInfo is packed");

// One side of a book: aggregated quantity per price. Levels are kept in one sorted array whose
// back is the best price, because almost all activity is at or near the touch: finding such a
// level is a short scan from the back, inserting or removing it moves few entries, and a
// snapshot reads the best levels from one run of memory. Bids sort by price, asks by the
// complement of the price, so both sides ascend towards the best. A level may hold quantity 0
// (an add of quantity 0 creates one); only a reduction removes it.
template <bool kAsk>
class LevelSide {
 public:
  bool empty() const { return m_levels.empty(); }
  size_t size() const { return m_levels.size(); }
  // i-th best level, 0 the best; i < size().
  uint32_t price(size_t i) const { return fromKey(m_levels[m_levels.size() - 1 - i].m_key); }
  uint64_t qty(size_t i) const { return m_levels[m_levels.size() - 1 - i].m_qty; }
  uint32_t bestPrice() const { return fromKey(m_levels.back().m_key); }

  // Adds q at price p (saturating), creating the level. Allocates only when the array must
  // grow.
  void add(uint32_t p, uint64_t q) {
    uint32_t k = toKey(p);
    size_t i = lowerBound(k);
    if (i < m_levels.size() && m_levels[i].m_key == k) {
      uint64_t& held = m_levels[i].m_qty;
      held = q > UINT64_MAX - held ? UINT64_MAX : held + q;
      return;
    }
    m_levels.insert(m_levels.begin() + static_cast<std::ptrdiff_t>(i), Level{k, q});
  }

  // Takes at most q from the level at price p and removes the level when it reaches 0. A price
  // without a level is left alone.
  void take(uint32_t p, uint64_t q) {
    uint32_t k = toKey(p);
    size_t i = lowerBound(k);
    if (i == m_levels.size() || m_levels[i].m_key != k) return;
    uint64_t& held = m_levels[i].m_qty;
    held -= q < held ? q : held;
    if (held == 0) m_levels.erase(m_levels.begin() + static_cast<std::ptrdiff_t>(i));
  }

  void reserve(size_t n) { m_levels.reserve(n); }
  size_t capacity() const { return m_levels.capacity(); }

 private:
  struct Level {
    uint32_t m_key;
    uint64_t m_qty;
  };
  static uint32_t toKey(uint32_t p) { return kAsk ? ~p : p; }
  static uint32_t fromKey(uint32_t k) { return kAsk ? ~k : k; }

  // First index whose key is not below k: a few steps from the back, then a binary search.
  size_t lowerBound(uint32_t k) const {
    size_t hi = m_levels.size();
    const Level* l = m_levels.data();
    for (int step = 0; step < 8; ++step) {
      if (hi == 0 || l[hi - 1].m_key < k) return hi;
      if (l[hi - 1].m_key == k) return hi - 1;
      --hi;
    }
    size_t lo = 0;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (l[mid].m_key < k) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  std::vector<Level> m_levels;  // ascending by key; the back is the best level
};

// The book of one security, and two notes the engine keeps with it.
struct PriceLevel {
  PriceLevel() {
    m_bids.reserve(kInitialLevels);
    m_asks.reserve(kInitialLevels);
  }
  // Crossed or locked: both sides hold levels and the best bid is at or above the best ask.
  bool crossed() const {
    return !m_bids.empty() && !m_asks.empty() && m_bids.bestPrice() >= m_asks.bestPrice();
  }

  static constexpr size_t kInitialLevels = 8;

  LevelSide<false> m_bids;  // highest price first
  LevelSide<true> m_asks;   // lowest price first
  // Engine: a record was applied since this security's last snapshot (mark-last mode).
  bool m_pending = false;
  // Rules: the security number (get_int_id) of the code bytes last seen on this book, so the
  // code is parsed again only when another code shares the book.
  bool m_secNumValid = false;
  char m_secCodeTail = 0;
  uint32_t m_secNum = 0;
  uint64_t m_secCodeHead = 0;
};

// Resting orders of one channel by order number: open addressing with linear probing and
// backward-shift deletion, so lookups touch one or two cache lines and deletes leave no
// tombstones. Grows (doubling) when 70% full; that is the only allocation, made for a new
// order. Any 64-bit number is a valid order number.
class OrderTable {
 public:
  OrderTable();
  // The entry of order n, or null. The pointer stays valid until the next put or erase.
  OrderInfo* find(uint64_t n);
  // Creates or overwrites the entry of order n.
  void put(uint64_t n, uint32_t price, uint64_t qty);
  // Removes the entry that find returned.
  void erase(OrderInfo* entry);
  size_t size() const { return m_size; }
  size_t capacity() const { return m_mask + 1; }

  static constexpr size_t kInitialSlots = 1u << 12;

 private:
  struct Slot {
    uint64_t m_key;
    OrderInfo m_info;
    uint8_t m_used;
    uint8_t m_pad[3];
  };
  static_assert(sizeof(Slot) == 24, "order slot");
  size_t home(uint64_t n) const {
    return static_cast<size_t>((n * 0x9E3779B97F4A7C15ull) >> m_shift) & m_mask;
  }
  void grow();

  std::unique_ptr<Slot[]> m_slots;
  size_t m_mask = 0;
  unsigned m_shift = 0;
  size_t m_size = 0;
};

// Order tables by 16-bit channel number, made on first use and kept for good. Two-level
// direct index: a lookup is two loads, and only the pages of channels in use exist.
class ChannelOrders {
 public:
  OrderTable& get(uint16_t channel) {
    std::unique_ptr<OrderTable>* page = m_pages[channel >> 8].get();
    if (page != nullptr) {
      OrderTable* t = page[channel & 0xff].get();
      if (t != nullptr) return *t;
    }
    return create(channel);
  }
  // The table of a channel, or null when no record of it arrived.
  const OrderTable* find(uint16_t channel) const;

 private:
  OrderTable& create(uint16_t channel);
  std::unique_ptr<std::unique_ptr<OrderTable>[]> m_pages[256];
};

// Amount (sum of price times quantity of resting orders) per 32-bit security number: open
// addressing, an entry made on first use, never removed.
class AmountMap {
 public:
  AmountMap();
  // The amount of security id, created as 0. The reference stays valid until the next get.
  uint64_t& get(uint32_t id);
  // The amount of id, or null.
  const uint64_t* find(uint32_t id) const;
  size_t size() const { return m_size; }

 private:
  struct Slot {
    uint64_t m_amount;
    uint32_t m_id;
    uint32_t m_used;
  };
  size_t home(uint32_t id) const {
    return static_cast<size_t>((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> 40) & m_mask;
  }
  void grow();

  std::unique_ptr<Slot[]> m_slots;
  size_t m_mask = 0;
  size_t m_size = 0;
};

// The rules of one SSE market over its input view. Traits gives the view type and the
// market's loss table.
template <class Traits>
class ConverterT {
 public:
  using View = typename Traits::View;

  // By tick type: 'A' add, 'D' delete, 'T' trade; any other type is refused (-1).
  int input_tickmerge_snap_new(View* rec, VorqSnapSse* snap, PriceLevel* book);
  // 0 when applied, -1 when refused (a side other than '0' or '1').
  int deal_tickmerge_order_add(View* rec, VorqSnapSse* snap, PriceLevel* book);
  // 0 when applied (also for order number 0, which changes no level), -1 when refused (bad
  // side, or an order not resting on the record's channel).
  int deal_tickmerge_order_del(View* rec, VorqSnapSse* snap, PriceLevel* book);
  // Always 0: a trade whose orders are not resting only updates the trade figures.
  int deal_tickmerge_trade(View* rec, VorqSnapSse* snap, PriceLevel* book);

  ChannelOrders m_orderMap;     // resting orders per channel
  AmountMap m_bidAmountMap;     // per security number: price times quantity of resting bids
  AmountMap m_askAmountMap;     // the same for resting asks

 private:
  int lossFlagStep(const View* rec, VorqSnapSse* snap);
};

}  // namespace sse

// The SSE stock market: TickMergeSse_TTS records, loss table channelLosSse.
struct SseStockTraits {
  using View = TickMergeSse_TTS;
  static std::map<uint16_t, uint8_t>& lossTable();
};

// SSE stock rules (one instance, made by convert_mng_sse.init()).
class SseConverter : public sse::ConverterT<SseStockTraits> {};

#endif  // VORQ_SSE_CONVERTER_H
