#include "SPSCQueueOPT.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

static_assert(SPSCQueueOPT::kSlotSize == vorq::kBufSize, "ring slots are receive buffers");
// Each side's members on a line of its own, and nothing that one side writes on another's line.
#define VORQ_LINE_OF(m) (offsetof(SPSCQueueOPT, m) / 64)
static_assert(VORQ_LINE_OF(blk) == VORQ_LINE_OF(m_blkSize), "shared members on one line");
static_assert(VORQ_LINE_OF(m_writeIndex) == VORQ_LINE_OF(m_freeCount) &&
                  VORQ_LINE_OF(m_writeIndex) == VORQ_LINE_OF(m_capacity),
              "producer members on one line");
static_assert(VORQ_LINE_OF(m_readIndex) == VORQ_LINE_OF(m_readCapacity) &&
                  VORQ_LINE_OF(m_readIndex) == VORQ_LINE_OF(m_fromMmap),
              "consumer members on one line");
static_assert(VORQ_LINE_OF(blk) != VORQ_LINE_OF(m_writeIndex) &&
                  VORQ_LINE_OF(m_writeIndex) != VORQ_LINE_OF(m_readIndex) &&
                  VORQ_LINE_OF(blk) != VORQ_LINE_OF(m_readIndex),
              "the three groups on separate lines");
#undef VORQ_LINE_OF

namespace {
// A zero-filled block of `size` bytes (a multiple of 2 MiB) aligned to 2 MiB. Huge pages when
// the system has them reserved; otherwise an ordinary anonymous mapping trimmed to 2 MiB
// alignment by hand, so that untouched slots cost nothing until first written.
char* mapBlock(uint64_t size, bool& fromHugePages) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB,
                 -1, 0);
  if (p != MAP_FAILED) {
    fromHugePages = true;
    return static_cast<char*>(p);
  }
  fromHugePages = false;
  const uint64_t align = SPSCQueueOPT::kHugePage;
  uint64_t span = size + align;
  p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uintptr_t base = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (base + align - 1) & ~(uintptr_t(align) - 1);
  if (aligned > base) munmap(p, aligned - base);
  uintptr_t end = aligned + size;
  uintptr_t spanEnd = base + span;
  if (spanEnd > end) munmap(reinterpret_cast<void*>(end), spanEnd - end);
  // Let the kernel back the block with transparent huge pages where it can.
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(aligned);
}
}  // namespace

SPSCQueueOPT* SPSCQueueOPT::create(uint64_t slots) {
  if (slots == 0 || slots > kMaxSlots) {
    printf("[md_vorq_api] ring capacity %llu out of range (1 to %llu slots)\n",
           static_cast<unsigned long long>(slots), static_cast<unsigned long long>(kMaxSlots));
    return nullptr;
  }
  auto* q = new (std::nothrow) SPSCQueueOPT();
  if (q == nullptr) {
    puts("malloc cache failed");
    exit(EXIT_FAILURE);
  }
  uint64_t bytes = slots * kSlotSize;
  q->m_blkSize = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  q->blk = mapBlock(q->m_blkSize, q->m_fromMmap);
  if (q->blk == nullptr) {
    puts("malloc cache failed");
    exit(EXIT_FAILURE);
  }
  q->m_capacity = uint32_t(slots);
  q->m_readCapacity = uint32_t(slots);
  q->m_freeCount = uint32_t(slots);
  return q;
}

SPSCQueueOPT::~SPSCQueueOPT() {
  // Both ways of obtaining the block are mappings; m_fromMmap tells whether of huge pages.
  if (blk != nullptr) munmap(blk, m_blkSize);
}

bool SPSCQueueOPT::recount() {
  // Filled slots run from the read index up to the write index, the rest are free:
  // (r - 1 - w) modulo the capacity, plus 1, which gives the whole ring for equal indices.
  // r + capacity - 1 - w lies in [0, 2 x capacity - 2], so one subtraction does the modulo.
  const uint32_t r = m_readIndex.load(std::memory_order_acquire);
  uint32_t d = r + m_capacity - 1 - m_writeIndex;
  if (d >= m_capacity) d -= m_capacity;
  m_freeCount = d + 1;
  if (m_freeCount == 1) {
    m_full.noteRefused();
    return false;
  }
  if (m_full.open()) {
    m_full.noteAccepted();
    // Still open: come back here within a few claims (the count trusted stays 2 or more, and
    // never more than the true count).
    const uint32_t probe = vorq::OverloadReport::kRecountEvery + 1;
    if (m_full.open() && m_freeCount > probe) m_freeCount = probe;
  }
  return true;
}

void SPSCQueueOPT::closeFullReport() { vorq::OverloadReport::print(m_full.close()); }
