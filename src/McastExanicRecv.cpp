// The ExaNIC receive loop of a channel's primary path (m_nicType 2), on the receive thread.
//
// With a cache every frame is received straight into the ring slot at the write index, from
// slot byte 64, and published with push (the ready flag, stored with release after the frame
// and the length word). Without a cache the frame lands in the thread's own buffer and is
// dispatched from there. Either way a frame may take the whole receive area of a slot, so a
// full-size Ethernet frame (the 1500-byte datagrams the kernel path takes) is received too.
//
// A frame longer than the receive area (1984 bytes) is refused by the receive call and never
// delivered: besides the error line, counted in a report of its own (m_exanicLong), whose
// lines give the running total.
//
// The loop spins whether frames arrive or not; it sleeps only while the ring is full.
#include <errno.h>

#include <cstdio>
#include <ctime>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "recv_buffer.h"
#include "recv_frame.h"

static_assert(vorq::kRecvAreaLen == 1984, "the long-frame lines name the receive area");

namespace {
// Frames of 64 bytes or fewer are passed over.
constexpr ssize_t kShortestFrame = 65;
// While the ring is full, one new claim a second; the wait looks at m_running every 10 ms.
constexpr int kFullRingWaitSlices = 100;
constexpr long kFullRingSliceNs = 10 * 1000 * 1000;

void sleepNs(long ns) {
  struct timespec ts = {0, ns};
  nanosleep(&ts, nullptr);
}
}  // namespace

void McastReceiver::ExanicRecv() {
  unsigned long idleMs = 0;
  m_exanicLong.start(m_channelName);
  if (m_rb != nullptr) {
    auto claim = [this]() -> char* {
      for (;;) {
        char* slot = m_rb->alloc();
        if (slot != nullptr) return slot;
        if (m_rb->overloadJustOpened()) {  // the ring's report counts on
          char line[96];
          puts(vorq::namedText(line, "cache is full", m_channelName));
        }
        for (int i = 0; i < kFullRingWaitSlices; ++i) {
          if (!m_running.load(std::memory_order_relaxed)) return nullptr;
          sleepNs(kFullRingSliceNs);
        }
      }
    };
    char* slot = claim();
    while (slot != nullptr && m_running.load(std::memory_order_relaxed)) {
      ssize_t n =
          exanic_receive_frame(m_exanicRx, vorq::recvArea(slot), vorq::kRecvAreaLen, nullptr);
      if (n >= kShortestFrame) {
        vorq::storeLenRelaxed(slot, uint32_t(n));
        m_rb->push();
        idleMs = 0;
        if (m_backupActive.load(std::memory_order_relaxed)) m_backupActive.store(false);
        slot = claim();
      } else if (n == 0) {
        DealNoPkt(idleMs);
      } else if (n < 0) {
        printf("rx return %ld, errno %d\n", long(n), errno);
        if (n == -EXANIC_RX_FRAME_TRUNCATED) m_exanicLong.note();
      }
    }
    return;
  }

  alignas(64) char buf[vorq::kRecvAreaLen];
  while (m_running.load(std::memory_order_relaxed)) {
    ssize_t n = exanic_receive_frame(m_exanicRx, buf, sizeof(buf), nullptr);
    if (n >= kShortestFrame) {
      idleMs = 0;
      if (m_backupActive.load(std::memory_order_relaxed)) m_backupActive.store(false);
      const int len = vorq::udpPayloadLen(buf, uint32_t(n), 0);
      if (len >= 0) HandlePkt(reinterpret_cast<unsigned char*>(buf + vorq::kFrameHeaderLen), len);
    } else if (n == 0) {
      DealNoPkt(idleMs);
      DispatchIdle();
    } else if (n < 0) {
      printf("rx return %ld, errno %d\n", long(n), errno);
      if (n == -EXANIC_RX_FRAME_TRUNCATED) m_exanicLong.note();
    }
  }
}
