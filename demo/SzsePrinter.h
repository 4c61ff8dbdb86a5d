// SZSE CSV printer: one line per record into dated files by record family, and a log of gaps in
// the per-channel sequence of the order and trade records ("drop_szse.log").
//
// Columns. The files have no header row. Every line is one record: the receive stamp
// (nanoseconds since the epoch), then the fields below in this order, comma-separated. "head"
// is m_msgType, m_headSeq, m_marketType, m_securityId; "N levels" is N bid then N offer levels,
// price then quantity each. Field names are those of the record types (vorq_md_szse_records.h,
// vorq_md_tree_records.h); the type code is in brackets.
//
//   <date>_trade_szse.csv
//     TradeSz (4): head, m_execType, m_seqNo, m_tradeTime, m_price, m_qty, m_bidOrderSeq,
//       m_askOrderSeq, m_channelNo, m_pairWord2
//   <date>_order_szse.csv
//     OrderSz (5): head, m_side, m_orderType (characters), m_seqNo, m_orderTime, m_price,
//       m_qty, m_channelNo, m_pairWord2
//   <date>_index_szse.csv
//     IndexSz (3): head, m_text1, m_value1 to m_value10, m_pairWord1, m_pairWord2
//   <date>_snap_szse.csv
//     MarketDataSnapshotSz (1): head, m_text1, m_updateTime, m_snapValue1, m_tradeCount,
//       m_totalVolume, m_totalValue, m_lastPrice, m_snapValue2, m_value1, m_highPrice,
//       m_lowPrice, m_snapValue3, m_snapValue4, m_bidAvgPrice, m_totalBidQty, m_askAvgPrice,
//       m_totalAskQty, 10 levels, m_pairWord1, m_pairWord2, m_value2, the 10 elements of
//       m_array1, the 10 of m_array2, m_value3 to m_value6
//     L1MarketDataSnapSz (15): the columns of MarketDataSnapshotSz with 5 levels and 5 elements
//       per array
//     BestOrdersSz (2): head (at most 6 characters of the code), m_value1, m_value2,
//       m_entryCount, m_value3, m_value4, m_pairWord1, m_pairWord2, then the m_entryCount
//       entries of m_entries, all of them
//     AfterSnapshotSz (6): head, m_value1, m_text1, m_value2 to m_value10, m_pairWord1,
//       m_pairWord2
//     BlockTradeSz (7): head, m_text1, m_value1 to m_value9, m_pairWord1, m_pairWord2
//     IOPVSnapshotSz (19): head, m_text1, m_value1, m_value2, m_pairWord1, m_pairWord2
//   <date>_tree_szse.csv
//     MarketDataTreeSnapSz (16 and 20): head, m_lossFlag, m_lastSeq, m_updateTime,
//       m_snapValue1, m_tradeCount, m_totalVolume, m_totalValue, m_lastPrice, m_snapValue2,
//       m_highPrice, m_lowPrice, m_snapValue3, m_snapValue4, m_bidAvgPrice, m_totalBidQty,
//       m_askAvgPrice, m_totalAskQty, 10 levels
//   <date>_bond_trade_szse.csv
//     BondTradeSz (8): the columns of TradeSz
//     BondBlockTradeSz (9): head, m_execType, m_seqNo, m_tradeTime, m_price, m_qty,
//       m_bidOrderSeq, m_askOrderSeq, m_value1, m_value2, m_pairWord1, m_pairWord2
//     BondBidTradeSz (17): head, m_execType, m_seqNo, m_tradeTime, m_price, m_qty,
//       m_bidOrderSeq, m_askOrderSeq, m_value1, m_text1, m_value2, m_value3, m_value4,
//       m_pairWord1, m_pairWord2
//   <date>_bond_order_szse.csv
//     BondOrderSz (10): the columns of OrderSz
//     BondBlockOrderSz (11): head, m_orderType, m_seqNo, m_orderTime, m_price, m_qty,
//       m_text1 to m_text6, m_value1, m_value2, m_pairWord1, m_pairWord2
//     BondBidOrderSz (18): head, m_orderType, m_seqNo, m_orderTime, m_price, m_qty,
//       m_text2 to m_text6, m_value1 to m_value5, m_text7, m_value6 to m_value8, m_pairWord1,
//       m_pairWord2
//   <date>_bond_snap_szse.csv
//     BondSnapshotSz (12): head, m_text1, m_updateTime, m_snapValue1, m_tradeCount,
//       m_totalVolume, m_totalValue, m_lastPrice, m_snapValue2, m_highPrice, m_lowPrice,
//       m_snapValue3, m_snapValue4, m_bidAvgPrice, m_totalBidQty, m_askAvgPrice,
//       m_totalAskQty, 10 levels, the 5 entries of m_textGroups (m_groupText, m_groupValue
//       each), m_value2, m_value3, m_pairWord1, m_pairWord2, m_value4, the 10 elements of
//       m_array1, the 10 of m_array2
//     L1BondSnapSz (14): the columns of BondSnapshotSz with 5 levels and 5 elements per array
//     BondBestOrdersSz (13): the columns of BestOrdersSz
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

  // A record by its m_msgType; type 0 and types above 20 write nothing. The record is whole:
  // a best-orders record holds the entries its count gives.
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
  // Before the first record: tells every file of today that a running demo writes already
  // (ReportFilesHeld); true when there is any.
  bool FilesHeldElsewhere() const;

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
