// The demo's callback objects: every callback stamps the record's arrival and copies it into a
// print ring; one printer thread per object drains the rings, one record per ring and visit,
// into the exchange's CSV printer.
//
// Threads:
//   - Producers: the library's receive or cache-consumer threads (every callback but the tree
//     snapshots) and its tick-to-snapshot workers (the tree-snapshot callbacks, which have
//     rings of their own). Each ring takes one producer thread unless Init was asked to guard
//     the rings, which a configuration with several producers per ring needs.
//   - Consumer: the printer thread (PrintPacket), pinned to the CPU given to Init.
//   - RequestStop, Drained, StopPrinter, RequestEnd, Ended, EndPrinter, Refused, Unprinted:
//     the main thread, after the library was stopped (so that no callback runs any more).
#ifndef VORQ_DEMO_DEMO_SPI_H
#define VORQ_DEMO_DEMO_SPI_H

#include <atomic>
#include <cstdint>
#include <thread>

#include "SsePrinter.h"
#include "SzsePrinter.h"
#include "UdpQueue.h"
#include "vorq_md_api.h"

// Stopping the printer thread: it prints what the rings hold, flushes the printer's files and
// ends (kStopDrain), or ends at once (kStopNow). 0 while it runs.
enum DemoPrinterStop : int { kStopNone = 0, kStopDrain = 1, kStopNow = 2 };

class DemoSseSpi : public VorqMdSseSpi {
 public:
  static constexpr int kTickRings = 4;
  static constexpr int kSnapRings = 7;

  DemoSseSpi() = default;
  ~DemoSseSpi() override;

  // Keeps the CPU and the printer, maps the rings (tick rings first) and starts the printer
  // thread. sharedProducers: guard every ring for several producer threads. 0, or -1 when a
  // ring cannot be had, after one line on standard output that names it, its size and the
  // system's error ("UdpQueue init failed: SSE tick ring 0 of 805306624 bytes: ..."); no
  // thread is started then.
  int Init(int cpu, SsePrinter* printer, bool sharedProducers = false);
  // The two halves of Init: the rings (0 or -1, after the message), then the printer thread
  // with its CPU and printer (0, or -1 when it cannot be started or already runs).
  int InitRings(bool sharedProducers);
  int StartPrinter(int cpu, SsePrinter* printer);
  // The printer thread's body.
  void PrintPacket();
  // The stop, the callbacks having stopped. RequestStop ends the rings' open overloads with
  // their total line and asks the printer thread to print every record the rings hold, flush
  // the printer's files and end; it returns at once. Drained is true once the thread is done
  // (or when none runs). StopPrinter is both, waiting for as long as the files take, and then
  // joins the thread. A caller that must cut a slow drain short stops the printer's writing
  // (SsePrinter::StopWriting): the thread then counts the rest instead of writing it.
  void RequestStop();
  bool Drained() const;
  void StopPrinter();
  // Giving up on the drain: RequestEnd asks the printer thread to leave the rings as they are
  // once the record in hand is done, and returns at once; Ended is true once the thread left
  // its loop, drained or not (or when none runs). A thread held inside a write never ends, so
  // a caller that cannot wait looks at Ended and counts what is left (Unprinted, and the
  // files' own counts) without joining. EndPrinter joins a thread that has ended.
  void RequestEnd();
  bool Ended() const;
  void EndPrinter();
  // Records the rings refused because they were full, since Init.
  uint64_t Refused() const;
  // Records the rings hold, not printed.
  uint64_t Unprinted() const;

  void onMarketDataSnapshotSse(MarketDataSnapshotSse* r) override;
  void onBestOrdersSse(BestOrdersSse* r) override;
  void onIndexSse(IndexSse* r) override;
  void onAfterTradeSse(AfterTradeSse* r) override;
  void onAfterSnapshotSse(AfterSnapshotSse* r) override;
  void onBondSnapshotSse(BondSnapshotSse* r) override;
  void onBondTickSse(BondTickSse* r) override;
  void onTickMergeSse(TickMergeSse* r) override;
  void onETFSnapshotSse(ETFSnapshotSse* r) override;
  void onStaticInfoSse(StaticInfo* r) override;
  void onMarketDataTreeSnapSse(MarketDataTreeSnapSse* r) override;
  void onBondTreeSnapSse(MarketDataTreeSnapSse* r) override;
  void onIndexSseL1(IndexSseL1* r) override;
  void onStockSnapSseL1(StockBondSnapSseL1* r) override;
  void onBondSnapSseL1(StockBondSnapSseL1* r) override;
  void onFundSseL1(FundSseL1* r) override;
  void onIOPVSseL1(FundSseL1* r) override;
  void onOptionSseL1(OptionSseL1* r) override;
  void onNationalDebtSseL1(NationalDebtSseL1* r) override;
  void onAfterTradeSseL1(AfterTradeSseL1* r) override;
  void onBond201SnapSseL1(StockBondSnapSseL1* r) override;

  UdpQueue m_tickQueue[kTickRings];
  UdpQueue m_snapQueue[kSnapRings];

 private:
  int m_cpu = -1;
  SsePrinter* m_printer = nullptr;
  std::thread m_thread;
  std::atomic<int> m_stop{kStopNone};     // main thread writes, printer thread reads
  std::atomic<bool> m_drained{false};     // printer thread writes, main thread reads
  std::atomic<bool> m_ended{false};       // the same
};

class DemoSzseSpi : public VorqMdSzseSpi {
 public:
  static constexpr int kTickRings = 4;
  static constexpr int kSnapRings = 6;

  DemoSzseSpi() = default;
  ~DemoSzseSpi() override;

  int Init(int cpu, SzsePrinter* printer, bool sharedProducers = false);
  int InitRings(bool sharedProducers);
  int StartPrinter(int cpu, SzsePrinter* printer);
  void PrintPacket();
  void RequestStop();
  bool Drained() const;
  void StopPrinter();
  void RequestEnd();
  bool Ended() const;
  void EndPrinter();
  uint64_t Refused() const;
  uint64_t Unprinted() const;

  void onMarketDataSnapshotSz(MarketDataSnapshotSz* r) override;
  void onMarketDataTreeSnapSz(MarketDataTreeSnapSz* r) override;
  void onBestOrdersSz(BestOrdersSz* r) override;
  void onIndexSz(IndexSz* r) override;
  void onTradeSz(TradeSz* r) override;
  void onOrderSz(OrderSz* r) override;
  void onAfterSnapshotSz(AfterSnapshotSz* r) override;
  void onIOPVSz(IOPVSnapshotSz* r) override;
  void onBlockTradeSz(BlockTradeSz* r) override;
  void onBondSnapshotSz(BondSnapshotSz* r) override;
  void onBondTreeSnapSz(MarketDataTreeSnapSz* r) override;
  void onBondBestOrdersSz(BondBestOrdersSz* r) override;
  void onBondTradeSz(BondTradeSz* r) override;
  void onBondBlockTradeSz(BondBlockTradeSz* r) override;
  void onBondBidTradeSz(BondBidTradeSz* r) override;
  void onBondOrderSz(BondOrderSz* r) override;
  void onBondBlockOrderSz(BondBlockOrderSz* r) override;
  void onBondBidOrderSz(BondBidOrderSz* r) override;
  void onL1MarketDataSnapSz(L1MarketDataSnapSz* r) override;
  void onL1BondSnapSz(L1BondSnapSz* r) override;

  UdpQueue m_tickQueue[kTickRings];
  UdpQueue m_snapQueue[kSnapRings];

 private:
  int m_cpu = -1;
  SzsePrinter* m_printer = nullptr;
  std::thread m_thread;
  std::atomic<int> m_stop{kStopNone};
  std::atomic<bool> m_drained{false};
  std::atomic<bool> m_ended{false};
};

// Bytes of a SZSE best-orders record that its callback copies: the fixed part and every entry
// (the library delivers a record only when its datagram holds them all). More than 87 entries
// take more than one print-ring slot (UdpQueue.h): the record is written whole.
uint32_t BestOrdersSzCopyLen(uint8_t entryCount);

#endif  // VORQ_DEMO_DEMO_SPI_H
