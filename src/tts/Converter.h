// SZSE book-update rules: applies one order or one execution (trade or cancel) record to a
// security's state and book, and keeps the resting orders of every channel, keyed by the
// order's sequence number within its channel. Used only on the SZSE worker thread.
//
// Prices entering a book, an order entry or a trade price are the record price x 100 (the tree
// scale); side amounts are quantity x record price; turnover grows by price x quantity / 100.
// Reductions never wrap: a trade takes from an order, its level, the side's total and amount
// at most what each holds, and a take never creates a level.
#ifndef VORQ_TTS_CONVERTER_H
#define VORQ_TTS_CONVERTER_H

#include <cstdint>
#include <memory>

#include "tts/FlatHashMap.h"
#include "tts/TickToSnapMG.h"

// A resting order: booked price (tree scale) and remaining quantity.
struct OrderInfo {
  uint64_t m_price;
  uint64_t m_qty;
};

// Resting orders of one channel, placed for ascending order numbers. Sequence number
// UINT64_MAX is kept in the map's side cell.
typedef FlatHashMap<uint64_t, OrderInfo, UINT64_MAX, true> OrderTable;

class Converter {
 public:
  Converter();
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // 0 when the order was applied, -1 when refused.
  int input_tick_order_new(SOrderSz* rec, _VorqSnap* snap, PriceLevel* book);
  // 0 when the trade or cancel was applied, -1 when refused.
  int input_tick_trade_new(STradeSz* rec, _VorqSnap* snap, PriceLevel* book);

  // The order table of a channel, or null before any record of it reached the rules.
  OrderTable* orderTable(uint16_t channel) { return m_orderMap[channel].get(); }
  const OrderTable* orderTable(uint16_t channel) const { return m_orderMap[channel].get(); }

  // Starts bringing in the order table cells an execution record will look at (see
  // TickToSnapMG). An order record needs none: its number follows the channel's last ones, and
  // the table places it beside them.
  void prefetch(const unsigned char* rec) const {
    if (rec[0] == VORQ_SZSE_ORDER) return;
    const STradeSz* e = reinterpret_cast<const STradeSz*>(rec);
    if (const OrderTable* t = orderTable(e->m_channelNo)) {
      if (e->m_bidOrderSeq != 0) t->prefetch(uint64_t(e->m_bidOrderSeq));
      if (e->m_askOrderSeq != 0) t->prefetch(uint64_t(e->m_askOrderSeq));
    }
  }

 private:
  // The table of a channel, made by its first record.
  OrderTable& table(uint16_t channel) {
    OrderTable* t = m_orderMap[channel].get();
    return t != nullptr ? *t : makeTable(channel);
  }
  OrderTable& makeTable(uint16_t channel);

  // Per channel, made by the channel's first record and never removed.
  std::unique_ptr<OrderTable> m_orderMap[1u << 16];
};

#endif  // VORQ_TTS_CONVERTER_H
