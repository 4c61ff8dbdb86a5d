#include "tts/TickRing.h"

#include <sys/mman.h>

#include <new>

TickRing* tickRingCreate() {
  // Anonymous memory comes zero-filled: every ready flag is 0.
  void* p = mmap(nullptr, sizeof(TickRing), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) return nullptr;
  madvise(p, sizeof(TickRing), MADV_HUGEPAGE);
  // Fault every page in now, so that the first pass of the feed through the ring takes no
  // page fault on the receive path (zeros written over zeros change nothing).
  auto* bytes = static_cast<volatile unsigned char*>(p);
  for (size_t off = 0; off < sizeof(TickRing); off += 4096) bytes[off] = 0;
  TickRing* r = static_cast<TickRing*>(p);
  r->m_writeIndex = 0;
  r->m_freeCount = kTickRingMask;
  new (&r->m_readIndex) std::atomic<uint32_t>(0);
  return r;
}

void tickRingDestroy(TickRing* ring) {
  if (ring != nullptr) munmap(ring, sizeof(TickRing));
}
