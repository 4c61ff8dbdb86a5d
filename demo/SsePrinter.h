// SSE CSV printer: one line per record into dated files by record family, and a log of gaps in
// the business index of each stock tick channel ("drop_sse.log").
//
// Columns. The files have no header row. Every line is one record: the receive stamp
// (nanoseconds since the epoch), then the fields below in this order, comma-separated. "head"
// is m_msgType, m_headSeq, m_marketType, m_securityId; "N levels" is N bid then N offer levels,
// price then quantity each. Field names are those of the record types (vorq_md_sse_records.h,
// vorq_md_tree_records.h); the type code is in brackets.
//
//   <date>_snap_sse.csv
//     MarketDataSnapshotSse (1): head, m_text1, m_text2, m_updateTime, m_snapValue1,
//       m_tradeCount, m_totalVolume, m_totalValue, m_lastPrice, m_snapValue2, m_value1,
//       m_highPrice, m_lowPrice, m_value2, m_value3, m_bidAvgPrice, m_totalBidQty,
//       m_askAvgPrice, m_totalAskQty, 10 levels, m_value4 to m_value10
//     BestOrdersSse (2): head, m_value2, m_value1, m_entryCount, m_value3, m_value4, then the
//       first m_entryCount entries of m_entries (at most 50)
//     AfterSnapshotSse (7): head, m_text1, m_value1 to m_value18
//     ETFSnapshotSse (16): head, m_value1 to m_value8
//   <date>_aft_trade_sse.csv
//     AfterTradeSse (8): head, m_value1 (a character), m_value2 to m_value10
//   <date>_index_sse.csv
//     IndexSse (3): head, m_value1 to m_value11
//   <date>_bond_tick_sse.csv
//     BondTickSse (13): head, m_tickType, m_side (characters), m_bizIndex, m_channelNo,
//       m_tickTime, m_buyOrderNo, m_sellOrderNo, m_price, m_qty, m_amount, m_value1, m_isLast
//   <date>_bond_snap_sse.csv
//     BondSnapshotSse (12): head, m_text1, m_updateTime, m_snapValue1, m_snapValue2,
//       m_highPrice, m_lowPrice, m_lastPrice, m_value1, m_tradeCount, m_totalVolume,
//       m_totalValue, m_totalBidQty, m_bidAvgPrice, m_totalAskQty, m_askAvgPrice, m_value2,
//       10 levels, m_value3 to m_value9
//   <date>_tick_merge_sse.csv
//     TickMergeSse (17): the columns of BondTickSse
//   <date>_tree_sse.csv
//     MarketDataTreeSnapSse (18 and 19): head, m_lossFlag, m_lastSeq, m_updateTime,
//       m_snapValue1, m_tradeCount, m_totalVolume, m_totalValue, m_lastPrice, m_snapValue2,
//       m_highPrice, m_lowPrice, m_bidAvgPrice, m_totalBidQty, m_askAvgPrice, m_totalAskQty,
//       10 levels
//   <date>_l1_sse.csv: every level-1 record: head (market 3), m_value1 to m_value10, m_text1,
//     then by record; m_value7, m_value11 and up and the level prices are written x 0.00001
//     ("%.5f"), m_value10 x 0.01 ("%.2f")
//     IndexSseL1 (1): m_value11 to m_value15
//     StockBondSnapSseL1 (2, 3 and 8), NationalDebtSseL1 (6): m_value11 to m_value17, 5 levels
//     FundSseL1 (4 and 9): m_value11 to m_value19, 5 levels
//     OptionSseL1 (5): m_value11 to m_value19, m_value20 (as it is), 5 levels
//     AfterTradeSseL1 (7): m_value11, m_value12 (as they are), m_value13
//   <date>_static_sse.csv
//     StaticInfo (15): head, m_value1, m_value2 ("%f")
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
  // Before the first record: tells every file of today that a running demo writes already
  // (ReportFilesHeld); true when there is any.
  bool FilesHeldElsewhere() const;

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
