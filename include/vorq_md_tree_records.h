// Tree snapshots: one security's summary figures and its best ten levels per side.
//
// They come from the feed (SZSE types 16 and 20, SSE types 18 and 19), from the
// tick-to-snapshot engines, and from the conversion of exchange snapshots of securities whose
// tick channel lost records (m_lossFlag 1). Level arrays are best first; entries behind the
// last used one are zero, so a price of 0 ends the used part.
#ifndef VORQ_MD_TREE_RECORDS_H
#define VORQ_MD_TREE_RECORDS_H

#include "vorq_md_types.h"

#pragma pack(push, 1)

// SZSE, 464 bytes. Prices in the snapshot scale (100 times finer than order and trade prices).
struct MarketDataTreeSnapSz {
  VORQ_MD_HEAD;
  uint8_t m_lossFlag;           // 15
  uint64_t m_lastSeq;           // 16: m_seqNo of the latest tick record applied
  uint64_t m_updateTime;        // 24
  uint64_t m_snapValue1;        // 32: conversions only
  uint64_t m_tradeCount;        // 40
  int64_t m_totalVolume;        // 48
  uint64_t m_totalValue;        // 56
  uint64_t m_lastPrice;         // 64
  uint64_t m_snapValue2;        // 72: conversions only
  uint64_t m_highPrice;         // 80
  uint64_t m_lowPrice;          // 88
  uint64_t m_snapValue3;        // 96: conversions only
  uint64_t m_snapValue4;        // 104: conversions only
  int64_t m_bidAvgPrice;        // 112
  int64_t m_totalBidQty;        // 120
  int64_t m_askAvgPrice;        // 128
  int64_t m_totalAskQty;        // 136
  TreeLevelSz m_bidLevels[10];  // 144
  TreeLevelSz m_askLevels[10];  // 304
};

// SSE stocks and bonds, 332 bytes. Prices in the unit of the SSE tick records.
struct MarketDataTreeSnapSse {
  VORQ_MD_HEAD;
  uint8_t m_lossFlag;            // 15
  uint64_t m_lastSeq;            // 16: m_bizIndex of the latest tick record applied
  uint32_t m_updateTime;         // 24
  uint32_t m_snapValue1;         // 28: conversions only
  uint32_t m_tradeCount;         // 32
  uint64_t m_totalVolume;        // 36
  uint64_t m_totalValue;         // 44
  uint32_t m_lastPrice;          // 52
  uint32_t m_snapValue2;         // 56: conversions only
  uint32_t m_highPrice;          // 60
  uint32_t m_lowPrice;           // 64
  uint32_t m_bidAvgPrice;        // 68
  uint64_t m_totalBidQty;        // 72
  uint32_t m_askAvgPrice;        // 80
  uint64_t m_totalAskQty;        // 84
  TreeLevelSse m_bidLevels[10];  // 92
  TreeLevelSse m_askLevels[10];  // 212
};

#pragma pack(pop)

static_assert(sizeof(MarketDataTreeSnapSz) == 464, "MarketDataTreeSnapSz is 464 bytes");
static_assert(sizeof(MarketDataTreeSnapSse) == 332, "MarketDataTreeSnapSse is 332 bytes");

#endif  // VORQ_MD_TREE_RECORDS_H
