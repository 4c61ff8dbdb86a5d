// SZSE tick-to-snapshot engine: one process-wide instance, convert_mng, driven by the SZSE
// input stage on the SZSE worker thread. It keeps a running state and a book per security and,
// after every record the Converter accepts, publishes the security's tree snapshot through
// m_handler unless the book is crossed or locked. It takes no lock: only the worker thread
// calls it once the worker runs.
#ifndef VORQ_TTS_TICK_TO_SNAP_MG_H
#define VORQ_TTS_TICK_TO_SNAP_MG_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tts/BookSide.h"
#include "tts/FlatHashMap.h"
#include "tts/tts_views.h"
#include "vorq_md_api.h"

#pragma pack(push, 1)
// Running state of one security: exactly the head of MarketDataTreeSnapSz (its first 144
// bytes), copied byte for byte into every snapshot. The two average slots hold the side
// amounts (sum of quantity x record price of the resting orders) until the output turns them
// into averages. The engine's arithmetic is unsigned 64-bit throughout.
struct _VorqSnap {
  VORQ_MD_HEAD;
  uint8_t m_lossFlag;       // 15
  uint64_t m_lastSeq;       // 16
  uint64_t m_updateTime;    // 24
  uint64_t m_snapValue1;    // 32: never written by the engine
  uint64_t m_tradeCount;    // 40
  uint64_t m_totalVolume;   // 48
  uint64_t m_totalValue;    // 56
  uint64_t m_lastPrice;     // 64
  uint64_t m_snapValue2;    // 72: never written by the engine
  uint64_t m_highPrice;     // 80
  uint64_t m_lowPrice;      // 88
  uint64_t m_snapValue3;    // 96: never written by the engine
  uint64_t m_snapValue4;    // 104: never written by the engine
  uint64_t m_bidAvgPrice;   // 112: the bid amount in the state
  uint64_t m_totalBidQty;   // 120
  uint64_t m_askAvgPrice;   // 128: the ask amount in the state
  uint64_t m_totalAskQty;   // 136
};
#pragma pack(pop)

static_assert(sizeof(_VorqSnap) == offsetof(MarketDataTreeSnapSz, m_bidLevels),
              "the state is the head of the tree snapshot");
static_assert(offsetof(_VorqSnap, m_lossFlag) == offsetof(MarketDataTreeSnapSz, m_lossFlag), "");
static_assert(offsetof(_VorqSnap, m_tradeCount) == offsetof(MarketDataTreeSnapSz, m_tradeCount),
              "");
static_assert(offsetof(_VorqSnap, m_bidAvgPrice) == offsetof(MarketDataTreeSnapSz, m_bidAvgPrice),
              "");
static_assert(offsetof(_VorqSnap, m_totalAskQty) == offsetof(MarketDataTreeSnapSz, m_totalAskQty),
              "");

// Book of one security, prices in the tree scale (record price x 100): bids best = highest,
// asks best = lowest.
struct PriceLevel {
  BookSide<uint64_t, true> m_bids;
  BookSide<uint64_t, false> m_asks;
};

class Converter;

class TickToSnapMG {
 public:
  static constexpr uint32_t kSnapLen = sizeof(MarketDataTreeSnapSz);  // 464

  TickToSnapMG();
  ~TickToSnapMG();
  TickToSnapMG(const TickToSnapMG&) = delete;
  TickToSnapMG& operator=(const TickToSnapMG&) = delete;

  // Replaces the converter by a new, empty one and sets the output length; 0. Called by the
  // SZSE worker's constructor only, before any thread uses the engine.
  int init();
  // Applies one order / one execution record: 0 when applied (with or without a snapshot),
  // -1 when the Converter refused it.
  int input_order_new(SOrderSz* rec);
  int input_trade_new(STradeSz* rec);
  // Starts bringing in what applying `rec` (a whole SZSE order or trade record, to be applied
  // after the current one) will look at: its security's table cell and its orders' cells.
  // Reads the record and the tables only; changes nothing.
  void prefetch(const unsigned char* rec) const;
  // Assembles the output record from a state and a book into m_snapBuf and returns it; null,
  // writing nothing, when either is null. Allocates nothing.
  unsigned char* fill_full_snap(_VorqSnap* snap, PriceLevel* book);

  // Key of a security: the first six code bytes (record bytes 6 to 11) as a little-endian
  // 48-bit two's-complement number, sign-extended. Codes that agree in those six bytes share
  // one state and one book.
  static int64_t securityKey(const char* code) {
    // One 8-byte load (the code field has nine bytes), little-endian: code[0] is the low byte,
    // and the shift drops bytes 6 and 7.
    uint64_t v;
    std::memcpy(&v, code, sizeof(v));
    return int64_t(v << 16) >> 16;
  }

  // The state and book of a security, or null when no record of it has reached the engine.
  _VorqSnap* findSnap(int64_t key);
  PriceLevel* findBook(int64_t key);
  size_t securityCount() const { return m_snapMap.size(); }

  TickToSnapHandler m_handler = nullptr;
  Converter* m_converter = nullptr;
  uint16_t m_depth = 10;
  uint32_t m_snapLen = 0;

 private:
  // A security's state and book live together in three cache lines, so one lookup serves a
  // record.
  struct alignas(64) Security {
    _VorqSnap m_snap;
    PriceLevel m_book;
  };
  // A key that no six code bytes can make: sign-extended 48-bit values never reach it.
  static constexpr int64_t kNoKey = INT64_MIN;

  // The security of a key, made (with the code's first codeBytes bytes) when it is new.
  Security* security(int64_t key, const char* code, size_t codeBytes) {
    // Records of one security often come in runs (an order and the trades it makes).
    if (key == m_lastKey) return m_last;
    if (Security** found = m_snapMap.find(key)) {
      m_lastKey = key;
      m_last = *found;
      return m_last;
    }
    return addSecurity(key, code, codeBytes);
  }
  Security* addSecurity(int64_t key, const char* code, size_t codeBytes);
  int publish(Security* s);

  // Securities are made kChunk at a time and never move; the chunks form a list.
  static constexpr uint32_t kChunk = 64;
  struct Chunk {
    Security m_items[kChunk] = {};
    Chunk* m_next = nullptr;
  };

  // Key -> its security.
  FlatHashMap<int64_t, Security*, kNoKey> m_snapMap;
  Chunk* m_chunks = nullptr;  // newest first
  uint32_t m_securityCount = 0;
  // The security of the previous record (securities never move or go).
  int64_t m_lastKey = kNoKey;
  Security* m_last = nullptr;

 public:
  alignas(64) unsigned char m_snapBuf[kSnapLen] = {};
  uint32_t m_snapCount = 0;
};

extern TickToSnapMG convert_mng;

#endif  // VORQ_TTS_TICK_TO_SNAP_MG_H
