// SSE CSV printer: one line per record into dated files by record family, and a log of gaps in
// the business index of each stock tick channel ("drop_sse.log").
//
// Threads: every Print*, CheckLost and the gap table belong to the SSE printer thread; flush may
// run on the main thread meanwhile, kept apart from the writes by each file's own lock.
#ifndef VORQ_DEMO_SSE_PRINTER_H
#define VORQ_DEMO_SSE_PRINTER_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>

#include "CsvLine.h"
#include "OutputFile.h"
#include "vorq_md_api.h"

class SsePrinter {
 public:
  SsePrinter() = default;
  SsePrinter(const SsePrinter&) = delete;
  SsePrinter& operator=(const SsePrinter&) = delete;

  // A level-2 record (market 1) by its m_msgType; other types write nothing.
  void PrintSse(char* record, timespec stamp);
  // A level-1 record by its m_msgType; type 0 and types above 9 write nothing.
  void PrintSseL1(char* record, timespec stamp);
  // Gap check of one stock tick record's business index on its channel.
  void CheckLost(unsigned int channel, unsigned long seq);
  // Pushes the buffered lines of every open file to the operating system.
  void flush();
  // Ends the writing of every file for good: what they hold or are given from now on is
  // counted as not written (OutputFile). Any thread.
  void StopWriting();
  // After the last flush: prints the number of records lost and of records not written per
  // file that has any (on standard error); true when some are missing from their files.
  bool ReportLost() const;

  void PrintLevel2SnapSse(MarketDataSnapshotSse* r, timespec stamp);
  void PrintBestOrderSse(BestOrdersSse* r, timespec stamp);
  void PrintIndexSse(IndexSse* r, timespec stamp);
  void PrintAfterSnapSse(AfterSnapshotSse* r, timespec stamp);
  void PrintAfterTradeSSe(AfterTradeSse* r, timespec stamp);
  void PrintBondSnapshotSse(BondSnapshotSse* r, timespec stamp);
  void PrintBondTickSse(BondTickSse* r, timespec stamp);
  void PrintStaticInfoSse(StaticInfo* r, timespec stamp);
  void PrintEtfSnapSse(ETFSnapshotSse* r, timespec stamp);
  void PrintTickMergeSse(TickMergeSse* r, timespec stamp);
  void PrintTreeSnapSse(MarketDataTreeSnapSse* r, timespec stamp);
  void PrintIndexL1(IndexSseL1* r, timespec stamp);
  void PrintSnapL1(StockBondSnapSseL1* r, timespec stamp);
  void PrintFundL1(FundSseL1* r, timespec stamp);
  void PrintOptionL1(OptionSseL1* r, timespec stamp);
  void PrintNationalDebtL1(NationalDebtSseL1* r, timespec stamp);
  void PrintAfterTradeL1(AfterTradeSseL1* r, timespec stamp);

 private:
  template <class R>
  void SnapL1Line(R* r, timespec stamp);
  template <class R>
  void HeadL1(const R* r, timespec stamp);
  template <class R>
  void L1Levels(const R* r);
  template <class R>
  void TreeLevels(const R* r);

  OutputFile m_snapFile{"snap_sse.csv"};
  OutputFile m_aftTradeFile{"aft_trade_sse.csv"};
  OutputFile m_indexFile{"index_sse.csv"};
  OutputFile m_bondTickFile{"bond_tick_sse.csv"};
  OutputFile m_bondSnapFile{"bond_snap_sse.csv"};
  OutputFile m_tickMergeFile{"tick_merge_sse.csv"};
  OutputFile m_treeFile{"tree_sse.csv"};
  OutputFile m_l1File{"l1_sse.csv"};
  OutputFile m_staticFile{"static_sse.csv"};
  OutputFile m_dropFile{"drop_sse.log", OutputFile::kLogBuffer};

  // Every file above, the gap log last.
  static constexpr std::size_t kFiles = 10;
  OutputFile* const m_files[kFiles] = {&m_snapFile, &m_aftTradeFile, &m_indexFile, &m_bondTickFile,
                                       &m_bondSnapFile, &m_tickMergeFile, &m_treeFile, &m_l1File,
                                       &m_staticFile, &m_dropFile};

  // Latest business index seen per channel.
  std::map<uint64_t, uint64_t> m_lastSeq;
  CsvLine m_line;
};

#endif  // VORQ_DEMO_SSE_PRINTER_H
