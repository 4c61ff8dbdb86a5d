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

const char kDirectCaller = 0;  // the channel of callers that name none

// The open batch of one tick kind. Everything but `owner` and `flushPending` is touched only
// by the owner channel's dispatching thread.
template <class Rec, class Worker>
struct TickBatch {
  Rec* records;                  // the kind's batch buffer, kTickBatchMax records
  int& count;                    // records gathered
  std::map<long, Rec*>& last;    // latest gathered record of each security
  Worker* worker = nullptr;      // the worker passed with the batch's payloads
  // Owner: the channel that carries this kind. Written (seq_cst) by it before it reads
  // mark_last; read (seq_cst) by the channel that ends mark-last mode, to tell whether it may
  // deliver this batch itself.
  std::atomic<const void*> owner{nullptr};
  // Set (release) by another channel that ended mark-last mode; cleared by the owner.
  std::atomic<bool> flushPending{false};

  TickBatch(Rec* r, int& c, std::map<long, Rec*>& l) : records(r), count(c), last(l) {}

  void deliver(VorqMdSseSpi* spi, Worker* w) {
    for (int i = 0; i < count; ++i) deliverTick(spi, &records[i], w);
    count = 0;
    last.clear();
  }
};

}  // namespace

// Mark-last batch state, process-wide.
TickMergeSse tick_array[vorq::kTickBatchMax];
int array_index = 0;
std::map<long, TickMergeSse*> last_security_addr;
BondTickSse tick_array_bond[vorq::kTickBatchMax];
int array_index_bond = 0;
std::map<long, BondTickSse*> last_security_addr_bond;

namespace {
TickBatch<TickMergeSse, TickToSnapSse> g_stockBatch(tick_array, array_index, last_security_addr);
TickBatch<BondTickSse, TickToSnapBondSse> g_bondBatch(tick_array_bond, array_index_bond,
                                                      last_security_addr_bond);

// Mark-last mode ended on `channel`: the other kind's open batch must not wait for a record
// that will never end it. Delivered here when this channel owns it, else by its owner.
template <class Batch>
void releaseOtherBatch(Batch& other, const void* channel) {
  const void* owner = other.owner.load(std::memory_order_seq_cst);
  if (owner == channel) {
    other.deliver(g_pSseSpi, other.worker);
  } else if (owner != nullptr) {
    other.flushPending.store(true, std::memory_order_release);
    vorq::g_tickBatchFlushPending.store(true, std::memory_order_release);
  }
}

// Tick records of one payload (types 13 and 17): each as it arrives, or, in mark-last mode,
// gathered into the kind's batch.
template <class Rec, class Worker, class OtherBatch>
void dispatchTicks(TickBatch<Rec, Worker>& batch, OtherBatch& other, VorqMdSseSpi* spi,
                   unsigned char* pkt, int len, Worker* w, const void* channel) {
  // The owner is announced before mark_last is read, both sequentially consistent, pairing
  // with the store of mark_last and the load of the owner in releaseOtherBatch: either this
  // channel sees mark-last mode ended, or the channel that ended it sees this owner and asks
  // it to flush. Otherwise a first payload gathered just as the other kind reached its limit
  // could stay in the batch for ever.
  if (batch.owner.load(std::memory_order_relaxed) != channel) {
    batch.owner.store(channel, std::memory_order_seq_cst);
  }
  // Tested once per payload: records behind the one that ends mark-last mode still come here.
  bool gathering = mark_last.load(std::memory_order_seq_cst);
  if (!gathering) {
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
      batch.deliver(spi, w);
      if (full) {
        gathering = false;
        releaseOtherBatch(other, channel);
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

inline const void* channelOf(const void* channel) {
  return channel != nullptr ? channel : &kDirectCaller;
}

}  // namespace

std::atomic<bool> vorq::g_tickBatchFlushPending{false};

void vorq::FlushPendingTickBatches(const void* channel) {
  channel = channelOf(channel);
  auto flush = [channel](auto& batch) {
    if (batch.flushPending.load(std::memory_order_acquire) &&
        batch.owner.load(std::memory_order_relaxed) == channel) {
      batch.flushPending.store(false, std::memory_order_relaxed);
      batch.deliver(g_pSseSpi, batch.worker);
    }
  };
  flush(g_stockBatch);
  flush(g_bondBatch);
}

// ---------------------------------------------------------------------------------------------
// Markets
// ---------------------------------------------------------------------------------------------

void vorq::DispatchSse(unsigned char* pkt, int len, TickToSnapSse* stock, TickToSnapBondSse* bond,
                       const void* channel) {
  channel = channelOf(channel);
  DispatchIdle(channel);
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
      dispatchTicks(g_bondBatch, g_stockBatch, spi, pkt, len, bond, channel);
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
      dispatchTicks(g_stockBatch, g_bondBatch, spi, pkt, len, stock, channel);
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
      vorq::DispatchSse(payload, len, m_sseTts, m_sseBondTts, this);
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

void McastReceiver::DispatchIdle() { vorq::DispatchIdle(this); }
