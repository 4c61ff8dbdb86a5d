// One channel of the feed: a primary multicast group on one receive path, optionally a backup
// group on a second path, the channel's cache ring, its threads and its tick-to-snapshot
// workers.
//
// Design:
//   - Application thread: Init, Start, Stop (never concurrently with each other).
//   - Receive thread (ReceivePacket): takes frames from the primary path; without a cache it
//     also dispatches them (HandlePkt); with a cache it fills m_rb.
//   - Consumer thread (ConsumePacket, only with a cache): dispatches what m_rb holds.
//   - Backup thread: only while the backup group is in use.
// m_running and m_backupActive are written by the application thread (and the switch logic)
// and read once per loop pass by the channel's threads.
//
// Files by role: McastReceiver.cpp (Init, Start, Stop), McastAdapterSetup.cpp (the ef_vi and
// ExaNIC set-up and filters), McastReceiverRecv.cpp (the thread bodies, the kernel-socket loop
// and the cache consumer), McastEfviRecv.cpp and McastExanicRecv.cpp (the adapter loops),
// McastDispatch.cpp (HandlePkt and the market dispatch), McastBackup.cpp (DealNoPkt, the
// backup switching and the backup thread), McastReceiverTts.cpp (the tick-to-snapshot workers).
//
// Exactly one thread of a channel dispatches at a time: the receive thread without a cache,
// the consumer thread with one. HandlePkt and DispatchIdle run on that thread only.
#ifndef VORQ_MCAST_RECEIVER_H
#define VORQ_MCAST_RECEIVER_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>

#include "platform/efvi.h"
#include "platform/exanic.h"
#include "report/DropReport.h"
#include "vorq_md_api.h"

class SPSCQueueOPT;
class ProtocolProcess;
class ProtocolProcessSse;
class ProtocolProcessBondSse;
namespace vorq {
struct TickBatches;
}

// Per-thread state of an ef_vi receive loop, made when the loop starts (the idle timer, the
// event array and the id array of one poll).
struct EfviLoopState {
  static constexpr int kEventsPerPoll = 16;
  unsigned long idleMs = 0;
  ef_event evs[kEventsPerPoll];
  ef_request_id ids[EF_VI_RECEIVE_BATCH];
};

class McastReceiver {
 public:
  McastReceiver();
  ~McastReceiver();

  // Sets the receiver up from one record: 0, or -1 when a network path cannot be opened.
  int Init(_MdParam* param);
  // Starts the channel's threads: 0, or -1 when the primary path cannot be started. A
  // kernel-socket channel whose socket cannot be made, bound or joined starts nothing (its
  // threads are wound down again, the socket is closed) and returns -1.
  int Start();
  // Stops the channel's threads; memory, sockets and adapter resources stay. Always 0.
  // StopThreads, then StopTickToSnap: every record the channel took before Stop is delivered,
  // its tick records' snapshots too, before Stop returns: those still in the kernel socket
  // (m_nicType 0) and in the cache ring (up to its first slot that holds none); the backup
  // queue of a running period is not delivered, but counted.
  int Stop();
  // Stop's first part: the receive thread, the backup thread, then the consumer thread, which
  // delivers what the cache ring holds before it ends; the dispatching thread delivers its
  // open mark-last batches as it ends. Nothing is left to produce into the workers' rings.
  // The API object runs it on every channel before the second part on any.
  void StopThreads();
  // For a receiver that was never started (its Init, or a later record's, failed): gives back
  // everything its Init acquired, however far it got: the workers, the adapter handles, the
  // buffer tables, the packet areas and the ring. The receiver can then be deleted.
  void ReleaseSetUp();

  // Dispatching thread: delivers every record of one UDP payload of `len` bytes. Returns when
  // every callback for it has returned; the buffer may be reused then. Allocation-free but
  // for the mark-last map entry and the static-information copy.
  void HandlePkt(unsigned char* payload, int len);
  // Dispatching thread, on an idle pass: delivers tick batches left open when mark-last mode
  // ended on another channel. One relaxed load when there is nothing to do.
  void DispatchIdle();
  // Receive thread: after every poll or read that found nothing, with the loop's idle timer
  // (milliseconds). Decides the switch to the backup group.
  void DealNoPkt(unsigned long& idleMs);
  // Receive thread: the kernel-socket loop (m_nicType 0); returns once m_running is clear and
  // what the socket held then has gone the way of every datagram (DeliverSocketBacklog).
  void NormalRecv();
  // Receive thread, once m_running has cleared (kernel-socket path): the socket takes no more
  // of the group (CloseSocketIntake), then each datagram it still holds is dispatched (`buf`,
  // no cache) or moved into the cache ring (starting with `slot`, the claimed slot or null),
  // for the consumer to deliver before it ends. So a Stop right after a burst delivers the
  // burst: what the socket held is a fixed number of datagrams, read at most kBacklogAtMost
  // of; should more wait (the intake did not close), the rest is read out and counted in a
  // "stop discards" line.
  void DeliverSocketBacklog(char* slot, unsigned char* buf);
  // Leaves the group on m_sock and stops it taking the group for another socket's
  // membership.
  void CloseSocketIntake();
  // Receive thread: claims the cache ring's next slot, waiting 1 ms between refused claims
  // while the ring is full. Null only once m_running has cleared.
  char* ClaimCacheSlot();
  // Receive thread: the ExaNIC loop (m_nicType 2); returns once m_running is clear.
  void ExanicRecv();
  // Receive thread: the ef_vi loop (m_nicType 1), one pass at a time until m_running clears.
  void EfviRecv();
  // One pass of the ef_vi loop with a cache (the slots are the adapter's buffers) or without
  // one (dispatch in place); true when the poll returned events.
  bool EfviCachePass(EfviLoopState& s);
  bool EfviDirectPass(EfviLoopState& s);
  // Receive thread: hands the adapter 16 buffers back with one push (the ring's next slots
  // with a cache, the next buffers in table order without) and lowers m_consumed by what it
  // handed back. When the ring has fewer than 16 free slots (or the adapter takes fewer) it
  // pushes those it got and returns false.
  bool RefillCache();
  bool RefillDirect();
  // Receive thread, and Init before it: claims up to `count` slots at the cache ring's write
  // index, queues their buffers and pushes them to the adapter; the number handed over (fewer
  // when the ring runs full).
  int PostCacheSlots(int count);
  // Receive thread, on a pass that refills nothing: ends the ring's wait for slots if the last
  // refill met a full ring.
  void WantNoSlots();

  // Set-up of the primary and backup paths (Init steps 6 and 7): 0 or -1.
  int InitPrimaryPath(_MdParam* param);
  int InitBackupPath(_MdParam* param);
  int InitEfvi(_MdParam* param);
  int InitEfviBackup(_MdParam* param);
  // Install the adapter receive filter of the primary group (Start) or of the backup group
  // (the switch): 0, or -1 when it cannot be installed.
  int AddFilter();
  int AddFilterSoft();
  // Stop: removes the primary filter that Start installed.
  void RemoveFilter();
  // ReleaseSetUp: the ef_vi and ExaNIC resources that the set-up holds, in the reverse order.
  void ReleaseAdapters();

  // Backup switching (McastBackup.cpp).
  // Receive thread: starts a backup period (start line, backup thread, backup filter); 0.
  int StartRecvSoft();
  // Backup thread: leaves the backup group on m_backupSock; 0, or -1 when the kernel refuses.
  int DropMulticastGroup();
  // Dispatching thread: delivers up to `max` datagrams of the backup queue; the number
  // delivered, or -1 when no backup queue exists.
  int DrainBackup(int max);
  // Receive thread (before a new period) and Stop: ends the backup period and joins its
  // thread, whether that thread is still running or has already ended.
  void EndBackupPeriod();
  // Receive thread, before a period starts, and the backup thread, as a period ends: takes
  // what the backup adapter still holds (frames received before its filter went) and hands
  // every used buffer back, so that nothing stale reaches a later period. The number of
  // frames it threw away.
  uint32_t FlushBackupAdapter();
  // Backup thread, as a period ends: unpublishes the backup queue, waits until the
  // dispatching thread holds no pin on it, and releases it. The number of datagrams the queue
  // still held, never to be delivered.
  uint32_t ReleaseBackupQueue();

  // Configuration copied from the record.
  int m_bindCpuId = -1;
  int m_backupCpuId = -1;
  int m_cacheCpuId = -1;
  int m_nicType = 0;
  int m_backupNicType = 0;
  bool m_isPolling = true;
  int m_backupSwitchTime = 6;
  char* m_interfaceIp = nullptr;
  char* m_mcastIp = nullptr;
  char* m_backupIntIp = nullptr;
  char* m_backupMcastIp = nullptr;
  uint32_t m_mcastIpNum = 0;        // network byte order
  uint16_t m_mcastPort = 0;         // host order
  uint32_t m_backupmcastIpNum = 0;  // network byte order
  uint16_t m_backupMcastPort = 0;   // 0: no backup

  // Threads and run state.
  pthread_t m_recvThread{};
  pthread_t m_consumeThread{};
  pthread_t m_backupThread{};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_backupActive{false};
  // Set by Start, cleared by Stop once the threads the consumer takes from have ended (the
  // receive thread, the cache ring's producer; the backup thread, the backup queue's): the
  // consumer runs on past m_running until then, so nothing new comes into the ring once it
  // delivers the rest and ends. Left clear, the consumer ends with m_running, delivering what
  // the ring holds at that moment.
  std::atomic<bool> m_producersRunning{false};
  time_t m_lastSwitchTime = 0;
  int m_sock = 0;
  int m_backupSock = 0;
  // The kernel's drops for the primary socket (receive thread, then Stop) and for the backup
  // socket (backup thread), with their reports; the full-ring reports of the cache ring and the
  // backup queue read the counts too.
  vorq::SocketDropWatch m_sockDrops;
  vorq::SocketDropWatch m_backupSockDrops;
  // The ExaNIC frames longer than the receive area, refused by the receive call and never
  // delivered: the primary's (receive thread, then Stop) and the backup's (backup thread).
  vorq::LengthWatch m_exanicLong{"[md_vorq_api] long frames", "longer than 1984 bytes, not delivered"};
  vorq::LengthWatch m_backupExanicLong{"[md_vorq_api] long frames",
                                       "longer than 2026 bytes, not delivered"};
  // What the channel's report lines call it: "channel <group>:<port>" and "backup channel
  // <group>:<port>" (set by Init; empty before, and then the lines name nothing).
  char m_channelName[64] = "";
  char m_backupChannelName[64] = "";

  // Cache.
  int m_cacheSlots = 0;
  SPSCQueueOPT* m_rb = nullptr;
  // Published by the backup thread after it made the queue, null after it released it.
  std::atomic<SPSCQueueOPT*> m_backupQueue{nullptr};

  // Receive-prefix lengths of the primary and backup paths (0 off the ef_vi path).
  int m_rxPrefixLen = 0;
  int m_backupRxPrefixLen = 0;
  // Offsets of the packet-length entry in the primary's and the backup's receive prefix
  // (merged events); each interface has its own layout.
  int m_pktLenOffset = 0;
  int m_backupPktLenOffset = 0;

  // ef_vi path. The VIs are single-threaded: `vi` belongs to the receive thread (Init posts
  // before it starts); `viSoft` to the backup thread while a period runs, else to the receive
  // thread (which flushes it before a period starts, after joining the previous thread).
  ef_driver_handle dh = 0;
  ef_pd pd{};
  ef_vi vi{};
  ef_pd pdSoft{};
  ef_vi viSoft{};
  ef_filter_cookie filter_cookie_out{-1};
  ef_filter_cookie filter_cookie_soft{-1};
  char** m_bufTable = nullptr;  // primary buffers (ring slots with a cache) by buffer id
  int m_bufCount = 0;
  char** m_backupBufTable = nullptr;  // the 4096 backup buffers by buffer id
  char* m_pktBufMem = nullptr;        // primary packet area (no cache)
  char* m_pktBufMemSoft = nullptr;    // backup packet area
  // The registrations of the primary's buffers (packet area or ring) and of the backup's, and
  // which ef_vi objects the set-up holds, so that a failed set-up gives back what it made.
  ef_memreg m_memreg{};
  ef_memreg m_memregSoft{};
  struct EfviHeld {
    bool driver = false, pd = false, vi = false, memreg = false;
    bool pdSoft = false, viSoft = false, memregSoft = false;
    // How each packet area was had: huge-page mapping, else 2 MiB-aligned heap memory.
    bool pktBufMemMapped = false, pktBufMemSoftMapped = false;
  } m_efviHeld;
  // Running counts of buffers handed back in table order (no cache, backup); unsigned, so
  // their value modulo the table size (4096, a divisor of 2^32) stays right past any wrap.
  uint32_t m_repostIndex = 0;
  uint32_t m_backupRepostIndex = 0;
  // Buffers the adapter has used up and that have not been handed back yet. They belong to
  // the receiver, not to one run of a loop, so a Stop/Start or the end of a backup period
  // strands none of them. Primary: receive thread; backup: as viSoft.
  int m_consumed = 0;
  int m_backupConsumed = 0;
  // Refill while more than this many primary buffers are used up and frames arrive: 2048,
  // lower for a ring too small to ever have 2048 buffers out (set by Init).
  int m_busyRefillAbove = 2048;
  // The last refill with a cache met a full ring (receive thread).
  bool m_slotsRefused = false;

  // ExaNIC path.
  exanic_t* m_exanic = nullptr;
  int m_exanicPort = 0;
  exanic_rx_t* m_exanicRx = nullptr;
  int m_exanicFilterId = -1;
  exanic_t* m_backupExanic = nullptr;
  int m_backupExanicPort = 0;
  exanic_rx_t* m_backupExanicRx = nullptr;
  int m_backupExanicFilterId = -1;

  // Backup period hand-over. m_backupThread is joinable from the switch until EndBackupPeriod
  // (receive thread or Stop) joins it; a period's thread is joined before the next is made.
  bool m_backupThreadJoinable = false;
  // The dispatching thread's pin on the backup queue it is reading (one dispatching thread
  // per channel, so one pin): stored seq_cst before it re-checks m_backupQueue, cleared with
  // release when it is done; the backup thread releases a queue only when no pin names it.
  std::atomic<SPSCQueueOPT*> m_backupPin{nullptr};

  // Ends the threads that Start made (the receive thread only when `recvStarted`), producers
  // first: the receive thread, the backup thread, then the consumer.
  void JoinThreads(bool recvStarted);
  // The dispatching thread, as it ends: the tick records of its open mark-last batches go out
  // (callbacks and workers), each security's latest one marked last, as when a batch reaches
  // its record limit.
  void DeliverOpenBatches();
  // Stop, once the channel's threads have ended: an overload still open on a ring they fed
  // (the cache ring, the workers' rings) ends with its total line.
  void CloseOverloadReports();

  // The channel's mark-last batches of SSE stock and bond ticks (HandlePkt and DispatchIdle on
  // the dispatching thread only); made with the receiver, their buffers untouched until used.
  std::unique_ptr<vorq::TickBatches> m_tickBatches;

  // Tick-to-snapshot workers; null when the channel's mode does not enable them.
  ProtocolProcess* m_szseTts = nullptr;
  ProtocolProcessSse* m_sseTts = nullptr;
  ProtocolProcessBondSse* m_sseBondTts = nullptr;
  // Makes the workers that the record's m_tickToSnap enables, with their handlers, CPU,
  // subscription file and lost-security queues (McastReceiverTts.cpp): 0, or -1 when a worker
  // of that market exists already in the process.
  int InitTickToSnap(const _MdParam* param);
  // Start and stop the workers that exist: SZSE, SSE stocks, SSE bonds. The stop drains their
  // rings (StopDraining): Stop's second part, once the channel's threads have ended, and with
  // the API object once every channel's have (each channel that carries a market's snapshots
  // feeds that market's lost-security queue, which the workers' last step drains).
  void StartTickToSnap();
  void StopTickToSnap();
  // Once the dispatching thread, the workers' producer, has ended: their open overloads end
  // with their total lines.
  void CloseTickToSnapReports();
  // Destroys the workers of a receiver that was never started (its Init failed), giving back
  // their markets' claims.
  void ReleaseTickToSnap();
};

// Thread bodies; the argument is the receiver.
void* ReceivePacket(void* arg);
void* ConsumePacket(void* arg);
void* ReceiveSoftPacket(void* arg);

namespace vorq {
// Wall clock of the backup switching (CLOCK_REALTIME by default). Tests point it at a clock of
// their own to stand at chosen times; it is set before the receivers' threads start.
using WallClockFn = void (*)(struct timespec*);
extern WallClockFn g_backupWallClock;
}  // namespace vorq

#endif  // VORQ_MCAST_RECEIVER_H
