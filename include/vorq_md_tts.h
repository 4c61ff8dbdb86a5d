// Tick-to-snapshot order-book builders. The library drives them for channels configured with
// m_tickToSnap; applications may also create one per market through the factories and feed it
// tick records themselves. One worker per market may exist in the process at a time.
#ifndef VORQ_MD_TTS_H
#define VORQ_MD_TTS_H

// Tree-snapshot handler, called on the worker thread: an engine buffer and its length (464
// SZSE, 332 SSE), valid only during the call; a null buffer with length 0 reports a record of
// a lost channel.
typedef void (*TickToSnapHandler)(unsigned char* buf, int len);

// The three interfaces share one slot order: destructor, ProcessTick, SetHanlder, SetCpu,
// SetSubFile, Start, Stop.
//
// Calling order: create; SetHanlder; optionally SetCpu and SetSubFile; Start; ProcessTick from
// one producer thread; Stop; delete. ProcessTick may come before Start: records wait. Stop ends
// the worker thread after its current record; records still queued wait for the next Start.
// A worker thread that cannot be created makes Start throw the std::system_error of its
// std::thread; the worker is then not running.

// SZSE: takes whole OrderSz (type 5) and TradeSz (type 4) records.
class TickToSnapSzse {
 public:
  static TickToSnapSzse* CreatInstance(int depth);
  virtual ~TickToSnapSzse() {}
  virtual void ProcessTick(unsigned char* data, unsigned int len) = 0;
  virtual void SetHanlder(TickToSnapHandler handler) = 0;
  virtual void SetCpu(int cpu) = 0;
  virtual void SetSubFile(const char* path) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// SSE stocks: takes whole 80-byte TickMergeSse records.
class TickToSnapSse {
 public:
  static TickToSnapSse* CreatInstance(int depth, bool markLast);
  virtual ~TickToSnapSse() {}
  virtual void ProcessTick(unsigned char* data, unsigned int len) = 0;
  virtual void SetHanlder(TickToSnapHandler handler) = 0;
  virtual void SetCpu(int cpu) = 0;
  virtual void SetSubFile(const char* path) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// SSE bonds: takes whole 72-byte BondTickSse records.
class TickToSnapBondSse {
 public:
  static TickToSnapBondSse* CreatInstance(int depth, bool markLast);
  virtual ~TickToSnapBondSse() {}
  virtual void ProcessTick(unsigned char* data, unsigned int len) = 0;
  virtual void SetHanlder(TickToSnapHandler handler) = 0;
  virtual void SetCpu(int cpu) = 0;
  virtual void SetSubFile(const char* path) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

#endif  // VORQ_MD_TTS_H
