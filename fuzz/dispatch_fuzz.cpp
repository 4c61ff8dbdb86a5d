// Fuzz target for the message dispatch. Input: one control byte, then the payload, which is
// handed over in a heap block of exactly its size. Every callback and fake worker reads all
// bytes of what it is given, so a record delivered from too few bytes is an overread.
//
// Control byte: bit 0 mark-last mode for this payload, bit 1 which of two channels dispatches,
// bit 2 through the receiver entry (no workers) instead of the market entries (fake workers),
// bit 3 the payload's security counts as lost (its snapshot is queued for the worker), bit 4
// a static-information record keeps its whole code (otherwise only its first two bytes, so
// that the cache, which never shrinks, stays small over a long run).
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "McastDispatch.h"
#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "StaticInfoCache.h"
#include "md_globals.h"
#include "vorq_md_common.h"

namespace {

volatile uint8_t g_sink;

void touch(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  uint8_t x = 0;
  for (size_t i = 0; i < n; ++i) x ^= b[i];
  g_sink = x;
}

#define TOUCH(cb, Rec) \
  void cb(Rec* p) override { touch(p, sizeof(Rec)); }

struct TouchSse : VorqMdSseSpi {
  TOUCH(onMarketDataSnapshotSse, MarketDataSnapshotSse)
  TOUCH(onBestOrdersSse, BestOrdersSse)
  TOUCH(onIndexSse, IndexSse)
  TOUCH(onAfterTradeSse, AfterTradeSse)
  TOUCH(onAfterSnapshotSse, AfterSnapshotSse)
  TOUCH(onBondSnapshotSse, BondSnapshotSse)
  TOUCH(onBondTickSse, BondTickSse)
  TOUCH(onTickMergeSse, TickMergeSse)
  TOUCH(onETFSnapshotSse, ETFSnapshotSse)
  TOUCH(onStaticInfoSse, StaticInfo)
  TOUCH(onMarketDataTreeSnapSse, MarketDataTreeSnapSse)
  TOUCH(onBondTreeSnapSse, MarketDataTreeSnapSse)
  TOUCH(onIndexSseL1, IndexSseL1)
  TOUCH(onStockSnapSseL1, StockBondSnapSseL1)
  TOUCH(onBondSnapSseL1, StockBondSnapSseL1)
  TOUCH(onFundSseL1, FundSseL1)
  TOUCH(onIOPVSseL1, FundSseL1)
  TOUCH(onOptionSseL1, OptionSseL1)
  TOUCH(onNationalDebtSseL1, NationalDebtSseL1)
  TOUCH(onAfterTradeSseL1, AfterTradeSseL1)
  TOUCH(onBond201SnapSseL1, StockBondSnapSseL1)
};

struct TouchSzse : VorqMdSzseSpi {
  TOUCH(onMarketDataSnapshotSz, MarketDataSnapshotSz)
  TOUCH(onMarketDataTreeSnapSz, MarketDataTreeSnapSz)
  TOUCH(onIndexSz, IndexSz)
  TOUCH(onTradeSz, TradeSz)
  TOUCH(onOrderSz, OrderSz)
  TOUCH(onAfterSnapshotSz, AfterSnapshotSz)
  TOUCH(onIOPVSz, IOPVSnapshotSz)
  TOUCH(onBlockTradeSz, BlockTradeSz)
  TOUCH(onBondSnapshotSz, BondSnapshotSz)
  TOUCH(onBondTreeSnapSz, MarketDataTreeSnapSz)
  TOUCH(onBondTradeSz, BondTradeSz)
  TOUCH(onBondBlockTradeSz, BondBlockTradeSz)
  TOUCH(onBondBidTradeSz, BondBidTradeSz)
  TOUCH(onBondOrderSz, BondOrderSz)
  TOUCH(onBondBlockOrderSz, BondBlockOrderSz)
  TOUCH(onBondBidOrderSz, BondBidOrderSz)
  TOUCH(onL1MarketDataSnapSz, L1MarketDataSnapSz)
  TOUCH(onL1BondSnapSz, L1BondSnapSz)
  void onBestOrdersSz(BestOrdersSz* p) override { touch(p, vorqBestOrdersSzSize(p->m_entryCount)); }
  void onBondBestOrdersSz(BondBestOrdersSz* p) override {
    touch(p, vorqBestOrdersSzSize(p->m_entryCount));
  }
};
#undef TOUCH

template <class Base>
struct TouchWorker : Base {
  void ProcessTick(unsigned char* data, unsigned int len) override { touch(data, len); }
  void SetHanlder(TickToSnapHandler) override {}
  void SetCpu(int) override {}
  void SetSubFile(const char*) override {}
  void Start() override {}
  void Stop() override {}
};

TouchSse g_sse;
TouchSzse g_szse;
TouchWorker<TickToSnapSzse> g_szseWorker;
TouchWorker<TickToSnapSse> g_stockWorker;
TouchWorker<TickToSnapBondSse> g_bondWorker;
vorq::TickBatches g_channels[2];

void drain(SPSCQueueOPT* q) {
  while (q->front() != nullptr) q->pop();
}

bool setUp() {
  g_pSseSpi = &g_sse;
  g_pSzseSpi = &g_szse;
  g_tickToSnapDealLost.store(true);
  m_szse_tts_snap = SPSCQueueOPT::create(512);
  m_sse_tts_snap = SPSCQueueOPT::create(512);
  m_sse_tts_bond_snap = SPSCQueueOPT::create(512);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = setUp();
  static McastReceiver* receiver = new McastReceiver();
  (void)ready;
  if (size < 1) return 0;
  const uint8_t ctl = data[0];
  const size_t len = size - 1;
  std::unique_ptr<unsigned char[]> pkt(new unsigned char[len ? len : 1]);
  std::memcpy(pkt.get(), data + 1, len);

  if (!(ctl & 16) && len >= sizeof(StaticInfo) && pkt[0] == VORQ_SSE_STATIC_INFO) {
    std::memset(pkt.get() + offsetof(StaticInfo, m_securityId) + 2, 0, 7);
  }
  mark_last.store(ctl & 1);
  vorq::TickBatches* channel = &g_channels[(ctl >> 1) & 1];
  if ((ctl & 8) && len >= 15) {
    unsigned id = get_int_id(reinterpret_cast<const MarketNewHead*>(pkt.get())->m_securityId);
    g_szse_tree_lost_securities.insert(id);
    g_sse_tree_lost_securities.insert(id);
    g_sse_tree_lost_securitiesBond.insert(id);
  }

  if (ctl & 4) {
    receiver->HandlePkt(pkt.get(), int(len));
  } else if (len >= 6) {
    switch (pkt[5]) {
      case VORQ_MARKET_SSE_L2:
        vorq::DispatchSse(pkt.get(), int(len), &g_stockWorker, &g_bondWorker, channel);
        break;
      case VORQ_MARKET_SZSE:
        vorq::DispatchSzse(pkt.get(), int(len), &g_szseWorker);
        break;
      default:
        HandleSseL1Pkt(pkt.get(), int(len));
        break;
    }
  }
  vorq::DispatchIdle(&g_channels[0]);
  vorq::DispatchIdle(&g_channels[1]);

  drain(m_szse_tts_snap);
  drain(m_sse_tts_snap);
  drain(m_sse_tts_bond_snap);
  // A refreshed static-information copy is kept, unreferenced, on purpose: every pointer a
  // lookup handed out stays valid until the process ends.
  if (len >= sizeof(StaticInfo) && pkt[0] == VORQ_SSE_STATIC_INFO && pkt[5] == VORQ_MARKET_SSE_L2) {
    const auto* rec = reinterpret_cast<const StaticInfo*>(pkt.get());
    std::string code(rec->m_securityId, strnlen(rec->m_securityId, sizeof(rec->m_securityId)));
    if (const StaticInfo* copy = GolQueryStatic(code)) __lsan_ignore_object(copy);
  }
  return 0;
}
