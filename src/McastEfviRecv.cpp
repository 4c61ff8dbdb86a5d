// The ef_vi receive loop of a channel's primary path (m_nicType 1), on the receive thread.
//
// With a cache the ring's slots are the adapter's buffers. The slot at the ring's write index
// is claimed (length word 0, ready flag 1 with push) when its buffer is handed to the adapter,
// so slots fill in ring order; the loop publishes a filled slot by storing its frame length
// in the length word with release order (the consumer loads it with acquire). A slot whose
// buffer was used up without a usable frame gets kNoFrameLen, which the consumer releases
// without a dispatch, so no completion leaves a slot the consumer would wait at for ever.
// Refills hand over the slots at the write index, not the ones just filled: a filled slot goes
// back to the adapter once the consumer has released it and the write index comes round.
//
// Without a cache each frame is dispatched here, in its buffer, before the buffer can go back;
// refills hand back the oldest used-up buffers, in table order.
//
// Used-up buffers are counted in m_consumed, which outlives the loop, so a buffer used up just
// before a Stop goes back after the next Start. Nothing here allocates; the only calls into the
// adapter are its poll, wait, refill and has-many-events operations.
#include <sys/time.h>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "efvi_events.h"
#include "recv_buffer.h"
#include "recv_frame.h"
#include "vorq_md_common.h"

namespace {
constexpr int kRefillBatch = 16;
constexpr int kIdleRefillAbove = 15;
// With a cache the loop waits for a burst before it polls: this many events, at most
// kBatchWaitPauses pauses of nanoSleep.
constexpr int kBatchEvents = 23;
constexpr int kBatchWaitPauses = 10;
constexpr long kIdleWaitMicros = 1000;

// Without busy polling, an empty poll sleeps until the next event or 1 ms.
inline void waitForEvent(ef_vi* vi, ef_driver_handle dh) {
  struct timeval tv = {0, kIdleWaitMicros};
  ef_eventq_wait(vi, dh, ef_eventq_current(vi), &tv);
}
}  // namespace

void McastReceiver::EfviRecv() {
  EfviLoopState s;
  if (m_rb != nullptr) {
    while (m_running.load(std::memory_order_relaxed)) EfviCachePass(s);
  } else {
    while (m_running.load(std::memory_order_relaxed)) EfviDirectPass(s);
  }
}

int McastReceiver::PostCacheSlots(int count) {
  int queued = 0;
  for (; queued < count; ++queued) {
    char* slot = m_rb->alloc();
    if (slot == nullptr) break;  // ring full: the consumer holds every other slot
    // Claimed before the adapter can have it: length 0 now, ready flag with the push below.
    vorq::storeLenRelaxed(slot, 0);
    if (ef_vi_receive_init(&vi, vorq::dmaAddr(slot), vorq::bufId(slot)) < 0) break;
    m_rb->push();
  }
  // What was queued goes to the adapter now, a whole batch or not. A queued buffer that waits
  // for a later push is one the adapter cannot fill, and its slot is the next the consumer
  // waits at: with a slow consumer the ring hands out a slot or two per pass, no batch would
  // ever complete, and the channel would go silent for good.
  if (queued > 0) ef_vi_receive_push(&vi);
  return queued;
}

bool McastReceiver::RefillCache() {
  // The count drops by what the adapter really got, so it keeps saying what the adapter lacks.
  const int got = PostCacheSlots(kRefillBatch);
  m_consumed -= got;
  m_slotsRefused = got < kRefillBatch;
  return !m_slotsRefused;
}

void McastReceiver::WantNoSlots() {
  // The ring ran full at the last refill and the loop claims no slot for now: it has not been
  // waiting for one since, so the ring's wait ends here.
  if (!m_slotsRefused) return;
  m_slotsRefused = false;
  m_rb->waitEnds();
}

bool McastReceiver::RefillDirect() {
  const int done =
      vorq::repostInOrder(&vi, m_bufTable, uint32_t(m_bufCount), m_repostIndex, kRefillBatch);
  m_consumed -= done;
  return done == kRefillBatch;
}

bool McastReceiver::EfviCachePass(EfviLoopState& s) {
  for (int pauses = 0; pauses < kBatchWaitPauses && !ef_eventq_has_many_events(&vi, kBatchEvents);
       ++pauses) {
    nanoSleep();
  }
  const int n = ef_eventq_poll(&vi, s.evs, EfviLoopState::kEventsPerPoll);
  if (n > 0) {
    if (m_backupActive.load(std::memory_order_relaxed)) m_backupActive.store(false);
    m_consumed += vorq::takeCompletions(
        &vi, s.evs, n, m_bufTable, uint32_t(m_bufCount), m_pktLenOffset, s.ids,
        [](char* slot, uint32_t len) { vorq::storeLenRelease(slot, len); });
    s.idleMs = 0;
    // Merged events can use up far more than 16 buffers in one poll: refill until the count
    // is back at the threshold, or the ring has no free slot.
    while (m_consumed > m_busyRefillAbove && RefillCache()) {
    }
    if (m_consumed <= m_busyRefillAbove) WantNoSlots();
    return true;
  }
  if (m_consumed > kIdleRefillAbove) {
    RefillCache();
  } else {
    WantNoSlots();
  }
  DealNoPkt(s.idleMs);
  if (!m_isPolling) waitForEvent(&vi, dh);
  return false;
}

bool McastReceiver::EfviDirectPass(EfviLoopState& s) {
  const int n = ef_eventq_poll(&vi, s.evs, EfviLoopState::kEventsPerPoll);
  if (n > 0) {
    if (m_backupActive.load(std::memory_order_relaxed)) m_backupActive.store(false);
    s.idleMs = 0;
    const int prefix = m_rxPrefixLen;
    m_consumed += vorq::takeCompletions(
        &vi, s.evs, n, m_bufTable, uint32_t(m_bufCount), m_pktLenOffset, s.ids,
        [this, prefix](char* buf, uint32_t frameLen) {
          char* frame = vorq::recvArea(buf) + prefix;
          const int len = vorq::udpPayloadLen(frame, frameLen, prefix);
          if (len >= 0) {
            HandlePkt(reinterpret_cast<unsigned char*>(frame + vorq::kFrameHeaderLen), len);
          }
        });
    while (m_consumed > m_busyRefillAbove && RefillDirect()) {
    }
    return true;
  }
  if (m_consumed > kIdleRefillAbove) RefillDirect();
  DealNoPkt(s.idleMs);
  DispatchIdle();
  if (!m_isPolling) waitForEvent(&vi, dh);
  return false;
}
