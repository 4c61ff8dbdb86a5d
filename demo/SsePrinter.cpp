/*
 * Turns raw SSE market-data records into text lines, one line per record, each written to a file
 * chosen by record type. PrintSse and PrintSseL1 read the message type from the MarketNewHead at
 * the start of the buffer and cast the whole buffer to the matching record struct. Each Print
 * method calls Open on its target file, starts the shared line builder m_line with the receive
 * stamp, appends fields in a fixed column order, and ends the line into that file. Because m_line
 * is one shared buffer, each record's Begin/Head through End sequence must finish before the next
 * record starts. Tick-merge records also go through a sequence-gap check whose state lives in
 * m_lastSeq.
 */
#include "SsePrinter.h"

#include "GapLog.h"
#include "VorqCommon.h"

namespace {
// BestOrdersSse carries room for 50 entries whatever its count byte says.
constexpr unsigned kSseBestOrdersMax = sizeof(BestOrdersSse::m_entries) / sizeof(uint64_t);
}  // namespace

// The buffer must start with a MarketNewHead, since the type is read through that cast before the
// real record type is known.
void SsePrinter::PrintSse(char* record, timespec stamp) {
  switch (reinterpret_cast<MarketNewHead*>(record)->m_msgType) {
    case VORQ_SSE_SNAPSHOT:
      PrintLevel2SnapSse(reinterpret_cast<MarketDataSnapshotSse*>(record), stamp);
      break;
    case VORQ_SSE_BEST_ORDERS:
      PrintBestOrderSse(reinterpret_cast<BestOrdersSse*>(record), stamp);
      break;
    case VORQ_SSE_INDEX:
      PrintIndexSse(reinterpret_cast<IndexSse*>(record), stamp);
      break;
    case VORQ_SSE_AFTER_SNAPSHOT:
      PrintAfterSnapSse(reinterpret_cast<AfterSnapshotSse*>(record), stamp);
      break;
    case VORQ_SSE_AFTER_TRADE:
      PrintAfterTradeSSe(reinterpret_cast<AfterTradeSse*>(record), stamp);
      break;
    case VORQ_SSE_BOND_SNAPSHOT:
      PrintBondSnapshotSse(reinterpret_cast<BondSnapshotSse*>(record), stamp);
      break;
    case VORQ_SSE_BOND_TICK:
      PrintBondTickSse(reinterpret_cast<BondTickSse*>(record), stamp);
      break;
    case VORQ_SSE_STATIC_INFO:
      PrintStaticInfoSse(reinterpret_cast<StaticInfo*>(record), stamp);
      break;
    case VORQ_SSE_ETF_SNAPSHOT:
      PrintEtfSnapSse(reinterpret_cast<ETFSnapshotSse*>(record), stamp);
      break;
    case VORQ_SSE_TICK_MERGE:
      PrintTickMergeSse(reinterpret_cast<TickMergeSse*>(record), stamp);
      break;
    // Plain and bond tree snapshots share the MarketDataTreeSnapSse layout, so both end up as
    // lines in the tree file.
    case VORQ_SSE_TREE_SNAP:
    case VORQ_SSE_BOND_TREE_SNAP:
      PrintTreeSnapSse(reinterpret_cast<MarketDataTreeSnapSse*>(record), stamp);
      break;
    // Unlisted message types produce no line and no error.
    default:
      break;
  }
}

// Stock, bond and bond201 records share StockBondSnapSseL1, and fund and IOPV records share
// FundSseL1. Each group therefore writes identical columns to m_l1File.
void SsePrinter::PrintSseL1(char* record, timespec stamp) {
  switch (reinterpret_cast<MarketNewHead*>(record)->m_msgType) {
    case VORQ_SSEL1_INDEX:
      PrintIndexL1(reinterpret_cast<IndexSseL1*>(record), stamp);
      break;
    case VORQ_SSEL1_STOCK:
    case VORQ_SSEL1_BOND:
    case VORQ_SSEL1_BOND201:
      PrintSnapL1(reinterpret_cast<StockBondSnapSseL1*>(record), stamp);
      break;
    case VORQ_SSEL1_FUND:
    case VORQ_SSEL1_IOPV:
      PrintFundL1(reinterpret_cast<FundSseL1*>(record), stamp);
      break;
    case VORQ_SSEL1_OPTION:
      PrintOptionL1(reinterpret_cast<OptionSseL1*>(record), stamp);
      break;
    case VORQ_SSEL1_NATIONAL_DEBT:
      PrintNationalDebtL1(reinterpret_cast<NationalDebtSseL1*>(record), stamp);
      break;
    case VORQ_SSEL1_AFTER_TRADE:
      PrintAfterTradeL1(reinterpret_cast<AfterTradeSseL1*>(record), stamp);
      break;
    default:
      break;
  }
}

// Only PrintTickMergeSse calls this, passing the channel number and the biz index as the sequence.
// Gap state is kept in m_lastSeq across calls, and gaps are logged to m_dropFile.
void SsePrinter::CheckLost(unsigned int channel, unsigned long seq) {
  CheckSequenceGap(m_lastSeq, m_dropFile, channel, seq);
}

// Acts on each OutputFile pointer in m_files.
void SsePrinter::flush() {
  for (OutputFile* f : m_files) f->Flush();
}

void SsePrinter::StopWriting() {
  for (OutputFile* f : m_files) f->StopWriting();
}

// Returns whatever ReportLostRecords reports over the first kFiles entries of m_files.
bool SsePrinter::ReportLost() const { return ReportLostRecords(m_files, kFiles); }

bool SsePrinter::FilesHeldElsewhere() const { return ReportFilesHeld(m_files, kFiles); }

// Level-1 header (market as %d) and the common prefix.
template <class R>
void SsePrinter::HeadL1(const R* r, timespec stamp) {
  // Unlike the level-2 printers, which use m_line.Head, level-1 lines build their prefix here
  // field by field. For example, m_value7 = 1234500 prints as 12.34500.
  m_line.Begin(stamp);
  m_line.U32(r->m_msgType);
  m_line.U32(r->m_headSeq);
  m_line.I32(r->m_marketType);
  m_line.Text(r->m_securityId);
  m_line.U32(r->m_value1);
  m_line.U32(r->m_value2);
  m_line.U32(r->m_value3);
  m_line.U64(r->m_value4);
  m_line.U32(r->m_value5);
  m_line.U32(r->m_value6);
  m_line.Scaled5(r->m_value7);
  m_line.U64(r->m_value8);
  m_line.U64(r->m_value9);
  m_line.Scaled2(r->m_value10);
  m_line.Text(r->m_text1);
}

// Five bid then five offer levels of a level-1 record: price %.5f (x 0.00001), quantity %lu.
template <class R>
void SsePrinter::L1Levels(const R* r) {
  // Range-for walks every slot of the fixed arrays, so empty levels are printed too and the column
  // count never varies.
  for (const LevelSseL1& l : r->m_bidLevels) {
    m_line.Scaled5(l.m_price);
    m_line.U64(l.m_qty);
  }
  for (const LevelSseL1& l : r->m_askLevels) {
    m_line.Scaled5(l.m_price);
    m_line.U64(l.m_qty);
  }
}

// Ten bid then ten offer levels of a level-2 or tree record: price %u, quantity %lu.
template <class R>
void SsePrinter::TreeLevels(const R* r) {
  // Prices here are written as raw integers with no scaling, unlike the level-1 levels.
  for (const TreeLevelSse& l : r->m_bidLevels) {
    m_line.U32(l.m_price);
    m_line.U64(l.m_qty);
  }
  for (const TreeLevelSse& l : r->m_askLevels) {
    m_line.U32(l.m_price);
    m_line.U64(l.m_qty);
  }
}

void SsePrinter::PrintLevel2SnapSse(MarketDataSnapshotSse* r, timespec stamp) {
  // m_snapFile also receives best-order, after-snapshot and ETF snapshot lines, so lines of
  // different shapes share one file.
  m_snapFile.Open();
  m_line.Head(r, stamp);
  m_line.Text(r->m_text1);
  m_line.Text(r->m_text2);
  m_line.U32(r->m_updateTime);
  m_line.U32(r->m_snapValue1);
  m_line.U32(r->m_tradeCount);
  m_line.I64(r->m_totalVolume);
  m_line.U64(r->m_totalValue);
  m_line.U32(r->m_lastPrice);
  m_line.U32(r->m_snapValue2);
  m_line.U32(r->m_value1);
  m_line.U32(r->m_highPrice);
  m_line.U32(r->m_lowPrice);
  m_line.U64(r->m_value2);
  m_line.U64(r->m_value3);
  m_line.U32(r->m_bidAvgPrice);
  m_line.U64(r->m_totalBidQty);
  m_line.U32(r->m_askAvgPrice);
  m_line.U64(r->m_totalAskQty);
  // The twenty price/quantity pairs sit between the totals and the trailing values, so every
  // column after them is shifted by forty positions.
  TreeLevels(r);
  m_line.U32(r->m_value4);
  m_line.U32(r->m_value5);
  m_line.U64(r->m_value6);
  m_line.U64(r->m_value7);
  m_line.U32(r->m_value8);
  m_line.U64(r->m_value9);
  m_line.U64(r->m_value10);
  m_line.End(m_snapFile);
}

// This is the only line whose length depends on the record: the entry list follows the fixed
// fields.
void SsePrinter::PrintBestOrderSse(BestOrdersSse* r, timespec stamp) {
  m_snapFile.Open();
  m_line.Head(r, stamp);
  m_line.U32(r->m_value2);
  m_line.U32(r->m_value1);
  m_line.U32(r->m_entryCount);
  m_line.U32(r->m_value3);
  m_line.U64(r->m_value4);
  // The count byte can say up to 255; the record holds 50 entries.
  unsigned n = r->m_entryCount < kSseBestOrdersMax ? r->m_entryCount : kSseBestOrdersMax;
  // For example, a count of 3 prints three entries, while a count of 200 is capped and prints 50.
  for (unsigned i = 0; i < n; ++i) m_line.U64(r->m_entries[i]);
  m_line.End(m_snapFile);
}

void SsePrinter::PrintIndexSse(IndexSse* r, timespec stamp) {
  // Index records have their own file and carry no price levels.
  m_indexFile.Open();
  m_line.Head(r, stamp);
  m_line.U32(r->m_value1);
  m_line.U32(r->m_value2);
  m_line.U32(r->m_value3);
  m_line.U64(r->m_value4);
  m_line.U64(r->m_value5);
  m_line.U64(r->m_value6);
  m_line.U64(r->m_value7);
  m_line.U64(r->m_value8);
  m_line.U64(r->m_value9);
  m_line.U64(r->m_value10);
  m_line.U64(r->m_value11);
  m_line.End(m_indexFile);
}

void SsePrinter::PrintAfterTradeSSe(AfterTradeSse* r, timespec stamp) {
  // The first field is written as a single character and the second as a signed value.
  m_aftTradeFile.Open();
  m_line.Head(r, stamp);
  m_line.Char(r->m_value1);
  m_line.I32(r->m_value2);
  m_line.U32(r->m_value3);
  m_line.U32(r->m_value4);
  m_line.U32(r->m_value5);
  m_line.U64(r->m_value6);
  m_line.U64(r->m_value7);
  m_line.U64(r->m_value8);
  m_line.U64(r->m_value9);
  m_line.U32(r->m_value10);
  m_line.End(m_aftTradeFile);
}

void SsePrinter::PrintAfterSnapSse(AfterSnapshotSse* r, timespec stamp) {
  m_snapFile.Open();
  m_line.Head(r, stamp);
  m_line.Text(r->m_text1);
  m_line.U32(r->m_value1);
  m_line.U32(r->m_value2);
  m_line.U32(r->m_value3);
  m_line.I64(r->m_value4);
  m_line.U64(r->m_value5);
  m_line.U64(r->m_value6);
  m_line.U64(r->m_value7);
  m_line.U32(r->m_value8);
  m_line.U64(r->m_value9);
  m_line.U32(r->m_value10);
  m_line.U64(r->m_value11);
  m_line.U32(r->m_value12);
  m_line.U32(r->m_value13);
  m_line.U32(r->m_value14);
  m_line.U64(r->m_value15);
  m_line.U64(r->m_value16);
  m_line.U64(r->m_value17);
  m_line.U64(r->m_value18);
  m_line.End(m_snapFile);
}

void SsePrinter::PrintBondSnapshotSse(BondSnapshotSse* r, timespec stamp) {
  // The bond snapshot uses a different column order from the level-2 snapshot. For example, the
  // high and low prices come before the last price, and the total bid and offer quantities are
  // signed here.
  m_bondSnapFile.Open();
  m_line.Head(r, stamp);
  m_line.Text(r->m_text1);
  m_line.U32(r->m_updateTime);
  m_line.U32(r->m_snapValue1);
  m_line.U32(r->m_snapValue2);
  m_line.U32(r->m_highPrice);
  m_line.U32(r->m_lowPrice);
  m_line.U32(r->m_lastPrice);
  m_line.U32(r->m_value1);
  m_line.U32(r->m_tradeCount);
  m_line.I64(r->m_totalVolume);
  m_line.U64(r->m_totalValue);
  m_line.I64(r->m_totalBidQty);
  m_line.U32(r->m_bidAvgPrice);
  m_line.I64(r->m_totalAskQty);
  m_line.U32(r->m_askAvgPrice);
  m_line.U32(r->m_value2);
  TreeLevels(r);
  m_line.U32(r->m_value3);
  m_line.U32(r->m_value4);
  m_line.U64(r->m_value5);
  m_line.U64(r->m_value6);
  m_line.U32(r->m_value7);
  m_line.U64(r->m_value8);
  m_line.U64(r->m_value9);
  m_line.End(m_bondSnapFile);
}

void SsePrinter::PrintBondTickSse(BondTickSse* r, timespec stamp) {
  // The biz index is written as a 32-bit value here, while the tick-merge line writes it as
  // 64-bit.
  m_bondTickFile.Open();
  m_line.Head(r, stamp);
  m_line.Char(r->m_tickType);
  m_line.Char(r->m_side);
  m_line.U32(r->m_bizIndex);
  m_line.U32(r->m_channelNo);
  m_line.U32(r->m_tickTime);
  m_line.U64(r->m_buyOrderNo);
  m_line.U64(r->m_sellOrderNo);
  m_line.U32(r->m_price);
  m_line.U64(r->m_qty);
  m_line.U64(r->m_amount);
  m_line.U32(r->m_value1);
  m_line.U32(r->m_isLast);
  m_line.End(m_bondTickFile);
}

void SsePrinter::PrintStaticInfoSse(StaticInfo* r, timespec stamp) {
  // Static info carries only two double values after the common head.
  m_staticFile.Open();
  m_line.Head(r, stamp);
  m_line.Double(r->m_value1);
  m_line.Double(r->m_value2);
  m_line.End(m_staticFile);
}

void SsePrinter::PrintEtfSnapSse(ETFSnapshotSse* r, timespec stamp) {
  m_snapFile.Open();
  m_line.Head(r, stamp);
  m_line.U32(r->m_value1);
  m_line.U32(r->m_value2);
  m_line.U64(r->m_value3);
  m_line.U64(r->m_value4);
  m_line.U32(r->m_value5);
  m_line.U64(r->m_value6);
  m_line.U64(r->m_value7);
  m_line.U32(r->m_value8);
  m_line.End(m_snapFile);
}

void SsePrinter::PrintTickMergeSse(TickMergeSse* r, timespec stamp) {
  m_tickMergeFile.Open();
  // The gap check runs before any text is added to m_line. Any gap is therefore recorded before
  // this record's own line is written.
  CheckLost(r->m_channelNo, r->m_bizIndex);
  m_line.Head(r, stamp);
  m_line.Char(r->m_tickType);
  m_line.Char(r->m_side);
  m_line.U64(r->m_bizIndex);
  m_line.U32(r->m_channelNo);
  m_line.U32(r->m_tickTime);
  m_line.U64(r->m_buyOrderNo);
  m_line.U64(r->m_sellOrderNo);
  m_line.U32(r->m_price);
  m_line.U64(r->m_qty);
  m_line.U64(r->m_amount);
  m_line.U32(r->m_value1);
  m_line.U32(r->m_isLast);
  m_line.End(m_tickMergeFile);
}

void SsePrinter::PrintTreeSnapSse(MarketDataTreeSnapSse* r, timespec stamp) {
  // The loss flag and last sequence are printed as part of the record and are not checked against
  // m_lastSeq.
  m_treeFile.Open();
  m_line.Head(r, stamp);
  m_line.U32(r->m_lossFlag);
  m_line.U64(r->m_lastSeq);
  m_line.U32(r->m_updateTime);
  m_line.U32(r->m_snapValue1);
  m_line.U32(r->m_tradeCount);
  m_line.U64(r->m_totalVolume);
  m_line.U64(r->m_totalValue);
  m_line.U32(r->m_lastPrice);
  m_line.U32(r->m_snapValue2);
  m_line.U32(r->m_highPrice);
  m_line.U32(r->m_lowPrice);
  m_line.U32(r->m_bidAvgPrice);
  m_line.U64(r->m_totalBidQty);
  m_line.U32(r->m_askAvgPrice);
  m_line.U64(r->m_totalAskQty);
  TreeLevels(r);
  m_line.End(m_treeFile);
}

void SsePrinter::PrintIndexL1(IndexSseL1* r, timespec stamp) {
  // Index level-1 lines have five scaled values and no bid or offer levels.
  m_l1File.Open();
  HeadL1(r, stamp);
  m_line.Scaled5(r->m_value11);
  m_line.Scaled5(r->m_value12);
  m_line.Scaled5(r->m_value13);
  m_line.Scaled5(r->m_value14);
  m_line.Scaled5(r->m_value15);
  m_line.End(m_l1File);
}

// The scaled values m_value11 to m_value<last> of a level-1 record, %.5f (x 0.00001) each.
#define VORQ_L1_SCALED_7(line, r)                                                              \
  (line).Scaled5((r)->m_value11);                                                              \
  (line).Scaled5((r)->m_value12);                                                              \
  (line).Scaled5((r)->m_value13);                                                              \
  (line).Scaled5((r)->m_value14);                                                              \
  (line).Scaled5((r)->m_value15);                                                              \
  (line).Scaled5((r)->m_value16);                                                              \
  (line).Scaled5((r)->m_value17)
// The nine-value form extends the seven-value one with m_value18 and m_value19; fund and option
// records use it.
#define VORQ_L1_SCALED_9(line, r) \
  VORQ_L1_SCALED_7(line, r);      \
  (line).Scaled5((r)->m_value18); \
  (line).Scaled5((r)->m_value19)

// StockBondSnapSseL1 and NationalDebtSseL1 share one layout and one line.
template <class R>
void SsePrinter::SnapL1Line(R* r, timespec stamp) {
  // One template serves both record types, so the compiler checks that both have the member names
  // used here.
  m_l1File.Open();
  HeadL1(r, stamp);
  VORQ_L1_SCALED_7(m_line, r);
  L1Levels(r);
  m_line.End(m_l1File);
}

// Stock, bond and bond201 records all reach this line through PrintSseL1.
void SsePrinter::PrintSnapL1(StockBondSnapSseL1* r, timespec stamp) { SnapL1Line(r, stamp); }

// This shares its columns with PrintSnapL1, so the two produce lines of the same shape in
// m_l1File.
void SsePrinter::PrintNationalDebtL1(NationalDebtSseL1* r, timespec stamp) { SnapL1Line(r, stamp); }

void SsePrinter::PrintFundL1(FundSseL1* r, timespec stamp) {
  m_l1File.Open();
  HeadL1(r, stamp);
  // Fund and IOPV records print two more scaled values than stock or bond records.
  VORQ_L1_SCALED_9(m_line, r);
  L1Levels(r);
  m_line.End(m_l1File);
}

void SsePrinter::PrintOptionL1(OptionSseL1* r, timespec stamp) {
  m_l1File.Open();
  HeadL1(r, stamp);
  VORQ_L1_SCALED_9(m_line, r);
  // m_value20 is printed unscaled, between the nine scaled values and the levels, so option lines
  // have one more column than fund lines.
  m_line.U64(r->m_value20);
  L1Levels(r);
  m_line.End(m_l1File);
}

void SsePrinter::PrintAfterTradeL1(AfterTradeSseL1* r, timespec stamp) {
  m_l1File.Open();
  HeadL1(r, stamp);
  // After-trade level-1 lines end after three values with no levels. The first two are unscaled,
  // and only the third is scaled by 0.00001.
  m_line.U64(r->m_value11);
  m_line.U64(r->m_value12);
  m_line.Scaled5(r->m_value13);
  m_line.End(m_l1File);
}
