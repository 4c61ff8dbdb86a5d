// SSE records: level 2 (market 1) and level 1 (market 3).
//
// Fields with neutral names (m_valueN, m_textN) are carried exactly as they arrived; reserved
// bytes keep their place so that every offset behind them matches the feed. The offset of each
// field is given in its comment and checked by the record-layout test.
#ifndef VORQ_MD_SSE_RECORDS_H
#define VORQ_MD_SSE_RECORDS_H

#include "vorq_md_types.h"

// SSE level-2 message types (market 1). Types 4, 5, 6 and 9 on a level-2 channel are level-1
// records (VorqSseL1Type); some level-2 codes carry a level-1 record when the payload length
// says so (noted below).
enum VorqSseType : uint8_t {
  VORQ_SSE_SNAPSHOT = 1,         // MarketDataSnapshotSse; IndexSseL1 when 118 bytes
  VORQ_SSE_BEST_ORDERS = 2,      // BestOrdersSse; StockBondSnapSseL1 when 294 bytes
  VORQ_SSE_INDEX = 3,            // IndexSse (several); StockBondSnapSseL1 when 294 bytes
  VORQ_SSE_AFTER_SNAPSHOT = 7,   // AfterSnapshotSse; AfterTradeSseL1 when 102 bytes
  VORQ_SSE_AFTER_TRADE = 8,      // AfterTradeSse (several); StockBondSnapSseL1 when 294 bytes
  VORQ_SSE_BOND_SNAPSHOT = 12,   // BondSnapshotSse
  VORQ_SSE_BOND_TICK = 13,       // BondTickSse (several)
  VORQ_SSE_STATIC_INFO = 15,     // StaticInfo
  VORQ_SSE_ETF_SNAPSHOT = 16,    // ETFSnapshotSse (several)
  VORQ_SSE_TICK_MERGE = 17,      // TickMergeSse (several)
  VORQ_SSE_TREE_SNAP = 18,       // MarketDataTreeSnapSse, stocks
  VORQ_SSE_BOND_TREE_SNAP = 19,  // MarketDataTreeSnapSse, bonds
};

// SSE level-1 message types (market 3, and the level-1 records of a level-2 channel).
enum VorqSseL1Type : uint8_t {
  VORQ_SSEL1_INDEX = 1,          // IndexSseL1
  VORQ_SSEL1_STOCK = 2,          // StockBondSnapSseL1
  VORQ_SSEL1_BOND = 3,           // StockBondSnapSseL1
  VORQ_SSEL1_FUND = 4,           // FundSseL1
  VORQ_SSEL1_OPTION = 5,         // OptionSseL1
  VORQ_SSEL1_NATIONAL_DEBT = 6,  // NationalDebtSseL1
  VORQ_SSEL1_AFTER_TRADE = 7,    // AfterTradeSseL1
  VORQ_SSEL1_BOND201 = 8,        // StockBondSnapSseL1
  VORQ_SSEL1_IOPV = 9,           // FundSseL1
};

#pragma pack(push, 1)

// ---------------------------------------------------------------------------------------------
// Level 2
// ---------------------------------------------------------------------------------------------

// Type 1, 408 bytes. The fields named like the tree snapshot's are copied into one when the
// security's tick channel has lost records.
struct MarketDataSnapshotSse {
  VORQ_MD_HEAD;
  uint8_t m_reserved1[2];        // 15
  char m_text1[8];               // 17
  char m_text2[11];              // 25
  uint32_t m_updateTime;         // 36
  uint32_t m_snapValue1;         // 40
  uint32_t m_tradeCount;         // 44
  int64_t m_totalVolume;         // 48
  uint64_t m_totalValue;         // 56
  uint32_t m_lastPrice;          // 64
  uint32_t m_snapValue2;         // 68
  uint32_t m_value1;             // 72
  uint32_t m_highPrice;          // 76
  uint32_t m_lowPrice;           // 80
  uint64_t m_value2;             // 84
  uint64_t m_value3;             // 92
  uint32_t m_bidAvgPrice;        // 100
  uint64_t m_totalBidQty;        // 104
  uint32_t m_askAvgPrice;        // 112
  uint64_t m_totalAskQty;        // 116
  TreeLevelSse m_bidLevels[10];  // 124, best first
  TreeLevelSse m_askLevels[10];  // 244, best first
  uint32_t m_value4;             // 364
  uint32_t m_value5;             // 368
  uint64_t m_value6;             // 372
  uint64_t m_value7;             // 380
  uint32_t m_value8;             // 388
  uint64_t m_value9;             // 392
  uint64_t m_value10;            // 400
};

// Type 12, 384 bytes. Same summary figures as the stock snapshot in another order: here the
// total quantity precedes the average price.
struct BondSnapshotSse {
  VORQ_MD_HEAD;
  uint8_t m_reserved1[2];        // 15
  char m_text1[7];               // 17
  uint32_t m_updateTime;         // 24
  uint32_t m_snapValue1;         // 28
  uint32_t m_snapValue2;         // 32
  uint32_t m_highPrice;          // 36
  uint32_t m_lowPrice;           // 40
  uint32_t m_lastPrice;          // 44
  uint32_t m_value1;             // 48
  uint32_t m_tradeCount;         // 52
  int64_t m_totalVolume;         // 56
  uint64_t m_totalValue;         // 64
  int64_t m_totalBidQty;         // 72
  uint32_t m_bidAvgPrice;        // 80
  int64_t m_totalAskQty;         // 84
  uint32_t m_askAvgPrice;        // 92
  uint32_t m_value2;             // 96
  TreeLevelSse m_bidLevels[10];  // 100
  TreeLevelSse m_askLevels[10];  // 220
  uint32_t m_value3;             // 340
  uint32_t m_value4;             // 344
  uint64_t m_value5;             // 348
  uint64_t m_value6;             // 356
  uint32_t m_value7;             // 364
  uint64_t m_value8;             // 368
  uint64_t m_value9;             // 376
};

// Type 2, always 440 bytes; only the first m_entryCount (at most 50) entries are meaningful.
struct BestOrdersSse {
  VORQ_MD_HEAD;
  uint8_t m_reserved1[7];  // 15
  uint8_t m_value1;        // 22
  uint8_t m_entryCount;    // 23
  uint32_t m_value2;       // 24
  uint32_t m_value3;       // 28
  uint64_t m_value4;       // 32
  uint64_t m_entries[50];  // 40
};

// Type 3, 96 bytes; several per datagram.
struct IndexSse {
  VORQ_MD_HEAD;
  uint8_t m_reserved1[5];  // 15
  uint32_t m_value1;       // 20
  uint32_t m_value2;       // 24
  uint32_t m_value3;       // 28
  uint64_t m_value4;       // 32
  uint64_t m_value5;       // 40
  uint64_t m_value6;       // 48
  uint64_t m_value7;       // 56
  uint64_t m_value8;       // 64
  uint64_t m_value9;       // 72
  uint64_t m_value10;      // 80
  uint64_t m_value11;      // 88
};

// Type 8, 72 bytes; several per datagram.
struct AfterTradeSse {
  VORQ_MD_HEAD;
  char m_value1;           // 15
  int32_t m_value2;        // 16
  uint32_t m_value3;       // 20
  uint32_t m_value4;       // 24
  uint32_t m_value5;       // 28
  uint64_t m_value6;       // 32
  uint64_t m_value7;       // 40
  uint64_t m_value8;       // 48
  uint64_t m_value9;       // 56
  uint32_t m_value10;      // 64
  uint8_t m_reserved1[4];  // 68
};

// Type 7, 134 bytes.
struct AfterSnapshotSse {
  VORQ_MD_HEAD;
  uint8_t m_reserved1[1];  // 15
  char m_text1[6];         // 16
  uint32_t m_value1;       // 22
  uint32_t m_value2;       // 26
  uint32_t m_value3;       // 30
  int64_t m_value4;        // 34
  uint64_t m_value5;       // 42
  uint64_t m_value6;       // 50
  uint64_t m_value7;       // 58
  uint32_t m_value8;       // 66
  uint64_t m_value9;       // 70
  uint32_t m_value10;      // 78
  uint64_t m_value11;      // 82
  uint32_t m_value12;      // 90
  uint32_t m_value13;      // 94
  uint32_t m_value14;      // 98
  uint64_t m_value15;      // 102
  uint64_t m_value16;      // 110
  uint64_t m_value17;      // 118
  uint64_t m_value18;      // 126
};

// Type 16, 64 bytes; several per datagram. Fields start right behind the header.
struct ETFSnapshotSse {
  VORQ_MD_HEAD;
  uint32_t m_value1;       // 15
  uint32_t m_value2;       // 19
  uint64_t m_value3;       // 23
  uint64_t m_value4;       // 31
  uint32_t m_value5;       // 39
  uint64_t m_value6;       // 43
  uint64_t m_value7;       // 51
  uint32_t m_value8;       // 59
  uint8_t m_reserved1[1];  // 63
};

// Tick-by-tick record kinds of TickMergeSse and BondTickSse (m_tickType).
enum : char {
  VORQ_SSE_TICK_ADD = 'A',     // order added
  VORQ_SSE_TICK_DELETE = 'D',  // order deleted
  VORQ_SSE_TICK_TRADE = 'T',   // trade
  VORQ_SSE_TICK_STATUS = 'S',  // status
};

// Type 17, 80 bytes; several per datagram. Stock orders, deletions, trades and status marks.
struct TickMergeSse {
  VORQ_MD_HEAD;
  char m_tickType;         // 15: 'A', 'D', 'T' or 'S'
  char m_side;             // 16: '0' buy, '1' sell
  uint64_t m_bizIndex;     // 17: sequence number within the channel
  uint32_t m_channelNo;    // 25
  uint32_t m_tickTime;     // 29
  uint64_t m_buyOrderNo;   // 33
  uint64_t m_sellOrderNo;  // 41
  uint32_t m_price;        // 49
  uint64_t m_qty;          // 53
  uint64_t m_amount;       // 61
  uint32_t m_value1;       // 69
  uint8_t m_isLast;        // 73: 1 on the last record of a security's group (mark-last mode)
  uint8_t m_reserved1[6];  // 74
};

// Type 13, 72 bytes; several per datagram. As TickMergeSse with a 32-bit business index, so
// every field behind it lies 4 bytes earlier.
struct BondTickSse {
  VORQ_MD_HEAD;
  char m_tickType;         // 15
  char m_side;             // 16
  uint32_t m_bizIndex;     // 17
  uint32_t m_channelNo;    // 21
  uint32_t m_tickTime;     // 25
  uint64_t m_buyOrderNo;   // 29
  uint64_t m_sellOrderNo;  // 37
  uint32_t m_price;        // 45
  uint64_t m_qty;          // 49
  uint64_t m_amount;       // 57
  uint32_t m_value1;       // 65
  uint8_t m_isLast;        // 69
  uint8_t m_reserved1[2];  // 70
};

// Type 15, 152 bytes. Cached whole per security; m_stamp decides when a copy is refreshed.
struct StaticInfo {
  VORQ_MD_HEAD;
  uint8_t m_reserved1[1];   // 15
  double m_value1;          // 16
  double m_value2;          // 24
  uint8_t m_reserved2[72];  // 32
  char m_stamp[9];          // 104: refresh key
  uint8_t m_reserved3[39];  // 113
};

// ---------------------------------------------------------------------------------------------
// Level 1. Scaled fields hold fixed-point numbers as unsigned integers: x 0.00001 (five
// decimals) unless noted.
// ---------------------------------------------------------------------------------------------

// The prefix shared by every level-1 record, bytes 15 to 77.
#define VORQ_SSE_L1_PREFIX                                   \
  VORQ_MD_HEAD;                                              \
  uint16_t m_value1;       /* 15 */                          \
  uint8_t m_reserved1[3];  /* 17 */                          \
  uint8_t m_value2;        /* 20 */                          \
  uint8_t m_value3;        /* 21 */                          \
  uint64_t m_value4;       /* 22 */                          \
  uint32_t m_value5;       /* 30 */                          \
  uint32_t m_value6;       /* 34 */                          \
  uint64_t m_value7;       /* 38, x 0.00001 */               \
  uint64_t m_value8;       /* 46 */                          \
  uint64_t m_value9;       /* 54 */                          \
  uint64_t m_value10;      /* 62, x 0.01 */                  \
  char m_text1[8]          /* 70 */

// Type 1 (level 1), 118 bytes.
struct IndexSseL1 {
  VORQ_SSE_L1_PREFIX;
  uint64_t m_value11;  // 78
  uint64_t m_value12;  // 86
  uint64_t m_value13;  // 94
  uint64_t m_value14;  // 102
  uint64_t m_value15;  // 110
};

// Types 2, 3 and 8 (level 1), 294 bytes; the callback tells stock, bond and 201 apart.
struct StockBondSnapSseL1 {
  VORQ_SSE_L1_PREFIX;
  uint64_t m_value11;          // 78
  uint64_t m_value12;          // 86
  uint64_t m_value13;          // 94
  uint64_t m_value14;          // 102
  uint64_t m_value15;          // 110
  uint64_t m_value16;          // 118
  uint64_t m_value17;          // 126
  LevelSseL1 m_bidLevels[5];   // 134
  LevelSseL1 m_askLevels[5];   // 214
};

// Type 6 (level 1), 294 bytes: the layout of StockBondSnapSseL1.
struct NationalDebtSseL1 {
  VORQ_SSE_L1_PREFIX;
  uint64_t m_value11;          // 78
  uint64_t m_value12;          // 86
  uint64_t m_value13;          // 94
  uint64_t m_value14;          // 102
  uint64_t m_value15;          // 110
  uint64_t m_value16;          // 118
  uint64_t m_value17;          // 126
  LevelSseL1 m_bidLevels[5];   // 134
  LevelSseL1 m_askLevels[5];   // 214
};

// Types 4 and 9 (level 1), 310 bytes; the callback tells fund and IOPV apart.
struct FundSseL1 {
  VORQ_SSE_L1_PREFIX;
  uint64_t m_value11;          // 78
  uint64_t m_value12;          // 86
  uint64_t m_value13;          // 94
  uint64_t m_value14;          // 102
  uint64_t m_value15;          // 110
  uint64_t m_value16;          // 118
  uint64_t m_value17;          // 126
  uint64_t m_value18;          // 134
  uint64_t m_value19;          // 142
  LevelSseL1 m_bidLevels[5];   // 150
  LevelSseL1 m_askLevels[5];   // 230
};

// Type 5 (level 1), 318 bytes: the fund layout plus one unscaled value before the levels.
struct OptionSseL1 {
  VORQ_SSE_L1_PREFIX;
  uint64_t m_value11;          // 78
  uint64_t m_value12;          // 86
  uint64_t m_value13;          // 94
  uint64_t m_value14;          // 102
  uint64_t m_value15;          // 110
  uint64_t m_value16;          // 118
  uint64_t m_value17;          // 126
  uint64_t m_value18;          // 134
  uint64_t m_value19;          // 142
  uint64_t m_value20;          // 150, unscaled
  LevelSseL1 m_bidLevels[5];   // 158
  LevelSseL1 m_askLevels[5];   // 238
};

// Type 7 (level 1), 102 bytes.
struct AfterTradeSseL1 {
  VORQ_SSE_L1_PREFIX;
  uint64_t m_value11;  // 78, unscaled
  uint64_t m_value12;  // 86, unscaled
  uint64_t m_value13;  // 94, x 0.00001
};

#pragma pack(pop)

static_assert(sizeof(MarketDataSnapshotSse) == 408, "MarketDataSnapshotSse is 408 bytes");
static_assert(sizeof(BondSnapshotSse) == 384, "BondSnapshotSse is 384 bytes");
static_assert(sizeof(BestOrdersSse) == 440, "BestOrdersSse is 440 bytes");
static_assert(sizeof(IndexSse) == 96, "IndexSse is 96 bytes");
static_assert(sizeof(AfterTradeSse) == 72, "AfterTradeSse is 72 bytes");
static_assert(sizeof(AfterSnapshotSse) == 134, "AfterSnapshotSse is 134 bytes");
static_assert(sizeof(ETFSnapshotSse) == 64, "ETFSnapshotSse is 64 bytes");
static_assert(sizeof(TickMergeSse) == 80, "TickMergeSse is 80 bytes");
static_assert(sizeof(BondTickSse) == 72, "BondTickSse is 72 bytes");
static_assert(sizeof(StaticInfo) == 152, "StaticInfo is 152 bytes");
static_assert(sizeof(IndexSseL1) == 118, "IndexSseL1 is 118 bytes");
static_assert(sizeof(StockBondSnapSseL1) == 294, "StockBondSnapSseL1 is 294 bytes");
static_assert(sizeof(NationalDebtSseL1) == 294, "NationalDebtSseL1 is 294 bytes");
static_assert(sizeof(FundSseL1) == 310, "FundSseL1 is 310 bytes");
static_assert(sizeof(OptionSseL1) == 318, "OptionSseL1 is 318 bytes");
static_assert(sizeof(AfterTradeSseL1) == 102, "AfterTradeSseL1 is 102 bytes");

#endif  // VORQ_MD_SSE_RECORDS_H
