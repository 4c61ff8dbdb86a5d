// A small sample feed for the demo: one SSE level-2 group and one SZSE group, carrying every
// record type of both exchanges, tick records that drive the tick-to-snapshot engines, and a
// deliberate sequence gap on each exchange's tick channel.
//
// The feed-sender file format (tools/feed_sender.cpp): a sequence of entries, each a 4-byte
// little-endian length L followed by the L bytes of one UDP payload.
//
// Every datagram lists the records it carries, as the dispatch delivers them (several records
// per payload for the multi-record SSE types; level-1 records on the level-2 channel are
// delivered with the market byte set to 3), so that a test can compute the CSV lines the demo
// must write for them.
//
// The market: 2 January 2024 shortly after the open (the after-hours records at 15:05).
//   SSE   600000 stock, prior close 10.380, quoted 10.400 / 10.420: snapshot, best orders,
//                level-1 snapshot and the stock tick records;
//         019547 treasury bond, quoted 100.320 / 100.360: bond snapshot and bond ticks;
//         600036, 019666 the feed's own tree snapshots; 000001, 000016 indexes; 688001 the
//         after-hours records; 510050 ETF and fund; 10006789 an option; 204001 a repo; 600488
//         static information (the code the demo looks up).
//   SZSE  000001 stock, prior close 10.40, quoted 10.44 / 10.46: snapshots, best orders, a
//                block trade and the order and trade records;
//         000002 the feed's own tree snapshot; 399001 index; 300750 after-hours; 159919 ETF;
//         127031 convertible bond (order book records); 149567 corporate bond (negotiated and
//         bid-auction records).
// The tick records continue the quoted books: the engines' trees show prices at the quotes
// of the snapshots, with the few orders that the ticks add (the engines see no earlier ones).
//
// Scales, as the engines and the level-1 records fix them:
//   SSE level 2  prices 0.001 yuan (u32), quantities in shares, amounts 0.00001 yuan
//                (price x quantity x 100); times HHMMSSss;
//   SSE level 1  prices 0.00001 yuan, turnover 0.01 yuan (the two scaled conversions);
//   SZSE         order and trade prices 0.0001 yuan, snapshot and tree prices 0.000001 yuan,
//                quantities 0.01 share, amounts 0.0001 yuan (order price x quantity / 100, as
//                the engine computes turnover); times YYYYMMDDHHMMSSmmm.
// Fields without a meaning fixed elsewhere carry what such a field holds in an exchange feed
// (prior close, open, limits, counts of orders, trading-phase codes "T111" and "T0"); each
// builder below says which value goes where.
#ifndef VORQ_DEMO_SAMPLE_FEED_H
#define VORQ_DEMO_SAMPLE_FEED_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "vorq_md_api.h"

namespace samplefeed {

struct Record {
  std::size_t offset;  // in the payload
  std::size_t size;    // bytes of the record
  bool levelOne;       // delivered as a level-1 record (market byte 3)
};

struct Datagram {
  std::vector<unsigned char> bytes;
  std::vector<Record> records;
};

struct Feed {
  std::vector<Datagram> sse;
  std::vector<Datagram> szse;
};

// Securities and channels of the tick records, and where each channel's gap is.
constexpr const char* kSseStock = "600000";
constexpr const char* kSseBond = "019547";
constexpr const char* kSzseStock = "000001";
constexpr uint32_t kSseTickChannel = 1;
constexpr uint32_t kSseBondChannel = 2;
constexpr uint16_t kSzseChannel = 2011;
// SSE stock ticks carry business indexes 1, 2, 3, 5, 6, 7 (4 is missing); SZSE orders and
// trades carry 1, 2, 4, 5, 6 (3 is missing).

namespace detail {

constexpr uint64_t kSzseDate = 20240102000000000;  // YYYYMMDD000000000

// SZSE time of day hhmmssmmm on the sample day.
constexpr uint64_t SzTime(uint64_t hhmmssmmm) { return kSzseDate + hhmmssmmm; }

template <class R>
R Make(uint8_t type, uint8_t market, uint32_t seq, const char* code) {
  R r;
  std::memset(&r, 0, sizeof(r));
  r.m_msgType = type;
  r.m_headSeq = seq;
  r.m_marketType = market;
  std::memcpy(r.m_securityId, code, strnlen(code, sizeof(r.m_securityId) - 1));
  return r;
}

template <std::size_t N>
void Text(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// Levels from the best price outwards, `step` apart, one per quantity; the rest stay zero.
template <class Level, std::size_t N>
void Levels(Level (&levels)[N], uint64_t best, int64_t step, std::initializer_list<uint64_t> qty) {
  std::size_t i = 0;
  for (uint64_t q : qty) {
    if (i == N) break;
    levels[i].m_price = decltype(levels[i].m_price)(int64_t(best) + step * int64_t(i));
    levels[i].m_qty = q;
    ++i;
  }
}

inline Datagram Bytes(const void* data, std::size_t size, bool levelOne = false) {
  Datagram d;
  d.bytes.assign(static_cast<const unsigned char*>(data),
                 static_cast<const unsigned char*>(data) + size);
  d.records.push_back(Record{0, size, levelOne});
  return d;
}

// `v` rounded to the nearest multiple of `tick`.
constexpr uint64_t RoundTo(uint64_t v, uint64_t tick) { return (v + tick / 2) / tick * tick; }

// A day's price limit `pct` percent above (or below) the prior close, on the price grid.
constexpr uint64_t Limit(uint64_t prevClose, int pct, uint64_t tick) {
  return RoundTo(prevClose * uint64_t(100 + pct) / 100, tick);
}

// Quantities of ten levels, scaled by `pct` percent and kept whole multiples of `lot`.
inline std::vector<uint64_t> Depth(std::initializer_list<uint64_t> qty, uint64_t pct,
                                   uint64_t lot) {
  std::vector<uint64_t> out;
  for (uint64_t q : qty) out.push_back(std::max(lot, q * pct / 100 / lot * lot));
  return out;
}

// One payload holding the records back to back.
template <class R>
Datagram Pack(std::initializer_list<R> recs, bool levelOne = false) {
  Datagram d;
  for (const R& r : recs) {
    d.records.push_back(Record{d.bytes.size(), sizeof(R), levelOne});
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&r);
    d.bytes.insert(d.bytes.end(), p, p + sizeof(R));
  }
  return d;
}

// ---- SSE level 2 ---------------------------------------------------------------------------

constexpr uint8_t kL2 = VORQ_MARKET_SSE_L2;

// Stock snapshot of 600000 at 09:30:03: prior close, open, high, low and last, the day's
// trades, volume and turnover (average 10.41060), ten levels a side, the resting totals with
// their average prices; m_value1 the close (none yet), m_value2/3 the resting bid and offer
// orders, m_value4/5 the bid and offer price levels, m_value6 to m_value10 the withdrawn buy
// quantity and amount, the withdrawn sell orders, quantity and amount.
inline MarketDataSnapshotSse SseSnapshot(uint32_t seq) {
  auto r = Make<MarketDataSnapshotSse>(VORQ_SSE_SNAPSHOT, kL2, seq, kSseStock);
  Text(r.m_text1, "T111");
  Text(r.m_text2, "TRADE");
  r.m_updateTime = 9300300;
  r.m_snapValue1 = 10380;
  r.m_tradeCount = 1256;
  r.m_totalVolume = 2345600;
  r.m_totalValue = 2345600ull * 1041060;
  r.m_lastPrice = 10410;
  r.m_snapValue2 = 10400;
  r.m_highPrice = 10430;
  r.m_lowPrice = 10390;
  r.m_value2 = 2315;
  r.m_value3 = 2879;
  r.m_bidAvgPrice = 10302;
  r.m_totalBidQty = 1254300;
  r.m_askAvgPrice = 10587;
  r.m_totalAskQty = 1876500;
  Levels(r.m_bidLevels, 10400, -10,
         {31200, 58300, 44100, 72500, 39800, 51600, 28400, 66900, 47300, 85200});
  Levels(r.m_askLevels, 10420, 10,
         {12500, 40300, 36700, 55100, 29800, 61400, 33200, 48700, 25600, 70100});
  r.m_value4 = 87;
  r.m_value5 = 112;
  r.m_value6 = 45300;
  r.m_value7 = 45300ull * 10395 * 100;
  r.m_value8 = 31;
  r.m_value9 = 38200;
  r.m_value10 = 38200ull * 10445 * 100;
  return r;
}

// The order queue at 600000's best bid: m_value2 the time, m_value1 the side (1 buy),
// m_value3 the price, m_value4 the orders resting there, the entries the first seven of them.
inline BestOrdersSse SseBestOrders(uint32_t seq) {
  auto r = Make<BestOrdersSse>(VORQ_SSE_BEST_ORDERS, kL2, seq, kSseStock);
  r.m_value1 = 1;
  r.m_value2 = 9300300;
  r.m_value3 = 10400;
  r.m_value4 = 23;
  const uint64_t queue[] = {5000, 1200, 800, 3000, 10000, 600, 2000};
  r.m_entryCount = uint8_t(sizeof(queue) / sizeof(queue[0]));
  std::copy(std::begin(queue), std::end(queue), r.m_entries);
  return r;
}

// An index: m_value1 the date, m_value2 the time, m_value3 the constituents; m_value4 to
// m_value8 prior close, open, high, low and last (x 0.00001); m_value9 the volume in shares,
// m_value10 the turnover (0.00001 yuan), m_value11 the trades.
struct IndexPrices {
  uint64_t prevClose, open, high, low, last;
};

inline IndexSse SseIndex(uint32_t seq, const char* code, uint32_t constituents,
                         const IndexPrices& p, uint64_t volume, uint64_t turnoverYuan,
                         uint64_t trades) {
  auto r = Make<IndexSse>(VORQ_SSE_INDEX, kL2, seq, code);
  r.m_value1 = 20240102;
  r.m_value2 = 9300300;
  r.m_value3 = constituents;
  r.m_value4 = p.prevClose;
  r.m_value5 = p.open;
  r.m_value6 = p.high;
  r.m_value7 = p.low;
  r.m_value8 = p.last;
  r.m_value9 = volume;
  r.m_value10 = turnoverYuan * 100000;
  r.m_value11 = trades;
  return r;
}

// After-hours snapshot of 688001 at 15:05:03 (fixed-price trading at the close 30.100):
// m_value1 the time, m_value2 the price, m_value3 the trades, m_value4 the volume, m_value5 the
// turnover, m_value6/7 the resting buy and sell quantity, m_value8/9 bid price and quantity,
// m_value10/11 offer price and quantity, m_value12/13 resting buy and sell orders, m_value14
// the date, m_value15 to m_value18 the withdrawn buy and sell quantity and amount.
inline AfterSnapshotSse SseAfterSnapshot(uint32_t seq) {
  auto r = Make<AfterSnapshotSse>(VORQ_SSE_AFTER_SNAPSHOT, kL2, seq, "688001");
  Text(r.m_text1, "T111");
  r.m_value1 = 15050300;
  r.m_value2 = 30100;
  r.m_value3 = 12;
  r.m_value4 = 4300;
  r.m_value5 = 4300ull * 30100 * 100;
  r.m_value6 = 5000;
  r.m_value7 = 2100;
  r.m_value8 = 30100;
  r.m_value9 = 5000;
  r.m_value10 = 30100;
  r.m_value11 = 2100;
  r.m_value12 = 8;
  r.m_value13 = 5;
  r.m_value14 = 20240102;
  r.m_value15 = 600;
  r.m_value16 = 600ull * 30100 * 100;
  r.m_value17 = 200;
  r.m_value18 = 200ull * 30100 * 100;
  return r;
}

// An after-hours trade of 688001 at the close: m_value1 the aggressor side, m_value2 the time,
// m_value3 the channel, m_value4 the price, m_value5 the quantity, m_value6 the business index,
// m_value7/8 the buy and sell order numbers, m_value9 the amount, m_value10 the date.
inline AfterTradeSse SseAfterTrade(uint32_t seq, char side, int32_t time, uint64_t biz,
                                   uint64_t buyNo, uint64_t sellNo, uint32_t qty) {
  auto r = Make<AfterTradeSse>(VORQ_SSE_AFTER_TRADE, kL2, seq, "688001");
  r.m_value1 = side;
  r.m_value2 = time;
  r.m_value3 = 6;
  r.m_value4 = 30100;
  r.m_value5 = qty;
  r.m_value6 = biz;
  r.m_value7 = buyNo;
  r.m_value8 = sellNo;
  r.m_value9 = uint64_t(qty) * 30100 * 100;
  r.m_value10 = 20240102;
  return r;
}

// Bond snapshot of 019547 (prior close 100.300) at 09:30:03, in the field order of the bond
// record: m_value1 the close (none yet), m_value2 the yield to maturity (x 0.0001 %),
// m_value3 to m_value9 as m_value4 to m_value10 of the stock snapshot.
inline BondSnapshotSse SseBondSnapshot(uint32_t seq) {
  auto r = Make<BondSnapshotSse>(VORQ_SSE_BOND_SNAPSHOT, kL2, seq, kSseBond);
  Text(r.m_text1, "T111");
  r.m_updateTime = 9300300;
  r.m_snapValue1 = 100300;
  r.m_snapValue2 = 100310;
  r.m_highPrice = 100360;
  r.m_lowPrice = 100290;
  r.m_lastPrice = 100340;
  r.m_tradeCount = 86;
  r.m_totalVolume = 12400;
  r.m_totalValue = 12400ull * 10032850;
  r.m_totalBidQty = 35600;
  r.m_bidAvgPrice = 100180;
  r.m_totalAskQty = 41200;
  r.m_askAvgPrice = 100520;
  r.m_value2 = 24380;
  Levels(r.m_bidLevels, 100320, -10, {1200, 3500, 800, 2600, 1500, 4100, 900, 2200, 3000, 1800});
  Levels(r.m_askLevels, 100360, 10, {900, 2100, 3300, 1400, 2800, 1000, 3900, 1700, 2500, 4400});
  r.m_value3 = 38;
  r.m_value4 = 45;
  r.m_value5 = 500;
  r.m_value6 = 500ull * 100300 * 100;
  r.m_value7 = 3;
  r.m_value8 = 300;
  r.m_value9 = 300ull * 100400 * 100;
  return r;
}

// ETF creations and redemptions: m_value1 the time, m_value2 the creations, m_value3 their
// units, m_value4 their cash part (0.00001 yuan), m_value5 the redemptions, m_value6 their
// units, m_value7 their cash part, m_value8 the indicative value per unit (0.001 yuan).
inline ETFSnapshotSse SseEtf(uint32_t seq, const char* code, uint32_t creations,
                             uint32_t redemptions, uint32_t iopv) {
  auto r = Make<ETFSnapshotSse>(VORQ_SSE_ETF_SNAPSHOT, kL2, seq, code);
  r.m_value1 = 9300300;
  r.m_value2 = creations;
  r.m_value3 = uint64_t(creations) * 900000;
  r.m_value4 = uint64_t(creations) * 1250 * 100000;
  r.m_value5 = redemptions;
  r.m_value6 = uint64_t(redemptions) * 900000;
  r.m_value7 = uint64_t(redemptions) * 1180 * 100000;
  r.m_value8 = iopv;
  return r;
}

// Static information of a stock: the price limits of the day (m_value1 up, m_value2 down)
// and the date of the information as its refresh stamp.
inline StaticInfo SseStatic(uint32_t seq, const char* code, double up, double down) {
  auto r = Make<StaticInfo>(VORQ_SSE_STATIC_INFO, kL2, seq, code);
  r.m_value1 = up;
  r.m_value2 = down;
  Text(r.m_stamp, "20240102");
  return r;
}

// The figures of a security's day so far: prices in the record's scale, the price step of
// its book, the trades, the volume and the average trade price, and the size of its book in
// percent of the sample depth.
struct Day {
  uint64_t prevClose, open, high, low, last, tick, trades, volume, avg, depthPct;
};

// A tree snapshot as the exchange sends it, for a security the engines do not build: best
// bid one step below the last price, best offer at it; the resting totals of the ten levels.
inline MarketDataTreeSnapSse SseTree(uint8_t type, uint32_t seq, const char* code,
                                     uint64_t lastSeq, const Day& d) {
  auto r = Make<MarketDataTreeSnapSse>(type, kL2, seq, code);
  r.m_lastSeq = lastSeq;
  r.m_updateTime = 9300300;
  r.m_snapValue1 = uint32_t(d.prevClose);
  r.m_tradeCount = uint32_t(d.trades);
  r.m_totalVolume = d.volume;
  r.m_totalValue = d.volume * d.avg * 100;
  r.m_lastPrice = uint32_t(d.last);
  r.m_snapValue2 = uint32_t(d.open);
  r.m_highPrice = uint32_t(d.high);
  r.m_lowPrice = uint32_t(d.low);
  const std::vector<uint64_t> bids =
      Depth({8300, 15200, 6400, 22100, 9700, 13800, 5100, 17600, 11200, 26400}, d.depthPct, 100);
  const std::vector<uint64_t> asks =
      Depth({4100, 12700, 19300, 7600, 14900, 8800, 21500, 6300, 16200, 9400}, d.depthPct, 100);
  uint64_t bidQty = 0, bidAmount = 0, askQty = 0, askAmount = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    r.m_bidLevels[i] = TreeLevelSse{uint32_t(d.last - d.tick * (i + 1)), bids[i]};
    r.m_askLevels[i] = TreeLevelSse{uint32_t(d.last + d.tick * i), asks[i]};
    bidQty += bids[i];
    bidAmount += bids[i] * r.m_bidLevels[i].m_price;
    askQty += asks[i];
    askAmount += asks[i] * r.m_askLevels[i].m_price;
  }
  r.m_totalBidQty = bidQty;
  r.m_bidAvgPrice = uint32_t(bidAmount / bidQty);
  r.m_totalAskQty = askQty;
  r.m_askAvgPrice = uint32_t(askAmount / askQty);
  return r;
}

// ---- SSE level 1 (on the level-2 channel) ----------------------------------------------------

// The common part: m_value1 the data stream, m_value2/3 security type and subtype, m_value4
// the date, m_value5 the time, m_value6 the updates of the day, m_value7 the prior close,
// m_value8 the trades, m_value9 the volume, m_value10 the turnover in yuan.
template <class R>
R SseL1(uint8_t type, uint32_t seq, const char* code, uint8_t securityType, uint64_t prevClose,
        uint64_t trades, uint64_t volume, uint64_t turnoverCents) {
  auto r = Make<R>(type, kL2, seq, code);
  r.m_value1 = type;
  r.m_value2 = securityType;
  r.m_value3 = 0;
  r.m_value4 = 20240102;
  r.m_value5 = 9300300;
  r.m_value6 = 27;
  r.m_value7 = prevClose;
  r.m_value8 = trades;
  r.m_value9 = volume;
  r.m_value10 = turnoverCents;
  Text(r.m_text1, "T111");
  return r;
}

// The prices of a level-1 snapshot (x 0.00001) and its quote: best bid and offer, `tick`
// apart from the next levels.
struct L1Quote {
  uint64_t prevClose, open, high, low, last, bid, ask, tick;
  uint64_t limitPct;  // daily limit in percent of the prior close; 0: none
};

// A level-1 snapshot: m_value11 to m_value17 open, high, low, last, limit up, limit down and
// the average price (x 0.00001); five levels a side.
template <class R>
R SseL1Snap(uint8_t type, uint32_t seq, const char* code, uint8_t securityType,
            const L1Quote& q, uint64_t trades, uint64_t volume, uint64_t avg) {
  auto r = SseL1<R>(type, seq, code, securityType, q.prevClose, trades, volume,
                    volume * avg / 1000);
  r.m_value11 = q.open;
  r.m_value12 = q.high;
  r.m_value13 = q.low;
  r.m_value14 = q.last;
  r.m_value15 = q.limitPct == 0 ? 0 : Limit(q.prevClose, int(q.limitPct), q.tick);
  r.m_value16 = q.limitPct == 0 ? 0 : Limit(q.prevClose, -int(q.limitPct), q.tick);
  r.m_value17 = avg;
  Levels(r.m_bidLevels, q.bid, -int64_t(q.tick), {31200, 58300, 44100, 72500, 39800});
  Levels(r.m_askLevels, q.ask, int64_t(q.tick), {12500, 40300, 36700, 55100, 29800});
  return r;
}

// The first five levels of a level-2 book (prices 0.001) as level-1 levels (0.00001).
template <class R>
void L1BookFrom(R& r, const TreeLevelSse (&bids)[10], const TreeLevelSse (&asks)[10]) {
  for (std::size_t i = 0; i < 5; ++i) {
    r.m_bidLevels[i] = LevelSseL1{uint64_t(bids[i].m_price) * 100, bids[i].m_qty};
    r.m_askLevels[i] = LevelSseL1{uint64_t(asks[i].m_price) * 100, asks[i].m_qty};
  }
}

// ---- SSE ticks -------------------------------------------------------------------------------

// A stock tick of 600000 on channel 1; trades carry their amount (price x quantity x 100).
inline TickMergeSse StockTick(uint64_t biz, char kind, char side, uint32_t time, uint64_t buyNo,
                              uint64_t sellNo, uint32_t price, uint64_t qty) {
  auto t = Make<TickMergeSse>(VORQ_SSE_TICK_MERGE, kL2, uint32_t(biz), kSseStock);
  t.m_tickType = kind;
  t.m_side = side;
  t.m_bizIndex = biz;
  t.m_channelNo = kSseTickChannel;
  t.m_tickTime = time;
  t.m_buyOrderNo = buyNo;
  t.m_sellOrderNo = sellNo;
  t.m_price = price;
  t.m_qty = qty;
  t.m_amount = kind == VORQ_SSE_TICK_TRADE ? uint64_t(price) * qty * 100 : 0;
  t.m_isLast = 1;
  return t;
}

inline BondTickSse BondTick(uint32_t biz, char kind, char side, uint32_t time, uint64_t buyNo,
                            uint64_t sellNo, uint32_t price, uint64_t qty) {
  auto t = Make<BondTickSse>(VORQ_SSE_BOND_TICK, kL2, biz, kSseBond);
  t.m_tickType = kind;
  t.m_side = side;
  t.m_bizIndex = biz;
  t.m_channelNo = kSseBondChannel;
  t.m_tickTime = time;
  t.m_buyOrderNo = buyNo;
  t.m_sellOrderNo = sellNo;
  t.m_price = price;
  t.m_qty = qty;
  t.m_amount = kind == VORQ_SSE_TICK_TRADE ? uint64_t(price) * qty * 100 : 0;
  t.m_isLast = 1;
  return t;
}

// ---- SZSE --------------------------------------------------------------------------------------

constexpr uint8_t kSz = VORQ_MARKET_SZSE;
constexpr uint16_t kSzseSnapChannel = 1011;
constexpr uint16_t kSzseBondChannel = 2021;

// What the four snapshot records share: the trading-phase code, m_snapValue1 the prior close,
// m_snapValue2 the open, m_snapValue3/4 the limits (`limitPct` of the prior close), ten (or
// five) levels a side one step apart around the last price, and the resting totals of the
// whole book with their average prices.
template <class R>
R SzSnap(uint8_t type, uint32_t seq, const char* code, const Day& d, int limitPct) {
  auto r = Make<R>(type, kSz, seq, code);
  Text(r.m_text1, "T0");
  r.m_updateTime = SzTime(93003000);
  r.m_snapValue1 = d.prevClose;
  r.m_tradeCount = d.trades;
  r.m_totalVolume = int64_t(d.volume);
  r.m_totalValue = d.volume * d.avg / 10000;  // shares x yuan, in 0.0001 yuan
  r.m_lastPrice = d.last;
  r.m_snapValue2 = d.open;
  r.m_highPrice = d.high;
  r.m_lowPrice = d.low;
  r.m_snapValue3 = Limit(d.prevClose, limitPct, d.tick);
  r.m_snapValue4 = Limit(d.prevClose, -limitPct, d.tick);
  const std::vector<uint64_t> bids = Depth({4520000, 8310000, 2970000, 6640000, 3180000,
                                            5020000, 7450000, 2260000, 9030000, 4810000},
                                           d.depthPct, 10000);
  const std::vector<uint64_t> asks = Depth({3310000, 6080000, 4470000, 7920000, 2650000,
                                            5830000, 3940000, 8170000, 2880000, 6510000},
                                           d.depthPct, 10000);
  constexpr std::size_t n = sizeof(r.m_bidLevels) / sizeof(r.m_bidLevels[0]);
  uint64_t restingBid = 0, restingAsk = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i < n) {
      r.m_bidLevels[i] = TreeLevelSz{d.last - d.tick * (i + 1), bids[i]};
      r.m_askLevels[i] = TreeLevelSz{d.last + d.tick * (i + 1), asks[i]};
    }
    restingBid += bids[i];
    restingAsk += asks[i];
  }
  // Beyond the ten levels rest twice as much again, further away.
  r.m_totalBidQty = int64_t(restingBid * 3);
  r.m_bidAvgPrice = d.last - d.tick * 14;
  r.m_totalAskQty = int64_t(restingAsk * 3);
  r.m_askAvgPrice = d.last + d.tick * 17;
  return r;
}

// The order counts of each level (m_array1 bids, m_array2 offers).
template <class R>
void SzLevelOrders(R& r) {
  constexpr std::size_t n = sizeof(r.m_array1) / sizeof(r.m_array1[0]);
  for (std::size_t i = 0; i < n; ++i) {
    r.m_array1[i] = 12 + 7 * ((i * 5) % 9);
    r.m_array2[i] = 9 + 6 * ((i * 4) % 11);
  }
}

// Stock snapshots of 000001 (prior close 10.40, last 10.45, quoted 10.44 / 10.46): m_value1
// the price-earnings ratio (x 0.000001), m_value2 the levels a side, m_value3 to m_value6 the
// withdrawn buy orders and quantity, the withdrawn sell orders and quantity, the arrays the
// orders resting at each level.
template <class R>
R SzStockSnap(uint8_t type, uint32_t seq) {
  auto r = SzSnap<R>(type, seq, kSzseStock,
                     {10400000, 10410000, 10470000, 10390000, 10450000, 10000, 2841, 318420000,
                      10436500, 100},
                     10);
  r.m_value1 = 4520000;
  r.m_pairWord1 = kSzseSnapChannel;
  r.m_value2 = sizeof(r.m_bidLevels) / sizeof(r.m_bidLevels[0]);
  SzLevelOrders(r);
  r.m_value3 = 57;
  r.m_value4 = 1830000;
  r.m_value5 = 49;
  r.m_value6 = 1264000;
  return r;
}

// Bond snapshots of 127031 (prior close 125.30, last 125.50): the text groups carry the
// trading phase of each of the five bond trading methods, m_value2/3 the volume and turnover
// of matched trading, m_value4 the levels a side, the arrays the orders at each level.
template <class R>
R SzBondSnap(uint8_t type, uint32_t seq) {
  auto r = SzSnap<R>(type, seq, "127031",
                     {125300000, 125400000, 125800000, 125100000, 125500000, 10000, 3452,
                      2310000, 125450000, 5},
                     20);
  for (uint8_t i = 0; i < 5; ++i) {
    Text(r.m_textGroups[i].m_groupText, "T0");
    r.m_textGroups[i].m_groupValue = uint8_t(i + 1);
  }
  r.m_value2 = 2290000;
  r.m_value3 = 2290000ull * 125450000 / 10000;
  r.m_pairWord1 = 1021;
  r.m_value4 = sizeof(r.m_bidLevels) / sizeof(r.m_bidLevels[0]);
  SzLevelOrders(r);
  return r;
}

// Best-order queue of the best bid: m_value1 the time, m_value2 the side (1 buy), m_value3
// the price, m_value4 the orders resting there, the entries the first of them.
template <class R>
std::vector<unsigned char> SzBestOrders(uint8_t type, uint32_t seq, const char* code,
                                        uint64_t price, uint16_t channel,
                                        std::initializer_list<int64_t> queue) {
  std::vector<unsigned char> buf(vorqBestOrdersSzSize(uint8_t(queue.size())), 0);
  auto head = Make<R>(type, kSz, seq, code);
  head.m_value1 = SzTime(93003000);
  head.m_value2 = 1;
  head.m_entryCount = uint8_t(queue.size());
  head.m_value3 = price;
  head.m_value4 = 42;
  head.m_pairWord1 = channel;
  std::memcpy(buf.data(), &head, sizeof(head));
  std::memcpy(buf.data() + sizeof(head), queue.begin(), queue.size() * sizeof(int64_t));
  return buf;
}

// A tree snapshot as the exchange sends it, from the figures of a snapshot record.
template <class S>
MarketDataTreeSnapSz SzTreeOf(uint8_t type, uint32_t seq, const S& s, uint64_t lastSeq) {
  auto r = Make<MarketDataTreeSnapSz>(type, kSz, seq, s.m_securityId);
  r.m_lastSeq = lastSeq;
  r.m_updateTime = s.m_updateTime;
  r.m_snapValue1 = s.m_snapValue1;
  r.m_tradeCount = s.m_tradeCount;
  r.m_totalVolume = s.m_totalVolume;
  r.m_totalValue = s.m_totalValue;
  r.m_lastPrice = s.m_lastPrice;
  r.m_snapValue2 = s.m_snapValue2;
  r.m_highPrice = s.m_highPrice;
  r.m_lowPrice = s.m_lowPrice;
  r.m_snapValue3 = s.m_snapValue3;
  r.m_snapValue4 = s.m_snapValue4;
  r.m_bidAvgPrice = int64_t(s.m_bidAvgPrice);
  r.m_totalBidQty = s.m_totalBidQty;
  r.m_askAvgPrice = int64_t(s.m_askAvgPrice);
  r.m_totalAskQty = s.m_totalAskQty;
  std::memcpy(r.m_bidLevels, s.m_bidLevels, sizeof(r.m_bidLevels));
  std::memcpy(r.m_askLevels, s.m_askLevels, sizeof(r.m_askLevels));
  return r;
}

// A limit order.
template <class R>
R SzOrder(uint8_t type, uint32_t seq, const char* code, uint64_t seqNo, uint64_t time,
          uint64_t price, int64_t qty) {
  auto o = Make<R>(type, kSz, seq, code);
  o.m_orderType = '2';
  o.m_seqNo = seqNo;
  o.m_orderTime = int64_t(time);
  o.m_price = price;
  o.m_qty = qty;
  return o;
}

template <class R>
R SzTrade(uint8_t type, uint32_t seq, const char* code, uint64_t seqNo, uint8_t execType,
          uint64_t time, uint64_t price, uint64_t qty, int64_t bidSeq, int64_t askSeq) {
  auto t = Make<R>(type, kSz, seq, code);
  t.m_execType = execType;
  t.m_seqNo = seqNo;
  t.m_tradeTime = int64_t(time);
  t.m_price = price;
  t.m_qty = qty;
  t.m_bidOrderSeq = bidSeq;
  t.m_askOrderSeq = askSeq;
  return t;
}

// The order and trade records of 000001 on the tick channel (trades have execution type 2).
inline OrderSz StockOrder(uint64_t seqNo, char side, uint64_t time, uint64_t price,
                          int64_t qty) {
  auto o = SzOrder<OrderSz>(VORQ_SZSE_ORDER, uint32_t(seqNo), kSzseStock, seqNo, SzTime(time),
                            price, qty);
  o.m_side = side;
  o.m_channelNo = kSzseChannel;
  return o;
}

// The parties of a negotiated or bid-auction bond order: member, investor type, investor
// account, investor name and trader (the negotiated order carries its quote number besides).
template <class R>
void BondParties(R& r, const char* investor, const char* name) {
  Text(r.m_text2, "000718");
  Text(r.m_text3, "01");
  Text(r.m_text4, investor);
  Text(r.m_text5, name);
  Text(r.m_text6, "TRD00318");
}

}  // namespace detail

inline Feed MakeFeed() {
  using namespace detail;
  Feed f;
  uint32_t seq = 0;

  // SSE level 2: every record type (multi-record types with two records per payload).
  const MarketDataSnapshotSse snap = SseSnapshot(++seq);
  f.sse.push_back(Bytes(&snap, sizeof(snap)));
  const BestOrdersSse best = SseBestOrders(++seq);
  f.sse.push_back(Bytes(&best, sizeof(best)));
  // Index values x 0.00001; the level-1 index below repeats 000001.
  uint32_t i1 = ++seq, i2 = ++seq;
  f.sse.push_back(Pack<IndexSse>(
      {SseIndex(i1, "000001", 2266, {297493000, 297278000, 297622000, 296851000, 297106000},
                1523456700, 15234567890, 412350),
       SseIndex(i2, "000016", 50, {237541000, 237390000, 237718000, 237066000, 237245000},
                98765400, 1345678900, 32110)}));
  const AfterSnapshotSse after = SseAfterSnapshot(++seq);
  f.sse.push_back(Bytes(&after, sizeof(after)));
  uint32_t a1 = ++seq, a2 = ++seq;
  f.sse.push_back(Pack<AfterTradeSse>({SseAfterTrade(a1, 'B', 15050012, 1, 1, 2, 300),
                                       SseAfterTrade(a2, 'S', 15050147, 2, 3, 4, 500)}));
  const BondSnapshotSse bond = SseBondSnapshot(++seq);
  f.sse.push_back(Bytes(&bond, sizeof(bond)));
  const StaticInfo stat = SseStatic(++seq, "600488", 4.97, 4.07);
  f.sse.push_back(Bytes(&stat, sizeof(stat)));
  uint32_t e1 = ++seq, e2 = ++seq;
  f.sse.push_back(Pack<ETFSnapshotSse>({SseEtf(e1, "510050", 12, 7, 2516),
                                        SseEtf(e2, "510300", 25, 18, 3402)}));
  const MarketDataTreeSnapSse tree =
      SseTree(VORQ_SSE_TREE_SNAP, ++seq, "600036", 1853204,
              {27380, 27400, 27560, 27320, 27500, 10, 3518, 4128700, 27468, 100});
  f.sse.push_back(Bytes(&tree, sizeof(tree)));
  const MarketDataTreeSnapSse bondTree =
      SseTree(VORQ_SSE_BOND_TREE_SNAP, ++seq, "019666", 20417,
              {99850, 99870, 99930, 99820, 99900, 10, 41, 5300, 99884, 10});
  f.sse.push_back(Bytes(&bondTree, sizeof(bondTree)));

  // SSE level-1 records on the level-2 channel (told apart by type and payload length), for
  // securities of the level-2 records where there is one; their books are the level-2 books.
  auto index = SseL1<IndexSseL1>(VORQ_SSEL1_INDEX, ++seq, "000001", 4, 297493000, 412350,
                                 1523456700, 1523456789000);
  index.m_value11 = 297278000;  // open, high, low, last; the close comes at the close
  index.m_value12 = 297622000;
  index.m_value13 = 296851000;
  index.m_value14 = 297106000;
  f.sse.push_back(Bytes(&index, sizeof(index), true));
  auto stock = SseL1Snap<StockBondSnapSseL1>(
      VORQ_SSEL1_STOCK, ++seq, kSseStock, 1,
      {1038000, 1040000, 1043000, 1039000, 1041000, 1040000, 1042000, 1000, 10}, 1256, 2345600,
      1041060);
  L1BookFrom(stock, snap.m_bidLevels, snap.m_askLevels);
  f.sse.push_back(Bytes(&stock, sizeof(stock), true));
  auto bondL1 = SseL1Snap<StockBondSnapSseL1>(
      VORQ_SSEL1_BOND, ++seq, kSseBond, 2,
      {10030000, 10031000, 10036000, 10029000, 10034000, 10032000, 10036000, 1000, 10}, 86,
      12400, 10032850);
  L1BookFrom(bondL1, bond.m_bidLevels, bond.m_askLevels);
  f.sse.push_back(Bytes(&bondL1, sizeof(bondL1), true));
  // Funds: m_value18 the indicative value, m_value19 the prior one.
  const L1Quote fundQuote = {251100, 251300, 251900, 250800, 251600, 251500, 251600, 100, 10};
  auto fund = SseL1Snap<FundSseL1>(VORQ_SSEL1_FUND, ++seq, "510050", 3, fundQuote, 9811,
                                   86420000, 251420);
  fund.m_value18 = 251580;
  fund.m_value19 = 251120;
  f.sse.push_back(Bytes(&fund, sizeof(fund), true));
  // An option on 510050 (price 0.1130 a share, 10000 shares a contract): the exchange's limits
  // per contract, m_value18/19 the underlying's last and prior close, m_value20 the open
  // interest in contracts.
  auto option = SseL1Snap<OptionSseL1>(VORQ_SSEL1_OPTION, ++seq, "10006789", 5,
                                       {10520, 10600, 11900, 10100, 11300, 11200, 11300, 100, 0},
                                       3127, 48230, 11050);
  option.m_value10 = 48230ull * 11050 * 10000 / 1000;
  option.m_value15 = 36520;
  option.m_value16 = 100;
  option.m_value18 = 251600;
  option.m_value19 = 251100;
  option.m_value20 = 45678;
  for (std::size_t i = 0; i < 5; ++i) {  // contracts, not shares
    option.m_bidLevels[i].m_qty /= 100;
    option.m_askLevels[i].m_qty /= 100;
  }
  f.sse.push_back(Bytes(&option, sizeof(option), true));
  auto debt = SseL1Snap<NationalDebtSseL1>(
      VORQ_SSEL1_NATIONAL_DEBT, ++seq, "019666", 2,
      {9985000, 9987000, 9993000, 9982000, 9990000, 9989000, 9990000, 1000, 10}, 41, 5300,
      9988400);
  L1BookFrom(debt, bondTree.m_bidLevels, bondTree.m_askLevels);
  f.sse.push_back(Bytes(&debt, sizeof(debt), true));
  // After-hours trading of 688001: m_value11 the trades, m_value12 the volume, m_value13 the
  // price.
  auto afterL1 = SseL1<AfterTradeSseL1>(VORQ_SSEL1_AFTER_TRADE, ++seq, "688001", 1, 3010000, 12,
                                        4300, 4300 * 3010);
  afterL1.m_value5 = 15050300;
  afterL1.m_value11 = 12;
  afterL1.m_value12 = 4300;
  afterL1.m_value13 = 3010000;
  f.sse.push_back(Bytes(&afterL1, sizeof(afterL1), true));
  // A one-day repo quoted as a rate (2.350 %, prior close 2.100 %), no limits; its turnover is
  // the traded face value, 100 yuan a unit.
  auto repo = SseL1Snap<StockBondSnapSseL1>(
      VORQ_SSEL1_BOND201, ++seq, "204001", 2,
      {210000, 230000, 245000, 205000, 235000, 234500, 235000, 500, 0}, 18342, 9215600, 231200);
  repo.m_value10 = 9215600ull * 10000;
  f.sse.push_back(Bytes(&repo, sizeof(repo), true));
  auto iopv = SseL1Snap<FundSseL1>(VORQ_SSEL1_IOPV, ++seq, "510050", 3, fundQuote, 9811,
                                   86420000, 251420);
  iopv.m_value18 = 251580;
  iopv.m_value19 = 251120;
  f.sse.push_back(Bytes(&iopv, sizeof(iopv), true));

  // SSE stock ticks of 600000 for the stock engine, continuing its quote of 10.400 / 10.420:
  // a buy inside the spread, a sell and a buy joining the quote, (business index 4 missing,) a
  // buy that takes 1000 of the sell, a sell at 10.430 and the cancel of the buy at 10.400.
  const char A = VORQ_SSE_TICK_ADD, D = VORQ_SSE_TICK_DELETE, T = VORQ_SSE_TICK_TRADE;
  f.sse.push_back(Pack<TickMergeSse>({StockTick(1, A, '0', 9300412, 1, 0, 10410, 3000),
                                      StockTick(2, A, '1', 9300415, 0, 2, 10420, 2000),
                                      StockTick(3, A, '0', 9300433, 3, 0, 10400, 5000)}));
  f.sse.push_back(Pack<TickMergeSse>({StockTick(5, T, 'B', 9300508, 5, 2, 10420, 1000),
                                      StockTick(6, A, '1', 9300521, 0, 6, 10430, 4000),
                                      StockTick(7, D, '0', 9300547, 3, 0, 10400, 5000)}));
  // SSE bond ticks of 019547 for the bond engine, inside its quote of 100.320 / 100.360.
  f.sse.push_back(Pack<BondTickSse>({BondTick(1, A, '0', 9300418, 1, 0, 100340, 100),
                                     BondTick(2, A, '1', 9300426, 0, 2, 100360, 200),
                                     BondTick(3, T, 'B', 9300502, 3, 2, 100360, 50)}));

  // SZSE: every record type, one record per datagram.
  seq = 0;
  const auto szSnap = SzStockSnap<MarketDataSnapshotSz>(VORQ_SZSE_SNAPSHOT, ++seq);
  f.szse.push_back(Bytes(&szSnap, sizeof(szSnap)));
  const auto szBest = SzBestOrders<BestOrdersSz>(VORQ_SZSE_BEST_ORDERS, ++seq, kSzseStock,
                                                 szSnap.m_bidLevels[0].m_price, kSzseSnapChannel,
                                                 {1000000, 250000, 30000, 500000, 120000});
  f.szse.push_back(Bytes(szBest.data(), szBest.size()));

  // Index 399001: m_value1 the time, m_value2 to m_value6 prior close, open, high, low and
  // last (x 0.000001), m_value7 the trades, m_value8 the volume, m_value9 the turnover,
  // m_value10 the constituents.
  auto szIndex = Make<IndexSz>(VORQ_SZSE_INDEX, kSz, ++seq, "399001");
  Text(szIndex.m_text1, "T0");
  szIndex.m_value1 = SzTime(93003000);
  szIndex.m_value2 = 9524690000;
  szIndex.m_value3 = 9519350000;
  szIndex.m_value4 = 9531820000;
  szIndex.m_value5 = 9508270000;
  szIndex.m_value6 = 9522140000;
  szIndex.m_value7 = 389214;
  szIndex.m_value8 = 148236500000;
  szIndex.m_value9 = 182745600000000;
  szIndex.m_value10 = 500;
  szIndex.m_pairWord1 = 1031;
  f.szse.push_back(Bytes(&szIndex, sizeof(szIndex)));

  // After-hours snapshot of 300750 at its close 162.00: m_value1 the trading session, m_value2
  // the time, m_value3 the prior close, m_value4 the trades, m_value5 the volume, m_value6 the
  // turnover, m_value7 the price, m_value8/9 the resting buy and sell quantity, m_value10 the
  // resting orders.
  auto szAfter = Make<AfterSnapshotSz>(VORQ_SZSE_AFTER_SNAPSHOT, kSz, ++seq, "300750");
  szAfter.m_value1 = 2;
  Text(szAfter.m_text1, "T0");
  szAfter.m_value2 = SzTime(150503000);
  szAfter.m_value3 = 160850000;
  szAfter.m_value4 = 14;
  szAfter.m_value5 = 320000;
  szAfter.m_value6 = 320000ull * 1620000 / 100;
  szAfter.m_value7 = 162000000;
  szAfter.m_value8 = 150000;
  szAfter.m_value9 = 90000;
  szAfter.m_value10 = 9;
  szAfter.m_pairWord1 = 1041;
  f.szse.push_back(Bytes(&szAfter, sizeof(szAfter)));

  // Block trade of 000001 at 10.30: m_value1 the time, m_value2 the price, m_value3 the
  // quantity, m_value4 the amount, m_value5 the trades of the day, m_value6/7 buying and
  // selling member, m_value8 the settlement days, m_value9 the date.
  auto block = Make<BlockTradeSz>(VORQ_SZSE_BLOCK_TRADE, kSz, ++seq, kSzseStock);
  Text(block.m_text1, "T0");
  block.m_value1 = SzTime(93003000);
  block.m_value2 = 10300000;
  block.m_value3 = 50000000;
  block.m_value4 = 50000000ull * 103000 / 100;
  block.m_value5 = 1;
  block.m_value6 = 718;
  block.m_value7 = 265;
  block.m_value8 = 1;
  block.m_value9 = 20240102;
  block.m_pairWord1 = 1051;
  f.szse.push_back(Bytes(&block, sizeof(block)));

  // Convertible bond 127031 on its tick channel: the trade that fills a sell order of 10
  // bonds at 125.50 (the order follows).
  auto bondTrade = SzTrade<BondTradeSz>(VORQ_SZSE_BOND_TRADE, ++seq, "127031", 105, 2,
                                        SzTime(93002846), 1255000, 1000, 101, 104);
  bondTrade.m_channelNo = kSzseBondChannel;
  f.szse.push_back(Bytes(&bondTrade, sizeof(bondTrade)));
  // Negotiated trade of corporate bond 149567 at 100.25: m_value1 the trading method
  // (2 negotiated), m_value2 the settlement days.
  auto blockTrade = SzTrade<BondBlockTradeSz>(VORQ_SZSE_BOND_BLOCK_TRADE, ++seq, "149567", 12,
                                              2, SzTime(93001520), 1002500, 1000000, 10, 11);
  blockTrade.m_value1 = 2;
  blockTrade.m_value2 = 1;
  blockTrade.m_pairWord1 = 2031;
  f.szse.push_back(Bytes(&blockTrade, sizeof(blockTrade)));
  auto bondOrder = SzOrder<BondOrderSz>(VORQ_SZSE_BOND_ORDER, ++seq, "127031", 104,
                                        SzTime(93002846), 1255000, 1000);
  bondOrder.m_side = '2';
  bondOrder.m_channelNo = kSzseBondChannel;
  f.szse.push_back(Bytes(&bondOrder, sizeof(bondOrder)));
  // The negotiated sell order of that trade: quote number and parties, the trading method and
  // the settlement days.
  auto blockOrder = SzOrder<BondBlockOrderSz>(VORQ_SZSE_BOND_BLOCK_ORDER, ++seq, "149567", 11,
                                              SzTime(93001498), 1002500, 1000000);
  Text(blockOrder.m_text1, "Q240102017");
  BondParties(blockOrder, "0800123456", "Harbour Asset Management Co Ltd");
  blockOrder.m_value1 = 2;
  blockOrder.m_value2 = 1;
  blockOrder.m_pairWord1 = 2031;
  f.szse.push_back(Bytes(&blockOrder, sizeof(blockOrder)));

  const auto szBondSnap = SzBondSnap<BondSnapshotSz>(VORQ_SZSE_BOND_SNAPSHOT, ++seq);
  f.szse.push_back(Bytes(&szBondSnap, sizeof(szBondSnap)));
  const auto bondBest = SzBestOrders<BondBestOrdersSz>(VORQ_SZSE_BOND_BEST_ORDERS, ++seq,
                                                       "127031", szBondSnap.m_bidLevels[0].m_price,
                                                       1021, {5000, 1000, 12000});
  f.szse.push_back(Bytes(bondBest.data(), bondBest.size()));
  const auto l1Bond = SzBondSnap<L1BondSnapSz>(VORQ_SZSE_L1_BOND_SNAP, ++seq);
  f.szse.push_back(Bytes(&l1Bond, sizeof(l1Bond)));
  const auto l1Snap = SzStockSnap<L1MarketDataSnapSz>(VORQ_SZSE_L1_SNAPSHOT, ++seq);
  f.szse.push_back(Bytes(&l1Snap, sizeof(l1Snap)));
  // The exchange's tree of 000002 (prior close 9.81, last 9.85).
  const auto vanke = SzSnap<MarketDataSnapshotSz>(
      VORQ_SZSE_SNAPSHOT, 0, "000002",
      {9810000, 9820000, 9880000, 9810000, 9850000, 10000, 4127, 512340000, 9838000, 180}, 10);
  const auto szTree = SzTreeOf(VORQ_SZSE_TREE_SNAP, ++seq, vanke, 1204567);
  f.szse.push_back(Bytes(&szTree, sizeof(szTree)));

  // Bid-auction trade and order of 149567: the auction's number, the trading method (5 bid
  // auction), the order's price range and minimum quantity.
  auto bidTrade = SzTrade<BondBidTradeSz>(VORQ_SZSE_BOND_BID_TRADE, ++seq, "149567", 22, 2,
                                          SzTime(93002310), 1001800, 500000, 20, 21);
  bidTrade.m_value1 = 20240102;
  Text(bidTrade.m_text1, "JM2024010200003");
  bidTrade.m_value2 = 5;
  bidTrade.m_value3 = 1;
  bidTrade.m_value4 = 1;
  bidTrade.m_pairWord1 = 2031;
  f.szse.push_back(Bytes(&bidTrade, sizeof(bidTrade)));
  auto bidOrder = SzOrder<BondBidOrderSz>(VORQ_SZSE_BOND_BID_ORDER, ++seq, "149567", 20,
                                          SzTime(93002004), 1001800, 500000);
  BondParties(bidOrder, "0800654321", "Shenzhen Pension Fund Portfolio 1203");
  bidOrder.m_value1 = 1;
  bidOrder.m_value2 = 1;
  bidOrder.m_value3 = 1000000;
  bidOrder.m_value4 = 1005000;
  bidOrder.m_value5 = 100000;
  Text(bidOrder.m_text7, "JM2024010200003");
  bidOrder.m_value6 = 20240102;
  bidOrder.m_value7 = 1;
  bidOrder.m_value8 = 1;
  bidOrder.m_pairWord1 = 2031;
  f.szse.push_back(Bytes(&bidOrder, sizeof(bidOrder)));

  // IOPV of ETF 159919 (x 0.000001): m_value1 the time, m_value2 the value.
  auto szIopv = Make<IOPVSnapshotSz>(VORQ_SZSE_IOPV, kSz, ++seq, "159919");
  Text(szIopv.m_text1, "T0");
  szIopv.m_value1 = SzTime(93003000);
  szIopv.m_value2 = 3512800;
  szIopv.m_pairWord1 = 1061;
  f.szse.push_back(Bytes(&szIopv, sizeof(szIopv)));
  // The exchange's tree of bond 127031: the figures of its snapshot.
  const auto szBondTree = SzTreeOf(VORQ_SZSE_BOND_TREE_SNAP, ++seq, szBondSnap, 8812);
  f.szse.push_back(Bytes(&szBondTree, sizeof(szBondTree)));

  // SZSE orders and trades of 000001 for the engine, continuing its quote of 10.44 / 10.46,
  // with sequence number 3 missing: a buy at 10.45 inside the spread, a sell joining 10.46, a
  // buy joining 10.44, then a sell at 10.45 that trades 500 shares against the first buy.
  const OrderSz o1 = StockOrder(1, '1', 93004120, 104500, 200000);
  const OrderSz o2 = StockOrder(2, '2', 93004180, 104600, 150000);
  const OrderSz o4 = StockOrder(4, '1', 93004375, 104400, 300000);
  const OrderSz o5 = StockOrder(5, '2', 93004510, 104500, 50000);
  auto t6 = SzTrade<TradeSz>(VORQ_SZSE_TRADE, 6, kSzseStock, 6, 2, SzTime(93004510), 104500,
                             50000, 1, 5);
  t6.m_channelNo = kSzseChannel;
  for (const OrderSz* o : {&o1, &o2, &o4, &o5}) f.szse.push_back(Bytes(o, sizeof(*o)));
  f.szse.push_back(Bytes(&t6, sizeof(t6)));
  return f;
}

// Writes the payloads in the feed-sender file format; false when the file cannot be written.
inline bool WriteFeedFile(const std::vector<Datagram>& datagrams, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = true;
  for (const Datagram& d : datagrams) {
    uint32_t len = uint32_t(d.bytes.size());
    unsigned char le[4] = {static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
                           static_cast<unsigned char>(len >> 16),
                           static_cast<unsigned char>(len >> 24)};
    ok = ok && std::fwrite(le, 1, 4, out) == 4 &&
         std::fwrite(d.bytes.data(), 1, d.bytes.size(), out) == d.bytes.size();
  }
  return std::fclose(out) == 0 && ok;
}

}  // namespace samplefeed

#endif  // VORQ_DEMO_SAMPLE_FEED_H
