#include "UdpQueue.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

UdpQueue::~UdpQueue() {
  if (m_base != nullptr) munmap(m_base, m_bytes);
}

int UdpQueue::Init(uint32_t slots, const char* fullMsg, bool guarded, const char* name) {
  if (m_base != nullptr || slots < 2 || (slots & (slots - 1)) != 0) {
    errno = EINVAL;
    return -1;
  }
  std::size_t bytes = Bytes(slots);
  // Zero-filled on first touch: every ready flag starts at 0 without writing a page.
  void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) return -1;
  // Huge pages where the system offers them: the first pass through the ring then takes one
  // page fault per 2 MiB instead of one per 4 KiB. A refusal changes nothing else.
  madvise(mem, bytes, MADV_HUGEPAGE);
  m_base = static_cast<char*>(mem);
  m_bytes = bytes;
  m_slots = slots;
  m_mask = slots - 1;
  snprintf(m_name, sizeof(m_name), "%s", name != nullptr ? name : "");
  m_full = vorq::OverloadReport(fullMsg, m_name);
  m_guarded = guarded;
  char* ctl = m_base + std::size_t(slots) * kPrintSlotSize;
  m_writeIdx = reinterpret_cast<uint32_t*>(ctl);
  m_freeCount = reinterpret_cast<uint32_t*>(ctl + 4);
  m_readIdx = reinterpret_cast<uint32_t*>(ctl + kPrintReadIndexOff);
  *m_freeCount = slots - 1;
  m_readLocal = 0;
  return 0;
}

bool UdpQueue::Put(const void* record, uint32_t len) {
  if (len > kPrintMaxRecord) len = kPrintMaxRecord;  // no caller has a larger record
  const uint32_t span = len <= kPrintRecordRoom ? 1 : PrintSpan(len);
  LockProducers();
  const uint32_t freeCount = *m_freeCount;
  if (freeCount < span) return PutRecounted(record, len, span);
  Store(record, len, span, freeCount);
  UnlockProducers();
  return true;
}

bool UdpQueue::PutRecounted(const void* record, uint32_t len, uint32_t span) {
  uint32_t freeCount = (__atomic_load_n(m_readIdx, __ATOMIC_ACQUIRE) - *m_writeIdx - 1) & m_mask;
  vorq::OverloadReport::Line report;
  bool stored = false;
  if (freeCount < span) {
    report = m_full.refused();
    m_dropped.fetch_add(1, std::memory_order_relaxed);
  } else {
    report = m_full.accepted();
    // While an overload lasts the records come back here often, so that its end is seen.
    if (m_full.open() && freeCount > vorq::OverloadReport::kRecountEvery) {
      freeCount = vorq::OverloadReport::kRecountEvery;
    }
    Store(record, len, span, freeCount);
    stored = true;
  }
  UnlockProducers();
  vorq::OverloadReport::print(report);  // outside the lock
  return stored;
}

void UdpQueue::EndOverload() {
  LockProducers();
  vorq::OverloadReport::Line report = m_full.close();
  UnlockProducers();
  vorq::OverloadReport::print(report);
}

void UdpQueue::Store(const void* record, uint32_t len, uint32_t span, uint32_t freeCount) {
  static_assert(vorq::OverloadReport::kRecountEvery >= kPrintMaxSpan,
                "an overload's recount leaves room for the largest record");
  const uint32_t w = *m_writeIdx;
  char* slot = Slot(w);
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t stamp[2] = {int64_t(now.tv_sec), int64_t(now.tv_nsec)};
  slot[kPrintSpanOff] = char(span);
  std::memcpy(slot + kPrintStampOff, stamp, sizeof(stamp));
  // Up to the ring's end, the rest from slot 0 (only a record of several slots reaches it).
  const std::size_t toEnd = std::size_t(m_slots - w) * kPrintSlotSize - kPrintRecordOff;
  const std::size_t first = len < toEnd ? len : toEnd;
  std::memcpy(slot + kPrintRecordOff, record, first);
  if (first < len) std::memcpy(m_base, static_cast<const char*>(record) + first, len - first);
  __atomic_store_n(reinterpret_cast<uint8_t*>(slot), uint8_t(1), __ATOMIC_RELEASE);
  *m_freeCount = freeCount - span;
  *m_writeIdx = (w + span) & m_mask;
  m_stored.store(m_stored.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

char* UdpQueue::Front(timespec* stamp) {
  char* slot = Slot(m_readLocal);
  if (__atomic_load_n(reinterpret_cast<uint8_t*>(slot), __ATOMIC_ACQUIRE) == 0) return nullptr;
  int64_t s[2];
  std::memcpy(s, slot + kPrintStampOff, sizeof(s));
  stamp->tv_sec = time_t(s[0]);
  stamp->tv_nsec = long(s[1]);
  const uint32_t span = uint8_t(slot[kPrintSpanOff]);
  if (m_readLocal + span <= m_slots) return slot + kPrintRecordOff;
  // Divided by the ring's end: gathered whole.
  const std::size_t first = std::size_t(m_slots - m_readLocal) * kPrintSlotSize - kPrintRecordOff;
  std::memcpy(m_whole, slot + kPrintRecordOff, first);
  std::memcpy(m_whole + first, m_base, std::size_t(span) * kPrintSlotSize - kPrintRecordOff - first);
  return m_whole;
}

void UdpQueue::Pop() {
  char* slot = Slot(m_readLocal);
  const uint32_t span = uint8_t(slot[kPrintSpanOff]);
  // The other slots' first bytes held record bytes: none may pass for a ready flag.
  for (uint32_t k = 1; k < span; ++k) *Slot((m_readLocal + k) & m_mask) = 0;
  __atomic_store_n(reinterpret_cast<uint8_t*>(slot), uint8_t(0), __ATOMIC_RELEASE);
  m_readLocal = (m_readLocal + span) & m_mask;
  __atomic_store_n(m_readIdx, m_readLocal, __ATOMIC_RELEASE);
  m_taken.store(m_taken.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

uint64_t UdpQueue::Held() const {
  const uint64_t taken = m_taken.load(std::memory_order_relaxed);
  const uint64_t stored = m_stored.load(std::memory_order_relaxed);
  return stored > taken ? stored - taken : 0;
}
