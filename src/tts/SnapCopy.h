// Copies of book levels into snapshot level arrays of ten, for the engines' snapshot assembly.
// A snapshot copies up to ten levels per side on every record, so the copies are written out
// for each count (a jump into a run of fixed-offset moves) rather than looped.
#ifndef VORQ_TTS_SNAP_COPY_H
#define VORQ_TTS_SNAP_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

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
  switch (n) {
    case 10: one(out + 9, end - 10); [[fallthrough]];
    case 9: one(out + 8, end - 9); [[fallthrough]];
    case 8: one(out + 7, end - 8); [[fallthrough]];
    case 7: one(out + 6, end - 7); [[fallthrough]];
    case 6: one(out + 5, end - 6); [[fallthrough]];
    case 5: one(out + 4, end - 5); [[fallthrough]];
    case 4: one(out + 3, end - 4); [[fallthrough]];
    case 3: one(out + 2, end - 3); [[fallthrough]];
    case 2: one(out + 1, end - 2); [[fallthrough]];
    case 1: one(out, end - 1); [[fallthrough]];
    default: break;
  }
}

// Clears out[k] to out[9].
template <class Out>
inline void clearLevelsFrom(Out* out, unsigned k) {
  switch (k) {
    case 0: std::memset(out + 0, 0, sizeof(Out)); [[fallthrough]];
    case 1: std::memset(out + 1, 0, sizeof(Out)); [[fallthrough]];
    case 2: std::memset(out + 2, 0, sizeof(Out)); [[fallthrough]];
    case 3: std::memset(out + 3, 0, sizeof(Out)); [[fallthrough]];
    case 4: std::memset(out + 4, 0, sizeof(Out)); [[fallthrough]];
    case 5: std::memset(out + 5, 0, sizeof(Out)); [[fallthrough]];
    case 6: std::memset(out + 6, 0, sizeof(Out)); [[fallthrough]];
    case 7: std::memset(out + 7, 0, sizeof(Out)); [[fallthrough]];
    case 8: std::memset(out + 8, 0, sizeof(Out)); [[fallthrough]];
    case 9: std::memset(out + 9, 0, sizeof(Out)); [[fallthrough]];
    default: break;
  }
}

// All ten level slots of one side of a snapshot from a book side: its best `depth` (at most 10)
// levels, then zeros.
template <class Out, class Side>
inline void writeSnapSide(Out* out, const Side& side, unsigned depth) {
  unsigned k = side.copyBest(depth, [out](const typename Side::Level* end, unsigned n, unsigned at) {
    copyLevelRun(out + at, end, n);
  });
  clearLevelsFrom(out, k);
}

}  // namespace tts

#endif  // VORQ_TTS_SNAP_COPY_H
