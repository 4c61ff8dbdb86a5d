// SZSE CSV printer: one line per record into dated files by record family, and a log of gaps in
// the per-channel sequence of the order and trade records ("drop_szse.log").
//
// Threads: every Print*, CheckLost and the gap table belong to the SZSE printer thread; flush
// may run on the main thread meanwhile, kept apart from the writes by each file's own lock.
#ifndef VORQ_DEMO_SZSE_PRINTER_H
#define VORQ_DEMO_SZSE_PRINTER_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>

#include "CsvLine.h"
#include "OutputFile.h"
#include "vorq_md_api.h"

class SzsePrinter {
 public:
  SzsePrinter() = default;
  SzsePrinter(const SzsePrinter&) = delete;
  SzsePrinter& operator=(const SzsePrinter&) = delete;

  // A record by its m_msgType; type 0 and types above 20 write nothing.
  void PrintSz(char* record, timespec stamp);
  // Gap check of one order or trade record; orders and trades of a channel share a sequence.
  void CheckLost(unsigned int channel, unsigned long seq);
  // Pushes the buffered lines of every open file to the operating system.
  void flush();
  // Ends the writing of every file for good: what they hold or are given from now on is
  // counted as not written (OutputFile). Any thread.
  void StopWriting();
  // After the last flush: prints the number of records lost and of records not written per
  // file that has any (on standard error); true when some are missing from their files.
  bool ReportLost() const;

  void PrintTradeSz(TradeSz* r, timespec stamp);
  void PrintOrderSz(OrderSz* r, timespec stamp);
  void PrintBondTradeSz(BondTradeSz* r, timespec stamp);
  void PrintBondBlockTradeSz(BondBlockTradeSz* r, timespec stamp);
  void PrintBondBidTradeSz(BondBidTradeSz* r, timespec stamp);
  void PrintBondOrderSz(BondOrderSz* r, timespec stamp);
  void PrintBondBlockOrderSz(BondBlockOrderSz* r, timespec stamp);
  void PrintBondBidOrderSz(BondBidOrderSz* r, timespec stamp);
  void PrintL2SnapSz(MarketDataSnapshotSz* r, timespec stamp);
  void PrintL1SnapSz(L1MarketDataSnapSz* r, timespec stamp);
  void PrintBondSnapSz(BondSnapshotSz* r, timespec stamp);
  void PrintL1BondSnapSz(L1BondSnapSz* r, timespec stamp);
  void PrintL2BestOrdersSz(BestOrdersSz* r, timespec stamp);
  void PrintBondBestOrdersSz(BondBestOrdersSz* r, timespec stamp);
  void PrintIndexSz(IndexSz* r, timespec stamp);
  void PrintAfterSnapSz(AfterSnapshotSz* r, timespec stamp);
  void PrintBlockTradeSz(BlockTradeSz* r, timespec stamp);
  void PrintIOPVSz(IOPVSnapshotSz* r, timespec stamp);
  void PrintTreeSnapSz(MarketDataTreeSnapSz* r, timespec stamp);

 private:
  template <class R>
  void OrderLine(R* r, timespec stamp, OutputFile& f);
  template <class R>
  void TradeHead(const R* r, timespec stamp, bool signedOrderSeq);
  template <class R>
  void SnapHead(const R* r, timespec stamp);
  template <class R>
  void Levels(const R* r);
  template <class R>
  void BestOrders(const R* r, timespec stamp, OutputFile& f);

  OutputFile m_tradeFile{"trade_szse.csv"};
  OutputFile m_orderFile{"order_szse.csv"};
  OutputFile m_indexFile{"index_szse.csv"};
  OutputFile m_snapFile{"snap_szse.csv"};
  OutputFile m_treeFile{"tree_szse.csv"};
  OutputFile m_bondTradeFile{"bond_trade_szse.csv"};
  OutputFile m_bondOrderFile{"bond_order_szse.csv"};
  OutputFile m_bondSnapFile{"bond_snap_szse.csv"};
  OutputFile m_dropFile{"drop_szse.log", OutputFile::kLogBuffer};

  // Every file above, the gap log last.
  static constexpr std::size_t kFiles = 9;
  OutputFile* const m_files[kFiles] = {&m_tradeFile, &m_orderFile, &m_indexFile, &m_snapFile,
                                       &m_treeFile, &m_bondTradeFile, &m_bondOrderFile,
                                       &m_bondSnapFile, &m_dropFile};

  // Latest sequence number seen per channel, orders and trades alike.
  std::map<uint64_t, uint64_t> m_lastSeq;
  CsvLine m_line;
};

#endif  // VORQ_DEMO_SZSE_PRINTER_H
