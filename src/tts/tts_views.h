// The views under which the tick-to-snapshot workers queue and read tick records.
//
// The SSE workers drop the first 6 bytes of each record (message type, header word, market),
// so their views begin with the security code; every field keeps its name and lies 6 bytes
// earlier than in the feed record. The SZSE worker queues whole records.
#ifndef VORQ_TTS_VIEWS_H
#define VORQ_TTS_VIEWS_H

#include <cstdint>

#include "vorq_md_api.h"

// Bytes the SSE workers drop from the front of each record.
constexpr unsigned kSseTtsSkip = 6;

#pragma pack(push, 1)

// TickMergeSse without its first 6 bytes, 74 bytes.
struct TickMergeSse_TTS {
  char m_securityId[9];    // 0
  char m_tickType;         // 9
  char m_side;             // 10
  uint64_t m_bizIndex;     // 11
  uint32_t m_channelNo;    // 19
  uint32_t m_tickTime;     // 23
  uint64_t m_buyOrderNo;   // 27
  uint64_t m_sellOrderNo;  // 35
  uint32_t m_price;        // 43
  uint64_t m_qty;          // 47
  uint64_t m_amount;       // 55
  uint32_t m_value1;       // 63
  uint8_t m_isLast;        // 67
  uint8_t m_reserved1[6];  // 68
};

// BondTickSse without its first 6 bytes, 66 bytes.
struct TickBondSse_TTS {
  char m_securityId[9];    // 0
  char m_tickType;         // 9
  char m_side;             // 10
  uint32_t m_bizIndex;     // 11
  uint32_t m_channelNo;    // 15
  uint32_t m_tickTime;     // 19
  uint64_t m_buyOrderNo;   // 23
  uint64_t m_sellOrderNo;  // 31
  uint32_t m_price;        // 39
  uint64_t m_qty;          // 43
  uint64_t m_amount;       // 51
  uint32_t m_value1;       // 59
  uint8_t m_isLast;        // 63
  uint8_t m_reserved1[2];  // 64
};

#pragma pack(pop)

// The SZSE worker reads its queued records under these names; same layouts as the feed's.
typedef OrderSz SOrderSz;
typedef TradeSz STradeSz;

static_assert(sizeof(TickMergeSse_TTS) == sizeof(TickMergeSse) - kSseTtsSkip, "stock view");
static_assert(sizeof(TickBondSse_TTS) == sizeof(BondTickSse) - kSseTtsSkip, "bond view");

#endif  // VORQ_TTS_VIEWS_H
