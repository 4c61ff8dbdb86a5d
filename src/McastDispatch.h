// Message dispatch: one UDP payload in, one callback per record out, in place.
//
// A payload holds records of one market and one type, back to back from its first byte; the
// first record's market byte (5) and type byte (0) choose the callback. A record reaches its
// callback (and the static-information cache, a lost-security copy or a worker) only when the
// payload holds all of its bytes; a multi-record payload yields its records while a whole
// stride remains. Nothing else is read.
//
// Mark-last mode (process-wide `mark_last`) gathers SSE tick records into batches so that each
// security's last record of a batch carries m_isLast 1. The batch state belongs to the channel
// that gathers it (one channel per tick kind, a limit on the configuration); when mark-last
// mode ends on another channel, that channel's open batch is delivered by its own dispatching
// thread at its next payload or idle pass.
#ifndef VORQ_MCAST_DISPATCH_H
#define VORQ_MCAST_DISPATCH_H

#include <atomic>

#include "vorq_md_api.h"

class ProtocolProcess;
class ProtocolProcessSse;
class ProtocolProcessBondSse;

// SSE level 2 (market 1), including the level-1 records a level-2 channel carries (delivered
// with their market byte set to 3 in the payload). Either worker may be null.
void HandleSsePkt(unsigned char* pkt, int len, ProtocolProcessSse* stock,
                  ProtocolProcessBondSse* bond);
// SZSE (market 2). The worker may be null.
void HandleSzsePkt(unsigned char* pkt, int len, ProtocolProcess* worker);
// SSE level 1 (market 3).
void HandleSseL1Pkt(unsigned char* pkt, int len);

namespace vorq {

// Records in a mark-last batch before it ends by itself.
constexpr int kTickBatchMax = 3000;

// The dispatch against the workers' interfaces. `channel` names the dispatching channel (its
// receiver); it owns the tick batches it gathers. Callers outside a receiver pass null and
// count as one channel of their own.
void DispatchSse(unsigned char* pkt, int len, TickToSnapSse* stock, TickToSnapBondSse* bond,
                 const void* channel);
void DispatchSzse(unsigned char* pkt, int len, TickToSnapSzse* worker);

// Set (for good) once a tick batch waits for its own channel's thread to deliver it.
extern std::atomic<bool> g_tickBatchFlushPending;
// Delivers the open tick batches of `channel` that wait for it (its dispatching thread only).
void FlushPendingTickBatches(const void* channel);

inline void DispatchIdle(const void* channel) {
  if (__builtin_expect(g_tickBatchFlushPending.load(std::memory_order_relaxed), 0)) {
    FlushPendingTickBatches(channel);
  }
}

}  // namespace vorq

#endif  // VORQ_MCAST_DISPATCH_H
