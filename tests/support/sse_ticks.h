// Builders for SSE tick records (stocks and bonds) in the forms the library takes them: the
// feed records TickMergeSse / BondTickSse and the worker views TickMergeSse_TTS /
// TickBondSse_TTS. One description, SseTick, yields all four.
#ifndef VORQ_TESTS_SSE_TICKS_H
#define VORQ_TESTS_SSE_TICKS_H

#include <cstdint>
#include <cstring>
#include <string>

#include "tts/tts_views.h"
#include "vorq_md_api.h"

struct SseTick {
  char type = 'A';
  char code[9] = {'6', '0', '0', '0', '0', '0', 0, 0, 0};  // raw field bytes
  char side = '0';
  uint64_t biz = 0;  // the bond record keeps the low 32 bits
  uint32_t channel = 1;
  uint32_t time = 0;
  uint64_t buyNo = 0;
  uint64_t sellNo = 0;
  uint32_t price = 0;
  uint64_t qty = 0;
  uint64_t amount = 0;
  uint8_t isLast = 0;

  SseTick& seq(uint64_t bizIndex, uint32_t tickTime) {
    biz = bizIndex;
    time = tickTime;
    return *this;
  }
  SseTick& chan(uint32_t channelNo) {
    channel = channelNo;
    return *this;
  }
  SseTick& mark(uint8_t last) {
    isLast = last;
    return *this;
  }
  SseTick& kind(char tickType) {
    type = tickType;
    return *this;
  }
  // Sets all 9 bytes of the code field as given.
  SseTick& rawCode(const char* nineBytes) {
    std::memcpy(code, nineBytes, sizeof(code));
    return *this;
  }
  // Sets the code field: the text, then zeros up to 9 bytes (no terminator when it fills them).
  SseTick& withCode(const std::string& text) {
    std::memset(code, 0, sizeof(code));
    std::memcpy(code, text.data(), text.size() < sizeof(code) ? text.size() : sizeof(code));
    return *this;
  }
};

// Shorthands for the four record kinds.
inline SseTick AddBuy(uint64_t orderNo, uint32_t price, uint64_t qty) {
  SseTick t;
  t.type = 'A';
  t.side = '0';
  t.buyNo = orderNo;
  t.price = price;
  t.qty = qty;
  return t;
}
inline SseTick AddSell(uint64_t orderNo, uint32_t price, uint64_t qty) {
  SseTick t = AddBuy(0, price, qty);
  t.side = '1';
  t.sellNo = orderNo;
  return t;
}
inline SseTick DelBuy(uint64_t orderNo, uint64_t qty) {
  SseTick t;
  t.type = 'D';
  t.side = '0';
  t.buyNo = orderNo;
  t.qty = qty;
  return t;
}
inline SseTick DelSell(uint64_t orderNo, uint64_t qty) {
  SseTick t = DelBuy(0, qty);
  t.side = '1';
  t.sellNo = orderNo;
  return t;
}
inline SseTick Trade(uint64_t buyNo, uint64_t sellNo, uint32_t price, uint64_t qty,
                     uint64_t amount) {
  SseTick t;
  t.type = 'T';
  t.side = 'N';
  t.buyNo = buyNo;
  t.sellNo = sellNo;
  t.price = price;
  t.qty = qty;
  t.amount = amount;
  return t;
}
inline SseTick Status() {
  SseTick t;
  t.type = 'S';
  return t;
}

// The feed record of a tick: Rec is TickMergeSse (type 17) or BondTickSse (type 13, which
// keeps the low 32 bits of the business index).
template <class Rec>
inline Rec ToRecord(const SseTick& t, uint8_t msgType, uint32_t headSeq) {
  Rec r;
  std::memset(&r, 0, sizeof(r));
  r.m_msgType = msgType;
  r.m_headSeq = headSeq;
  r.m_marketType = VORQ_MARKET_SSE_L2;
  std::memcpy(r.m_securityId, t.code, sizeof(r.m_securityId));
  r.m_tickType = t.type;
  r.m_side = t.side;
  r.m_bizIndex = static_cast<decltype(r.m_bizIndex)>(t.biz);
  r.m_channelNo = t.channel;
  r.m_tickTime = t.time;
  r.m_buyOrderNo = t.buyNo;
  r.m_sellOrderNo = t.sellNo;
  r.m_price = t.price;
  r.m_qty = t.qty;
  r.m_amount = t.amount;
  r.m_isLast = t.isLast;
  return r;
}
inline TickMergeSse ToStockRecord(const SseTick& t, uint32_t headSeq = 0) {
  return ToRecord<TickMergeSse>(t, VORQ_SSE_TICK_MERGE, headSeq);
}
inline BondTickSse ToBondRecord(const SseTick& t, uint32_t headSeq = 0) {
  return ToRecord<BondTickSse>(t, VORQ_SSE_BOND_TICK, headSeq);
}

// The worker views: the records without their first 6 bytes, as the workers queue them.
inline TickMergeSse_TTS ToStockView(const SseTick& t) {
  TickMergeSse r = ToStockRecord(t);
  TickMergeSse_TTS v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&r) + kSseTtsSkip, sizeof(v));
  return v;
}
inline TickBondSse_TTS ToBondView(const SseTick& t) {
  BondTickSse r = ToBondRecord(t);
  TickBondSse_TTS v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&r) + kSseTtsSkip, sizeof(v));
  return v;
}

#endif  // VORQ_TESTS_SSE_TICKS_H
