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
// Files by role: McastReceiver.cpp (Init, Start, Stop), McastReceiverRecv.cpp (the thread
// bodies and the per-path receive loops), McastDispatch.cpp (HandlePkt and the market
// dispatch), McastBackup.cpp (DealNoPkt, the backup switching).
//
// Exactly one thread of a channel dispatches at a time: the receive thread without a cache,
// the consumer thread with one. HandlePkt and DispatchIdle run on that thread only.
#ifndef VORQ_MCAST_RECEIVER_H
#define VORQ_MCAST_RECEIVER_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "vorq_md_api.h"

class SPSCQueueOPT;
class ProtocolProcess;
class ProtocolProcessSse;
class ProtocolProcessBondSse;

class McastReceiver {
 public:
  McastReceiver();
  ~McastReceiver();

  // Sets the receiver up from one record: 0, or -1 when a network path cannot be opened.
  int Init(_MdParam* param);
  // Starts the channel's threads: 0, or -1 when the primary path cannot be started. A
  // kernel-socket channel whose socket cannot be made, bound or joined starts nothing (its
  // threads are wound down again) and returns -1.
  int Start();
  // Stops the channel's threads; memory, sockets and adapter resources stay. Always 0.
  int Stop();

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
  // Receive thread: the kernel-socket loop (m_nicType 0); returns once m_running is clear.
  void NormalRecv();
  // Receive thread: claims the cache ring's next slot, waiting 1 ms between refused claims
  // while the ring is full. Null only once m_running has cleared.
  char* ClaimCacheSlot();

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
  time_t m_lastSwitchTime = 0;
  int m_sock = 0;
  int m_backupSock = 0;

  // Cache.
  int m_cacheSlots = 0;
  SPSCQueueOPT* m_rb = nullptr;
  // Published by the backup thread after it made the queue, null after it released it.
  std::atomic<SPSCQueueOPT*> m_backupQueue{nullptr};

  // Receive-prefix lengths of the primary and backup paths (0 off the ef_vi path).
  int m_rxPrefixLen = 0;
  int m_backupRxPrefixLen = 0;
  int m_pktLenOffset = 0;
  int m_repostIndex = 0;
  int m_backupRepostIndex = 0;

  // Ends the threads that Start made (the receive thread only when `recvStarted`).
  void JoinThreads(bool recvStarted);

  // Tick-to-snapshot workers; null when the channel's mode does not enable them.
  ProtocolProcess* m_szseTts = nullptr;
  ProtocolProcessSse* m_sseTts = nullptr;
  ProtocolProcessBondSse* m_sseBondTts = nullptr;
  // Makes the workers that the record's m_tickToSnap enables, with their handlers, CPU,
  // subscription file and lost-security queues (McastReceiverTts.cpp): 0, or -1 when a worker
  // of that market exists already in the process.
  int InitTickToSnap(const _MdParam* param);
  // Start and stop the workers that exist: SZSE, SSE stocks, SSE bonds.
  void StartTickToSnap();
  void StopTickToSnap();
};

// Thread bodies; the argument is the receiver.
void* ReceivePacket(void* arg);
void* ConsumePacket(void* arg);

#endif  // VORQ_MCAST_RECEIVER_H
