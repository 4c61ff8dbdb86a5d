// Zero-filled anonymous memory for the engines' growing tables. A table's array is mapped
// whole and reads as zero, which every table here takes for "empty", so a new, larger array is
// never cleared in one go. Its pages are faulted in ahead of use, kStep bytes at a time
// (populate), while the smaller array still serves; an array being retired is returned kStep
// bytes at a time (unmap, or discard where the array must stay mapped). No single operation
// pays for a whole array either way.
#ifndef VORQ_TTS_ZERO_PAGES_H
#define VORQ_TTS_ZERO_PAGES_H

#include <cstddef>

namespace tts {

struct ZeroPages {
  static constexpr size_t kPage = 4096;
  // Bytes populated or released per step (64 pages). A step costs about 0.1 ms where a fresh
  // page takes 1.5 us; steps of this size stay below one operation in a thousand even while a
  // table of millions of entries grows, so they reach only the far tail of the latencies.
  static constexpr size_t kStep = size_t(256) << 10;

  static size_t round(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }
  // `bytes` (rounded up to whole pages) of zeroed memory, page aligned; throws std::bad_alloc.
  static void* map(size_t bytes);
  // Returns whole pages: p page aligned, bytes a multiple of kPage (0 does nothing).
  static void unmap(void* p, size_t bytes);
  // Faults whole pages in for writing, so that later use finds them present (p page aligned).
  static void populate(void* p, size_t bytes);
  // Gives whole pages' memory back but keeps them mapped: they read as zero again, and a later
  // populate or write faults them in afresh (p page aligned, bytes a multiple of kPage).
  static void discard(void* p, size_t bytes);
  // Bytes mapped by map and not yet returned, all tables of the process together (benchmarks'
  // memory figures).
  static size_t mapped();
};

}  // namespace tts

#endif  // VORQ_TTS_ZERO_PAGES_H
