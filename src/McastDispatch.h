// Message dispatch: one UDP payload in, one callback per record out, in place.
//
// A payload holds records of one market and one type, back to back from its first byte; the
// first record's market byte (5) and type byte (0) choose the callback. A record reaches its
// callback (and the static-information cache, a lost-security copy or a worker) only when the
// payload holds all of its bytes; a multi-record payload yields its records while a whole
// stride remains. Nothing else is read.
//
// Mark-last mode (process-wide `mark_last`) gathers SSE tick records into batches so that each
// security's last record of a batch carries m_isLast 1. Every channel gathers into batches of
// its own, one for stock and one for bond ticks, touched only by its dispatching thread: a
// channel's batch ends only with its own records (a record marked 1, or its own 3000th record).
// The 3000th record of any channel ends mark-last mode for every channel; each other channel
// then delivers its open batches on its own thread at its next payload or idle pass.
#ifndef VORQ_MCAST_DISPATCH_H
#define VORQ_MCAST_DISPATCH_H

#include <atomic>
#include <map>

#include "vorq_md_api.h"

class ProtocolProcess;

// SSE level 2 (market 1), including the level-1 records a level-2 channel carries (delivered
// with their market byte set to 3 in the payload): HandleSsePkt, exported and declared in
// vorq_md_direct.h.
// SZSE (market 2). The worker may be null.
void HandleSzsePkt(unsigned char* pkt, int len, ProtocolProcess* worker);
// SSE level 1 (market 3).
void HandleSseL1Pkt(unsigned char* pkt, int len);

namespace vorq {

// Records in a mark-last batch before it ends by itself.
constexpr int kTickBatchMax = 3000;

// The mark-last batch state of one channel: the gathered stock and bond tick records in arrival
// order, their counts, the latest gathered record of each security in the open batch, and the
// worker passed with the batch's latest payload. Only the channel's dispatching thread touches
// it. The buffers are written before they are read, so a new object leaves their pages
// untouched until the channel gathers.
struct TickBatches {
  TickBatches() {}  // user-provided: `new TickBatches()` does not zero the buffers either
  TickBatches(const TickBatches&) = delete;
  TickBatches& operator=(const TickBatches&) = delete;

  TickMergeSse tick_array[kTickBatchMax];
  int array_index = 0;
  std::map<long, TickMergeSse*> last_security_addr;
  TickToSnapSse* stockWorker = nullptr;

  BondTickSse tick_array_bond[kTickBatchMax];
  int array_index_bond = 0;
  std::map<long, BondTickSse*> last_security_addr_bond;
  TickToSnapBondSse* bondWorker = nullptr;
};

// The dispatch against the workers' interfaces, on the dispatching thread of the channel whose
// batches are `batches`. Callers outside a receiver pass null and share one set of batches of
// their own.
void DispatchSse(unsigned char* pkt, int len, TickToSnapSse* stock, TickToSnapBondSse* bond,
                 TickBatches* batches);
void DispatchSzse(unsigned char* pkt, int len, TickToSnapSzse* worker);

// Set for good once mark-last mode has ended; from then on each channel delivers what its
// batches still hold at its next pass.
extern std::atomic<bool> g_tickBatchFlushPending;
// Delivers the open batches of `batches` (null: the callers outside a receiver), stock first.
// The owning channel's dispatching thread only.
void FlushTickBatches(TickBatches* batches);

// A dispatching thread's idle pass (and the start of every SSE payload): one relaxed load while
// mark-last mode lasts, and a look at the channel's two counts once it has ended.
inline void DispatchIdle(TickBatches* batches) {
  if (__builtin_expect(g_tickBatchFlushPending.load(std::memory_order_relaxed), 0)) {
    FlushTickBatches(batches);
  }
}

}  // namespace vorq

#endif  // VORQ_MCAST_DISPATCH_H
