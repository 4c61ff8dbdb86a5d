#include "tts/TickRing.h"

#include <sys/mman.h>

#include <new>

TickRing* tickRingCreate() {
  // Anonymous memory comes zero-filled: every ready flag is 0, and pages of slots the feed
  // never reaches cost nothing.
  void* p = mmap(nullptr, sizeof(TickRing), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) return nullptr;
  madvise(p, sizeof(TickRing), MADV_HUGEPAGE);
  TickRing* r = static_cast<TickRing*>(p);
  r->m_writeIndex = 0;
  r->m_freeCount = kTickRingMask;
  new (&r->m_readIndex) std::atomic<uint32_t>(0);
  return r;
}

void tickRingDestroy(TickRing* ring) {
  if (ring != nullptr) munmap(ring, sizeof(TickRing));
}
