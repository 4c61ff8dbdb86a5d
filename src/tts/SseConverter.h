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
#include <memory>

#include "tts/BookSide.h"
#include "tts/FlatHashMap.h"
#include "tts/tts_tables.h"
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

// One side of a book, aggregated quantity per price with the best price first (BookSide.h):
// bids highest first, asks lowest first.
template <bool kAsk>
using LevelSide = BookSide<uint32_t, !kAsk>;

// The book of one security, and two notes the engine keeps with it.
struct PriceLevel {
  // Crossed or locked: both sides hold levels and the best bid is at or above the best ask.
  bool crossed() const {
    return !m_bids.empty() && !m_asks.empty() && m_bids.bestPrice() >= m_asks.bestPrice();
  }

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
  // Rules: that number's entries in the bid and ask amount tables, while the tables' moves()
  // read as noted (null: not looked up yet; the engine clears them when it replaces the rules).
  uint64_t* m_bidAmount = nullptr;
  uint64_t* m_askAmount = nullptr;
  uint32_t m_bidAmountMoves = 0;
  uint32_t m_askAmountMoves = 0;
};

// Resting orders of one channel by order number (any 64-bit number): a FlatHashMap of 24-byte
// cells, whose growth is spread over later operations. The only allocation is the larger
// array a growth maps, on an insert.
class OrderTable {
 public:
  static constexpr size_t kInitialSlots = 1u << 12;

  OrderTable() : m_map(kInitialSlots) {}
  // The entry of order n, or null. The pointer stays valid until the next put or erase.
  OrderInfo* find(uint64_t n) { return m_map.find(n); }
  void prefetch(uint64_t n) const { m_map.prefetch(n); }
  // Creates or overwrites the entry of order n.
  void put(uint64_t n, uint32_t price, uint64_t qty) {
    bool inserted;
    OrderInfo* e = m_map.insert(n, OrderInfo{price, qty}, inserted);
    if (!inserted) {
      e->m_price = price;
      e->m_qty = qty;
    }
  }
  // Removes the entry that find returned.
  void erase(OrderInfo* entry) { m_map.eraseEntry(entry); }
  size_t size() const { return m_map.size(); }
  size_t capacity() const { return m_map.capacity(); }
  size_t bytes() const { return m_map.bytes(); }

  typedef FlatHashMap<uint64_t, OrderInfo, UINT64_MAX> Map;
  const Map& map() const { return m_map; }

 private:
  Map m_map;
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
  const OrderTable* find(uint16_t channel) const {
    const std::unique_ptr<OrderTable>* page = m_pages[channel >> 8].get();
    return page == nullptr ? nullptr : page[channel & 0xff].get();
  }
  OrderTable* find(uint16_t channel) {
    return const_cast<OrderTable*>(static_cast<const ChannelOrders*>(this)->find(channel));
  }

 private:
  OrderTable& create(uint16_t channel);
  std::unique_ptr<std::unique_ptr<OrderTable>[]> m_pages[256];
};

// Amount (sum of price times quantity of resting orders) per 32-bit security number: an entry
// made on first use, never removed.
class AmountMap {
 public:
  AmountMap() : m_map(kInitialSlots) {}
  // The amount of security id, created as 0. The reference stays valid while moves() reads
  // the same (a later get may move entries only when it does growth work).
  uint64_t& get(uint32_t id) {
    bool inserted;
    return *m_map.insert(id, 0, inserted);
  }
  uint32_t moves() const { return m_map.moves(); }
  // The amount of id, or null.
  const uint64_t* find(uint32_t id) const { return m_map.find(id); }
  size_t size() const { return m_map.size(); }

 private:
  static constexpr size_t kInitialSlots = 1u << 12;
  FlatHashMap<uint32_t, uint64_t, UINT32_MAX> m_map;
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

  // Starts bringing in the order cells `rec` will look at (see EngineT::prefetch).
  void prefetch(const View* rec) const {
    const OrderTable* t = m_orderMap.find(static_cast<uint16_t>(rec->m_channelNo));
    if (t == nullptr) return;
    if (rec->m_tickType == VORQ_SSE_TICK_TRADE || rec->m_side == '0') t->prefetch(rec->m_buyOrderNo);
    if (rec->m_tickType == VORQ_SSE_TICK_TRADE || rec->m_side == '1') t->prefetch(rec->m_sellOrderNo);
  }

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
  static const uint8_t* lossTable();
};

// SSE stock rules (one instance, made by convert_mng_sse.init()).
class SseConverter : public sse::ConverterT<SseStockTraits> {};

#endif  // VORQ_SSE_CONVERTER_H
