#include "tts/Converter.h"

#include "tts/tts_tables.h"

namespace {

constexpr char kBuy = '1';
constexpr char kSell = '2';
constexpr char kMarketOrder = '1';
constexpr char kLimitOrder = '2';
constexpr char kOwnSideBest = 'U';
constexpr uint8_t kExecCancel = 1;
constexpr uint8_t kExecTrade = 2;

inline uint64_t satAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
// a - b, but never below 0.
inline uint64_t floorSub(uint64_t a, uint64_t b) { return b < a ? a - b : 0; }

inline uint8_t lossFlag(uint16_t channel) { return ttsLossFlag(channelLos_sz, channel); }

// One side of a security as the rules see it: its levels, amount and total quantity.
template <class Side>
struct SideRef {
  Side& levels;
  uint64_t& amount;
  uint64_t& total;
};

// Takes q from a resting order and from everything that counts it: the order gives at most
// its remainder, and each of level, total and amount gives at most what it holds. Removes the
// entry when its remainder reaches 0.
template <class Side>
void takeFromOrder(OrderTable& t, OrderInfo* o, uint64_t q, SideRef<Side> side) {
  uint64_t d = q < o->m_qty ? q : o->m_qty;
  uint64_t price = o->m_price;
  side.total = floorSub(side.total, d);
  side.amount = floorSub(side.amount, (price / 100) * d);
  o->m_qty -= d;
  side.levels.take(price, d);
  if (o->m_qty == 0) t.eraseEntry(o);
}

}  // namespace

Converter::Converter() = default;
Converter::~Converter() = default;

__attribute__((noinline)) OrderTable& Converter::makeTable(uint16_t channel) {
  std::unique_ptr<OrderTable>& t = m_orderMap[channel];
  if (!t) t.reset(new OrderTable(1024));
  return *t;
}

int Converter::input_tick_order_new(SOrderSz* rec, _VorqSnap* snap, PriceLevel* book) {
  char side = rec->m_side;
  if (side != kBuy && side != kSell) return -1;
  char type = rec->m_orderType;
  // A market order is never booked: its executions find no resting order on its side.
  if (type == kMarketOrder) return -1;
  int64_t signedQty = rec->m_qty;
  // A negative quantity would wrap every level and total it is added to.
  if (signedQty < 0) return -1;
  uint64_t qty = uint64_t(signedQty);
  uint16_t channel = rec->m_channelNo;
  OrderTable& t = table(channel);
  uint64_t seq = rec->m_seqNo;
  snap->m_lastSeq = seq;
  snap->m_updateTime = uint64_t(rec->m_orderTime);

  uint64_t recPrice = rec->m_price;
  bool inserted;
  OrderInfo* e = t.insert(seq, OrderInfo{recPrice * 100, qty}, inserted);
  // An order number entered again keeps only the latest record's price and quantity; what the
  // earlier one added to the book stays there.
  if (!inserted) *e = OrderInfo{recPrice * 100, qty};

  bool buy = side == kBuy;
  uint64_t& amount = buy ? snap->m_bidAvgPrice : snap->m_askAvgPrice;
  uint64_t& total = buy ? snap->m_totalBidQty : snap->m_totalAskQty;
  if (type == kLimitOrder) {
    if (buy) {
      book->m_bids.add(recPrice * 100, qty);
    } else {
      book->m_asks.add(recPrice * 100, qty);
    }
    amount += qty * recPrice;
    total = satAdd(total, qty);
  } else if (type == kOwnSideBest) {
    // Booked at the own side's best price, whatever price the record carries.
    uint64_t* bestQty;
    uint64_t bestPrice;
    if (buy ? book->m_bids.empty() : book->m_asks.empty()) {
      t.eraseEntry(e);
      return -1;
    }
    if (buy) {
      bestPrice = book->m_bids.best().m_price;
      bestQty = &book->m_bids.best().m_qty;
    } else {
      bestPrice = book->m_asks.best().m_price;
      bestQty = &book->m_asks.best().m_qty;
    }
    e->m_price = bestPrice;
    *bestQty = satAdd(*bestQty, qty);
    amount += (bestPrice / 100) * qty;
    total = satAdd(total, qty);
  } else {
    // Other order types count in the side's total only.
    total = satAdd(total, qty);
  }
  snap->m_lossFlag = lossFlag(channel);
  return 0;
}

int Converter::input_tick_trade_new(STradeSz* rec, _VorqSnap* snap, PriceLevel* book) {
  uint16_t channel = rec->m_channelNo;
  OrderTable& t = table(channel);
  snap->m_updateTime = uint64_t(rec->m_tradeTime);
  snap->m_lastSeq = rec->m_seqNo;

  SideRef<BookSide<uint64_t, true>> bid{book->m_bids, snap->m_bidAvgPrice, snap->m_totalBidQty};
  SideRef<BookSide<uint64_t, false>> ask{book->m_asks, snap->m_askAvgPrice, snap->m_totalAskQty};
  uint8_t exec = rec->m_execType;
  uint64_t bidSeq = uint64_t(rec->m_bidOrderSeq);
  uint64_t askSeq = uint64_t(rec->m_askOrderSeq);

  if (exec == kExecTrade) {
    uint64_t qty = rec->m_qty;
    uint64_t price = rec->m_price * 100;
    snap->m_tradeCount += 1;
    snap->m_totalVolume += qty;
    snap->m_totalValue += (rec->m_price * qty) / 100;
    snap->m_lastPrice = price;
    if (price > snap->m_highPrice) snap->m_highPrice = price;
    if (snap->m_lowPrice == 0 || price < snap->m_lowPrice) snap->m_lowPrice = price;
    // Each resting order loses its quantity at its own booked price, not at the trade price.
    if (OrderInfo* o = t.find(bidSeq)) takeFromOrder(t, o, qty, bid);
    if (OrderInfo* o = t.find(askSeq)) takeFromOrder(t, o, qty, ask);
  } else if (exec == kExecCancel) {
    // A cancel removes the whole remainder, whatever quantity the record carries.
    if (bidSeq != 0) {
      OrderInfo* o = t.find(bidSeq);
      if (o == nullptr) return -1;
      takeFromOrder(t, o, o->m_qty, bid);
    } else if (askSeq != 0) {
      OrderInfo* o = t.find(askSeq);
      if (o == nullptr) return -1;
      takeFromOrder(t, o, o->m_qty, ask);
    } else {
      return -1;
    }
  } else {
    return -1;
  }
  snap->m_lossFlag = lossFlag(channel);
  return 0;
}
