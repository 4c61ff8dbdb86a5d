// Switching a silent primary group over to the channel's backup group, and back.
//
// Threads and hand-overs:
//   - Receive thread: decides the switch in DealNoPkt (idle passes only), starts a period
//     (StartRecvSoft), ends it by clearing m_backupActive on the next primary datagram, and,
//     without a cache, drains the backup queue on its idle passes.
//   - Backup thread (one per period): makes the backup queue, publishes it in m_backupQueue,
//     fills it from the backup path while m_backupActive is set (loaded with acquire, so what
//     the receive thread wrote before clearing it, such as the filter cookie, is seen), then
//     removes its filter, hands its adapter's used buffers back and releases the queue.
//   - Dispatching thread (the consumer with a cache, the receive thread without): reads the
//     queue only under its pin (m_backupPin). The release unpublishes the queue (seq_cst), then
//     waits until the pin no longer names it; the reader pins (seq_cst) and re-checks the
//     published pointer before it touches the queue. So a queue is never released while a
//     slot of it may still be read, at the end of a period or at Stop.
//   - A period's thread is joined before the next period's thread is made (the join happens
//     before m_backupActive is set again, so the old thread is sure to see it clear), and by
//     Stop.
//   - What a period leaves undelivered when it ends (the primary delivers again, or Stop) is
//     counted by its thread and told in one line: the datagrams still in the queue (counted
//     once the dispatching thread has let go of it) and those its path still held (read out of
//     the socket, taken from the adapter):
//       "[md_vorq_api] backup discards (backup channel 239.9.5.2:9502): 12 queued datagrams,
//        3 left in the socket"                                                   (one line)
//     The kernel's drops for the backup socket have a report of their own, one per period
//     (report/DropReport.h).
// Nothing here runs on a busy receive path: the switch logic runs only on empty polls, and
// its only cost there is one clock read while the primary is silent.
#include <errno.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "efvi_events.h"
#include "recv_buffer.h"
#include "recv_frame.h"
#include "socket_drops.h"
#include "vorq_md_common.h"

namespace vorq {
namespace {
void realtimeClock(struct timespec* ts) { clock_gettime(CLOCK_REALTIME, ts); }
}  // namespace
WallClockFn g_backupWallClock = realtimeClock;
}  // namespace vorq

namespace {

constexpr uint32_t kBackupQueueSlots = 524288;
constexpr int kBufCount = 4096;  // buffers of the backup ef_vi interface
constexpr int kDrainPerIdlePass = 10;
constexpr int kMinSecondsBetweenSwitches = 60;
constexpr int kRefillBatch = 16;
constexpr int kBusyRefillAbove = 2048;
constexpr int kIdleRefillAbove = 15;
constexpr ssize_t kShortestExanicFrame = 65;
// A bound on what one flush takes, so a flush ends even while frames keep coming.
constexpr int kFlushPolls = 1024;
constexpr int kFlushFrames = 4096;
// At most this many datagrams are read out of the backup socket as a period ends.
constexpr uint32_t kSocketDiscardAtMost = 1u << 20;

// The ExaNIC backup path receives each frame at slot byte 22, so that its payload, 42 bytes in,
// lands at slot byte 64 where the queue keeps payloads; the headers fill bytes 22 to 63, which
// the slot layout leaves unused.
constexpr uint32_t kExanicFrameOff = vorq::kRecvAreaOff - vorq::kFrameHeaderLen;
static_assert(kExanicFrameOff >= vorq::kBufIdOff + 4,
              "frame headers stay clear of the slot's words");
constexpr uint32_t kExanicFrameRoom = vorq::kBufSize - kExanicFrameOff;
static_assert(kExanicFrameRoom == 2026, "the backup's long-frame lines name the room");

void pauseMicros(long us) {
  struct timespec ts = {0, us * 1000L};
  nanosleep(&ts, nullptr);
}

// Local time of the backup clock as "%02d%02d%02d" (hour, minute, second).
void localClockText(char (&out)[16]) {
  struct timespec ts;
  vorq::g_backupWallClock(&ts);
  struct tm lt;
  time_t sec = ts.tv_sec;
  localtime_r(&sec, &lt);
  snprintf(out, sizeof(out), "%02d%02d%02d", lt.tm_hour, lt.tm_min, lt.tm_sec);
}

// Trading hours: 09:31:00 to 11:29:59 and 13:01:00 to 14:59:59, local time.
bool inTradingHours(time_t sec) {
  struct tm lt;
  localtime_r(&sec, &lt);
  const int hhmm = lt.tm_hour * 100 + lt.tm_min;
  return (hhmm >= 931 && hhmm <= 1129) || (hhmm >= 1301 && hhmm <= 1459);
}

}  // namespace

void McastReceiver::DealNoPkt(unsigned long& idleMs) {
  if (m_backupMcastPort != 0 && !m_backupActive.load(std::memory_order_relaxed)) {
    struct timespec ts;
    vorq::g_backupWallClock(&ts);
    const unsigned long nowMs =
        (unsigned long)ts.tv_sec * 1000ul + (unsigned long)ts.tv_nsec / 1000000ul;
    if (idleMs == 0) {
      idleMs = nowMs;  // the primary's silence starts now
    } else if (nowMs - idleMs > (unsigned long)m_backupSwitchTime * 1000ul &&
               ts.tv_sec - m_lastSwitchTime > kMinSecondsBetweenSwitches &&
               inTradingHours(ts.tv_sec)) {
      // The previous period's thread has seen m_backupActive clear (or will, before it is set
      // again below): join it, and take what its adapter received after it stopped looking.
      EndBackupPeriod();
      FlushBackupAdapter();
      m_backupActive.store(true);
      m_lastSwitchTime = ts.tv_sec;
      StartRecvSoft();
    }
  }
  if (m_rb == nullptr && m_backupActive.load(std::memory_order_relaxed)) {
    DrainBackup(kDrainPerIdlePass);
  }
}

int McastReceiver::DrainBackup(int max) {
  SPSCQueueOPT* q = m_backupQueue.load(std::memory_order_acquire);
  if (q == nullptr) return -1;
  m_backupPin.store(q, std::memory_order_seq_cst);
  if (m_backupQueue.load(std::memory_order_seq_cst) != q) {
    // Being released: not ours to read any more.
    m_backupPin.store(nullptr, std::memory_order_release);
    return -1;
  }
  int delivered = 0;
  for (; delivered < max; ++delivered) {
    char* slot = q->front();
    if (slot == nullptr) break;
    // Backup slots hold the bare payload from byte 64 and its length in the length word.
    const uint32_t len = vorq::loadLenRelaxed(slot);
    if (len <= vorq::kRecvAreaLen) {
      HandlePkt(reinterpret_cast<unsigned char*>(vorq::recvArea(slot)), int(len));
    }
    q->pop();
  }
  m_backupPin.store(nullptr, std::memory_order_release);
  return delivered;
}

int McastReceiver::StartRecvSoft() {
  char when[16];
  localClockText(when);
  printf("[md_vorq_api] startReceive backup, channel %s:%u, time %s...\n", m_backupMcastIp,
         unsigned(m_backupMcastPort), when);
  int rc = pthread_create(&m_backupThread, nullptr, ReceiveSoftPacket, this);
  if (rc != 0) {
    fprintf(stderr,
            "[md_vorq_api] Error: create thread for receive backup pacaket failed. return value: "
            "%d\n",
            rc);
    exit(-1);
  }
  m_backupThreadJoinable = true;
  if (m_backupNicType == VORQ_NIC_EFVI || m_backupNicType == VORQ_NIC_EXANIC) AddFilterSoft();
  return 0;
}

void McastReceiver::EndBackupPeriod() {
  m_backupActive.store(false);
  if (m_backupThreadJoinable) {
    pthread_join(m_backupThread, nullptr);
    m_backupThreadJoinable = false;
  }
}

uint32_t McastReceiver::FlushBackupAdapter() {
  uint32_t frames = 0;
  if (m_backupNicType == VORQ_NIC_EFVI && m_backupBufTable != nullptr) {
    EfviLoopState s;
    for (int i = 0; i < kFlushPolls; ++i) {
      const int n = ef_eventq_poll(&viSoft, s.evs, EfviLoopState::kEventsPerPoll);
      if (n <= 0) break;
      m_backupConsumed += vorq::takeCompletions(
          &viSoft, s.evs, n, m_backupBufTable, kBufCount, m_backupPktLenOffset, s.ids,
          [&frames](char*, uint32_t len) { frames += len != vorq::kNoFrameLen; });
    }
    while (m_backupConsumed > 0) {
      const int done = vorq::repostInOrder(&viSoft, m_backupBufTable, kBufCount,
                                           m_backupRepostIndex, m_backupConsumed);
      if (done == 0) break;
      m_backupConsumed -= done;
    }
  } else if (m_backupNicType == VORQ_NIC_EXANIC && m_backupExanicRx != nullptr) {
    char scratch[vorq::kBufSize];
    for (int i = 0; i < kFlushFrames; ++i) {
      const ssize_t n = exanic_receive_frame(m_backupExanicRx, scratch, sizeof(scratch), nullptr);
      if (n == 0) break;
      frames += n >= kShortestExanicFrame;
    }
  }
  return frames;
}

uint32_t McastReceiver::ReleaseBackupQueue() {
  SPSCQueueOPT* q = m_backupQueue.load(std::memory_order_relaxed);
  if (q == nullptr) return 0;
  m_backupQueue.store(nullptr, std::memory_order_seq_cst);
  while (m_backupPin.load(std::memory_order_seq_cst) == q) pauseMicros(1);
  // The dispatching thread takes no more: what the queue holds now is never delivered.
  const uint32_t left = q->filledSlots();
  delete q;
  return left;
}

int McastReceiver::DropMulticastGroup() {
  if (leaveMulticastGroup(m_backupSock, m_backupMcastIp, m_backupIntIp) != 0) {
    printf("[md_vorq_api] set memship failed,errno %d.\n", errno);
    return -1;
  }
  return 0;
}

namespace {

// The backup receive loop of each path; each returns once m_backupActive is clear.

void socketLoop(McastReceiver* r, SPSCQueueOPT* q) {
  char* slot = nullptr;
  while (r->m_backupActive.load(std::memory_order_acquire)) {
    if (slot == nullptr) slot = q->alloc();
    if (slot == nullptr) {
      // Queue full: nothing is read into a slot that is not there; datagrams wait in the
      // socket meanwhile, and the queue's lines and the drop report show what the kernel drops.
      pauseMicros(1000);
      r->m_backupSockDrops.look(r->m_backupSock);
      continue;
    }
    // Never blocks, even on a socket whose set-up failed before it was made non-blocking.
    ssize_t n = r->m_backupSockDrops.recv(r->m_backupSock, vorq::recvArea(slot), vorq::kSocketRecvSize,
                                          MSG_DONTWAIT);
    if (n > 0) {
      vorq::storeLenRelaxed(slot, uint32_t(n));
      q->push();
      slot = nullptr;
    } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      pauseMicros(1);
      r->m_backupSockDrops.idle(r->m_backupSock);
    } else {
      puts("recv backup data error");
      pauseMicros(1);
    }
  }
}

// The backup path's own line as its queue's overload opens (the queue's report counts on).
void sayQueueFull(const McastReceiver* r, const SPSCQueueOPT* q) {
  if (!q->overloadJustOpened()) return;
  char line[96];
  puts(vorq::namedText(line, "cache is full", r->m_backupChannelName));
}

void efviLoop(McastReceiver* r, SPSCQueueOPT* q) {
  EfviLoopState s;
  ef_vi* vi = &r->viSoft;
  const int prefix = r->m_backupRxPrefixLen;
  auto copyOut = [r, q, prefix](char* buf, uint32_t frameLen) {
    char* frame = vorq::recvArea(buf) + prefix;
    const int len = vorq::udpPayloadLen(frame, frameLen, prefix);
    if (len < 0) return;
    char* slot = q->alloc();
    if (slot == nullptr) {
      sayQueueFull(r, q);
      return;
    }
    std::memcpy(vorq::recvArea(slot), frame + vorq::kFrameHeaderLen, size_t(len));
    vorq::storeLenRelaxed(slot, uint32_t(len));
    q->push();
  };
  auto refill = [r, vi]() {
    const int done = vorq::repostInOrder(vi, r->m_backupBufTable, kBufCount, r->m_backupRepostIndex,
                                         kRefillBatch);
    r->m_backupConsumed -= done;
    return done == kRefillBatch;
  };
  while (r->m_backupActive.load(std::memory_order_acquire)) {
    const int n = ef_eventq_poll(vi, s.evs, EfviLoopState::kEventsPerPoll);
    if (n > 0) {
      r->m_backupConsumed += vorq::takeCompletions(vi, s.evs, n, r->m_backupBufTable, kBufCount,
                                                   r->m_backupPktLenOffset, s.ids, copyOut);
      while (r->m_backupConsumed > kBusyRefillAbove && refill()) {
      }
    } else {
      if (r->m_backupConsumed > kIdleRefillAbove) refill();
      if (!r->m_isPolling) {
        struct timeval tv = {0, 1000};
        ef_eventq_wait(vi, r->dh, ef_eventq_current(vi), &tv);
      }
    }
  }
}

void exanicLoop(McastReceiver* r, SPSCQueueOPT* q) {
  char* slot = nullptr;
  while (r->m_backupActive.load(std::memory_order_acquire)) {
    if (slot == nullptr) slot = q->alloc();
    if (slot == nullptr) {
      // No frame is taken while no slot is free; the wait still ends with the period.
      sayQueueFull(r, q);
      for (int i = 0; i < 100 && r->m_backupActive.load(std::memory_order_acquire); ++i) {
        pauseMicros(10000);
      }
      continue;
    }
    char* frame = slot + kExanicFrameOff;
    ssize_t n = exanic_receive_frame(r->m_backupExanicRx, frame, kExanicFrameRoom, nullptr);
    if (n == -EXANIC_RX_FRAME_TRUNCATED) r->m_backupExanicLong.note();
    if (n < kShortestExanicFrame) continue;  // nothing, an error or a short frame
    const int len = vorq::udpPayloadLen(frame, uint32_t(n), 0);
    if (len < 0) continue;
    vorq::storeLenRelaxed(slot, uint32_t(len));
    q->push();
    slot = nullptr;
  }
}

}  // namespace

void* ReceiveSoftPacket(void* arg) {
  auto* r = static_cast<McastReceiver*>(arg);
  BindCpu(r->m_backupCpuId);
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // the 1 us pauses stay about 1 us
  SPSCQueueOPT* q = SPSCQueueOPT::create(kBackupQueueSlots);
  q->setName(r->m_backupChannelName);
  r->m_backupQueue.store(q, std::memory_order_release);
  addToMulticastGroup(r->m_backupMcastIp, r->m_backupMcastPort, r->m_backupIntIp, r->m_backupSock);
  // The socket and ExaNIC loops wait for a free slot rather than drop, so the queue's report
  // tells how long they waited (and, for the new socket, what the kernel dropped meanwhile);
  // the ef_vi loop drops what finds no slot, and the report counts those.
  const bool socketPath = r->m_backupNicType == VORQ_NIC_SOCKET;
  if (socketPath) {
    r->m_backupSockDrops.start(r->m_backupSock, r->m_backupChannelName);
    q->countWaits(&r->m_backupSockDrops.drops.total);
  } else if (r->m_backupNicType == VORQ_NIC_EXANIC) {
    q->countWaits(nullptr);
    r->m_backupExanicLong.start(r->m_backupChannelName);
  }

  switch (r->m_backupNicType) {
    case VORQ_NIC_SOCKET:
      socketLoop(r, q);
      break;
    case VORQ_NIC_EFVI:
      efviLoop(r, q);
      break;
    case VORQ_NIC_EXANIC:
      exanicLoop(r, q);
      break;
    default:  // nothing is received; the period lasts until the primary delivers again
      break;
  }

  if (r->m_backupNicType == VORQ_NIC_EFVI) {
    ef_vi_filter_del(&r->viSoft, r->dh, &r->filter_cookie_soft);
  } else if (r->m_backupNicType == VORQ_NIC_EXANIC) {
    exanic_filter_remove_ip(r->m_backupExanic, r->m_backupExanicPort, r->m_backupExanicFilterId);
  }
  const uint32_t adapterLeft = r->FlushBackupAdapter();
  r->m_backupExanicLong.end();
  if (socketPath) vorq::refreshSocketDrops(r->m_backupSock, r->m_backupSockDrops.drops);
  q->closeFullReport();  // the queue goes with the period: a full one says so now
  const uint32_t queued = r->ReleaseBackupQueue();
  r->DropMulticastGroup();
  // The datagrams the socket still holds are never read now (the next period opens a new
  // socket): taken out to be counted, and the kernel's drops for it end with the period.
  uint32_t socketLeft = 0;
  if (socketPath) {
    socketLeft = vorq::discardWaiting(r->m_backupSock, kSocketDiscardAtMost,
                                      r->m_backupSockDrops.drops);
    r->m_backupSockDrops.end(r->m_backupSock);
  }
  char head[96];
  vorq::namedText(head, "[md_vorq_api] backup discards", r->m_backupChannelName);
  if (socketPath) {
    printf("%s: %u queued datagrams, %u left in the socket\n", head, queued, socketLeft);
  } else if (r->m_backupNicType == VORQ_NIC_EFVI || r->m_backupNicType == VORQ_NIC_EXANIC) {
    printf("%s: %u queued datagrams, %u left in the adapter\n", head, queued, adapterLeft);
  } else {
    printf("%s: %u queued datagrams\n", head, queued);
  }
  char when[16];
  localClockText(when);
  printf("[md_vorq_api] %s quit Recv Backup \n", when);
  return nullptr;
}
