// SSE stock tick-to-snapshot engine: one process-wide instance, convert_mng_sse, driven by the
// SSE stock input stage on the stock worker thread. sse::EngineT is shared with the bond engine
// (BondTickToSnapMGSse.h); the two instances share no state.
//
// Per record: find or create the security's book and state, apply the record through the
// converter, then publish the state and the best m_depth levels per side through m_handler
// (332 bytes in m_snapBuf, valid during the call), unless the book is crossed or locked or, in
// mark-last mode, the record does not end its security's group.
//
// Mark-last mode and the dispatch. An engine created in mark-last mode publishes a security
// with the record of its group that carries m_isLast 1. When init() runs while the process-wide
// mark_last flag is on, the records come from the library's mark-last dispatch; once that
// dispatch switches mark_last off (a group reached its record limit) it passes records on with
// their marks as received, mostly 0. From then on the engine treats every record as ending its
// group, so every security keeps being published; the group that reached the limit is queued
// after the switch too, so its records are each published. The engine reads mark_last
// (acquire; written by the dispatching thread) only for a record whose mark is 0; the worker's
// ring hand-off orders the switch before every record queued after it. An engine set up while
// mark_last was off (an application feeding its own marked records through the factory) always
// follows the marks.
//
// Threads: only the market's worker thread calls the engine; nothing here takes a lock.
//
// A status record ('S') changes nothing, but in mark-last mode when it ends its security's group
// the group's earlier records are published with it (if any was applied since the last
// snapshot and the book is not crossed).
#ifndef VORQ_TICK_TO_SNAP_MG_SSE_H
#define VORQ_TICK_TO_SNAP_MG_SSE_H

#include <cstdint>
#include <cstring>

#include "tts/FlatHashMap.h"
#include "tts/SseConverter.h"
#include "tts/tts_views.h"
#include "vorq_md_api.h"

namespace sse {

// Security key to a value that lives elsewhere (a FlatHashMap of pointers, growth spread over
// later inserts). Only inserted into; a value once entered stays for the life of the map.
template <class V>
class SecurityMap {
 public:
  SecurityMap() : m_map(kInitialSlots) {}

  V* find(int64_t key) const {
    V* const* v = m_map.find(key);
    return v != nullptr ? *v : nullptr;
  }
  void prefetch(int64_t key) const { m_map.prefetch(key); }
  // Enters a key that is not in the map yet. Allocates only when the map must grow.
  void insert(int64_t key, V* value) {
    bool inserted;
    *m_map.insert(key, value, inserted) = value;
  }
  size_t size() const { return m_map.size(); }

 private:
  static constexpr size_t kInitialSlots = 1u << 10;
  FlatHashMap<int64_t, V*, INT64_MIN> m_map;
};

// The state and the book of one security, allocated together so that a record finds both in
// neighbouring cache lines.
struct alignas(64) SecurityEntry {
  VorqSnapSse m_snap{};
  PriceLevel m_book;
  SecurityEntry* m_nextOwned = nullptr;  // the engine's list of every entry it made
};

constexpr unsigned kSseSnapLen = sizeof(MarketDataTreeSnapSse);  // 332
constexpr unsigned kSseMaxDepth = 10;

// The engine of one SSE market. Traits gives the view, the security key, the snapshot type code
// and the number of code bytes a new state copies; Converter the book-update rules.
template <class Traits, class Converter>
class EngineT {
 public:
  using View = typename Traits::View;

  EngineT() = default;
  // Releases the states, the books and the converter. No worker may be using the engine.
  ~EngineT();
  EngineT(const EngineT&) = delete;
  EngineT& operator=(const EngineT&) = delete;

  // Replaces the converter by a new, empty one (releasing the earlier one: no worker may be
  // using the engine), sets m_snapLen to 332 and notes whether the mark-last dispatch is on.
  // Returns 0; an allocation failure is thrown.
  int init();
  // Applies one record: 0 when applied or a status record, -1 when the converter refused it.
  int input_tickmerge_new(View* rec);
  // Assembles the snapshot of one security into m_snapBuf and returns it (null, writing
  // nothing, when either argument is null). m_headSeq is left 0 for the caller to fill.
  unsigned char* fill_full_snap(VorqSnapSse* snap, PriceLevel* book);
  // A record that is not applied (a status record, or an exact repeat the input stage keeps
  // away) but ends its security's group in mark-last mode: publishes the group's earlier
  // records, if any was applied since the last snapshot and the book is not crossed.
  void end_group(const View* rec);
  // Starts bringing in what applying `rec` (a record to be applied after the current one) will
  // look at: its security's table cell and its orders' cells. Reads only; changes nothing.
  // (The security's cell only where its key is cheap to form: not for bonds, whose key parses
  // the code's digits.)
  void prefetch(const View* rec) const {
    if (Traits::kCheapKey && !isLastSecurity(CodeBytes::of(rec))) {
      m_levelMap.prefetch(Traits::key(rec));
    }
    if (m_converter != nullptr) m_converter->prefetch(rec);
  }

  // Written before the worker thread starts, read only by it afterwards.
  TickToSnapHandler m_handler = nullptr;
  Converter* m_converter = nullptr;
  uint16_t m_depth = kSseMaxDepth;  // levels per side in each snapshot; above 10 counts as 10
  bool m_markLastMode = false;
  uint32_t m_snapLen = 0;  // length of the output record: 332 after init
  SecurityMap<VorqSnapSse> m_snapMap;    // running state per security key
  SecurityMap<SecurityEntry> m_levelMap;  // book (with its state) per security key
  SecurityEntry* m_entries = nullptr;     // owns every state and book (m_nextOwned list)
  alignas(64) unsigned char m_snapBuf[kSseSnapLen] = {};
  uint32_t m_snapCount = 0;  // snapshots emitted, all securities together (wraps)
  // init() ran while mark_last was on: the records carry the dispatch's group marks until it
  // switches mark_last off.
  bool m_followsDispatch = false;

 private:
  bool endsGroup(const View* rec) const;
  // The nine bytes of a record's code, as two loads: the same bytes make the same key.
  struct CodeBytes {
    uint64_t head;
    char tail;
    static CodeBytes of(const View* rec) {
      CodeBytes c;
      std::memcpy(&c.head, rec->m_securityId, sizeof(c.head));
      c.tail = rec->m_securityId[8];
      return c;
    }
  };
  // Whether `code` is that of the previous record's security.
  bool isLastSecurity(const CodeBytes& code) const {
    return m_last != nullptr && code.head == m_lastCode.head && code.tail == m_lastCode.tail;
  }
  // The security of the previous record and the code bytes it came with (states and books
  // never move or go).
  CodeBytes m_lastCode = {0, 0};
  SecurityEntry* m_last = nullptr;

  void publish(VorqSnapSse* snap, PriceLevel* book);
};

}  // namespace sse

// The SSE stock market: TickMergeSse_TTS records, type 18, the first six code bytes as key.
struct SseStockEngineTraits {
  using View = TickMergeSse_TTS;
  static constexpr uint8_t kMsgType = VORQ_SSE_TREE_SNAP;
  static constexpr unsigned kCodeBytes = 6;
  static constexpr bool kCheapKey = true;
  // The first six code bytes as a little-endian 48-bit two's-complement number, sign-extended
  // (one 8-byte load of the nine-byte code field; the shift drops bytes 6 and 7).
  static int64_t key(const View* rec) {
    uint64_t v;
    std::memcpy(&v, rec->m_securityId, sizeof(v));
    return static_cast<int64_t>(v << 16) >> 16;
  }
};

class TickToSnapMGSse : public sse::EngineT<SseStockEngineTraits, SseConverter> {};

extern TickToSnapMGSse convert_mng_sse;

#endif  // VORQ_TICK_TO_SNAP_MG_SSE_H
