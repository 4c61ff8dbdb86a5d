// Pieces shared by the three tick-to-snapshot workers (ProtocolProcess, ProtocolProcessSse,
// ProtocolProcessBondSse): the per-market claim, the depth rule, the ring's creation and the
// worker thread's loop.
#ifndef VORQ_TTS_WORKER_CORE_H
#define VORQ_TTS_WORKER_CORE_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "md_globals.h"
#include "tts/TickRing.h"
#include "vorq_md_common.h"

namespace tts {

// One claim per market, taken by the worker that is made first and given back by its
// destructor. Producer: the controlling thread only.
inline bool claimMarket(std::atomic<bool>& claim) { return !claim.exchange(true); }
inline void releaseMarket(std::atomic<bool>& claim) { claim.store(false); }

// The engine's depth: the argument's low 16 bits, capped at 10 (so -1 gives 10).
inline uint16_t cappedDepth(int depth) {
  uint16_t d = uint16_t(depth);
  return d < 10 ? d : 10;
}

// The worker's ring; ends the process when no memory can be had for it.
inline TickRing* makeRing() {
  TickRing* r = tickRingCreate();
  if (r == nullptr) {
    puts("create queue failed, maybe memory is used out");
    exit(-1);
  }
  return r;
}

// The worker thread's body: pins the thread, then spins on the slot at the read index, handing
// each record to `stage` and freeing its slot, until `running` is cleared. When the next record
// is queued already, `ahead` sees it first, so that the engine can start fetching its table
// cells while it applies the current one. No sleep, no system call, no allocation: it keeps one
// CPU busy while it runs.
// A plain stop leaves the records still in the ring for a later Start. A draining stop (`drain`
// set before `running` is cleared) first takes every record the ring holds, then calls
// `drained`: it is asked for only once the ring's producer has ended, so the ring holds a fixed
// number of records, and the drain takes at most a ring's worth whatever happens.
template <class Stage, class Ahead, class Drained>
void runWorker(TickRing* ring, const std::atomic<bool>& running, const std::atomic<bool>& drain,
               int cpu, Stage stage, Ahead ahead, Drained drained) {
  BindCpu(cpu);
  auto takeOne = [&]() {
    unsigned char* rec = tickRingFront(ring);
    if (rec == nullptr) return false;
    if (const unsigned char* next = tickRingPeekNext(ring)) ahead(next);
    stage(rec);
    tickRingPop(ring);
    return true;
  };
  while (running.load(std::memory_order_seq_cst)) takeOne();
  if (!drain.load(std::memory_order_seq_cst)) return;
  for (uint32_t n = 0; n < kTickRingMask && takeOne(); ++n) {
  }
  drained();
}

// Starts the worker thread with `running` set (and a plain stop to come); a failure to create
// the thread propagates to the caller with the flag cleared again, so a later Stop has nothing
// to join.
template <class Body>
void startWorker(std::thread& thread, std::atomic<bool>& running, std::atomic<bool>& drain,
                 Body body) {
  drain.store(false, std::memory_order_seq_cst);
  running.store(true, std::memory_order_seq_cst);
  try {
    thread = std::thread(body);
  } catch (...) {
    running.store(false, std::memory_order_seq_cst);
    throw;
  }
}

// Ends the worker thread and joins it; with `draining`, once the thread has taken every record
// the ring holds (runWorker).
inline void stopWorker(std::thread& thread, std::atomic<bool>& running, std::atomic<bool>& drain,
                       bool draining) {
  if (!running.load(std::memory_order_seq_cst)) return;
  drain.store(draining, std::memory_order_seq_cst);
  running.store(false, std::memory_order_seq_cst);
  thread.join();
}

// A draining stop's last step with loss handling on: one more loss notice to the market's
// handler, so that it turns the lost securities' snapshots still queued into tree snapshots
// (the notices of the records before came before those snapshots were queued).
inline void lastLossNotice(TickToSnapHandler handler) {
  if (handler != nullptr && g_tickToSnapDealLost.load(std::memory_order_seq_cst)) {
    handler(nullptr, 0);
  }
}

}  // namespace tts

#endif  // VORQ_TTS_WORKER_CORE_H
