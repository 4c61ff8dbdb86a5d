#include "tts/ZeroPages.h"

#include <sys/mman.h>

#include <new>

namespace tts {

void* ZeroPages::map(size_t bytes) {
  void* p = mmap(nullptr, round(bytes == 0 ? 1 : bytes), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void ZeroPages::unmap(void* p, size_t bytes) {
  if (p != nullptr && bytes != 0) munmap(p, bytes);
}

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
