// The ring of a tick-to-snapshot worker: 2^20 slots of 128 bytes and a 256-byte control block,
// one piece of 2^27 + 256 bytes of zero-filled anonymous memory, never resized.
//
//   slot i at byte i * 128:   [0] ready flag (1 = holds a record not yet taken)
//                             [1..127] the queued record bytes
//   control block at 2^27:    +0   m_writeIndex  u32  Producer: next slot to fill
//                             +4   m_freeCount   u32  Producer: cached count of free slots
//                             +128 m_readIndex   u32  Consumer: next slot to take (own line)
//
// Hand-over: the producer copies the record, then stores the flag 1 with release; the consumer
// loads the flag with acquire, uses the bytes, stores the flag 0 and then m_readIndex with
// release. The producer loads m_readIndex with acquire only when its cached free count runs
// out, so a slot it counts free has been finished with. At most 2^20 - 1 records are held.
#ifndef VORQ_TTS_TICK_RING_H
#define VORQ_TTS_TICK_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint32_t kTickRingSlots = 1u << 20;
constexpr uint32_t kTickRingMask = kTickRingSlots - 1;
constexpr uint32_t kTickSlotSize = 128;
constexpr uint32_t kTickRecordMax = kTickSlotSize - 1;  // bytes of a record a slot holds
constexpr size_t kTickRingBytes = size_t(kTickRingSlots) * kTickSlotSize + 256;

struct TickRing {
  unsigned char m_slots[size_t(kTickRingSlots) * kTickSlotSize];
  // Producer's fields, on the control block's first line.
  alignas(128) uint32_t m_writeIndex;
  uint32_t m_freeCount;
  // Consumer's field, on a line of its own.
  alignas(128) std::atomic<uint32_t> m_readIndex;

  unsigned char* slot(uint32_t i) { return m_slots + size_t(i) * kTickSlotSize; }
};

static_assert(sizeof(TickRing) == kTickRingBytes, "ring is 2^27 + 256 bytes");
static_assert(offsetof(TickRing, m_writeIndex) == size_t(kTickRingSlots) * kTickSlotSize, "");
static_assert(offsetof(TickRing, m_freeCount) == size_t(kTickRingSlots) * kTickSlotSize + 4, "");
static_assert(offsetof(TickRing, m_readIndex) == size_t(kTickRingSlots) * kTickSlotSize + 128,
              "");

// A fresh ring (every flag 0, indices 0, free count 2^20 - 1), or null when no memory can be
// had. Release with tickRingDestroy.
TickRing* tickRingCreate();
void tickRingDestroy(TickRing* ring);

inline uint8_t tickSlotFlagAcquire(const unsigned char* s) {
  return __atomic_load_n(s, __ATOMIC_ACQUIRE);
}

// Producer: queues `len` bytes of `rec` (at most 127). A record shorter than `fullLen` has the
// rest of its layout zeroed; beyond that the slot keeps what it held. False, with nothing
// changed, when the ring is full. Allocates nothing, takes no lock.
inline bool tickRingPush(TickRing* r, const unsigned char* rec, uint32_t len,
                         uint32_t fullLen = 0) {
  if (r->m_freeCount == 0) {
    uint32_t rd = r->m_readIndex.load(std::memory_order_acquire);
    r->m_freeCount = (rd + kTickRingMask - r->m_writeIndex) & kTickRingMask;
    if (r->m_freeCount == 0) return false;
  }
  unsigned char* s = r->slot(r->m_writeIndex);
  if (len > kTickRecordMax) len = kTickRecordMax;
  std::memcpy(s + 1, rec, len);
  if (len < fullLen) std::memset(s + 1 + len, 0, fullLen - len);
  __atomic_store_n(s, uint8_t(1), __ATOMIC_RELEASE);
  --r->m_freeCount;
  r->m_writeIndex = (r->m_writeIndex + 1) & kTickRingMask;
  return true;
}

// Consumer: the record bytes of the slot at the read index, or null while it is not ready.
inline unsigned char* tickRingFront(TickRing* r) {
  unsigned char* s = r->slot(r->m_readIndex.load(std::memory_order_relaxed));
  return tickSlotFlagAcquire(s) == 1 ? s + 1 : nullptr;
}

// Consumer: the record bytes of the slot after the read index when it is ready already, else
// null (a look ahead, for prefetching; the slot stays the producer's until it is taken).
inline const unsigned char* tickRingPeekNext(TickRing* r) {
  const unsigned char* s = r->slot((r->m_readIndex.load(std::memory_order_relaxed) + 1) & kTickRingMask);
  return tickSlotFlagAcquire(s) == 1 ? s + 1 : nullptr;
}

// Consumer: frees the slot at the read index and moves on. Call only after tickRingFront
// returned non-null.
inline void tickRingPop(TickRing* r) {
  uint32_t rd = r->m_readIndex.load(std::memory_order_relaxed);
  __atomic_store_n(r->slot(rd), uint8_t(0), __ATOMIC_RELAXED);
  r->m_readIndex.store((rd + 1) & kTickRingMask, std::memory_order_release);
}

#endif  // VORQ_TTS_TICK_RING_H
