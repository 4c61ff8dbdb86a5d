// Tick-to-snapshot workers: a 2^20-slot ring of 128-byte slots and one worker thread each.
//
// Design: the channel's dispatching thread is the ring's only producer (ProcessTick); the
// worker thread (GetUdpData) is its only consumer and runs the input stage, the engine and the
// handler of its market. Slot byte 0 is the ready flag (release by the producer after the
// record bytes, acquire by the worker); bytes 1 to 127 hold the queued record (TickRing.h).
// m_running is written by the controlling thread (Start/Stop, seq_cst) and read by the worker
// before each slot. Stop (the interface's) ends the thread at once and leaves what the ring
// holds for a later Start: an application's producer may still be queueing. The library's own
// channels stop their workers with StopDraining once they have ended the producer, so every
// record queued before the channel's Stop is applied, and its snapshot delivered, before that
// Stop returns.
//
// One worker per market may exist in the process at a time, since the engine and the
// sequence tables exist once per market: a worker claims its market when it is made and gives
// it back when it is destroyed. Create (and the public factories) refuse, after a message, a
// worker of a market that is taken.
#ifndef VORQ_PROTOCOL_PROCESS_H
#define VORQ_PROTOCOL_PROCESS_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "report/OverloadReport.h"
#include "vorq_md_api.h"

class MarketProcess;
class MarketProcessSse;
class MarketProcessBondSse;
struct TickRing;

// SZSE worker: queues whole OrderSz / TradeSz records.
class ProtocolProcess : public TickToSnapSzse {
 public:
  // A new worker, or null (after a message) when an SZSE worker exists already.
  static ProtocolProcess* Create(int depth, int count);

  ProtocolProcess(int depth, int count);
  ~ProtocolProcess() override;
  void ProcessTick(unsigned char* data, unsigned int len) override;
  void SetHanlder(TickToSnapHandler handler) override;
  void SetCpu(int cpu) override;
  void SetSubFile(const char* path) override;
  void Start() override;
  void Stop() override;
  // The channel's Stop, once the dispatching thread (the ring's producer) has ended: the
  // worker thread takes every record the ring holds, gives the handler a last loss notice with
  // loss handling on, and ends. Stop leaves the records for a later Start instead.
  void StopDraining();
  void GetUdpData();

  // Whether this object holds the SZSE claim (false: it was refused and does nothing).
  bool owner() const { return m_owner; }
  // Records refused by ProcessTick because they were shorter than their type's layout
  // (producer's counter; read it when the producer is quiet).
  uint64_t shortDrops() const { return m_shortDrops.load(std::memory_order_relaxed); }

  TickRing* m_ring = nullptr;
  std::atomic<bool> m_running{false};
  // Set by StopDraining before it clears m_running (seq_cst): the worker thread drains the ring.
  std::atomic<bool> m_drainOnStop{false};
  std::thread m_thread;
  int m_count = 0;
  int m_cpu = -1;
  std::string m_subFile;
  MarketProcess* m_marketProcess = nullptr;
  // The ring-full report; the producer's (ProcessTick's thread's) alone. Its lines name the
  // worker by its market, the one worker of that market in the process.
  vorq::OverloadReport m_ringFull{"sz tick_to_snap :: queue is full", "szse worker"};

 private:
  bool m_owner = false;
  std::atomic<uint64_t> m_shortDrops{0};
};

// SSE stock worker: queues TickMergeSse records without their first 6 bytes.
class ProtocolProcessSse : public TickToSnapSse {
 public:
  // A new worker, or null (after a message) when an SSE stock worker exists already.
  static ProtocolProcessSse* Create(int depth, bool markLast);

  ProtocolProcessSse(int depth, bool markLast);
  ~ProtocolProcessSse() override;
  void ProcessTick(unsigned char* data, unsigned int len) override;
  void SetHanlder(TickToSnapHandler handler) override;
  void SetCpu(int cpu) override;
  void SetSubFile(const char* path) override;
  void Start() override;
  void Stop() override;
  void StopDraining();  // as ProtocolProcess::StopDraining
  void GetUdpData();

  bool owner() const { return m_owner; }
  // Records shorter than the 6 bytes the worker drops (refused by ProcessTick).
  uint64_t shortDrops() const { return m_shortDrops.load(std::memory_order_relaxed); }

  TickRing* m_ring = nullptr;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_drainOnStop{false};
  std::thread m_thread;
  int m_cpu = -1;
  std::string m_subFile;
  MarketProcessSse* m_marketProcess = nullptr;
  // The ring-full report; the producer's (ProcessTick's thread's) alone.
  vorq::OverloadReport m_ringFull{"tick_to_snap :: queue is full", "sse stock worker"};

 private:
  bool m_owner = false;
  std::atomic<uint64_t> m_shortDrops{0};
};

// SSE bond worker: queues BondTickSse records without their first 6 bytes.
class ProtocolProcessBondSse : public TickToSnapBondSse {
 public:
  // A new worker, or null (after a message) when an SSE bond worker exists already.
  static ProtocolProcessBondSse* Create(int depth, bool markLast);

  ProtocolProcessBondSse(int depth, bool markLast);
  ~ProtocolProcessBondSse() override;
  void ProcessTick(unsigned char* data, unsigned int len) override;
  void SetHanlder(TickToSnapHandler handler) override;
  void SetCpu(int cpu) override;
  void SetSubFile(const char* path) override;
  void Start() override;
  void Stop() override;
  void StopDraining();  // as ProtocolProcess::StopDraining
  void GetUdpData();

  bool owner() const { return m_owner; }
  uint64_t shortDrops() const { return m_shortDrops.load(std::memory_order_relaxed); }

  TickRing* m_ring = nullptr;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_drainOnStop{false};
  std::thread m_thread;
  int m_cpu = -1;
  std::string m_subFile;
  MarketProcessBondSse* m_marketProcess = nullptr;
  // The ring-full report; the producer's (ProcessTick's thread's) alone.
  vorq::OverloadReport m_ringFull{"tick_to_snap :: queue is full", "sse bond worker"};

 private:
  bool m_owner = false;
  std::atomic<uint64_t> m_shortDrops{0};
};

#endif  // VORQ_PROTOCOL_PROCESS_H
