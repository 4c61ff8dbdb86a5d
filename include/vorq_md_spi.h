// Callback interfaces through which the library hands every record to the application.
//
// A record pointer is valid only until the callback returns: it points into a receive buffer,
// the mark-last batch buffer or an engine's output buffer. Copy what you keep. Callbacks of one
// market can run concurrently (several channels, tick-to-snapshot workers), so a callback
// object shared by such threads must be safe for concurrent calls.
//
// The order of the virtual functions is part of the binary interface: destructors first, then
// the callbacks in the order below. Append nothing in between.
#ifndef VORQ_MD_SPI_H
#define VORQ_MD_SPI_H

#include "vorq_md_sse_records.h"
#include "vorq_md_szse_records.h"
#include "vorq_md_tree_records.h"

class VorqMdSseSpi {
 public:
  virtual ~VorqMdSseSpi() {}
  virtual void onMarketDataSnapshotSse(MarketDataSnapshotSse*) {}
  virtual void onBestOrdersSse(BestOrdersSse*) {}
  virtual void onIndexSse(IndexSse*) {}
  virtual void onAfterTradeSse(AfterTradeSse*) {}
  virtual void onAfterSnapshotSse(AfterSnapshotSse*) {}
  virtual void onBondSnapshotSse(BondSnapshotSse*) {}
  virtual void onBondTickSse(BondTickSse*) {}
  virtual void onTickMergeSse(TickMergeSse*) {}
  virtual void onETFSnapshotSse(ETFSnapshotSse*) {}
  virtual void onStaticInfoSse(StaticInfo*) {}
  virtual void onMarketDataTreeSnapSse(MarketDataTreeSnapSse*) {}
  virtual void onBondTreeSnapSse(MarketDataTreeSnapSse*) {}
  virtual void onIndexSseL1(IndexSseL1*) {}
  virtual void onStockSnapSseL1(StockBondSnapSseL1*) {}
  virtual void onBondSnapSseL1(StockBondSnapSseL1*) {}
  virtual void onFundSseL1(FundSseL1*) {}
  virtual void onIOPVSseL1(FundSseL1*) {}
  virtual void onOptionSseL1(OptionSseL1*) {}
  virtual void onNationalDebtSseL1(NationalDebtSseL1*) {}
  virtual void onAfterTradeSseL1(AfterTradeSseL1*) {}
  virtual void onBond201SnapSseL1(StockBondSnapSseL1*) {}
};

class VorqMdSzseSpi {
 public:
  virtual ~VorqMdSzseSpi() {}
  virtual void onMarketDataSnapshotSz(MarketDataSnapshotSz*) {}
  virtual void onMarketDataTreeSnapSz(MarketDataTreeSnapSz*) {}
  virtual void onBestOrdersSz(BestOrdersSz*) {}
  virtual void onIndexSz(IndexSz*) {}
  virtual void onTradeSz(TradeSz*) {}
  virtual void onOrderSz(OrderSz*) {}
  virtual void onAfterSnapshotSz(AfterSnapshotSz*) {}
  virtual void onIOPVSz(IOPVSnapshotSz*) {}
  virtual void onBlockTradeSz(BlockTradeSz*) {}
  virtual void onBondSnapshotSz(BondSnapshotSz*) {}
  virtual void onBondTreeSnapSz(MarketDataTreeSnapSz*) {}
  virtual void onBondBestOrdersSz(BondBestOrdersSz*) {}
  virtual void onBondTradeSz(BondTradeSz*) {}
  virtual void onBondBlockTradeSz(BondBlockTradeSz*) {}
  virtual void onBondBidTradeSz(BondBidTradeSz*) {}
  virtual void onBondOrderSz(BondOrderSz*) {}
  virtual void onBondBlockOrderSz(BondBlockOrderSz*) {}
  virtual void onBondBidOrderSz(BondBidOrderSz*) {}
  virtual void onL1MarketDataSnapSz(L1MarketDataSnapSz*) {}
  virtual void onL1BondSnapSz(L1BondSnapSz*) {}
};

#endif  // VORQ_MD_SPI_H
