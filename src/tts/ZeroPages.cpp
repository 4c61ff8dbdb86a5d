#include "tts/ZeroPages.h"

#include <sys/mman.h>

#include <atomic>
#include <new>

namespace tts {

namespace {
// Any thread that maps or returns (each engine's worker); read by benchmarks. Relaxed: a count.
std::atomic<size_t> g_mapped{0};
}  // namespace

void* ZeroPages::map(size_t bytes) {
  size_t len = round(bytes == 0 ? 1 : bytes);
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  g_mapped.fetch_add(len, std::memory_order_relaxed);
  return p;
}

void ZeroPages::unmap(void* p, size_t bytes) {
  if (p == nullptr || bytes == 0) return;
  munmap(p, bytes);
  g_mapped.fetch_sub(bytes, std::memory_order_relaxed);
}

void ZeroPages::discard(void* p, size_t bytes) {
  if (bytes == 0) return;
  // Private anonymous memory: the pages go, and the range reads as zero-filled again.
  madvise(p, bytes, MADV_DONTNEED);
}

size_t ZeroPages::mapped() { return g_mapped.load(std::memory_order_relaxed); }

void ZeroPages::populate(void* p, size_t bytes) {
  if (bytes == 0) return;
#ifdef MADV_POPULATE_WRITE
  // One call for the whole range where the kernel offers it.
  if (madvise(p, bytes, MADV_POPULATE_WRITE) == 0) return;
#endif
  // Otherwise a write to every page; the memory reads as zero, so writing zero keeps it.
  volatile unsigned char* b = static_cast<unsigned char*>(p);
  for (size_t at = 0; at < bytes; at += kPage) b[at] = 0;
}

}  // namespace tts
