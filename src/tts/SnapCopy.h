// Copies of book levels into snapshot level arrays of ten, for the engines' snapshot assembly.
// A snapshot copies up to ten levels per side on every record. The copies and the clearing are
// plain counted loops: the counts change from one security to the next, and a jump table on
// them (a jump into a run of fixed-offset moves) mispredicts far more often than a loop's exit.
#ifndef VORQ_TTS_SNAP_COPY_H
#define VORQ_TTS_SNAP_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace tts {

// Out is a snapshot level (m_price, m_qty); Level a book level. Copies the n (at most 10) levels
// end[-1], end[-2], ... to out[0], out[1], ...
template <class Out, class Level>
inline void copyLevelRun(Out* out, const Level* end, unsigned n) {
  auto one = [](Out* o, const Level* l) {
    // One move where the two layouts agree (the SZSE levels), two where the snapshot's is
    // packed (the SSE levels).
    if constexpr (sizeof(Out) == sizeof(Level) && offsetof(Out, m_price) == 0 &&
                  offsetof(Level, m_price) == 0 && offsetof(Out, m_qty) == offsetof(Level, m_qty) &&
                  sizeof(o->m_price) == sizeof(l->m_price)) {
      std::memcpy(o, l, sizeof(Out));
    } else {
      std::memcpy(reinterpret_cast<unsigned char*>(o) + offsetof(Out, m_price), &l->m_price,
                  sizeof(l->m_price));
      std::memcpy(reinterpret_cast<unsigned char*>(o) + offsetof(Out, m_qty), &l->m_qty,
                  sizeof(l->m_qty));
    }
  };
  for (unsigned i = 0; i < n; ++i) one(out + i, end - 1 - i);
}

// Clears N bytes at p (N at least 16) with a fixed run of 16-byte stores, the last one
// overlapping when N is no multiple of 16. The compiler is not shown that the value is zero:
// it would make the run a string store, which costs more than the whole run at these sizes.
template <size_t N>
inline void clearBytes(void* p) {
  static_assert(N >= 16, "whole 16-byte stores");
  unsigned char* b = static_cast<unsigned char*>(p);
  __m128i z = _mm_setzero_si128();
  __asm__("" : "+x"(z));
  for (size_t off = 0; off + 16 <= N; off += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + off), z);
  }
  if (N % 16 != 0) _mm_storeu_si128(reinterpret_cast<__m128i*>(b + N - 16), z);
}

// All ten level slots of one side of a snapshot from a book side: its best `depth` (at most 10)
// levels, then zeros. The ten slots are cleared first by the fixed run above and the levels
// written over them, so no loop runs for the book's depth, which differs from one security to
// the next.
template <class Out, class Side>
inline void writeSnapSide(Out* out, const Side& side, unsigned depth) {
  clearBytes<10 * sizeof(Out)>(out);
  side.copyBest(depth, [out](const typename Side::Level* end, unsigned n, unsigned at) {
    copyLevelRun(out + at, end, n);
  });
}

}  // namespace tts

#endif  // VORQ_TTS_SNAP_COPY_H
