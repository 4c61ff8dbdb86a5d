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
// Content: the fields of the records that no part of the system interprets are filled with
// the digits '0' to '9' in a fixed pattern (so every text fills its field and every number is
// deterministic); headers, counts and the tick records' fields are set by name.
#ifndef VORQ_DEMO_SAMPLE_FEED_H
#define VORQ_DEMO_SAMPLE_FEED_H

#include <cstdint>
#include <cstdio>
#include <cstring>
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
constexpr const char* kSseStock = "600001";
constexpr const char* kSseBond = "110001";
constexpr const char* kSzseStock = "000001";
constexpr uint32_t kSseTickChannel = 1;
constexpr uint32_t kSseBondChannel = 2;
constexpr uint16_t kSzseChannel = 2011;
// SSE stock ticks carry business indexes 1, 2, 3, 5, 6 (4 is missing); SZSE orders and trades
// carry 1, 2, 4, 5 (3 is missing).

namespace detail {

inline void Fill(unsigned char* p, std::size_t n, unsigned seed) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>('0' + (i * 7 + seed) % 10);
}

template <class R>
R* Head(std::vector<unsigned char>& buf, std::size_t offset, uint8_t type, uint8_t market,
        uint32_t seq, const char* code) {
  R* r = reinterpret_cast<R*>(buf.data() + offset);
  r->m_msgType = type;
  r->m_headSeq = seq;
  r->m_marketType = market;
  std::memset(r->m_securityId, 0, sizeof(r->m_securityId));
  std::memcpy(r->m_securityId, code, strnlen(code, sizeof(r->m_securityId)));
  return r;
}

// A payload of `count` filler records of `size` bytes, all of one type.
inline Datagram Filler(uint8_t type, uint8_t market, std::size_t size, int count, bool levelOne,
                       uint32_t& seq, const char* code) {
  Datagram d;
  d.bytes.assign(size * std::size_t(count), 0);
  for (int i = 0; i < count; ++i) {
    std::size_t off = size * std::size_t(i);
    Fill(d.bytes.data() + off, size, type + unsigned(i));
    Head<MarketNewHead>(d.bytes, off, type, market, ++seq, code);
    d.records.push_back(Record{off, size, levelOne});
  }
  return d;
}

inline Datagram SseTicks(const std::vector<TickMergeSse>& ticks) {
  Datagram d;
  d.bytes.assign(ticks.size() * sizeof(TickMergeSse), 0);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    std::memcpy(d.bytes.data() + i * sizeof(TickMergeSse), &ticks[i], sizeof(TickMergeSse));
    d.records.push_back(Record{i * sizeof(TickMergeSse), sizeof(TickMergeSse), false});
  }
  return d;
}

inline TickMergeSse StockTick(uint64_t biz, char side, uint32_t price, uint64_t qty) {
  TickMergeSse t;
  std::memset(&t, 0, sizeof(t));
  t.m_msgType = VORQ_SSE_TICK_MERGE;
  t.m_headSeq = uint32_t(biz);
  t.m_marketType = VORQ_MARKET_SSE_L2;
  std::memcpy(t.m_securityId, kSseStock, 7);
  t.m_tickType = VORQ_SSE_TICK_ADD;
  t.m_side = side;
  t.m_bizIndex = biz;
  t.m_channelNo = kSseTickChannel;
  t.m_tickTime = 9300000 + uint32_t(biz);
  if (side == '0') {
    t.m_buyOrderNo = biz;
  } else {
    t.m_sellOrderNo = biz;
  }
  t.m_price = price;
  t.m_qty = qty;
  t.m_isLast = 1;
  return t;
}

inline Datagram BondTicks() {
  Datagram d;
  d.bytes.assign(2 * sizeof(BondTickSse), 0);
  for (uint32_t i = 0; i < 2; ++i) {
    BondTickSse t;
    std::memset(&t, 0, sizeof(t));
    t.m_msgType = VORQ_SSE_BOND_TICK;
    t.m_headSeq = i + 1;
    t.m_marketType = VORQ_MARKET_SSE_L2;
    std::memcpy(t.m_securityId, kSseBond, 7);
    t.m_tickType = VORQ_SSE_TICK_ADD;
    t.m_side = i == 0 ? '0' : '1';
    t.m_bizIndex = i + 1;
    t.m_channelNo = kSseBondChannel;
    t.m_tickTime = 9300000 + i;
    if (i == 0) {
      t.m_buyOrderNo = 1;
    } else {
      t.m_sellOrderNo = 2;
    }
    t.m_price = i == 0 ? 99000 : 99500;
    t.m_qty = i == 0 ? 10 : 20;
    t.m_isLast = 1;
    std::memcpy(d.bytes.data() + i * sizeof(BondTickSse), &t, sizeof(t));
    d.records.push_back(Record{i * sizeof(BondTickSse), sizeof(BondTickSse), false});
  }
  return d;
}

inline Datagram One(const void* rec, std::size_t size) {
  Datagram d;
  d.bytes.assign(static_cast<const unsigned char*>(rec),
                 static_cast<const unsigned char*>(rec) + size);
  d.records.push_back(Record{0, size, false});
  return d;
}

inline OrderSz SzOrder(uint64_t seq, char side, uint64_t price, int64_t qty) {
  OrderSz o;
  std::memset(&o, 0, sizeof(o));
  o.m_msgType = VORQ_SZSE_ORDER;
  o.m_headSeq = uint32_t(seq);
  o.m_marketType = VORQ_MARKET_SZSE;
  std::memcpy(o.m_securityId, kSzseStock, 7);
  o.m_side = side;
  o.m_orderType = '2';
  o.m_seqNo = seq;
  o.m_orderTime = int64_t(20240102093000000 + seq);
  o.m_price = price;
  o.m_qty = qty;
  o.m_channelNo = kSzseChannel;
  return o;
}

}  // namespace detail

inline Feed MakeFeed() {
  using namespace detail;
  Feed f;
  uint32_t seq = 0;
  const uint8_t L2 = VORQ_MARKET_SSE_L2;

  // SSE level 2: every record type (multi-record types with two records per payload).
  struct {
    uint8_t type;
    std::size_t size;
    int count;
    const char* code;
  } sse[] = {{1, sizeof(MarketDataSnapshotSse), 1, "600000"},
             {2, sizeof(BestOrdersSse), 1, "600000"},
             {3, sizeof(IndexSse), 2, "000001"},
             {7, sizeof(AfterSnapshotSse), 1, "688001"},
             {8, sizeof(AfterTradeSse), 2, "688001"},
             {12, sizeof(BondSnapshotSse), 1, "019547"},
             {15, sizeof(StaticInfo), 1, "600488"},
             {16, sizeof(ETFSnapshotSse), 2, "510050"},
             {18, sizeof(MarketDataTreeSnapSse), 1, "600000"},
             {19, sizeof(MarketDataTreeSnapSse), 1, "019547"}};
  for (auto& s : sse) f.sse.push_back(Filler(s.type, L2, s.size, s.count, false, seq, s.code));
  // The best-orders count stays within the 50 entries the record holds.
  reinterpret_cast<BestOrdersSse*>(f.sse[1].bytes.data())->m_entryCount = 7;

  // SSE level-1 records on the level-2 channel: told apart by type and payload length.
  struct {
    uint8_t type;
    std::size_t size;
  } l1[] = {{1, sizeof(IndexSseL1)},      {2, sizeof(StockBondSnapSseL1)}, {3, sizeof(StockBondSnapSseL1)},
            {4, sizeof(FundSseL1)},       {5, sizeof(OptionSseL1)},        {6, sizeof(NationalDebtSseL1)},
            {7, sizeof(AfterTradeSseL1)}, {8, sizeof(StockBondSnapSseL1)}, {9, sizeof(FundSseL1)}};
  for (auto& s : l1) f.sse.push_back(Filler(s.type, L2, s.size, 1, true, seq, "600000"));

  // SSE stock ticks for the stock engine, with business index 4 missing.
  f.sse.push_back(SseTicks({StockTick(1, '0', 100000, 300), StockTick(2, '1', 100100, 200),
                            StockTick(3, '0', 99900, 100)}));
  f.sse.push_back(SseTicks({StockTick(5, '1', 100200, 400), StockTick(6, '0', 99800, 50)}));
  f.sse.push_back(BondTicks());

  // SZSE: every record type, one record per datagram.
  seq = 0;
  const uint8_t SZ = VORQ_MARKET_SZSE;
  struct {
    uint8_t type;
    std::size_t size;
  } sz[] = {{1, sizeof(MarketDataSnapshotSz)},
            {2, vorqBestOrdersSzSize(5)},
            {3, sizeof(IndexSz)},
            {6, sizeof(AfterSnapshotSz)},
            {7, sizeof(BlockTradeSz)},
            {8, sizeof(BondTradeSz)},
            {9, sizeof(BondBlockTradeSz)},
            {10, sizeof(BondOrderSz)},
            {11, sizeof(BondBlockOrderSz)},
            {12, sizeof(BondSnapshotSz)},
            {13, vorqBestOrdersSzSize(3)},
            {14, sizeof(L1BondSnapSz)},
            {15, sizeof(L1MarketDataSnapSz)},
            {16, sizeof(MarketDataTreeSnapSz)},
            {17, sizeof(BondBidTradeSz)},
            {18, sizeof(BondBidOrderSz)},
            {19, sizeof(IOPVSnapshotSz)},
            {20, sizeof(MarketDataTreeSnapSz)}};
  for (auto& s : sz) f.szse.push_back(Filler(s.type, SZ, s.size, 1, false, seq, "300001"));
  reinterpret_cast<BestOrdersSz*>(f.szse[1].bytes.data())->m_entryCount = 5;
  reinterpret_cast<BondBestOrdersSz*>(f.szse[10].bytes.data())->m_entryCount = 3;

  // SZSE orders and a trade for the engine, with sequence number 3 missing.
  OrderSz o1 = SzOrder(1, '1', 1000, 1000);
  OrderSz o2 = SzOrder(2, '2', 1010, 500);
  OrderSz o4 = SzOrder(4, '1', 999, 200);
  TradeSz t5;
  std::memset(&t5, 0, sizeof(t5));
  t5.m_msgType = VORQ_SZSE_TRADE;
  t5.m_headSeq = 5;
  t5.m_marketType = SZ;
  std::memcpy(t5.m_securityId, kSzseStock, 7);
  t5.m_execType = 'F';
  t5.m_seqNo = 5;
  t5.m_tradeTime = 20240102093000005;
  t5.m_price = 1010;
  t5.m_qty = 100;
  t5.m_bidOrderSeq = 1;
  t5.m_askOrderSeq = 2;
  t5.m_channelNo = kSzseChannel;
  f.szse.push_back(One(&o1, sizeof(o1)));
  f.szse.push_back(One(&o2, sizeof(o2)));
  f.szse.push_back(One(&o4, sizeof(o4)));
  f.szse.push_back(One(&t5, sizeof(t5)));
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
