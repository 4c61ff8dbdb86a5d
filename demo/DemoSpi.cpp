/*
 * Takes each exchange callback's record, copies it into a print ring chosen by record type, and
 * lets one printer thread per object take those records out and print them. The callbacks only
 * call UdpQueue::Put. The printer thread runs PrinterLoop, which visits every ring in turn and
 * hands each record to the exchange's printer. Three atomics pass state between the main thread
 * and the printer thread: m_stop is written by the main thread, and m_drained and m_ended are
 * written by the printer thread. InitRings must succeed before StartPrinter. A stop is
 * RequestStop, then Drained polled or StopPrinter; a drain given up is RequestEnd, then Ended,
 * then EndPrinter.
 */
#include "DemoSpi.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "VorqCommon.h"

namespace {
// Given to UdpQueue::Init as the full-ring text; the two differ so that a full-ring line tells
// which ring set refused.
const char kTickFullMsg[] = "tickUdpQueue Buffer is full";
const char kSnapFullMsg[] = "UdpQueue Buffer is full";

// Maps the rings, tick rings first, each named in its full-ring lines ("tickUdpQueue Buffer is
// full (SSE tick ring 0)", "UdpQueue Buffer is full (SZSE snapshot ring 5)"). A ring that
// cannot be had is told on standard output with its name, its size, the system's error and
// what the exchange's rings take in all:
//   UdpQueue init failed: <exchange> <tick|snapshot> ring <i> of <n> bytes: <error>
//   (the <exchange> print rings map <total> bytes in all)
template <int T, int S>
int MapRings(UdpQueue (&tick)[T], UdpQueue (&snap)[S], bool guarded, const char* exchange) {
  // One row per ring set, so that a single loop maps both sets with their own slot counts, tick
  // rows first.
  struct Kind {
    UdpQueue* rings;
    int count;
    uint32_t slots;
    const char* fullMsg;
    const char* name;
  } kinds[] = {{tick, T, kTickRingSlots, kTickFullMsg, "tick"},
               {snap, S, kSnapRingSlots, kSnapFullMsg, "snapshot"}};
  for (const Kind& k : kinds) {
    for (int i = 0; i < k.count; ++i) {
      char name[32];
      snprintf(name, sizeof(name), "%s %s ring %d", exchange, k.name, i);
      // Mapping stops at the first ring whose Init fails, and the rings after it are not tried.
      if (k.rings[i].Init(k.slots, k.fullMsg, guarded, name) == 0) continue;
      char text[128];
      // errno is read straight after the failed Init, before printf can change it; the char* form
      // of strerror_r may return a static string instead of `text`.
      const char* why = strerror_r(errno, text, sizeof(text));
      // Counts every ring of both sets, mapped or not, sized by their slot counts.
      const std::size_t all = T * UdpQueue::Bytes(kTickRingSlots) +
                              S * UdpQueue::Bytes(kSnapRingSlots);
      printf("UdpQueue init failed: %s %s ring %d of %zu bytes: %s (the %s print rings map %zu "
             "bytes in all)\n",
             exchange, k.name, i, UdpQueue::Bytes(k.slots), why, exchange, all);
      return -1;
    }
  }
  return 0;
}

// The printer thread's loop over both ring sets: each visit prints at most one record, so the
// rings take turns record by record. `print(ringIsTick, record, stamp)` writes one record.
// Ends when asked: kStopNow at once; kStopDrain after a whole pass found every ring empty
// once the request was seen (the callbacks have stopped by then, so nothing is left behind)
// and `finish()` has flushed the files.
template <int T, int S, class Print, class Finish>
void PrinterLoop(UdpQueue (&tick)[T], UdpQueue (&snap)[S], std::atomic<int>& stop,
                 std::atomic<bool>& drained, Print print, Finish finish) {
  // Set after an empty pass that read kStopDrain; a second empty pass after that one ends the
  // drain, so a record put before the request was stored is still printed.
  bool stopSeen = false;
  for (;;) {
    bool any = false;
    timespec stamp;
    for (UdpQueue& q : tick) {
      // Null when the ring is empty; otherwise `stamp` gets the record's arrival time.
      char* rec = q.Front(&stamp);
      if (rec == nullptr) continue;
      print(true, rec, stamp);
      // Popped only after printing, so the slot cannot be reused while the printer reads it.
      q.Pop();
      any = true;
    }
    for (UdpQueue& q : snap) {
      char* rec = q.Front(&stamp);
      if (rec == nullptr) continue;
      print(false, rec, stamp);
      q.Pop();
      any = true;
    }
    if (any) {
      // Only kStopNow is looked at during a backlog; a drain request waits for a pass that finds
      // nothing.
      if (stop.load(std::memory_order_relaxed) == kStopNow) return;
      continue;
    }
    // E.g. a pass finds nothing and reads kStopDrain, so stopSeen becomes true; the next pass also
    // finds nothing and ends here. If that pass finds records, stopSeen stays true and the loop
    // goes on until an empty pass.
    if (stopSeen) {
      finish();
      drained.store(true, std::memory_order_release);
      return;
    }
    int s = stop.load(std::memory_order_acquire);
    if (s == kStopNow) return;
    stopSeen = (s == kStopDrain);
    // The thread spins and never sleeps; pause only eases the spin on its CPU.
    __builtin_ia32_pause();
  }
}

// The first step of a stop, the callbacks having stopped: the rings' open overloads give their
// totals, and the printer thread, if one runs, is asked to drain.
template <int T, int S>
void RequestDrain(UdpQueue (&tick)[T], UdpQueue (&snap)[S], const std::thread& thread,
                  std::atomic<int>& stop) {
  // The overload totals are given before the drain, from the thread that stopped the callbacks.
  for (UdpQueue& q : tick) q.EndOverload();
  for (UdpQueue& q : snap) q.EndOverload();
  // Without a running thread nothing is asked, and Drained reports true through ThreadDone.
  if (thread.joinable()) stop.store(kStopDrain, std::memory_order_release);
}

// No printer thread runs, or it has set `done` (drained, or ended).
bool ThreadDone(const std::thread& thread, const std::atomic<bool>& done) {
  return !thread.joinable() || done.load(std::memory_order_acquire);
}

// The sum of `count(ring)` over every ring.
template <int T, int S, class Count>
uint64_t SumOverRings(const UdpQueue (&tick)[T], const UdpQueue (&snap)[S], Count count) {
  uint64_t n = 0;
  for (const UdpQueue& q : tick) n += count(q);
  for (const UdpQueue& q : snap) n += count(q);
  return n;
}
uint64_t RingDropped(const UdpQueue& q) { return q.Dropped(); }
uint64_t RingHeld(const UdpQueue& q) { return q.Held(); }

// Ends the printer thread: after its drain (however long the files take) or at once.
void EndThread(std::thread& thread, std::atomic<int>& stop, const std::atomic<bool>& drained,
               bool drain) {
  // Nothing to end when no thread was started or it was already joined.
  if (!thread.joinable()) return;
  if (drain) {
    stop.store(kStopDrain, std::memory_order_release);
    // Polled every millisecond with no time limit; it waits as long as the printer's files take.
    while (!drained.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // kStopNow follows a drain as well, so that a thread not yet returned leaves its loop; join
  // blocks while the thread is inside a write.
  stop.store(kStopNow, std::memory_order_release);
  thread.join();
}

template <class Spi>
int StartThread(Spi* spi, std::thread& thread) {
  try {
    // A thread that cannot be created throws std::system_error; m_thread then stays unjoinable,
    // and Drained and Ended report true.
    thread = std::thread(&Spi::PrintPacket, spi);
  } catch (const std::system_error& e) {
    fprintf(stderr, "[md_vorq_demo] printer thread not started: %s\n", e.what());
    return -1;
  }
  return 0;
}
}  // namespace

// E.g. 10 entries copy kBestOrdersSzFixed + 80 bytes; a uint8_t count adds at most 255 × 8 = 2040.
uint32_t BestOrdersSzCopyLen(uint8_t entryCount) { return kBestOrdersSzFixed + 8u * entryCount; }

// ---------------------------------------------------------------------------------------------
// SSE
// ---------------------------------------------------------------------------------------------

DemoSseSpi::~DemoSseSpi() { EndThread(m_thread, m_stop, m_drained, false); }

int DemoSseSpi::Init(int cpu, SsePrinter* printer, bool sharedProducers) {
  if (InitRings(sharedProducers) != 0) return -1;
  return StartPrinter(cpu, printer);
}

int DemoSseSpi::InitRings(bool sharedProducers) {
  return MapRings(m_tickQueue, m_snapQueue, sharedProducers, "SSE");
}

int DemoSseSpi::StartPrinter(int cpu, SsePrinter* printer) {
  // Refuses a second thread while one is running or not yet joined.
  if (m_thread.joinable()) return -1;
  m_cpu = cpu;
  m_printer = printer;
  // Resets the flags before the thread starts, so that a restart after EndPrinter does not read
  // the last run's drained or ended.
  m_stop.store(kStopNone);
  m_drained.store(false);
  m_ended.store(false);
  return StartThread(this, m_thread);
}

void DemoSseSpi::PrintPacket() {
  // A negative cpu leaves the thread unpinned.
  if (m_cpu >= 0) bindCpu(m_cpu);
  SsePrinter* printer = m_printer;
  // Tick records always go to PrintSse; snapshot-ring records go to PrintSse when their market
  // type is 1, and to PrintSseL1 otherwise.
  PrinterLoop(m_tickQueue, m_snapQueue, m_stop, m_drained,
              [printer](bool tick, char* rec, timespec stamp) {
                // Snapshot rings also carry the level-1 records (market 3).
                if (tick || reinterpret_cast<MarketNewHead*>(rec)->m_marketType == 1) {
                  printer->PrintSse(rec, stamp);
                } else {
                  printer->PrintSseL1(rec, stamp);
                }
              },
              [printer] { printer->flush(); });
  // Set on every way out of the loop, whereas m_drained is set only by a finished drain.
  m_ended.store(true, std::memory_order_release);
}

void DemoSseSpi::RequestStop() { RequestDrain(m_tickQueue, m_snapQueue, m_thread, m_stop); }

bool DemoSseSpi::Drained() const { return ThreadDone(m_thread, m_drained); }

void DemoSseSpi::StopPrinter() {
  RequestStop();
  EndThread(m_thread, m_stop, m_drained, true);
}

void DemoSseSpi::RequestEnd() {
  // The thread sees this after its current pass, whether that pass found records or not.
  if (m_thread.joinable()) m_stop.store(kStopNow, std::memory_order_release);
}

bool DemoSseSpi::Ended() const { return ThreadDone(m_thread, m_ended); }

void DemoSseSpi::EndPrinter() { EndThread(m_thread, m_stop, m_drained, false); }

// Summed over both ring sets.
uint64_t DemoSseSpi::Refused() const { return SumOverRings(m_tickQueue, m_snapQueue, RingDropped); }

uint64_t DemoSseSpi::Unprinted() const { return SumOverRings(m_tickQueue, m_snapQueue, RingHeld); }

// Each ring keeps its records in the order they were put. Tick-by-tick records and tree snapshots
// have separate rings, because different threads call them.
void DemoSseSpi::onTickMergeSse(TickMergeSse* r) { m_tickQueue[0].Put(r, sizeof(*r)); }
void DemoSseSpi::onBondTickSse(BondTickSse* r) { m_tickQueue[1].Put(r, sizeof(*r)); }
void DemoSseSpi::onMarketDataTreeSnapSse(MarketDataTreeSnapSse* r) {
  m_tickQueue[2].Put(r, sizeof(*r));
}
void DemoSseSpi::onBondTreeSnapSse(MarketDataTreeSnapSse* r) { m_tickQueue[3].Put(r, sizeof(*r)); }

// MarketDataSnapshotSse and BestOrdersSse share ring 0, so their relative order is kept; records
// in different rings have no common order.
void DemoSseSpi::onMarketDataSnapshotSse(MarketDataSnapshotSse* r) {
  m_snapQueue[0].Put(r, sizeof(*r));
}
void DemoSseSpi::onBestOrdersSse(BestOrdersSse* r) { m_snapQueue[0].Put(r, sizeof(*r)); }
void DemoSseSpi::onIndexSse(IndexSse* r) { m_snapQueue[1].Put(r, sizeof(*r)); }
void DemoSseSpi::onETFSnapshotSse(ETFSnapshotSse* r) { m_snapQueue[2].Put(r, sizeof(*r)); }
void DemoSseSpi::onAfterTradeSse(AfterTradeSse* r) { m_snapQueue[3].Put(r, sizeof(*r)); }
void DemoSseSpi::onAfterSnapshotSse(AfterSnapshotSse* r) { m_snapQueue[4].Put(r, sizeof(*r)); }
void DemoSseSpi::onBondSnapshotSse(BondSnapshotSse* r) { m_snapQueue[5].Put(r, sizeof(*r)); }
// Every level-1 record shares ring 5 with bond snapshots; PrintPacket tells them apart by market
// type.
void DemoSseSpi::onIndexSseL1(IndexSseL1* r) { m_snapQueue[5].Put(r, sizeof(*r)); }
void DemoSseSpi::onStockSnapSseL1(StockBondSnapSseL1* r) { m_snapQueue[5].Put(r, sizeof(*r)); }
void DemoSseSpi::onBondSnapSseL1(StockBondSnapSseL1* r) { m_snapQueue[5].Put(r, sizeof(*r)); }
void DemoSseSpi::onBond201SnapSseL1(StockBondSnapSseL1* r) { m_snapQueue[5].Put(r, sizeof(*r)); }
void DemoSseSpi::onNationalDebtSseL1(NationalDebtSseL1* r) { m_snapQueue[5].Put(r, sizeof(*r)); }
void DemoSseSpi::onFundSseL1(FundSseL1* r) { m_snapQueue[5].Put(r, sizeof(*r)); }
void DemoSseSpi::onIOPVSseL1(FundSseL1* r) { m_snapQueue[5].Put(r, sizeof(*r)); }
void DemoSseSpi::onOptionSseL1(OptionSseL1* r) { m_snapQueue[5].Put(r, sizeof(*r)); }
void DemoSseSpi::onAfterTradeSseL1(AfterTradeSseL1* r) { m_snapQueue[5].Put(r, sizeof(*r)); }
void DemoSseSpi::onStaticInfoSse(StaticInfo* r) { m_snapQueue[6].Put(r, sizeof(*r)); }

// ---------------------------------------------------------------------------------------------
// SZSE
// ---------------------------------------------------------------------------------------------

DemoSzseSpi::~DemoSzseSpi() { EndThread(m_thread, m_stop, m_drained, false); }

int DemoSzseSpi::Init(int cpu, SzsePrinter* printer, bool sharedProducers) {
  if (InitRings(sharedProducers) != 0) return -1;
  return StartPrinter(cpu, printer);
}

int DemoSzseSpi::InitRings(bool sharedProducers) {
  return MapRings(m_tickQueue, m_snapQueue, sharedProducers, "SZSE");
}

int DemoSzseSpi::StartPrinter(int cpu, SzsePrinter* printer) {
  if (m_thread.joinable()) return -1;
  m_cpu = cpu;
  m_printer = printer;
  m_stop.store(kStopNone);
  m_drained.store(false);
  m_ended.store(false);
  return StartThread(this, m_thread);
}

// One print call serves both ring sets, so the tick flag is ignored.
void DemoSzseSpi::PrintPacket() {
  if (m_cpu >= 0) bindCpu(m_cpu);
  SzsePrinter* printer = m_printer;
  PrinterLoop(m_tickQueue, m_snapQueue, m_stop, m_drained,
              [printer](bool, char* rec, timespec stamp) { printer->PrintSz(rec, stamp); },
              [printer] { printer->flush(); });
  m_ended.store(true, std::memory_order_release);
}

void DemoSzseSpi::RequestStop() { RequestDrain(m_tickQueue, m_snapQueue, m_thread, m_stop); }

bool DemoSzseSpi::Drained() const { return ThreadDone(m_thread, m_drained); }

void DemoSzseSpi::StopPrinter() {
  RequestStop();
  EndThread(m_thread, m_stop, m_drained, true);
}

void DemoSzseSpi::RequestEnd() {
  if (m_thread.joinable()) m_stop.store(kStopNow, std::memory_order_release);
}

bool DemoSzseSpi::Ended() const { return ThreadDone(m_thread, m_ended); }

void DemoSzseSpi::EndPrinter() { EndThread(m_thread, m_stop, m_drained, false); }

uint64_t DemoSzseSpi::Refused() const { return SumOverRings(m_tickQueue, m_snapQueue, RingDropped); }

uint64_t DemoSzseSpi::Unprinted() const { return SumOverRings(m_tickQueue, m_snapQueue, RingHeld); }

// Trades and orders share ring 0 and stay in arrival order relative to each other.
void DemoSzseSpi::onTradeSz(TradeSz* r) { m_tickQueue[0].Put(r, sizeof(*r)); }
void DemoSzseSpi::onOrderSz(OrderSz* r) { m_tickQueue[0].Put(r, sizeof(*r)); }
void DemoSzseSpi::onBondTradeSz(BondTradeSz* r) { m_tickQueue[1].Put(r, sizeof(*r)); }
void DemoSzseSpi::onBondOrderSz(BondOrderSz* r) { m_tickQueue[1].Put(r, sizeof(*r)); }
void DemoSzseSpi::onBondBlockTradeSz(BondBlockTradeSz* r) { m_tickQueue[1].Put(r, sizeof(*r)); }
void DemoSzseSpi::onBondBidTradeSz(BondBidTradeSz* r) { m_tickQueue[1].Put(r, sizeof(*r)); }
void DemoSzseSpi::onBondBlockOrderSz(BondBlockOrderSz* r) { m_tickQueue[1].Put(r, sizeof(*r)); }
void DemoSzseSpi::onBondBidOrderSz(BondBidOrderSz* r) { m_tickQueue[1].Put(r, sizeof(*r)); }
void DemoSzseSpi::onMarketDataTreeSnapSz(MarketDataTreeSnapSz* r) {
  m_tickQueue[2].Put(r, sizeof(*r));
}
void DemoSzseSpi::onBondTreeSnapSz(MarketDataTreeSnapSz* r) { m_tickQueue[3].Put(r, sizeof(*r)); }

void DemoSzseSpi::onMarketDataSnapshotSz(MarketDataSnapshotSz* r) {
  m_snapQueue[0].Put(r, sizeof(*r));
}
void DemoSzseSpi::onL1MarketDataSnapSz(L1MarketDataSnapSz* r) { m_snapQueue[0].Put(r, sizeof(*r)); }
void DemoSzseSpi::onBestOrdersSz(BestOrdersSz* r) {
  // Copies only the fixed part and the entries present, not the full struct size.
  m_snapQueue[0].Put(r, BestOrdersSzCopyLen(r->m_entryCount));
}
void DemoSzseSpi::onIOPVSz(IOPVSnapshotSz* r) { m_snapQueue[1].Put(r, sizeof(*r)); }
void DemoSzseSpi::onBlockTradeSz(BlockTradeSz* r) { m_snapQueue[2].Put(r, sizeof(*r)); }
void DemoSzseSpi::onAfterSnapshotSz(AfterSnapshotSz* r) { m_snapQueue[3].Put(r, sizeof(*r)); }
void DemoSzseSpi::onIndexSz(IndexSz* r) { m_snapQueue[4].Put(r, sizeof(*r)); }
void DemoSzseSpi::onBondSnapshotSz(BondSnapshotSz* r) { m_snapQueue[5].Put(r, sizeof(*r)); }
void DemoSzseSpi::onL1BondSnapSz(L1BondSnapSz* r) { m_snapQueue[5].Put(r, sizeof(*r)); }
void DemoSzseSpi::onBondBestOrdersSz(BondBestOrdersSz* r) {
  m_snapQueue[5].Put(r, BestOrdersSzCopyLen(r->m_entryCount));
}
