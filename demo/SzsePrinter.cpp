/*
 * Turns each SZSE record into one CSV line of the files described in SzsePrinter.h. PrintSz reads
 * the type code from the common head, casts the buffer to the matching record type and calls its
 * Print* method. Order and trade records first pass through CheckLost, which keeps a per-channel
 * table of the last sequence number and logs gaps to the drop file. Each Print* calls Open on its
 * target file, builds the line in the single shared CsvLine m_line (Head, then typed field
 * appends), and hands it over with End. The templates and static helpers hold the column runs that
 * several record types share, so the call order here fixes the column order in the files.
 */
#include "SzsePrinter.h"

#include "GapLog.h"
#include "VorqCommon.h"

namespace {
// Every element of a u64 array of a packed record (indexed: a packed array cannot be bound to
// a reference).
#define U64Array(line, arr)                                                         \
  for (std::size_t i_ = 0; i_ < sizeof(arr) / sizeof(uint64_t); ++i_) (line).U64((arr)[i_])
}  // namespace

// Types with no case write no line and are not gap-checked.
void SzsePrinter::PrintSz(char* record, timespec stamp) {
  // The type code is read through MarketNewHead before the type is known. This only works because
  // every record type casted below begins with that head.
  switch (reinterpret_cast<MarketNewHead*>(record)->m_msgType) {
    case VORQ_SZSE_SNAPSHOT:
      PrintL2SnapSz(reinterpret_cast<MarketDataSnapshotSz*>(record), stamp);
      break;
    case VORQ_SZSE_BEST_ORDERS:
      PrintL2BestOrdersSz(reinterpret_cast<BestOrdersSz*>(record), stamp);
      break;
    case VORQ_SZSE_INDEX:
      PrintIndexSz(reinterpret_cast<IndexSz*>(record), stamp);
      break;
    // Trades and orders are the only types checked for gaps. The check runs before the line is
    // built, so a gap is recorded whatever becomes of the write.
    case VORQ_SZSE_TRADE: {
      TradeSz* t = reinterpret_cast<TradeSz*>(record);
      CheckLost(t->m_channelNo, t->m_seqNo);
      PrintTradeSz(t, stamp);
      break;
    }
    case VORQ_SZSE_ORDER: {
      OrderSz* o = reinterpret_cast<OrderSz*>(record);
      CheckLost(o->m_channelNo, o->m_seqNo);
      PrintOrderSz(o, stamp);
      break;
    }
    case VORQ_SZSE_AFTER_SNAPSHOT:
      PrintAfterSnapSz(reinterpret_cast<AfterSnapshotSz*>(record), stamp);
      break;
    case VORQ_SZSE_BLOCK_TRADE:
      PrintBlockTradeSz(reinterpret_cast<BlockTradeSz*>(record), stamp);
      break;
    case VORQ_SZSE_BOND_TRADE:
      PrintBondTradeSz(reinterpret_cast<BondTradeSz*>(record), stamp);
      break;
    case VORQ_SZSE_BOND_BLOCK_TRADE:
      PrintBondBlockTradeSz(reinterpret_cast<BondBlockTradeSz*>(record), stamp);
      break;
    case VORQ_SZSE_BOND_ORDER:
      PrintBondOrderSz(reinterpret_cast<BondOrderSz*>(record), stamp);
      break;
    case VORQ_SZSE_BOND_BLOCK_ORDER:
      PrintBondBlockOrderSz(reinterpret_cast<BondBlockOrderSz*>(record), stamp);
      break;
    case VORQ_SZSE_BOND_SNAPSHOT:
      PrintBondSnapSz(reinterpret_cast<BondSnapshotSz*>(record), stamp);
      break;
    case VORQ_SZSE_BOND_BEST_ORDERS:
      PrintBondBestOrdersSz(reinterpret_cast<BondBestOrdersSz*>(record), stamp);
      break;
    case VORQ_SZSE_L1_BOND_SNAP:
      PrintL1BondSnapSz(reinterpret_cast<L1BondSnapSz*>(record), stamp);
      break;
    case VORQ_SZSE_L1_SNAPSHOT:
      PrintL1SnapSz(reinterpret_cast<L1MarketDataSnapSz*>(record), stamp);
      break;
    // Type codes 16 and 20 share one layout and both go to the tree file.
    case VORQ_SZSE_TREE_SNAP:
    case VORQ_SZSE_BOND_TREE_SNAP:
      PrintTreeSnapSz(reinterpret_cast<MarketDataTreeSnapSz*>(record), stamp);
      break;
    case VORQ_SZSE_BOND_BID_TRADE:
      PrintBondBidTradeSz(reinterpret_cast<BondBidTradeSz*>(record), stamp);
      break;
    case VORQ_SZSE_BOND_BID_ORDER:
      PrintBondBidOrderSz(reinterpret_cast<BondBidOrderSz*>(record), stamp);
      break;
    case VORQ_SZSE_IOPV:
      PrintIOPVSz(reinterpret_cast<IOPVSnapshotSz*>(record), stamp);
      break;
    default:
      break;
  }
}

// The shared table means a trade numbered 7 after an order numbered 5 on the same channel is
// checked against 5.
void SzsePrinter::CheckLost(unsigned int channel, unsigned long seq) {
  CheckSequenceGap(m_lastSeq, m_dropFile, channel, seq);
}

// Walks m_files, which lists all nine files with the gap log last, so the gap log is flushed too.
void SzsePrinter::flush() {
  for (OutputFile* f : m_files) f->Flush();
}

void SzsePrinter::StopWriting() {
  for (OutputFile* f : m_files) f->StopWriting();
}

// Both report helpers receive the same array and count, so the two stay in step with kFiles.
bool SzsePrinter::ReportLost() const { return ReportLostRecords(m_files, kFiles); }

bool SzsePrinter::FilesHeldElsewhere() const { return ReportFilesHeld(m_files, kFiles); }

// Header and the seven fields every trade record starts with; the order sequence numbers are
// %ld in "trade_szse.csv" and %lu in "bond_trade_szse.csv".
template <class R>
void SzsePrinter::TradeHead(const R* r, timespec stamp, bool signedOrderSeq) {
  // Head writes the stamp and the four head fields; the seven trade fields follow in declaration
  // order of the columns.
  m_line.Head(r, stamp);
  m_line.U32(r->m_execType);
  m_line.U64(r->m_seqNo);
  m_line.I64(r->m_tradeTime);
  m_line.U64(r->m_price);
  m_line.U64(r->m_qty);
  // The same value prints differently in the two files. A stored -1 reads -1 in trade_szse.csv,
  // but 18446744073709551615 in bond_trade_szse.csv after the cast to uint64_t.
  if (signedOrderSeq) {
    m_line.I64(r->m_bidOrderSeq);
    m_line.I64(r->m_askOrderSeq);
  } else {
    m_line.U64(uint64_t(r->m_bidOrderSeq));
    m_line.U64(uint64_t(r->m_askOrderSeq));
  }
}

// Header and the summary figures of the snapshot records, m_text1 to m_totalAskQty; the bond
// records have no m_value1.
template <class R>
void SzsePrinter::SnapHead(const R* r, timespec stamp) {
  // m_totalVolume is the one signed field of this run.
  m_line.Head(r, stamp);
  m_line.Text(r->m_text1);
  m_line.U64(r->m_updateTime);
  m_line.U64(r->m_snapValue1);
  m_line.U64(r->m_tradeCount);
  m_line.I64(r->m_totalVolume);
  m_line.U64(r->m_totalValue);
  m_line.U64(r->m_lastPrice);
  m_line.U64(r->m_snapValue2);
}

// Bid levels then offer levels: price %lu, quantity %lu.
template <class R>
void SzsePrinter::Levels(const R* r) {
  // The range-for takes its count from the array type. That is 10 bid then 10 ask pairs for the
  // level-2 and tree records, and 5 each for the level-1 records. The 40 or 20 columns need no
  // count field.
  for (const TreeLevelSz& l : r->m_bidLevels) {
    m_line.U64(l.m_price);
    m_line.U64(l.m_qty);
  }
  for (const TreeLevelSz& l : r->m_askLevels) {
    m_line.U64(l.m_price);
    m_line.U64(l.m_qty);
  }
}

void SzsePrinter::PrintTradeSz(TradeSz* r, timespec stamp) {
  m_tradeFile.Open();
  // TradeSz keeps its order sequence numbers signed; every bond trade below passes false.
  TradeHead(r, stamp, true);
  m_line.U32(r->m_channelNo);
  m_line.U32(r->m_pairWord2);
  m_line.End(m_tradeFile);
}

void SzsePrinter::PrintBondTradeSz(BondTradeSz* r, timespec stamp) {
  m_bondTradeFile.Open();
  TradeHead(r, stamp, false);
  m_line.U32(r->m_channelNo);
  m_line.U32(r->m_pairWord2);
  m_line.End(m_bondTradeFile);
}

// Shares the seven trade fields with PrintBondTradeSz but ends with its own four words instead of
// channel and m_pairWord2.
void SzsePrinter::PrintBondBlockTradeSz(BondBlockTradeSz* r, timespec stamp) {
  m_bondTradeFile.Open();
  TradeHead(r, stamp, false);
  m_line.U32(r->m_value1);
  m_line.U32(r->m_value2);
  m_line.U32(r->m_pairWord1);
  m_line.U32(r->m_pairWord2);
  m_line.End(m_bondTradeFile);
}

void SzsePrinter::PrintBondBidTradeSz(BondBidTradeSz* r, timespec stamp) {
  m_bondTradeFile.Open();
  TradeHead(r, stamp, false);
  m_line.U64(r->m_value1);
  m_line.Text(r->m_text1);
  m_line.U32(r->m_value2);
  m_line.U32(r->m_value3);
  m_line.U32(r->m_value4);
  m_line.U32(r->m_pairWord1);
  m_line.U32(r->m_pairWord2);
  m_line.End(m_bondTradeFile);
}

// OrderSz and BondOrderSz share one layout and one line form.
template <class R>
void SzsePrinter::OrderLine(R* r, timespec stamp, OutputFile& f) {
  // One function for two types works only while both expose the same member names used here.
  m_line.Head(r, stamp);
  m_line.Char(r->m_side);
  m_line.Char(r->m_orderType);
  m_line.U64(r->m_seqNo);
  m_line.U64(uint64_t(r->m_orderTime));
  m_line.U64(r->m_price);
  m_line.I64(r->m_qty);
  m_line.U32(r->m_channelNo);
  m_line.U32(r->m_pairWord2);
  m_line.End(f);
}

void SzsePrinter::PrintOrderSz(OrderSz* r, timespec stamp) {
  m_orderFile.Open();
  OrderLine(r, stamp, m_orderFile);
}

void SzsePrinter::PrintBondOrderSz(BondOrderSz* r, timespec stamp) {
  m_bondOrderFile.Open();
  OrderLine(r, stamp, m_bondOrderFile);
}

void SzsePrinter::PrintBondBlockOrderSz(BondBlockOrderSz* r, timespec stamp) {
  m_bondOrderFile.Open();
  m_line.Head(r, stamp);
  m_line.Char(r->m_orderType);
  m_line.U64(r->m_seqNo);
  m_line.U64(uint64_t(r->m_orderTime));
  m_line.U64(r->m_price);
  // The quantity is written unsigned here, while OrderLine writes m_qty signed.
  m_line.U64(uint64_t(r->m_qty));
  m_line.Text(r->m_text1);
  m_line.Text(r->m_text2);
  m_line.Text(r->m_text3);
  m_line.Text(r->m_text4);
  m_line.Text(r->m_text5);
  m_line.Text(r->m_text6);
  m_line.U32(r->m_value1);
  m_line.U32(r->m_value2);
  m_line.U32(r->m_pairWord1);
  m_line.U32(r->m_pairWord2);
  m_line.End(m_bondOrderFile);
}

// The text and value fields interleave here, unlike the block order above. The column list in
// SzsePrinter.h must follow this order.
void SzsePrinter::PrintBondBidOrderSz(BondBidOrderSz* r, timespec stamp) {
  m_bondOrderFile.Open();
  m_line.Head(r, stamp);
  m_line.Char(r->m_orderType);
  m_line.U64(r->m_seqNo);
  m_line.U64(uint64_t(r->m_orderTime));
  m_line.U64(r->m_price);
  m_line.U64(uint64_t(r->m_qty));
  m_line.Text(r->m_text2);
  m_line.Text(r->m_text3);
  m_line.Text(r->m_text4);
  m_line.Text(r->m_text5);
  m_line.Text(r->m_text6);
  m_line.U32(r->m_value1);
  m_line.U32(r->m_value2);
  m_line.U64(r->m_value3);
  m_line.U64(r->m_value4);
  m_line.U64(r->m_value5);
  m_line.Text(r->m_text7);
  m_line.U32(r->m_value6);
  m_line.U32(r->m_value7);
  m_line.U32(r->m_value8);
  m_line.U32(r->m_pairWord1);
  m_line.U32(r->m_pairWord2);
  m_line.End(m_bondOrderFile);
}

// MarketDataSnapshotSz and L1MarketDataSnapSz share one line form; only their level and array
// counts differ (10 or 5).
template <class R>
static void SnapTail(CsvLine& line, const R* r) {
  // These fields always follow the levels written by Levels.
  line.U32(r->m_pairWord1);
  line.U32(r->m_pairWord2);
  line.U64(r->m_value2);
  // The element count comes from sizeof. A 10-element u64 array gives 80 / 8 = 10 columns, and a
  // 5-element one gives 5, so the same code serves both snapshot families.
  U64Array(line, r->m_array1);
  U64Array(line, r->m_array2);
  line.U64(r->m_value3);
  line.U64(r->m_value4);
  line.U64(r->m_value5);
  line.U64(r->m_value6);
}

// The high/low, average and total figures. The totals are signed, and the two average prices
// unsigned.
template <class R>
static void SnapSummary(CsvLine& line, const R* r) {
  line.U64(r->m_highPrice);
  line.U64(r->m_lowPrice);
  line.U64(r->m_snapValue3);
  line.U64(r->m_snapValue4);
  line.U64(r->m_bidAvgPrice);
  line.I64(r->m_totalBidQty);
  line.U64(r->m_askAvgPrice);
  line.I64(r->m_totalAskQty);
}

void SzsePrinter::PrintL2SnapSz(MarketDataSnapshotSz* r, timespec stamp) {
  m_snapFile.Open();
  SnapHead(r, stamp);
  // Only the two non-bond snapshots write m_value1 between the head run and the summary. The bond
  // printers skip this step.
  m_line.U64(r->m_value1);
  SnapSummary(m_line, r);
  Levels(r);
  SnapTail(m_line, r);
  m_line.End(m_snapFile);
}

void SzsePrinter::PrintL1SnapSz(L1MarketDataSnapSz* r, timespec stamp) {
  m_snapFile.Open();
  SnapHead(r, stamp);
  m_line.U64(r->m_value1);
  SnapSummary(m_line, r);
  Levels(r);
  SnapTail(m_line, r);
  m_line.End(m_snapFile);
}

// BondSnapshotSz and L1BondSnapSz: the snapshot line without m_value1, then the text groups.
template <class R>
static void BondSnapTail(CsvLine& line, const R* r) {
  // Each of the m_textGroups entries adds two columns, text then value.
  for (const TextByteSz& g : r->m_textGroups) {
    line.Text(g.m_groupText);
    line.U32(g.m_groupValue);
  }
  line.U64(r->m_value2);
  line.U64(r->m_value3);
  line.U32(r->m_pairWord1);
  line.U32(r->m_pairWord2);
  line.U64(r->m_value4);
  U64Array(line, r->m_array1);
  U64Array(line, r->m_array2);
}

void SzsePrinter::PrintBondSnapSz(BondSnapshotSz* r, timespec stamp) {
  m_bondSnapFile.Open();
  SnapHead(r, stamp);
  SnapSummary(m_line, r);
  Levels(r);
  BondSnapTail(m_line, r);
  m_line.End(m_bondSnapFile);
}

void SzsePrinter::PrintL1BondSnapSz(L1BondSnapSz* r, timespec stamp) {
  m_bondSnapFile.Open();
  SnapHead(r, stamp);
  SnapSummary(m_line, r);
  Levels(r);
  BondSnapTail(m_line, r);
  m_line.End(m_bondSnapFile);
}

// Best orders: the code with at most six characters, then the fixed fields and every entry
// the count gives (the print ring carries the record whole, however many slots it takes).
// The stamp, 11 numbers of at most 21 characters and 255 entries, a code of 6 escaped bytes.
static_assert(21 * (1 + 11 + 255) + 6 * textesc::kMaxPerByte < CsvLine::kCapacity,
              "a best-orders line of 255 entries fits the line buffer");
// The static_assert above sizes the worst line: the stamp and 11 numbers plus 255 entries, each up
// to 21 characters, and a 6-byte escaped code. That is 21 × 267 = 5607 characters plus the code's
// escaping, and it must stay under CsvLine::kCapacity. The bound covers a count up to 255.
template <class R>
void SzsePrinter::BestOrders(const R* r, timespec stamp, OutputFile& f) {
  // The third argument limits the security code to 6 characters for these records only.
  m_line.Head(r, stamp, 6);
  m_line.U64(r->m_value1);
  m_line.I32(r->m_value2);
  m_line.I32(r->m_entryCount);
  m_line.U64(r->m_value3);
  m_line.I64(r->m_value4);
  m_line.U32(r->m_pairWord1);
  m_line.U32(r->m_pairWord2);
  // No bound is applied here beyond the count in the record, so the buffer must really hold
  // m_entryCount entries.
  for (uint32_t i = 0; i < r->m_entryCount; ++i) m_line.I64(r->m_entries[i]);
  m_line.End(f);
}

// Level-2 best orders share the snapshot file, and bond best orders share the bond snapshot file.
void SzsePrinter::PrintL2BestOrdersSz(BestOrdersSz* r, timespec stamp) {
  m_snapFile.Open();
  BestOrders(r, stamp, m_snapFile);
}

void SzsePrinter::PrintBondBestOrdersSz(BondBestOrdersSz* r, timespec stamp) {
  m_bondSnapFile.Open();
  BestOrders(r, stamp, m_bondSnapFile);
}

// The ten values are all unsigned, with the two pair words last.
void SzsePrinter::PrintIndexSz(IndexSz* r, timespec stamp) {
  m_indexFile.Open();
  m_line.Head(r, stamp);
  m_line.Text(r->m_text1);
  m_line.U64(r->m_value1);
  m_line.U64(r->m_value2);
  m_line.U64(r->m_value3);
  m_line.U64(r->m_value4);
  m_line.U64(r->m_value5);
  m_line.U64(r->m_value6);
  m_line.U64(r->m_value7);
  m_line.U64(r->m_value8);
  m_line.U64(r->m_value9);
  m_line.U64(r->m_value10);
  m_line.U32(r->m_pairWord1);
  m_line.U32(r->m_pairWord2);
  m_line.End(m_indexFile);
}

// m_value1 comes before the text here, and m_value5 is the one signed value.
void SzsePrinter::PrintAfterSnapSz(AfterSnapshotSz* r, timespec stamp) {
  m_snapFile.Open();
  m_line.Head(r, stamp);
  m_line.U32(r->m_value1);
  m_line.Text(r->m_text1);
  m_line.U64(r->m_value2);
  m_line.U64(r->m_value3);
  m_line.U64(r->m_value4);
  m_line.I64(r->m_value5);
  m_line.U64(r->m_value6);
  m_line.U64(r->m_value7);
  m_line.U64(r->m_value8);
  m_line.U64(r->m_value9);
  m_line.U64(r->m_value10);
  m_line.U32(r->m_pairWord1);
  m_line.U32(r->m_pairWord2);
  m_line.End(m_snapFile);
}

void SzsePrinter::PrintBlockTradeSz(BlockTradeSz* r, timespec stamp) {
  m_snapFile.Open();
  m_line.Head(r, stamp);
  m_line.Text(r->m_text1);
  m_line.U64(r->m_value1);
  m_line.U64(r->m_value2);
  m_line.U64(r->m_value3);
  m_line.U64(r->m_value4);
  m_line.U64(r->m_value5);
  m_line.U64(r->m_value6);
  m_line.U64(r->m_value7);
  m_line.U64(r->m_value8);
  m_line.U64(r->m_value9);
  m_line.U32(r->m_pairWord1);
  m_line.U32(r->m_pairWord2);
  m_line.End(m_snapFile);
}

void SzsePrinter::PrintIOPVSz(IOPVSnapshotSz* r, timespec stamp) {
  m_snapFile.Open();
  m_line.Head(r, stamp);
  m_line.Text(r->m_text1);
  m_line.U64(r->m_value1);
  m_line.U64(r->m_value2);
  m_line.U32(r->m_pairWord1);
  m_line.U32(r->m_pairWord2);
  m_line.End(m_snapFile);
}

// The tree line repeats the snapshot summary but prints the average prices signed. The tree line
// doesn't use SnapHead or SnapSummary, so a change to those helpers does not reach this file.
void SzsePrinter::PrintTreeSnapSz(MarketDataTreeSnapSz* r, timespec stamp) {
  m_treeFile.Open();
  m_line.Head(r, stamp);
  m_line.U32(r->m_lossFlag);
  m_line.U64(r->m_lastSeq);
  m_line.U64(r->m_updateTime);
  m_line.U64(r->m_snapValue1);
  m_line.U64(r->m_tradeCount);
  m_line.I64(r->m_totalVolume);
  m_line.U64(r->m_totalValue);
  m_line.U64(r->m_lastPrice);
  m_line.U64(r->m_snapValue2);
  m_line.U64(r->m_highPrice);
  m_line.U64(r->m_lowPrice);
  m_line.U64(r->m_snapValue3);
  m_line.U64(r->m_snapValue4);
  m_line.I64(r->m_bidAvgPrice);
  m_line.I64(r->m_totalBidQty);
  m_line.I64(r->m_askAvgPrice);
  m_line.I64(r->m_totalAskQty);
  // Ten bid and ten offer levels close the line. No trailing fields follow.
  Levels(r);
  m_line.End(m_treeFile);
}
