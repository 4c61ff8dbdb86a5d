// Builders of SZSE order, trade and snapshot records for tests and benchmarks (header-only, so
// benchmarks can use them without the test support library).
#ifndef VORQ_TEST_SZSE_TICK_RECORDS_H
#define VORQ_TEST_SZSE_TICK_RECORDS_H

#include <cstdint>
#include <cstring>

#include "vorq_md_api.h"

namespace ttstest {

// Side and order-type characters for OrderSz fields, and execution-type codes for TradeSz;
// makeCancel uses kCancel to mark a trade record as a cancel.
constexpr char kBuy = '1';
constexpr char kSell = '2';
constexpr char kMarket = '1';
constexpr char kLimit = '2';
constexpr char kOwnBest = 'U';
constexpr uint8_t kCancel = 1;
constexpr uint8_t kTrade = 2;

// The field is zeroed first, so a shorter code is zero-padded. A code of VORQ_SECURITY_ID_LEN
// bytes or more is cut to exactly that length with no terminator, because strnlen stops at the
// limit.
inline void setCode(char* field, const char* code) {
  std::memset(field, 0, VORQ_SECURITY_ID_LEN);
  std::memcpy(field, code, strnlen(code, VORQ_SECURITY_ID_LEN));
}

inline OrderSz makeOrder(const char* code, uint16_t channel, uint64_t seq, char side, char type,
                         uint64_t price, int64_t qty, int64_t time = 0) {
  OrderSz o;
  // Zeroing the whole record, padding included, leaves every unset field at 0, so two records
  // built with the same arguments compare equal byte for byte.
  std::memset(&o, 0, sizeof(o));
  o.m_msgType = VORQ_SZSE_ORDER;
  o.m_marketType = VORQ_MARKET_SZSE;
  setCode(o.m_securityId, code);
  o.m_side = side;
  o.m_orderType = type;
  o.m_seqNo = seq;
  o.m_orderTime = time;
  o.m_price = price;
  o.m_qty = qty;
  o.m_channelNo = channel;
  return o;
}

inline TradeSz makeTrade(const char* code, uint16_t channel, uint64_t seq, uint8_t exec,
                         uint64_t price, uint64_t qty, int64_t bidSeq, int64_t askSeq,
                         int64_t time = 0) {
  TradeSz t;
  std::memset(&t, 0, sizeof(t));
  t.m_msgType = VORQ_SZSE_TRADE;
  t.m_marketType = VORQ_MARKET_SZSE;
  setCode(t.m_securityId, code);
  t.m_execType = exec;
  t.m_seqNo = seq;
  t.m_tradeTime = time;
  t.m_price = price;
  t.m_qty = qty;
  t.m_bidOrderSeq = bidSeq;
  t.m_askOrderSeq = askSeq;
  t.m_channelNo = channel;
  return t;
}

inline TradeSz makeCancel(const char* code, uint16_t channel, uint64_t seq, int64_t bidSeq,
                          int64_t askSeq, uint64_t qty = 0, int64_t time = 0) {
  // A cancel is a trade record with exec type kCancel and price 0; qty defaults to 0.
  return makeTrade(code, channel, seq, kCancel, 0, qty, bidSeq, askSeq, time);
}

// Gives a record's raw bytes to code that takes message buffers; the pointer is valid only while
// rec lives.
template <class T>
inline unsigned char* bytes(T& rec) {
  return reinterpret_cast<unsigned char*>(&rec);
}

}  // namespace ttstest

#endif  // VORQ_TEST_SZSE_TICK_RECORDS_H
