// Print ring: fixed 768-byte slots between the demo's callbacks (producer) and its printer
// thread (consumer).
//
// Slot layout:
//   0        u8 ready flag: 1 holds a record not yet printed, 0 free
//   1..7     unused
//   8..23    receive stamp: seconds (i64), nanoseconds (i64) of the realtime clock
//   24..767  the record, from its first byte
//
// Control words, in the 256 bytes behind the slots:
//   +0    u32 write index        Producer only.
//   +4    u32 cached free count  Producer only; refreshed from the read index when it hits 0.
//   +128  u32 read index         Written by the consumer (release), read by the producer
//                                (acquire) to refresh its free count; on its own cache line.
// One slot always stays empty, so a ring of N slots holds N - 1 records.
//
// Ready flag: the producer sets it with release after the stamp and the copy; the consumer
// reads it with acquire, prints, then clears it with release before it advances the read index.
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
constexpr uint32_t kTickRingSlots = 1u << 20;
constexpr uint32_t kSnapRingSlots = 1u << 18;

// Entries of a SZSE best-orders record (48-byte fixed part) that fit a slot: 87.
constexpr uint32_t kBestOrdersSzFixed = 48;
constexpr uint32_t kBestOrdersSzMaxInSlot = (kPrintRecordRoom - kBestOrdersSzFixed) / 8;

static_assert(kPrintRecordRoom == 744, "744 bytes of record space per slot");
static_assert(kBestOrdersSzMaxInSlot == 87, "87 best-orders entries fit a slot");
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

  // Producer: stamps and copies `len` bytes (at most kPrintRecordRoom) of `record` into the
  // next slot. False when the ring is full (reported as Init says); the record is dropped.
  bool Put(const void* record, uint32_t len);

  // Consumer: the record of the slot at the read index, with its stamp, or null when that slot
  // is not ready. Call Pop after the record has been used.
  char* Front(timespec* stamp);
  void Pop();

  // The producer once it has stopped for good (or any thread after the producers were
  // joined): ends an open overload with its total line, so that no refusal goes untold.
  void EndOverload();

  uint32_t Slots() const { return m_slots; }
  // Records put and not yet taken out. Any thread once the producers have stopped for good.
  uint32_t Held() const;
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
  // Producer, holding the lock on a guarded ring: the record into the slot at the write index,
  // with `freeCount` free slots counted before it.
  void Store(const void* record, uint32_t len, uint32_t freeCount);
  // Producer, the cached free count being out: recounts, then stores or refuses the record and
  // reports; lets go of the lock (guarded ring) before printing.
  bool PutRecounted(const void* record, uint32_t len);

  char* m_base = nullptr;
  std::size_t m_bytes = 0;
  uint32_t m_slots = 0;
  uint32_t m_mask = 0;
  bool m_guarded = false;
  uint32_t* m_writeIdx = nullptr;  // control words inside the mapping
  uint32_t* m_freeCount = nullptr;
  uint32_t* m_readIdx = nullptr;
  std::atomic<uint64_t> m_dropped{0};
  // Producer's (under the lock on a guarded ring); touched only where the free count is 0.
  vorq::OverloadReport m_full;
  char m_name[32] = "";  // the name in m_full's lines
  // Producer lock (guarded rings only), apart from the consumer's fields.
  alignas(64) std::atomic<bool> m_lock{false};
  // Consumer's copy of the read index.
  alignas(64) uint32_t m_readLocal = 0;
};

#endif  // VORQ_DEMO_UDP_QUEUE_H
