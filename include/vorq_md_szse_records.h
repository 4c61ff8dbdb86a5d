// SZSE records (market 2), one record per datagram.
//
// Every SZSE record carries a pair of u16 words, m_pairWord1 and m_pairWord2. In the order and
// trade records of 54 and 68 bytes the first word is the channel number, m_channelNo, which
// together with m_seqNo forms the per-channel sequence of the tick-by-tick feed; there both
// names address the same two bytes.
//
// Prices of OrderSz and TradeSz (and their bond twins) are 100 times coarser than those of the
// snapshots and tree snapshots.
#ifndef VORQ_MD_SZSE_RECORDS_H
#define VORQ_MD_SZSE_RECORDS_H

#include "vorq_md_types.h"

// SZSE message types (market 2).
enum VorqSzseType : uint8_t {
  VORQ_SZSE_SNAPSHOT = 1,            // MarketDataSnapshotSz
  VORQ_SZSE_BEST_ORDERS = 2,         // BestOrdersSz, 48 + 8 x count bytes
  VORQ_SZSE_INDEX = 3,               // IndexSz
  VORQ_SZSE_TRADE = 4,               // TradeSz
  VORQ_SZSE_ORDER = 5,               // OrderSz
  VORQ_SZSE_AFTER_SNAPSHOT = 6,      // AfterSnapshotSz
  VORQ_SZSE_BLOCK_TRADE = 7,         // BlockTradeSz
  VORQ_SZSE_BOND_TRADE = 8,          // BondTradeSz
  VORQ_SZSE_BOND_BLOCK_TRADE = 9,    // BondBlockTradeSz
  VORQ_SZSE_BOND_ORDER = 10,         // BondOrderSz
  VORQ_SZSE_BOND_BLOCK_ORDER = 11,   // BondBlockOrderSz
  VORQ_SZSE_BOND_SNAPSHOT = 12,      // BondSnapshotSz
  VORQ_SZSE_BOND_BEST_ORDERS = 13,   // BondBestOrdersSz, 48 + 8 x count bytes
  VORQ_SZSE_L1_BOND_SNAP = 14,       // L1BondSnapSz
  VORQ_SZSE_L1_SNAPSHOT = 15,        // L1MarketDataSnapSz
  VORQ_SZSE_TREE_SNAP = 16,          // MarketDataTreeSnapSz, stocks
  VORQ_SZSE_BOND_BID_TRADE = 17,     // BondBidTradeSz
  VORQ_SZSE_BOND_BID_ORDER = 18,     // BondBidOrderSz
  VORQ_SZSE_IOPV = 19,               // IOPVSnapshotSz
  VORQ_SZSE_BOND_TREE_SNAP = 20,     // MarketDataTreeSnapSz, bonds
};

#pragma pack(push, 1)

// ---------------------------------------------------------------------------------------------
// Orders
// ---------------------------------------------------------------------------------------------

// Bytes 15 to 49 of every order record.
#define VORQ_SZSE_ORDER_COMMON(side_field)                                   \
  VORQ_MD_HEAD;                                                              \
  uint8_t m_reserved1[1]; /* 15 */                                           \
  side_field;             /* 16: '1' buy, '2' sell (reserved in block/bid) */ \
  char m_orderType;       /* 17: '1' market, '2' limit, 'U' own-side best */ \
  uint64_t m_seqNo;       /* 18: sequence number within the channel */       \
  int64_t m_orderTime;    /* 26 */                                           \
  uint64_t m_price;       /* 34: order and trade price scale */              \
  int64_t m_qty           /* 42 */

// Type 5, 54 bytes.
struct OrderSz {
  VORQ_SZSE_ORDER_COMMON(char m_side);
  union {
    uint16_t m_channelNo;   // 50
    uint16_t m_pairWord1;   // 50
  };
  uint16_t m_pairWord2;     // 52
};

// Type 10, 54 bytes: the layout of OrderSz.
struct BondOrderSz {
  VORQ_SZSE_ORDER_COMMON(char m_side);
  union {
    uint16_t m_channelNo;   // 50
    uint16_t m_pairWord1;   // 50
  };
  uint16_t m_pairWord2;     // 52
};

// Type 11, 219 bytes.
struct BondBlockOrderSz {
  VORQ_SZSE_ORDER_COMMON(uint8_t m_reserved2[1]);
  char m_text1[11];        // 50
  char m_text2[7];         // 61
  char m_text3[3];         // 68
  char m_text4[11];        // 71
  char m_text5[121];       // 82
  char m_text6[9];         // 203
  uint8_t m_value1;        // 212
  uint16_t m_value2;       // 213
  uint16_t m_pairWord1;    // 215
  uint16_t m_pairWord2;    // 217
};

// Type 18, 268 bytes.
struct BondBidOrderSz {
  VORQ_SZSE_ORDER_COMMON(uint8_t m_reserved2[1]);
  uint8_t m_reserved3[11];  // 50
  char m_text2[7];          // 61
  char m_text3[3];          // 68
  char m_text4[11];         // 71
  char m_text5[121];        // 82
  char m_text6[9];          // 203
  uint16_t m_value1;        // 212
  uint16_t m_value2;        // 214
  uint64_t m_value3;        // 216
  uint64_t m_value4;        // 224
  uint64_t m_value5;        // 232
  char m_text7[17];         // 240
  uint32_t m_value6;        // 257
  uint8_t m_value7;         // 261
  uint16_t m_value8;        // 262
  uint16_t m_pairWord1;     // 264
  uint16_t m_pairWord2;     // 266
};

// ---------------------------------------------------------------------------------------------
// Trades
// ---------------------------------------------------------------------------------------------

// Bytes 15 to 63 of every trade record.
//
// m_execType is a number, not a character: 1 a cancel (the order named by m_bidOrderSeq, or
// by m_askOrderSeq when m_bidOrderSeq is 0, leaves the book with all it has left, whatever
// m_qty says), 2 a trade (the orders of both sides lose m_qty). The SZSE tick-to-snapshot
// engine ignores a TradeSz with any other value, the characters '1' and '2' (49 and 50)
// included: it changes no order and no price level and emits no snapshot for it; the record
// still counts in its channel's sequence, and its time and m_seqNo show in the security's next
// snapshot. The callbacks receive every record, whatever the value.
#define VORQ_SZSE_TRADE_COMMON                                     \
  VORQ_MD_HEAD;                                                    \
  uint8_t m_execType;      /* 15: 1 cancel, 2 trade */             \
  uint64_t m_seqNo;        /* 16: sequence number within the channel */ \
  int64_t m_tradeTime;     /* 24 */                                \
  uint64_t m_price;        /* 32: order and trade price scale */   \
  uint64_t m_qty;          /* 40 */                                \
  int64_t m_bidOrderSeq;   /* 48 */                                \
  int64_t m_askOrderSeq    /* 56 */

// Type 4, 68 bytes.
struct TradeSz {
  VORQ_SZSE_TRADE_COMMON;
  union {
    uint16_t m_channelNo;   // 64
    uint16_t m_pairWord1;   // 64
  };
  uint16_t m_pairWord2;     // 66
};

// Type 8, 68 bytes: the layout of TradeSz.
struct BondTradeSz {
  VORQ_SZSE_TRADE_COMMON;
  union {
    uint16_t m_channelNo;   // 64
    uint16_t m_pairWord1;   // 64
  };
  uint16_t m_pairWord2;     // 66
};

// Type 9, 71 bytes.
struct BondBlockTradeSz {
  VORQ_SZSE_TRADE_COMMON;
  uint8_t m_value1;        // 64
  uint16_t m_value2;       // 65
  uint16_t m_pairWord1;    // 67
  uint16_t m_pairWord2;    // 69
};

// Type 17, 98 bytes.
struct BondBidTradeSz {
  VORQ_SZSE_TRADE_COMMON;
  uint64_t m_value1;       // 64
  char m_text1[17];        // 72
  uint8_t m_value2;        // 89
  uint16_t m_value3;       // 90
  uint16_t m_value4;       // 92
  uint16_t m_pairWord1;    // 94
  uint16_t m_pairWord2;    // 96
};

// ---------------------------------------------------------------------------------------------
// Snapshots. The fields named like the tree snapshot's are copied into one when the
// security's tick channel has lost records.
// ---------------------------------------------------------------------------------------------

// Bytes 15 to 159 of every snapshot record; value1_field is m_value1, or reserved in bonds.
#define VORQ_SZSE_SNAPSHOT_COMMON(value1_field)      \
  VORQ_MD_HEAD;                                      \
  uint8_t m_reserved1[2];   /* 15 */                 \
  char m_text1[15];         /* 17 */                 \
  uint64_t m_updateTime;    /* 32 */                 \
  uint64_t m_snapValue1;    /* 40 */                 \
  uint64_t m_tradeCount;    /* 48 */                 \
  int64_t m_totalVolume;    /* 56 */                 \
  uint64_t m_totalValue;    /* 64 */                 \
  uint64_t m_lastPrice;     /* 72 */                 \
  uint64_t m_snapValue2;    /* 80 */                 \
  value1_field;             /* 88 */                 \
  uint64_t m_highPrice;     /* 96 */                 \
  uint64_t m_lowPrice;      /* 104 */                \
  uint64_t m_snapValue3;    /* 112 */                \
  uint64_t m_snapValue4;    /* 120 */                \
  uint64_t m_bidAvgPrice;   /* 128 */                \
  int64_t m_totalBidQty;    /* 136 */                \
  uint64_t m_askAvgPrice;   /* 144 */                \
  int64_t m_totalAskQty     /* 152 */

// Entry of the text groups of the bond snapshots, 8 bytes.
struct TextByteSz {
  char m_groupText[7];   // 0
  uint8_t m_groupValue;  // 7
};

// Type 1, 688 bytes.
struct MarketDataSnapshotSz {
  VORQ_SZSE_SNAPSHOT_COMMON(uint64_t m_value1);
  TreeLevelSz m_bidLevels[10];  // 160, best first
  TreeLevelSz m_askLevels[10];  // 320, best first
  uint16_t m_pairWord1;         // 480
  uint16_t m_pairWord2;         // 482
  uint8_t m_reserved2[4];       // 484
  uint64_t m_value2;            // 488
  uint64_t m_array1[10];        // 496
  uint64_t m_array2[10];        // 576
  uint64_t m_value3;            // 656
  uint64_t m_value4;            // 664
  uint64_t m_value5;            // 672
  uint64_t m_value6;            // 680
};

// Type 15, 448 bytes: five levels per side.
struct L1MarketDataSnapSz {
  VORQ_SZSE_SNAPSHOT_COMMON(uint64_t m_value1);
  TreeLevelSz m_bidLevels[5];   // 160
  TreeLevelSz m_askLevels[5];   // 240
  uint16_t m_pairWord1;         // 320
  uint16_t m_pairWord2;         // 322
  uint8_t m_reserved2[4];       // 324
  uint64_t m_value2;            // 328
  uint64_t m_array1[5];         // 336
  uint64_t m_array2[5];         // 376
  uint64_t m_value3;            // 416
  uint64_t m_value4;            // 424
  uint64_t m_value5;            // 432
  uint64_t m_value6;            // 440
};

// Type 12, 712 bytes.
struct BondSnapshotSz {
  VORQ_SZSE_SNAPSHOT_COMMON(uint8_t m_reserved3[8]);
  TreeLevelSz m_bidLevels[10];  // 160
  TreeLevelSz m_askLevels[10];  // 320
  TextByteSz m_textGroups[5];   // 480
  uint64_t m_value2;            // 520
  uint64_t m_value3;            // 528
  uint16_t m_pairWord1;         // 536
  uint16_t m_pairWord2;         // 538
  uint8_t m_reserved2[4];       // 540
  uint64_t m_value4;            // 544
  uint64_t m_array1[10];        // 552
  uint64_t m_array2[10];        // 632
};

// Type 14, 472 bytes: five levels per side.
struct L1BondSnapSz {
  VORQ_SZSE_SNAPSHOT_COMMON(uint8_t m_reserved3[8]);
  TreeLevelSz m_bidLevels[5];   // 160
  TreeLevelSz m_askLevels[5];   // 240
  TextByteSz m_textGroups[5];   // 320
  uint64_t m_value2;            // 360
  uint64_t m_value3;            // 368
  uint16_t m_pairWord1;         // 376
  uint16_t m_pairWord2;         // 378
  uint8_t m_reserved2[4];       // 380
  uint64_t m_value4;            // 384
  uint64_t m_array1[5];         // 392
  uint64_t m_array2[5];         // 432
};

// ---------------------------------------------------------------------------------------------
// Best orders: 48 + 8 x m_entryCount bytes; m_entries ends exactly at the record's end.
// ---------------------------------------------------------------------------------------------

// The entries follow the fixed part in the record itself: a flexible array member, which ISO
// C++ lacks and g++ and clang++ take as an extension. Their pedantic warning is silenced for
// that one member (the body ends with its own ';', so a use adds none).
#define VORQ_SZSE_BEST_ORDERS_BODY                            \
  VORQ_MD_HEAD;                                               \
  uint8_t m_reserved1[1];   /* 15 */                          \
  uint64_t m_value1;        /* 16 */                          \
  uint8_t m_value2;         /* 24 */                          \
  uint8_t m_entryCount;     /* 25 */                          \
  uint64_t m_value3;        /* 26 */                          \
  int64_t m_value4;         /* 34 */                          \
  uint16_t m_pairWord1;     /* 42 */                          \
  uint16_t m_pairWord2;     /* 44 */                          \
  uint8_t m_reserved2[2];   /* 46 */                          \
  _Pragma("GCC diagnostic push")                              \
  _Pragma("GCC diagnostic ignored \"-Wpedantic\"")            \
  int64_t m_entries[];      /* 48: m_entryCount entries */    \
  _Pragma("GCC diagnostic pop")

// Type 2.
struct BestOrdersSz {
  VORQ_SZSE_BEST_ORDERS_BODY
};

// Type 13: the layout of BestOrdersSz.
struct BondBestOrdersSz {
  VORQ_SZSE_BEST_ORDERS_BODY
};

// Size in bytes of a best-orders record with the given entry count.
constexpr std::size_t vorqBestOrdersSzSize(uint8_t count) { return 48 + 8 * std::size_t(count); }

// ---------------------------------------------------------------------------------------------
// Small records
// ---------------------------------------------------------------------------------------------

// Type 3, 108 bytes.
struct IndexSz {
  VORQ_MD_HEAD;
  uint8_t m_reserved1[1];  // 15
  char m_text1[8];         // 16
  uint64_t m_value1;       // 24
  uint64_t m_value2;       // 32
  uint64_t m_value3;       // 40
  uint64_t m_value4;       // 48
  uint64_t m_value5;       // 56
  uint64_t m_value6;       // 64
  uint64_t m_value7;       // 72
  uint64_t m_value8;       // 80
  uint64_t m_value9;       // 88
  uint64_t m_value10;      // 96
  uint16_t m_pairWord1;    // 104
  uint16_t m_pairWord2;    // 106
};

// Type 6, 100 bytes.
struct AfterSnapshotSz {
  VORQ_MD_HEAD;
  uint8_t m_value1;        // 15
  char m_text1[8];         // 16
  uint64_t m_value2;       // 24
  uint64_t m_value3;       // 32
  uint64_t m_value4;       // 40
  int64_t m_value5;        // 48
  uint64_t m_value6;       // 56
  uint64_t m_value7;       // 64
  uint64_t m_value8;       // 72
  uint64_t m_value9;       // 80
  uint64_t m_value10;      // 88
  uint16_t m_pairWord1;    // 96
  uint16_t m_pairWord2;    // 98
};

// Type 7, 100 bytes.
struct BlockTradeSz {
  VORQ_MD_HEAD;
  uint8_t m_reserved1[1];  // 15
  char m_text1[8];         // 16
  uint64_t m_value1;       // 24
  uint64_t m_value2;       // 32
  uint64_t m_value3;       // 40
  uint64_t m_value4;       // 48
  uint64_t m_value5;       // 56
  uint64_t m_value6;       // 64
  uint64_t m_value7;       // 72
  uint64_t m_value8;       // 80
  uint64_t m_value9;       // 88
  uint16_t m_pairWord1;    // 96
  uint16_t m_pairWord2;    // 98
};

// Type 19, 44 bytes.
struct IOPVSnapshotSz {
  VORQ_MD_HEAD;
  uint8_t m_reserved1[1];  // 15
  char m_text1[8];         // 16
  uint64_t m_value1;       // 24
  uint64_t m_value2;       // 32
  uint16_t m_pairWord1;    // 40
  uint16_t m_pairWord2;    // 42
};

#pragma pack(pop)

static_assert(sizeof(OrderSz) == 54, "OrderSz is 54 bytes");
static_assert(sizeof(BondOrderSz) == 54, "BondOrderSz is 54 bytes");
static_assert(sizeof(BondBlockOrderSz) == 219, "BondBlockOrderSz is 219 bytes");
static_assert(sizeof(BondBidOrderSz) == 268, "BondBidOrderSz is 268 bytes");
static_assert(sizeof(TradeSz) == 68, "TradeSz is 68 bytes");
static_assert(sizeof(BondTradeSz) == 68, "BondTradeSz is 68 bytes");
static_assert(sizeof(BondBlockTradeSz) == 71, "BondBlockTradeSz is 71 bytes");
static_assert(sizeof(BondBidTradeSz) == 98, "BondBidTradeSz is 98 bytes");
static_assert(sizeof(TextByteSz) == 8, "TextByteSz is 8 bytes");
static_assert(sizeof(MarketDataSnapshotSz) == 688, "MarketDataSnapshotSz is 688 bytes");
static_assert(sizeof(L1MarketDataSnapSz) == 448, "L1MarketDataSnapSz is 448 bytes");
static_assert(sizeof(BondSnapshotSz) == 712, "BondSnapshotSz is 712 bytes");
static_assert(sizeof(L1BondSnapSz) == 472, "L1BondSnapSz is 472 bytes");
static_assert(sizeof(BestOrdersSz) == 48, "BestOrdersSz fixed part is 48 bytes");
static_assert(sizeof(BondBestOrdersSz) == 48, "BondBestOrdersSz fixed part is 48 bytes");
static_assert(sizeof(IndexSz) == 108, "IndexSz is 108 bytes");
static_assert(sizeof(AfterSnapshotSz) == 100, "AfterSnapshotSz is 100 bytes");
static_assert(sizeof(BlockTradeSz) == 100, "BlockTradeSz is 100 bytes");
static_assert(sizeof(IOPVSnapshotSz) == 44, "IOPVSnapshotSz is 44 bytes");

#endif  // VORQ_MD_SZSE_RECORDS_H
