// Tick-to-snapshot workers: a 2^20-slot ring of 128-byte slots and one worker thread each.
//
// Design: the channel's dispatching thread is the ring's only producer (ProcessTick); the
// worker thread (GetUdpData) is its only consumer and runs the input stage, the engine and the
// handler of its market. Slot byte 0 is the ready flag (release by the producer after the
// record bytes, acquire by the worker); bytes 1 to 127 hold the queued record.
#ifndef VORQ_PROTOCOL_PROCESS_H
#define VORQ_PROTOCOL_PROCESS_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "vorq_md_api.h"

class MarketProcess;
class MarketProcessSse;
class MarketProcessBondSse;
struct TickRing;

// SZSE worker: queues whole OrderSz / TradeSz records.
class ProtocolProcess : public TickToSnapSzse {
 public:
  ProtocolProcess(int depth, int count);
  ~ProtocolProcess() override;
  void ProcessTick(unsigned char* data, unsigned int len) override;
  void SetHanlder(TickToSnapHandler handler) override;
  void SetCpu(int cpu) override;
  void SetSubFile(const char* path) override;
  void Start() override;
  void Stop() override;
  void GetUdpData();

  TickRing* m_ring = nullptr;
  std::atomic<bool> m_running{false};
  std::thread m_thread;
  int m_count = 0;
  int m_cpu = -1;
  std::string m_subFile;
  MarketProcess* m_marketProcess = nullptr;
};

// SSE stock worker: queues TickMergeSse records without their first 6 bytes.
class ProtocolProcessSse : public TickToSnapSse {
 public:
  ProtocolProcessSse(int depth, bool markLast);
  ~ProtocolProcessSse() override;
  void ProcessTick(unsigned char* data, unsigned int len) override;
  void SetHanlder(TickToSnapHandler handler) override;
  void SetCpu(int cpu) override;
  void SetSubFile(const char* path) override;
  void Start() override;
  void Stop() override;
  void GetUdpData();

  TickRing* m_ring = nullptr;
  std::atomic<bool> m_running{false};
  std::thread m_thread;
  int m_cpu = -1;
  std::string m_subFile;
  MarketProcessSse* m_marketProcess = nullptr;
};

// SSE bond worker: queues BondTickSse records without their first 6 bytes.
class ProtocolProcessBondSse : public TickToSnapBondSse {
 public:
  ProtocolProcessBondSse(int depth, bool markLast);
  ~ProtocolProcessBondSse() override;
  void ProcessTick(unsigned char* data, unsigned int len) override;
  void SetHanlder(TickToSnapHandler handler) override;
  void SetCpu(int cpu) override;
  void SetSubFile(const char* path) override;
  void Start() override;
  void Stop() override;
  void GetUdpData();

  TickRing* m_ring = nullptr;
  std::atomic<bool> m_running{false};
  std::thread m_thread;
  int m_cpu = -1;
  std::string m_subFile;
  MarketProcessBondSse* m_marketProcess = nullptr;
};

#endif  // VORQ_PROTOCOL_PROCESS_H
