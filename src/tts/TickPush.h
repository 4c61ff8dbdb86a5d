// The producer side of a tick-to-snapshot worker: its ring's push with the ring-full report.
//
// The normal path is tickRingPush itself: one test of the cached free count, then the copy.
// Only a push that finds the count at 0 (the ring may be full) takes the slow path, which
// counts a refusal or, while an overload is open, a record taken; meanwhile the count trusted
// stays small, so that the slow path sees the overload's end soon after it comes.
#ifndef VORQ_TTS_TICK_PUSH_H
#define VORQ_TTS_TICK_PUSH_H

#include <cstdint>

#include "report/OverloadReport.h"
#include "tts/TickRing.h"

namespace tts {

__attribute__((noinline, cold)) inline void pushTickSlow(TickRing* r, const unsigned char* rec,
                                                         uint32_t len, uint32_t fullLen,
                                                         vorq::OverloadReport& full) {
  if (!tickRingPush(r, rec, len, fullLen)) {
    full.noteRefused();
    return;
  }
  if (!full.open()) return;
  full.noteAccepted();
  const uint32_t probe = vorq::OverloadReport::kRecountEvery - 1;  // after this push
  if (full.open() && r->m_freeCount > probe) r->m_freeCount = probe;
}

// Producer: queues the record, or reports it refused when the ring is full.
inline void pushTick(TickRing* r, const unsigned char* rec, uint32_t len, uint32_t fullLen,
                     vorq::OverloadReport& full) {
  if (__builtin_expect(r->m_freeCount != 0, 1)) {
    tickRingPush(r, rec, len, fullLen);
    return;
  }
  pushTickSlow(r, rec, len, fullLen, full);
}

}  // namespace tts

#endif  // VORQ_TTS_TICK_PUSH_H
