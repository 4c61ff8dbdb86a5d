// Definitions of sse::ConverterT, the SSE book-update rules. Included by the two translation
// units that instantiate it (SseConverter.cpp for stocks, BondSseConverter.cpp for bonds).
// None of these functions allocates, but for a new channel table, a new resting order, a new
// amount entry or a level array that must grow.
#ifndef VORQ_SSE_CONVERTER_INL
#define VORQ_SSE_CONVERTER_INL

#include <cstring>

#include "tts/SseConverter.h"
#include "vorq_md_common.h"

namespace sse {

namespace detail {

// get_int_id of the record's code, remembered with the book (and a change of it forgets the
// amount entries found for the earlier number).
inline uint32_t securityNumber(const char* code, PriceLevel* book) {
  uint64_t head;
  std::memcpy(&head, code, sizeof(head));
  char tail = code[8];
  if (!book->m_secNumValid || head != book->m_secCodeHead || tail != book->m_secCodeTail) {
    uint32_t n = get_int_id(code);
    if (!book->m_secNumValid || n != book->m_secNum) {
      book->m_bidAmount = nullptr;
      book->m_askAmount = nullptr;
    }
    book->m_secNum = n;
    book->m_secCodeHead = head;
    book->m_secCodeTail = tail;
    book->m_secNumValid = true;
  }
  return book->m_secNum;
}

// The amount entry of the book's security number (secNum, from securityNumber) in one side's
// table, looked up again only when the table may have moved it.
__attribute__((always_inline)) inline uint64_t& amountOf(AmountMap& amounts, uint32_t secNum, uint64_t*& cached, uint32_t& moves) {
  if (cached == nullptr || moves != amounts.moves()) {
    cached = &amounts.get(secNum);
    moves = amounts.moves();
  }
  return *cached;
}

inline uint64_t takeAtMost(uint64_t& held, uint64_t q) {
  uint64_t t = q < held ? q : held;
  held -= t;
  return t;
}

inline uint64_t addSaturating(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

inline uint32_t average(uint64_t amount, uint64_t total) {
  return total == 0 ? 0u : static_cast<uint32_t>(amount / total);
}

// The quantities of one side of the state and of the book, for the rules below.
// The state is packed, so its fields are read and written by value.
struct BidSide {
  static uint64_t& amount(AmountMap& amounts, uint32_t secNum, PriceLevel* b) {
    return amountOf(amounts, secNum, b->m_bidAmount, b->m_bidAmountMoves);
  }
  static uint64_t total(const VorqSnapSse* s) { return s->m_totalBidQty; }
  static void setTotal(VorqSnapSse* s, uint64_t v) { s->m_totalBidQty = v; }
  static void setAverage(VorqSnapSse* s, uint64_t amount) {
    s->m_bidAvgPrice = average(amount, s->m_totalBidQty);
  }
  static LevelSide<false>& levels(PriceLevel* b) { return b->m_bids; }
};
struct AskSide {
  static uint64_t& amount(AmountMap& amounts, uint32_t secNum, PriceLevel* b) {
    return amountOf(amounts, secNum, b->m_askAmount, b->m_askAmountMoves);
  }
  static uint64_t total(const VorqSnapSse* s) { return s->m_totalAskQty; }
  static void setTotal(VorqSnapSse* s, uint64_t v) { s->m_totalAskQty = v; }
  static void setAverage(VorqSnapSse* s, uint64_t amount) {
    s->m_askAvgPrice = average(amount, s->m_totalAskQty);
  }
  static LevelSide<true>& levels(PriceLevel* b) { return b->m_asks; }
};

// Takes up to q of a resting order off its side: the order (removed at 0), the side's total,
// the security's amount at the order's own price (then the average), and the level at that
// price. The order gives up at most what it holds, so the book never loses more than that.
template <class Side>
inline void reduceResting(OrderTable& table, OrderInfo* order, uint64_t q, AmountMap& amounts,
                          uint32_t secNum, VorqSnapSse* snap, PriceLevel* book) {
  uint32_t price = order->m_price;
  uint64_t left = order->m_qty;  // OrderInfo is packed: its fields are copied, never bound
  uint64_t r = takeAtMost(left, q);
  order->m_qty = left;
  if (left == 0) table.erase(order);
  uint64_t total = Side::total(snap);
  takeAtMost(total, r);
  Side::setTotal(snap, total);
  uint64_t& amount = Side::amount(amounts, secNum, book);
  takeAtMost(amount, uint64_t(price) * r);
  Side::setAverage(snap, amount);
  Side::levels(book).take(price, r);
}

template <class Side>
inline void addResting(OrderTable& table, uint64_t orderNo, uint32_t price, uint64_t q,
                       AmountMap& amounts, uint32_t secNum, VorqSnapSse* snap, PriceLevel* book) {
  table.put(orderNo, price, q);
  Side::levels(book).add(price, q);
  Side::setTotal(snap, addSaturating(Side::total(snap), q));
  uint64_t& amount = Side::amount(amounts, secNum, book);
  amount += uint64_t(price) * q;
  Side::setAverage(snap, amount);
}

}  // namespace detail

template <class Traits>
int ConverterT<Traits>::input_tickmerge_snap_new(View* rec, VorqSnapSse* snap, PriceLevel* book) {
  switch (rec->m_tickType) {
    case VORQ_SSE_TICK_ADD:
      return deal_tickmerge_order_add(rec, snap, book);
    case VORQ_SSE_TICK_DELETE:
      return deal_tickmerge_order_del(rec, snap, book);
    case VORQ_SSE_TICK_TRADE:
      return deal_tickmerge_trade(rec, snap, book);
    default:
      return -1;
  }
}

template <class Traits>
int ConverterT<Traits>::lossFlagStep(const View* rec, VorqSnapSse* snap) {
  snap->m_lossFlag = ttsLossFlag(Traits::lossTable(), static_cast<uint16_t>(rec->m_channelNo));
  return 0;
}

template <class Traits>
int ConverterT<Traits>::deal_tickmerge_order_add(View* rec, VorqSnapSse* snap, PriceLevel* book) {
  OrderTable& table = m_orderMap.get(static_cast<uint16_t>(rec->m_channelNo));
  snap->m_lastSeq = uint64_t(rec->m_bizIndex);
  snap->m_updateTime = rec->m_tickTime;
  uint32_t secNum = detail::securityNumber(rec->m_securityId, book);
  if (rec->m_side == '0') {
    detail::addResting<detail::BidSide>(table, rec->m_buyOrderNo, rec->m_price, rec->m_qty,
                                        m_bidAmountMap, secNum, snap, book);
  } else if (rec->m_side == '1') {
    detail::addResting<detail::AskSide>(table, rec->m_sellOrderNo, rec->m_price, rec->m_qty,
                                        m_askAmountMap, secNum, snap, book);
  } else {
    return -1;
  }
  return lossFlagStep(rec, snap);
}

template <class Traits>
int ConverterT<Traits>::deal_tickmerge_order_del(View* rec, VorqSnapSse* snap, PriceLevel* book) {
  OrderTable& table = m_orderMap.get(static_cast<uint16_t>(rec->m_channelNo));
  snap->m_lastSeq = uint64_t(rec->m_bizIndex);
  snap->m_updateTime = rec->m_tickTime;
  bool buy;
  if (rec->m_side == '0') {
    buy = true;
  } else if (rec->m_side == '1') {
    buy = false;
  } else {
    return -1;
  }
  uint64_t orderNo = buy ? rec->m_buyOrderNo : rec->m_sellOrderNo;
  // Order number 0 names no order: the record only moves the state's sequence and time.
  if (orderNo == 0) return lossFlagStep(rec, snap);
  OrderInfo* order = table.find(orderNo);
  if (order == nullptr) return -1;
  uint32_t secNum = detail::securityNumber(rec->m_securityId, book);
  if (buy) {
    detail::reduceResting<detail::BidSide>(table, order, rec->m_qty, m_bidAmountMap, secNum, snap,
                                           book);
  } else {
    detail::reduceResting<detail::AskSide>(table, order, rec->m_qty, m_askAmountMap, secNum, snap,
                                           book);
  }
  return lossFlagStep(rec, snap);
}

template <class Traits>
int ConverterT<Traits>::deal_tickmerge_trade(View* rec, VorqSnapSse* snap, PriceLevel* book) {
  OrderTable& table = m_orderMap.get(static_cast<uint16_t>(rec->m_channelNo));
  snap->m_updateTime = rec->m_tickTime;
  snap->m_lastSeq = uint64_t(rec->m_bizIndex);
  uint32_t secNum = detail::securityNumber(rec->m_securityId, book);

  uint32_t price = rec->m_price;
  uint64_t qty = rec->m_qty;
  snap->m_tradeCount += 1;
  snap->m_totalVolume += qty;
  snap->m_totalValue += rec->m_amount;
  snap->m_lastPrice = price;
  if (price > snap->m_highPrice) snap->m_highPrice = price;
  if (snap->m_lowPrice == 0 || price < snap->m_lowPrice) snap->m_lowPrice = price;

  // Each resting side loses the traded quantity at the order's own price, not the trade's.
  if (OrderInfo* buy = table.find(rec->m_buyOrderNo)) {
    detail::reduceResting<detail::BidSide>(table, buy, qty, m_bidAmountMap, secNum, snap, book);
  }
  if (OrderInfo* sell = table.find(rec->m_sellOrderNo)) {
    detail::reduceResting<detail::AskSide>(table, sell, qty, m_askAmountMap, secNum, snap, book);
  }
  return lossFlagStep(rec, snap);
}

}  // namespace sse

#endif  // VORQ_SSE_CONVERTER_INL
