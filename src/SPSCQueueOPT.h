// Lock-free ring of 2048-byte slots between one producer thread and one consumer thread.
//
// Design: the producer owns m_writeIndex and m_freeCount, the consumer owns m_readIndex; each
// group sits on its own cache line. A slot is claimed and filled in place; its ready flag
// (byte 0) hands it over: push stores it with release order after the slot's contents, front
// loads it with acquire order. The producer reads the consumer's index only when its cached
// free count runs down to 1. One slot always stays free, so equal indices mean empty. The four
// hot calls are inline; only the recount and its full-ring report are out of line. A full ring
// says "cache full, drop 1 msg" at its first refusal, then at most once a second with the count
// of refusals, and once more with the total when it takes records again (OverloadReport.h); a
// named ring (a channel's, a market's) adds its name to each line: "cache full, drop 1 msg
// (<name>)". A ring whose producer waits instead of dropping (countWaits) says "cache full
// (<name>): receive waits for a free slot" and then tells the time it waited.
//
//   slot i at blk + i * 2048:  [0] ready flag  [4..7] u32 length word  [8..] the user's
#ifndef VORQ_SPSC_QUEUE_OPT_H
#define VORQ_SPSC_QUEUE_OPT_H

#include <atomic>
#include <cstdint>

#include "recv_buffer.h"
#include "report/OverloadReport.h"

class SPSCQueueOPT {
 public:
  static constexpr uint32_t kSlotSize = 2048;
  static constexpr uint64_t kHugePage = 2u << 20;
  // Rings use 32-bit indices; capacities from 1 to kMaxSlots are accepted.
  static constexpr uint64_t kMaxSlots = (1u << 21) - 1;

  // A ring of `slots` slots, or null after a message when the capacity is 0 or above
  // kMaxSlots. Ends the process with a non-zero status ("malloc cache failed") when no memory
  // can be had for the block.
  static SPSCQueueOPT* create(uint64_t slots);
  // Unmaps the block (the fallback is an anonymous mapping too). Only a ring that no thread
  // uses any more may be deleted.
  ~SPSCQueueOPT();

  // Producer: the slot at the write index, or null (the refusal is reported) when only the one
  // slot that always stays free is left. Changes nothing in the slot. Reads the consumer's
  // index only when the cached free count is down to 1.
  char* alloc() {
    if (m_freeCount == 1 && !recount()) return nullptr;
    return slot(m_writeIndex);
  }
  // Producer: publishes the slot at the write index (ready flag 1, release, after the slot's
  // contents) and advances. Call only after alloc() returned non-null.
  void push() {
    vorq::storeFlagRelease(slot(m_writeIndex), 1);
    --m_freeCount;
    const uint32_t w = m_writeIndex + 1;
    m_writeIndex = w == m_capacity ? 0 : w;
  }
  // Consumer: the slot at the read index if its ready flag is set (acquire), else null.
  char* front() {
    char* s = slot(m_readIndex.load(std::memory_order_relaxed));
    return vorq::loadFlagAcquire(s) == 1 ? s : nullptr;
  }
  // Consumer: clears the slot's flag, then advances the read index (release), so the producer
  // that sees the new index sees the slot free. Call only after front() returned non-null and
  // once done with the slot.
  void pop() {
    const uint32_t r = m_readIndex.load(std::memory_order_relaxed);
    vorq::storeFlagRelaxed(slot(r), 0);
    const uint32_t next = r + 1;
    m_readIndex.store(next == m_readCapacity ? 0 : next, std::memory_order_release);
  }

  uint32_t capacity() const { return m_capacity; }
  // Before the producer runs: the ring's name in its lines; `name` must outlive the ring.
  void setName(const char* name) { m_full.setName(name); }
  // Producer: slots filled and not yet released; exact once the consumer reads no more.
  uint32_t filledSlots() const {
    const uint32_t r = m_readIndex.load(std::memory_order_acquire);
    return m_writeIndex >= r ? m_writeIndex - r : m_writeIndex + m_capacity - r;
  }
  // Producer, after alloc returned null: true when that refusal opened the overload (the
  // ring's first line has just been printed), for callers that add a line of their own.
  bool overloadJustOpened() const { return m_full.refusedInOverload() == 1; }
  // Producer: the full-ring report (lines printed so far, refusals of the open overload).
  const vorq::OverloadReport& fullReport() const { return m_full; }
  // Producer, before it stops producing for good (the backup queue at the end of its period,
  // the cache ring at Stop): an overload still open ends with its total line.
  void closeFullReport();
  // Producer, before it produces: it meets a full ring by waiting for a slot and claiming
  // again, dropping nothing itself, so the report tells how long it waited rather than how
  // many claims were refused ("cache full: receive waited N ms"), and its first line says it
  // waits ("cache full: receive waits for a free slot"), not that it drops. `sourceDrops`: the
  // cumulative count of what its source lost meanwhile (the kernel's drops for its socket), or
  // null.
  void countWaits(const uint32_t* sourceDrops) { m_full.countWaits("cache full", sourceDrops); }
  // Producer that waits: it wants no slot for now (a wait in progress ends without a claim).
  void waitEnds() { m_full.waitEnds(); }
  char* slot(uint32_t i) const { return blk + uint64_t(i) * kSlotSize; }

  // Shared, written only at creation; both threads read it.
  alignas(64) char* blk = nullptr;
  uint64_t m_blkSize = 0;

  // Producer side: written and read by the producer thread only (plain members).
  alignas(64) uint32_t m_writeIndex = 0;
  // Free slots as last counted; never more than the true number, so the producer trusts it
  // without looking at the consumer's index until it runs down to 1.
  uint32_t m_freeCount = 0;
  uint32_t m_capacity = 0;
  // Touched by the recount only.
  vorq::OverloadReport m_full{"cache full, drop 1 msg"};

  // Consumer side. m_readIndex is written by the consumer alone (release, after the slot's flag
  // was cleared) and loaded by the producer's recount in alloc (acquire).
  alignas(64) std::atomic<uint32_t> m_readIndex{0};
  // The consumer's own copy of m_capacity: pop wraps with it instead of reading the producer's
  // line, which push writes on every call.
  uint32_t m_readCapacity = 0;
  bool m_fromMmap = false;

 private:
  SPSCQueueOPT() = default;
  // Producer: the exact free count from the consumer's index (acquire); false, with the
  // refusal reported, when only the last free slot is left. While an overload is open it
  // trusts at most OverloadReport::kRecountEvery claims to the count, so that the overload's
  // end is seen.
  bool recount();
};

#endif  // VORQ_SPSC_QUEUE_OPT_H
