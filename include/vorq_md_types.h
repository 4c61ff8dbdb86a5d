// Common framing of every feed record: the packed 15-byte header, the market codes and the
// level entries shared by the snapshot records.
//
// Encoding: every record is a packed structure laid over the UDP payload itself. Integers are
// little-endian; a record may start at any address, so multi-byte fields are read unaligned
// (the compiler does this for packed members). Texts are NUL-terminated when shorter than
// their field and unterminated when they fill it: read them with at most the field's width.
//
//   byte 0      1 2 3 4     5            6 ............ 14
//   +-----------+-----------+------------+----------------+
//   | m_msgType | m_headSeq | m_marketType| m_securityId  |
//   +-----------+-----------+------------+----------------+
#ifndef VORQ_MD_TYPES_H
#define VORQ_MD_TYPES_H

#include <cstddef>
#include <cstdint>

// Market codes carried in byte 5 of every record.
enum VorqMarketType : uint8_t {
  VORQ_MARKET_SSE_L2 = 1,  // SSE level 2 (such a channel also carries level-1 records)
  VORQ_MARKET_SZSE = 2,    // SZSE
  VORQ_MARKET_SSE_L1 = 3,  // SSE level 1
};

// Width of the security code field; a code that fills it has no terminator.
constexpr std::size_t VORQ_SECURITY_ID_LEN = 9;

// The common header, written out at the top of every record so that every field of a record
// is a direct member of it (rec->m_msgType, rec->m_securityId).
#define VORQ_MD_HEAD                                                          \
  uint8_t m_msgType;     /* 0: message type code, meaning depends on market */ \
  uint32_t m_headSeq;    /* 1: header word, passed through unchanged */         \
  uint8_t m_marketType;  /* 5: market code, see VorqMarketType */               \
  char m_securityId[9]   /* 6: decimal code, NUL-terminated within 9 bytes */

#pragma pack(push, 1)

struct MarketNewHead {
  VORQ_MD_HEAD;
};

// SZSE snapshot and tree-snapshot level: price in the snapshot scale and quantity.
struct TreeLevelSz {
  uint64_t m_price;  // 0
  uint64_t m_qty;    // 8
};

// SSE level-2 snapshot and tree-snapshot level (the quantity starts 4 bytes in).
struct TreeLevelSse {
  uint32_t m_price;  // 0
  uint64_t m_qty;    // 4
};

// SSE level-1 level: price in units of 0.00001 and quantity.
struct LevelSseL1 {
  uint64_t m_price;  // 0, x 0.00001
  uint64_t m_qty;    // 8
};

#pragma pack(pop)

static_assert(sizeof(MarketNewHead) == 15, "MarketNewHead is 15 bytes");
static_assert(sizeof(TreeLevelSz) == 16, "TreeLevelSz is 16 bytes");
static_assert(sizeof(TreeLevelSse) == 12, "TreeLevelSse is 12 bytes");
static_assert(sizeof(LevelSseL1) == 16, "LevelSseL1 is 16 bytes");

#endif  // VORQ_MD_TYPES_H
