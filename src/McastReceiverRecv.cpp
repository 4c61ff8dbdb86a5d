// The receiver's thread bodies: the receive thread (ReceivePacket, one loop per network path)
// and the cache consumer (ConsumePacket).
//
// Design, with a cache ring m_rb:
//   - Receive thread = the ring's only producer: claims the slot at the write index, lets the
//     kernel write the datagram into it, stores the length word, publishes with push (ready
//     flag stored with release after the data and the length word).
//   - Consumer thread = the ring's only consumer: front (ready flag loaded with acquire), then
//     the length word (acquire: on the ef_vi path it is the hand-over), dispatch in place, pop.
// Without a cache the receive thread dispatches from its own stack buffer.
// A full ring holds the receive thread up; it never drops what it took: it waits for a slot
// (kernel socket, ExaNIC) or leaves the adapter short of buffers (ef_vi). So the ring's report
// tells how long it waited, and on the kernel-socket path what the kernel dropped meanwhile
// (socket_drops.h).
// The kernel-socket path, with a cache or without, reports every datagram the kernel dropped
// for its socket (report/DropReport.h): the count comes with the datagrams (recvmsg with
// SO_RXQ_OVFL, no call beyond the receive), and a look at the kernel's count every
// SocketDropWatch::kIdlePassesPerLook idle passes, while the ring is full and at Stop finds
// the drops that no datagram followed.
// Datagrams longer than the receive size arrive cut to it; the receive call says so
// (MSG_TRUNC), and the watch counts them in a report of their own.
// At Stop the kernel-socket loop does not leave what its socket holds behind: once m_running
// has cleared it closes the socket's intake and takes every datagram still waiting, as it took
// those before (DeliverSocketBacklog), so the receive thread ends only when they are
// dispatched or in the ring.
// Nothing here allocates; the only system calls are the receive call and the pauses (and
// those looks: one per pause while the ring is full, one per 1024 idle passes; and at Stop
// the intake's closing).
#include <errno.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "recv_buffer.h"
#include "recv_frame.h"
#include "socket_drops.h"
#include "vorq_md_common.h"

namespace {
// Most bytes taken from one datagram on the kernel-socket path; a longer datagram is cut (and
// counted: the watch's cut report).
constexpr int kRecvSize = int(vorq::kSocketRecvSize);
// At most this many datagrams are taken out of the socket at Stop. The socket takes no new
// datagram of its group by then, so this only bounds the read-out should the kernel refuse to
// stop its intake.
constexpr uint32_t kBacklogAtMost = 1u << 20;
// Where the kernel-socket path puts a datagram in a slot: where a frame's UDP payload stands
// on the adapter paths (no receive prefix), so the consumer reads every path alike.
constexpr uint32_t kSocketPayloadOff = vorq::kRecvAreaOff + vorq::kFrameHeaderLen;
static_assert(kSocketPayloadOff + kRecvSize <= vorq::kBufSize, "a datagram fits its slot");

void pauseMicros(long us) {
  struct timespec ts {0, us * 1000L};
  nanosleep(&ts, nullptr);
}

// The UDP payload length of a frame of `frameLen` bytes that stands behind a receive prefix of
// `prefixLen` bytes in a slot, or -1 when the frame cannot hold a payload: shorter than its
// headers, or longer than the slot has room for (a length the dispatch must never trust).
// The pauses of these loops are meant to be about a microsecond; the kernel's default timer
// slack (50 us) would stretch each of them to the slack and hold every datagram that arrives
// meanwhile. Set once, as the thread starts.
void tightenTimerSlack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }
}  // namespace

void* ReceivePacket(void* arg) {
  auto* r = static_cast<McastReceiver*>(arg);
  BindCpu(r->m_bindCpuId);
  tightenTimerSlack();
  if (r->m_rb != nullptr) {
    r->m_rb->countWaits(r->m_nicType == VORQ_NIC_SOCKET ? &r->m_sockDrops.drops.total : nullptr);
  }
  switch (r->m_nicType) {
    case VORQ_NIC_SOCKET:
      r->NormalRecv();
      break;
    case VORQ_NIC_EFVI:
      r->EfviRecv();
      break;
    case VORQ_NIC_EXANIC:
      r->ExanicRecv();
      break;
    default:  // any other value receives nothing
      break;
  }
  if (r->m_rb != nullptr) {
    r->m_rb->waitEnds();  // a wait cut short by Stop ends here
  } else {
    r->DeliverOpenBatches();  // this thread dispatched the channel
  }
  return nullptr;
}

char* McastReceiver::ClaimCacheSlot() {
  for (;;) {
    char* slot = m_rb->alloc();
    if (slot != nullptr) return slot;
    if (!m_running.load(std::memory_order_relaxed)) return nullptr;
    // Ring full: datagrams wait in the socket's receive buffer meanwhile, and what does not
    // fit there the kernel drops. Waiting anyway, the thread reads the kernel's count, so the
    // ring's lines show those drops now rather than with a datagram after the wait.
    pauseMicros(1000);
    m_sockDrops.look(m_sock);
  }
}

void McastReceiver::CloseOverloadReports() {
  // Nothing reads the socket any more: the kernel's count as it stands ends the drop report,
  // and the cache ring's lines show it too.
  m_sockDrops.end(m_nicType == VORQ_NIC_SOCKET ? m_sock : 0);
  m_exanicLong.end();
  if (m_rb != nullptr) m_rb->closeFullReport();
  CloseTickToSnapReports();
}

void McastReceiver::CloseSocketIntake() {
  // Not a member of the group any more, and not taking it for another socket's membership
  // either (a socket bound to a group takes the group's datagrams when any socket of the host
  // is a member, unless IP_MULTICAST_ALL is off). Should the kernel refuse, the bound of the
  // read-out after it still ends it.
  int off = 0;
  setsockopt(m_sock, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof(off));
  leaveMulticastGroup(m_sock, m_mcastIp, m_interfaceIp);
}

void McastReceiver::DeliverSocketBacklog(char* slot, unsigned char* buf) {
  CloseSocketIntake();
  uint32_t taken = 0;
  for (; taken < kBacklogAtMost; ++taken) {
    ssize_t n;
    if (m_rb != nullptr) {
      // The consumer runs until this thread has been joined, so a slot comes free.
      while (slot == nullptr && (slot = m_rb->alloc()) == nullptr) {
        pauseMicros(1000);
        m_sockDrops.look(m_sock);
      }
      n = m_sockDrops.recv(m_sock, slot + kSocketPayloadOff, kRecvSize, MSG_DONTWAIT);
      if (n > 0) {
        vorq::storeLenRelaxed(slot, uint32_t(n) + vorq::kFrameHeaderLen);
        m_rb->push();
        slot = nullptr;
      }
    } else {
      n = m_sockDrops.recv(m_sock, buf, kRecvSize, MSG_DONTWAIT);
      if (n > 0) HandlePkt(buf, int(n));
    }
    if (n < 0) break;  // nothing left (or the socket fails: nothing more to be had of it)
  }
  if (taken < kBacklogAtMost) return;
  // Bounded read-out: what still waits is counted, never delivered (the next Start makes a new
  // socket).
  const uint32_t left = vorq::discardWaiting(m_sock, kBacklogAtMost, m_sockDrops.drops);
  if (left == 0) return;
  char head[96];
  printf("%s: %u left in the socket\n",
         vorq::namedText(head, "[md_vorq_api] stop discards", m_channelName), left);
}

void McastReceiver::NormalRecv() {
  unsigned long idleMs = 0;
  // Start made a new socket: its drop count starts at 0, and comes with the datagrams.
  m_sockDrops.start(m_sock, m_channelName);
  if (m_rb != nullptr) {
    // The first claim waits like every later one: after a restart the ring may still be full.
    char* slot = ClaimCacheSlot();
    while (slot != nullptr && m_running.load(std::memory_order_relaxed)) {
      ssize_t n = m_sockDrops.recv(m_sock, slot + kSocketPayloadOff, kRecvSize, 0);
      if (n > 0) {
        idleMs = 0;
        if (m_backupActive.load(std::memory_order_relaxed)) m_backupActive.store(false);
        // push stores the ready flag with release, which publishes the length word too.
        vorq::storeLenRelaxed(slot, uint32_t(n) + vorq::kFrameHeaderLen);
        m_rb->push();
        slot = ClaimCacheSlot();
      } else if (n == 0 || errno == EAGAIN) {
        pauseMicros(1);
        m_sockDrops.idle(m_sock);
        DealNoPkt(idleMs);
      } else {
        printf("[md_vorq_api] recv mcast packet failed, errno %d\n", errno);
      }
    }
    DeliverSocketBacklog(slot, nullptr);
    return;
  }

  // The receive thread's own buffer: it dispatches each datagram before reading the next.
  alignas(64) unsigned char buf[kRecvSize];
  while (m_running.load(std::memory_order_relaxed)) {
    ssize_t n = m_sockDrops.recv(m_sock, buf, kRecvSize, 0);
    if (n > 0) {
      idleMs = 0;
      if (m_backupActive.load(std::memory_order_relaxed)) m_backupActive.store(false);
      HandlePkt(buf, int(n));
    } else if (n == 0 || errno == EAGAIN) {
      if (!m_isPolling) pauseMicros(1);
      m_sockDrops.idle(m_sock);
      DealNoPkt(idleMs);
      DispatchIdle();
    } else {
      printf("[md_vorq_api] recv mcast packet failed, errno %d\n", errno);
    }
  }
  DeliverSocketBacklog(nullptr, buf);
}

void* ConsumePacket(void* arg) {
  auto* r = static_cast<McastReceiver*>(arg);
  BindCpu(r->m_cacheCpuId);
  tightenTimerSlack();
  SPSCQueueOPT* rb = r->m_rb;
  const int prefixLen = r->m_rxPrefixLen;
  const bool polling = r->m_isPolling;
  // The adapter paths leave the whole frame in the slot, so its UDP header can cut off what an
  // adapter counts beyond the datagram; the kernel-socket path stores the datagram alone.
  const bool framesInSlots = r->m_nicType == VORQ_NIC_EFVI || r->m_nicType == VORQ_NIC_EXANIC;
  // Delivers the datagram of the slot at the read index and frees the slot; false when the slot
  // holds none (`slot` is then that slot, or null when its flag is clear).
  char* slot = nullptr;
  auto deliverOne = [&]() {
    slot = rb->front();
    uint32_t frameLen = slot != nullptr ? vorq::loadLenAcquire(slot) : 0;
    if (frameLen == 0) return false;
    char* frame = vorq::recvArea(slot) + prefixLen;
    int len = framesInSlots ? vorq::udpPayloadLen(frame, frameLen, prefixLen)
                            : vorq::framePayloadLen(frameLen, prefixLen);
    if (len >= 0) {
      r->HandlePkt(reinterpret_cast<unsigned char*>(frame + vorq::kFrameHeaderLen), len);
    }
    rb->pop();
    return true;
  };
  // One relaxed load per pass while the channel runs; past Stop's clearing of m_running, the
  // acquire load that ends the loop makes every slot the producers published visible here.
  while (r->m_running.load(std::memory_order_relaxed) ||
         r->m_producersRunning.load(std::memory_order_acquire)) {
    if (deliverOne()) continue;

    // Nothing ready in the ring: one datagram of a running backup period, if there is one.
    if (r->m_backupActive.load(std::memory_order_relaxed)) {
      int delivered = r->DrainBackup(1);
      if (delivered >= 0) {
        if (delivered == 0) {
          r->DispatchIdle();
          pauseMicros(1);
        }
        continue;
      }
    }
    r->DispatchIdle();
    // A slot with its flag set but no length yet is an ef_vi buffer awaiting its frame: the
    // frame is due any moment, so look again at once.
    if (slot == nullptr && !polling) pauseMicros(1);
  }
  // The producers have ended (Stop joined them first): what the ring holds is a fixed number
  // of datagrams, delivered now, up to the first slot without one (a free slot, or on the
  // ef_vi path a buffer still with the adapter, which holds no record).
  const uint32_t most = rb->capacity();
  for (uint32_t n = 0; n < most && deliverOne(); ++n) {
  }
  r->DeliverOpenBatches();
  return nullptr;
}
