// Print ring: fixed 768-byte slots between the demo's callbacks (producer) and its printer
// thread (consumer).
//
// Slot layout:
//   0        u8 ready flag: 1 holds a record not yet printed, 0 free
//   1        u8 span: the slots the record takes, this one and the ones behind it (1 to 3)
//   2..7     unused
//   8..23    receive stamp: seconds (i64), nanoseconds (i64) of the realtime clock
//   24..767  the record, from its first byte
//
// A record of more than 744 bytes (only a SZSE best-orders record of more than 87 entries)
// goes on, whole, over the slots behind its first one: their bytes, the ready flag's included,
// carry the rest of the record, and the first slot's span says how many they are. Where the
// ring ends within such a record, the rest is at slot 0; the consumer hands that record on
// from a copy of its own, gathered from both parts. So the ring never cuts a record and costs
// no memory beyond its slots: a record takes the slots its bytes need.
//
//   first slot              next slot               next slot
//   [F S . stamp record...][record continued.....][....record end     ]
//
// Control words, in the 256 bytes behind the slots:
//   +0    u32 write index        Producer only.
//   +4    u32 cached free count  Producer only, in slots; refreshed from the read index when
//                                it is below the span of the record at hand.
//   +128  u32 read index         Written by the consumer (release), read by the producer
//                                (acquire) to refresh its free count; on its own cache line.
// One slot always stays empty, so a ring of N slots holds N - 1 one-slot records.
//
// Ready flag: the producer sets it with release after the span, the stamp and the copy; the
// consumer reads it with acquire, prints, then clears it, and the first byte of every other
// slot of the record (which held record bytes), before it advances the read index with
// release: a slot the read index comes to is never seen ready before its record is there.
//
// Memory: one zero-filled anonymous mapping that reserves no swap, so the ring costs only the
// pages that records have touched (a tick ring reserves 768 MiB of address space); huge pages
// are asked for, so that the first pass through the ring faults in few pages.
//
// Producers: the ring is built for one producer thread. With `guarded`, a spin lock of its own
// serialises producers, for configurations where several library threads call one callback
// object (several channels, or tree snapshots from an engine and from the feed).
#ifndef VORQ_DEMO_UDP_QUEUE_H
#define VORQ_DEMO_UDP_QUEUE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "OverloadReport.h"

// Layout constants of the print rings.
constexpr uint32_t kPrintSlotSize = 768;
constexpr uint32_t kPrintStampOff = 8;
constexpr uint32_t kPrintRecordOff = 24;
constexpr uint32_t kPrintRecordRoom = kPrintSlotSize - kPrintRecordOff;  // 744
constexpr uint32_t kPrintControlSize = 256;
constexpr uint32_t kPrintReadIndexOff = 128;  // behind the write index
constexpr uint32_t kPrintSpanOff = 1;
constexpr uint32_t kTickRingSlots = 1u << 20;
constexpr uint32_t kSnapRingSlots = 1u << 18;
// A record takes at most this many slots, and so holds at most kPrintMaxRecord bytes.
constexpr uint32_t kPrintMaxSpan = 3;
constexpr uint32_t kPrintMaxRecord = kPrintMaxSpan * kPrintSlotSize - kPrintRecordOff;  // 2280

// The slots a record of `len` bytes takes (len at most kPrintMaxRecord).
constexpr uint32_t PrintSpan(uint32_t len) {
  return (kPrintRecordOff + len + kPrintSlotSize - 1) / kPrintSlotSize;
}

// SZSE best-orders records: a 48-byte fixed part and up to 255 entries of 8 bytes (the count
// is one byte). 87 entries fit one slot; the 181 of a 1500-byte datagram (1496 bytes) take two
// slots, 255 entries (2088 bytes) three.
constexpr uint32_t kBestOrdersSzFixed = 48;
constexpr uint32_t kBestOrdersSzMaxInSlot = (kPrintRecordRoom - kBestOrdersSzFixed) / 8;

static_assert(kPrintRecordRoom == 744, "744 bytes of record space per slot");
static_assert(kBestOrdersSzMaxInSlot == 87, "87 best-orders entries fit a slot");
static_assert(PrintSpan(kPrintRecordRoom) == 1 && PrintSpan(kPrintRecordRoom + 1) == 2,
              "a record of more than 744 bytes goes on into the next slot");
static_assert(PrintSpan(kBestOrdersSzFixed + 8 * 181) == 2, "181 entries take two slots");
static_assert(kBestOrdersSzFixed + 8 * 255 <= kPrintMaxRecord, "every best-orders record fits");
static_assert(uint64_t(kTickRingSlots) * kPrintSlotSize + kPrintControlSize == 805306624,
              "tick ring memory");
static_assert(uint64_t(kSnapRingSlots) * kPrintSlotSize + kPrintControlSize == 201326848,
              "snapshot ring memory");

class UdpQueue {
 public:
  UdpQueue() = default;
  UdpQueue(const UdpQueue&) = delete;
  UdpQueue& operator=(const UdpQueue&) = delete;
  ~UdpQueue();

  // Maps a ring of `slots` slots (a power of two, at least 2). `fullMsg` is printed when a
  // record first finds the ring full; while the ring stays full, at most one line a second
  // counts the records dropped since, and a last one gives the total once records fit again
  // (OverloadReport.h); `name`, when given, follows the message in each of those lines (the
  // ring keeps a copy), so that two full rings can be told apart. 0, or -1 when the memory
  // cannot be had (errno tells why; EINVAL for a bad size or a ring mapped already).
  int Init(uint32_t slots, const char* fullMsg, bool guarded, const char* name = nullptr);
  // Bytes a ring of `slots` slots maps.
  static std::size_t Bytes(uint32_t slots) {
    return std::size_t(slots) * kPrintSlotSize + kPrintControlSize;
  }

  // Producer: stamps and copies `len` bytes (at most kPrintMaxRecord) of `record` into the
  // next slot, and the slots behind it when it needs them. False when the ring has not room
  // for the whole record (reported as Init says); the record is dropped.
  bool Put(const void* record, uint32_t len);

  // Consumer: the record at the read index, whole, with its stamp, or null when its slot is
  // not ready. Call Pop after the record has been used.
  char* Front(timespec* stamp);
  void Pop();

  // The producer once it has stopped for good (or any thread after the producers were
  // joined): ends an open overload with its total line, so that no refusal goes untold.
  void EndOverload();

  uint32_t Slots() const { return m_slots; }
  // Records put and not yet taken out (Pop). Any thread once the producers have stopped for
  // good.
  uint64_t Held() const;
  // Records dropped because the ring was full (producer-side count, read by anyone).
  uint64_t Dropped() const { return m_dropped.load(std::memory_order_relaxed); }

 private:
  char* Slot(uint32_t index) const { return m_base + std::size_t(index) * kPrintSlotSize; }
  // The producer lock of a guarded ring (nothing on a ring of one producer).
  void LockProducers() {
    if (!m_guarded) return;
    while (m_lock.exchange(true, std::memory_order_acquire)) {
      while (m_lock.load(std::memory_order_relaxed)) __builtin_ia32_pause();
    }
  }
  void UnlockProducers() {
    if (m_guarded) m_lock.store(false, std::memory_order_release);
  }
  // Producer, holding the lock on a guarded ring: the record into the `span` slots from the
  // write index, with `freeCount` (at least `span`) free slots counted before it.
  void Store(const void* record, uint32_t len, uint32_t span, uint32_t freeCount);
  // Producer, the cached free count being below the record's span: recounts, then stores or
  // refuses the record and reports; lets go of the lock (guarded ring) before printing.
  bool PutRecounted(const void* record, uint32_t len, uint32_t span);

  char* m_base = nullptr;
  std::size_t m_bytes = 0;
  uint32_t m_slots = 0;
  uint32_t m_mask = 0;
  bool m_guarded = false;
  uint32_t* m_writeIdx = nullptr;  // control words inside the mapping
  uint32_t* m_freeCount = nullptr;
  uint32_t* m_readIdx = nullptr;
  std::atomic<uint64_t> m_dropped{0};
  // Records stored: the producer's (under the lock on a guarded ring), read by anyone.
  std::atomic<uint64_t> m_stored{0};
  // Producer's (under the lock on a guarded ring); touched only where the free count is out.
  vorq::OverloadReport m_full;
  char m_name[32] = "";  // the name in m_full's lines
  // Producer lock (guarded rings only), apart from the consumer's fields.
  alignas(64) std::atomic<bool> m_lock{false};
  // Consumer's: its copy of the read index, the records it took out (read by anyone), and
  // the copy of a record that the ring's end divides.
  alignas(64) uint32_t m_readLocal = 0;
  std::atomic<uint64_t> m_taken{0};
  alignas(8) char m_whole[kPrintMaxRecord];
};

#endif  // VORQ_DEMO_UDP_QUEUE_H
