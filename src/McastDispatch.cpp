// Design: runs on a channel's dispatching thread (the receive thread without a cache, the
// consumer thread with one). Each record gets one virtual call on the registered callback
// object, in the payload where it lies; choosing it costs a jump on the type byte and, for a
// few types, one length comparison. Allocations happen only for a security's map entry in an
// open mark-last batch and for a static-information copy. Locks: the static-information
// cache's, and a lost-security set's and its queue's producer lock, only with loss handling on.
#include "McastDispatch.h"

#include <cstring>
#include <map>
#include <mutex>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "StaticInfoCache.h"
#include "md_globals.h"
#include "recv_buffer.h"
#include "tts/ProtocolProcess.h"
#include "vorq_md_common.h"

namespace {

// The payload as one record of type Rec, or null when it is too short to hold one.
template <class Rec>
inline Rec* whole(unsigned char* pkt, int len) {
  return len >= int(sizeof(Rec)) ? reinterpret_cast<Rec*>(pkt) : nullptr;
}

// Calls f for each record of a multi-record payload, in payload order, while a whole record
// remains. Every stride is above 40 bytes, so a payload of whole records followed by at most
// 40 other bytes yields exactly its whole records, and a remainder is never read.
template <class Rec, class F>
inline void eachRecord(unsigned char* pkt, int len, F f) {
  for (int off = 0; len - off >= int(sizeof(Rec)); off += int(sizeof(Rec))) {
    f(reinterpret_cast<Rec*>(pkt + off));
  }
}

// A best-orders record is 48 + 8 x count bytes; its count byte must itself be in the payload.
inline bool bestOrdersWhole(const unsigned char* pkt, int len) {
  constexpr int kCountOff = offsetof(BestOrdersSz, m_entryCount);
  return len > kCountOff && size_t(len) >= vorqBestOrdersSzSize(pkt[kCountOff]);
}

// A level-1 record that came on a level-2 channel reaches the application as on its own
// channel: market byte 3.
inline void asLevel1(unsigned char* pkt) {
  reinterpret_cast<MarketNewHead*>(pkt)->m_marketType = VORQ_MARKET_SSE_L1;
}

// With loss handling on, a snapshot of a security met on a lost tick channel is copied, whole,
// to slot byte 64 of its market's queue for the worker's tree-snapshot handler.
template <class Rec>
void lostSecurityCopy(SPSCQueueOPT* q, LostSecuritySet& lost, std::mutex& producerLock,
                      const Rec* rec) {
  if (!g_tickToSnapDealLost.load() || q == nullptr) return;
  if (!lost.contains(get_int_id(rec->m_securityId))) return;
  std::lock_guard<std::mutex> g(producerLock);
  char* slot = q->alloc();
  if (slot == nullptr) return;  // queue full: this copy is dropped
  std::memcpy(vorq::recvArea(slot), rec, sizeof(Rec));
  q->push();
}

void closeLostSecurityReport(SPSCQueueOPT* q, std::mutex& producerLock) {
  if (q == nullptr) return;
  std::lock_guard<std::mutex> g(producerLock);
  q->closeFullReport();
}

}  // namespace

void CloseLostSecurityReports() {
  closeLostSecurityReport(m_szse_tts_snap, g_szse_tts_snap_lock);
  closeLostSecurityReport(m_sse_tts_snap, g_sse_tts_snap_lock);
  closeLostSecurityReport(m_sse_tts_bond_snap, g_sse_tts_bond_snap_lock);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Tick records and mark-last batches
// ---------------------------------------------------------------------------------------------

inline void onTick(VorqMdSseSpi* spi, TickMergeSse* r) { spi->onTickMergeSse(r); }
inline void onTick(VorqMdSseSpi* spi, BondTickSse* r) { spi->onBondTickSse(r); }

// One record as it arrived: the callback, then the worker (which keeps it without its first
// 6 bytes), always after the callback has returned.
template <class Rec, class Worker>
inline void deliverTick(VorqMdSseSpi* spi, Rec* r, Worker* w) {
  if (spi != nullptr) onTick(spi, r);
  if (w != nullptr) w->ProcessTick(reinterpret_cast<unsigned char*>(r), sizeof(Rec));
}

// One kind's part of a channel's batch state, under the names of the rules below.
template <class Rec, class Worker>
struct TickBatch {
  Rec* records;                // the kind's batch buffer, kTickBatchMax records
  int& count;                  // records gathered
  std::map<long, Rec*>& last;  // latest gathered record of each security
  Worker*& worker;             // the worker passed with the batch's latest payload

  // Every gathered record in arrival order, each followed by the worker; the batch is empty
  // afterwards.
  void deliver(VorqMdSseSpi* spi) {
    for (int i = 0; i < count; ++i) deliverTick(spi, &records[i], worker);
    count = 0;
    last.clear();
  }
  void deliverIfOpen(VorqMdSseSpi* spi) {
    if (count > 0) deliver(spi);
  }
};

inline TickBatch<TickMergeSse, TickToSnapSse> stockBatch(vorq::TickBatches& b) {
  return {b.tick_array, b.array_index, b.last_security_addr, b.stockWorker};
}
inline TickBatch<BondTickSse, TickToSnapBondSse> bondBatch(vorq::TickBatches& b) {
  return {b.tick_array_bond, b.array_index_bond, b.last_security_addr_bond, b.bondWorker};
}

// The batches of the callers that name no channel (HandleSsePkt from an application).
vorq::TickBatches g_directBatches;

inline vorq::TickBatches& batchesOf(vorq::TickBatches* b) {
  return b != nullptr ? *b : g_directBatches;
}

// Tick records of one payload (types 13 and 17): each as it arrives, or, in mark-last mode,
// gathered into the channel's batch of the kind. `other` is the channel's batch of the other
// kind.
template <class Rec, class Worker, class OtherBatch>
void dispatchTicks(TickBatch<Rec, Worker> batch, OtherBatch other, VorqMdSseSpi* spi,
                   unsigned char* pkt, int len, Worker* w) {
  // Tested once per payload: records behind the one that ends mark-last mode still come here.
  bool gathering = mark_last.load();
  if (!gathering) {
    // Mark-last mode has ended, perhaps on another channel since this channel's last pass:
    // what this channel gathered before goes out first, so that its records keep their order.
    batch.deliverIfOpen(spi);
    other.deliverIfOpen(spi);
    eachRecord<Rec>(pkt, len, [&](Rec* r) { deliverTick(spi, r, w); });
    return;
  }
  batch.worker = w;
  eachRecord<Rec>(pkt, len, [&](Rec* r) {
    if (!gathering) {
      // Mark-last mode ended within this payload: the rest goes out as it arrived.
      deliverTick(spi, r, w);
      return;
    }
    Rec* copy = &batch.records[batch.count];
    std::memcpy(copy, r, sizeof(Rec));
    bool full = ++batch.count == vorq::kTickBatchMax;
    if (full) {
      copy->m_isLast = 1;
      mark_last.store(false);
    }
    long id = long(get_int_id(copy->m_securityId));
    auto it = batch.last.find(id);
    if (it != batch.last.end()) it->second->m_isLast = 0;
    if (copy->m_isLast == 1) {
      batch.deliver(spi);
      if (full) {
        gathering = false;
        // The other kind's open batch would wait for a record that never ends it: this
        // channel's goes out now, and every other channel delivers its own at its next pass.
        other.deliverIfOpen(spi);
        vorq::g_tickBatchFlushPending.store(true, std::memory_order_release);
      }
      return;
    }
    if (it != batch.last.end()) {
      it->second = copy;
    } else {
      batch.last.emplace(id, copy);
    }
    copy->m_isLast = 1;
  });
}

}  // namespace

std::atomic<bool> vorq::g_tickBatchFlushPending{false};

void vorq::FlushTickBatches(TickBatches* batches) {
  TickBatches& b = batchesOf(batches);
  stockBatch(b).deliverIfOpen(g_pSseSpi);
  bondBatch(b).deliverIfOpen(g_pSseSpi);
}

// ---------------------------------------------------------------------------------------------
// Markets
// ---------------------------------------------------------------------------------------------

void vorq::DispatchSse(unsigned char* pkt, int len, TickToSnapSse* stock, TickToSnapBondSse* bond,
                       TickBatches* batches) {
  DispatchIdle(batches);
  if (pkt == nullptr || len < int(sizeof(MarketNewHead))) return;
  VorqMdSseSpi* spi = g_pSseSpi;
  // Calls the callback of a whole record only; a missing callback object gets nothing.
#define VORQ_DELIVER(Rec, cb)                               \
  do {                                                      \
    if (Rec* r = whole<Rec>(pkt, len)) {                    \
      if (spi != nullptr) spi->cb(r);                       \
    }                                                       \
  } while (0)
#define VORQ_DELIVER_L1(Rec, cb)                            \
  do {                                                      \
    if (Rec* r = whole<Rec>(pkt, len)) {                    \
      asLevel1(pkt);                                        \
      if (spi != nullptr) spi->cb(r);                       \
    }                                                       \
  } while (0)
#define VORQ_DELIVER_EACH(Rec, cb)                                         \
  eachRecord<Rec>(pkt, len, [spi](Rec* r) {                                \
    if (spi != nullptr) spi->cb(r);                                        \
  })

  switch (pkt[0]) {
    case VORQ_SSE_SNAPSHOT:
      if (len == int(sizeof(IndexSseL1))) {
        VORQ_DELIVER_L1(IndexSseL1, onIndexSseL1);
      } else if (auto* r = whole<MarketDataSnapshotSse>(pkt, len)) {
        if (spi != nullptr) spi->onMarketDataSnapshotSse(r);
        lostSecurityCopy(m_sse_tts_snap, g_sse_tree_lost_securities, g_sse_tts_snap_lock, r);
      }
      break;
    case VORQ_SSE_BEST_ORDERS:
      if (len == int(sizeof(StockBondSnapSseL1))) {
        VORQ_DELIVER_L1(StockBondSnapSseL1, onStockSnapSseL1);
      } else {
        VORQ_DELIVER(BestOrdersSse, onBestOrdersSse);
      }
      break;
    case VORQ_SSE_INDEX:
      if (len == int(sizeof(StockBondSnapSseL1))) {
        VORQ_DELIVER_L1(StockBondSnapSseL1, onBondSnapSseL1);
      } else {
        VORQ_DELIVER_EACH(IndexSse, onIndexSse);
      }
      break;
    case VORQ_SSEL1_FUND:
      VORQ_DELIVER_L1(FundSseL1, onFundSseL1);
      break;
    case VORQ_SSEL1_OPTION:
      VORQ_DELIVER_L1(OptionSseL1, onOptionSseL1);
      break;
    case VORQ_SSEL1_NATIONAL_DEBT:
      VORQ_DELIVER_L1(NationalDebtSseL1, onNationalDebtSseL1);
      break;
    case VORQ_SSE_AFTER_SNAPSHOT:
      if (len == int(sizeof(AfterTradeSseL1))) {
        VORQ_DELIVER_L1(AfterTradeSseL1, onAfterTradeSseL1);
      } else {
        VORQ_DELIVER(AfterSnapshotSse, onAfterSnapshotSse);
      }
      break;
    case VORQ_SSE_AFTER_TRADE:
      if (len == int(sizeof(StockBondSnapSseL1))) {
        VORQ_DELIVER_L1(StockBondSnapSseL1, onBond201SnapSseL1);
      } else {
        VORQ_DELIVER_EACH(AfterTradeSse, onAfterTradeSse);
      }
      break;
    case VORQ_SSEL1_IOPV:
      VORQ_DELIVER_L1(FundSseL1, onIOPVSseL1);
      break;
    case VORQ_SSE_BOND_SNAPSHOT:
      if (auto* r = whole<BondSnapshotSse>(pkt, len)) {
        if (spi != nullptr) spi->onBondSnapshotSse(r);
        lostSecurityCopy(m_sse_tts_bond_snap, g_sse_tree_lost_securitiesBond,
                         g_sse_tts_bond_snap_lock, r);
      }
      break;
    case VORQ_SSE_BOND_TICK:
      dispatchTicks(bondBatch(batchesOf(batches)), stockBatch(batchesOf(batches)), spi, pkt, len,
                    bond);
      break;
    case VORQ_SSE_STATIC_INFO:
      if (auto* r = whole<StaticInfo>(pkt, len)) {
        StaticInfoRecord(r);
        if (spi != nullptr) spi->onStaticInfoSse(r);
      }
      break;
    case VORQ_SSE_ETF_SNAPSHOT:
      VORQ_DELIVER_EACH(ETFSnapshotSse, onETFSnapshotSse);
      break;
    case VORQ_SSE_TICK_MERGE:
      dispatchTicks(stockBatch(batchesOf(batches)), bondBatch(batchesOf(batches)), spi, pkt, len,
                    stock);
      break;
    case VORQ_SSE_TREE_SNAP:
      VORQ_DELIVER(MarketDataTreeSnapSse, onMarketDataTreeSnapSse);
      break;
    case VORQ_SSE_BOND_TREE_SNAP:
      VORQ_DELIVER(MarketDataTreeSnapSse, onBondTreeSnapSse);
      break;
    default:  // 0, 10, 11, 14 and above 19
      break;
  }
}

void HandleSseL1Pkt(unsigned char* pkt, int len) {
  if (pkt == nullptr || len < int(sizeof(MarketNewHead))) return;
  VorqMdSseSpi* spi = g_pSseSpi;
  switch (pkt[0]) {
    case VORQ_SSEL1_INDEX:
      VORQ_DELIVER(IndexSseL1, onIndexSseL1);
      break;
    case VORQ_SSEL1_STOCK:
      VORQ_DELIVER(StockBondSnapSseL1, onStockSnapSseL1);
      break;
    case VORQ_SSEL1_BOND:
      VORQ_DELIVER(StockBondSnapSseL1, onBondSnapSseL1);
      break;
    case VORQ_SSEL1_FUND:
      VORQ_DELIVER(FundSseL1, onFundSseL1);
      break;
    case VORQ_SSEL1_OPTION:
      VORQ_DELIVER(OptionSseL1, onOptionSseL1);
      break;
    case VORQ_SSEL1_NATIONAL_DEBT:
      VORQ_DELIVER(NationalDebtSseL1, onNationalDebtSseL1);
      break;
    case VORQ_SSEL1_AFTER_TRADE:
      VORQ_DELIVER(AfterTradeSseL1, onAfterTradeSseL1);
      break;
    case VORQ_SSEL1_BOND201:
      VORQ_DELIVER(StockBondSnapSseL1, onBond201SnapSseL1);
      break;
    case VORQ_SSEL1_IOPV:
      VORQ_DELIVER(FundSseL1, onIOPVSseL1);
      break;
    default:  // 0 and above 9
      break;
  }
}

void vorq::DispatchSzse(unsigned char* pkt, int len, TickToSnapSzse* worker) {
  if (pkt == nullptr || len < int(sizeof(MarketNewHead))) return;
  VorqMdSzseSpi* spi = g_pSzseSpi;
  switch (pkt[0]) {
    case VORQ_SZSE_SNAPSHOT:
      if (auto* r = whole<MarketDataSnapshotSz>(pkt, len)) {
        if (spi != nullptr) spi->onMarketDataSnapshotSz(r);
        lostSecurityCopy(m_szse_tts_snap, g_szse_tree_lost_securities, g_szse_tts_snap_lock, r);
      }
      break;
    case VORQ_SZSE_BEST_ORDERS:
      if (bestOrdersWhole(pkt, len) && spi != nullptr) {
        spi->onBestOrdersSz(reinterpret_cast<BestOrdersSz*>(pkt));
      }
      break;
    case VORQ_SZSE_INDEX:
      VORQ_DELIVER(IndexSz, onIndexSz);
      break;
    case VORQ_SZSE_TRADE:
      if (auto* r = whole<TradeSz>(pkt, len)) {
        if (spi != nullptr) spi->onTradeSz(r);
        if (worker != nullptr) worker->ProcessTick(pkt, unsigned(len));
      }
      break;
    case VORQ_SZSE_ORDER:
      if (auto* r = whole<OrderSz>(pkt, len)) {
        if (spi != nullptr) spi->onOrderSz(r);
        if (worker != nullptr) worker->ProcessTick(pkt, unsigned(len));
      }
      break;
    case VORQ_SZSE_AFTER_SNAPSHOT:
      VORQ_DELIVER(AfterSnapshotSz, onAfterSnapshotSz);
      break;
    case VORQ_SZSE_BLOCK_TRADE:
      VORQ_DELIVER(BlockTradeSz, onBlockTradeSz);
      break;
    case VORQ_SZSE_BOND_TRADE:
      VORQ_DELIVER(BondTradeSz, onBondTradeSz);
      break;
    case VORQ_SZSE_BOND_BLOCK_TRADE:
      VORQ_DELIVER(BondBlockTradeSz, onBondBlockTradeSz);
      break;
    case VORQ_SZSE_BOND_ORDER:
      VORQ_DELIVER(BondOrderSz, onBondOrderSz);
      break;
    case VORQ_SZSE_BOND_BLOCK_ORDER:
      VORQ_DELIVER(BondBlockOrderSz, onBondBlockOrderSz);
      break;
    case VORQ_SZSE_BOND_SNAPSHOT:
      VORQ_DELIVER(BondSnapshotSz, onBondSnapshotSz);
      break;
    case VORQ_SZSE_BOND_BEST_ORDERS:
      if (bestOrdersWhole(pkt, len) && spi != nullptr) {
        spi->onBondBestOrdersSz(reinterpret_cast<BondBestOrdersSz*>(pkt));
      }
      break;
    case VORQ_SZSE_L1_BOND_SNAP:
      VORQ_DELIVER(L1BondSnapSz, onL1BondSnapSz);
      break;
    case VORQ_SZSE_L1_SNAPSHOT:
      VORQ_DELIVER(L1MarketDataSnapSz, onL1MarketDataSnapSz);
      break;
    case VORQ_SZSE_TREE_SNAP:
      VORQ_DELIVER(MarketDataTreeSnapSz, onMarketDataTreeSnapSz);
      break;
    case VORQ_SZSE_BOND_BID_TRADE:
      VORQ_DELIVER(BondBidTradeSz, onBondBidTradeSz);
      break;
    case VORQ_SZSE_BOND_BID_ORDER:
      VORQ_DELIVER(BondBidOrderSz, onBondBidOrderSz);
      break;
    case VORQ_SZSE_IOPV:
      VORQ_DELIVER(IOPVSnapshotSz, onIOPVSz);
      break;
    case VORQ_SZSE_BOND_TREE_SNAP:
      VORQ_DELIVER(MarketDataTreeSnapSz, onBondTreeSnapSz);
      break;
    default:  // 0 and above 20
      break;
  }
}

#undef VORQ_DELIVER
#undef VORQ_DELIVER_L1
#undef VORQ_DELIVER_EACH

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

void HandleSsePkt(unsigned char* pkt, int len, ProtocolProcessSse* stock,
                  ProtocolProcessBondSse* bond) {
  vorq::DispatchSse(pkt, len, stock, bond, nullptr);
}

void HandleSzsePkt(unsigned char* pkt, int len, ProtocolProcess* worker) {
  vorq::DispatchSzse(pkt, len, worker);
}

void McastReceiver::HandlePkt(unsigned char* payload, int len) {
  if (payload == nullptr || len < int(sizeof(MarketNewHead))) return;
  switch (reinterpret_cast<const MarketNewHead*>(payload)->m_marketType) {
    case VORQ_MARKET_SSE_L2:
      vorq::DispatchSse(payload, len, m_sseTts, m_sseBondTts, m_tickBatches.get());
      break;
    case VORQ_MARKET_SZSE:
      vorq::DispatchSzse(payload, len, m_szseTts);
      break;
    case VORQ_MARKET_SSE_L1:
      HandleSseL1Pkt(payload, len);
      break;
    default:
      break;
  }
}

void McastReceiver::DispatchIdle() { vorq::DispatchIdle(m_tickBatches.get()); }

void McastReceiver::DeliverOpenBatches() { vorq::FlushTickBatches(m_tickBatches.get()); }
