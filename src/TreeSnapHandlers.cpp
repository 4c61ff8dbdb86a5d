#include "TreeSnapHandlers.h"

#include <cstring>

#include "SPSCQueueOPT.h"
#include "md_globals.h"
#include "recv_buffer.h"

namespace {

constexpr uint8_t kSzseTreeType = 16;
constexpr uint8_t kSseTreeType = 18;
constexpr uint8_t kSseBondTreeType = 19;
// The tree takes the first 8 code bytes; its ninth stays 0.
constexpr size_t kCodeBytes = 8;

// The common part of every conversion: type, header word, market, code and the loss mark.
template <class Tree, class Snap>
void convertHead(Tree* tree, const Snap* snap, uint8_t type, uint8_t market) {
  std::memset(tree, 0, sizeof(Tree));
  tree->m_msgType = type;
  tree->m_headSeq = snap->m_headSeq;
  tree->m_marketType = market;
  std::memcpy(tree->m_securityId, snap->m_securityId, kCodeBytes);
  tree->m_lossFlag = 1;
}

// The tree fields that every SSE snapshot kind carries under the same names.
template <class Snap>
void convertSseBody(MarketDataTreeSnapSse* tree, const Snap* snap) {
  tree->m_updateTime = snap->m_updateTime;
  tree->m_snapValue1 = snap->m_snapValue1;
  tree->m_tradeCount = snap->m_tradeCount;
  tree->m_totalVolume = uint64_t(snap->m_totalVolume);
  tree->m_totalValue = snap->m_totalValue;
  tree->m_lastPrice = snap->m_lastPrice;
  tree->m_snapValue2 = snap->m_snapValue2;
  tree->m_highPrice = snap->m_highPrice;
  tree->m_lowPrice = snap->m_lowPrice;
  tree->m_bidAvgPrice = snap->m_bidAvgPrice;
  tree->m_totalBidQty = uint64_t(snap->m_totalBidQty);
  tree->m_askAvgPrice = snap->m_askAvgPrice;
  tree->m_totalAskQty = uint64_t(snap->m_totalAskQty);
  std::memcpy(tree->m_bidLevels, snap->m_bidLevels, sizeof(tree->m_bidLevels));
  std::memcpy(tree->m_askLevels, snap->m_askLevels, sizeof(tree->m_askLevels));
}

// Drains a lost-security queue: every queued exchange snapshot (from slot byte 64), in queue
// order, becomes one tree snapshot handed to `deliver`. Ends at the first empty slot, and
// after a queue's worth at the most, so that a notice ends even while channels keep queueing
// faster than the callback takes the trees (the next notice goes on). Only the market's worker
// thread consumes the queue, so no lock is taken.
template <class Tree, class Snap, class Convert, class Deliver>
void drain(SPSCQueueOPT* queue, Convert convert, Deliver deliver) {
  if (queue == nullptr || !g_tickToSnapDealLost.load(std::memory_order_seq_cst)) return;
  Tree tree;
  const uint32_t most = queue->capacity();
  for (uint32_t n = 0; n < most; ++n) {
    char* slot = queue->front();
    if (slot == nullptr) break;
    convert(&tree, reinterpret_cast<Snap*>(vorq::recvArea(slot)));
    deliver(&tree);
    queue->pop();
  }
}

}  // namespace

void convert_szse(MarketDataTreeSnapSz* tree, MarketDataSnapshotSz* snap) {
  convertHead(tree, snap, kSzseTreeType, VORQ_MARKET_SZSE);
  tree->m_updateTime = snap->m_updateTime;
  tree->m_snapValue1 = snap->m_snapValue1;
  tree->m_tradeCount = snap->m_tradeCount;
  tree->m_totalVolume = snap->m_totalVolume;
  tree->m_totalValue = snap->m_totalValue;
  tree->m_lastPrice = snap->m_lastPrice;
  tree->m_snapValue2 = snap->m_snapValue2;
  tree->m_highPrice = snap->m_highPrice;
  tree->m_lowPrice = snap->m_lowPrice;
  tree->m_snapValue3 = snap->m_snapValue3;
  tree->m_snapValue4 = snap->m_snapValue4;
  tree->m_bidAvgPrice = int64_t(snap->m_bidAvgPrice);
  tree->m_totalBidQty = snap->m_totalBidQty;
  tree->m_askAvgPrice = int64_t(snap->m_askAvgPrice);
  tree->m_totalAskQty = snap->m_totalAskQty;
  std::memcpy(tree->m_bidLevels, snap->m_bidLevels, sizeof(tree->m_bidLevels));
  std::memcpy(tree->m_askLevels, snap->m_askLevels, sizeof(tree->m_askLevels));
}

void convert_sse(MarketDataTreeSnapSse* tree, MarketDataSnapshotSse* snap) {
  convertHead(tree, snap, kSseTreeType, VORQ_MARKET_SSE_L2);
  convertSseBody(tree, snap);
}

void convert_sse_bond(MarketDataTreeSnapSse* tree, BondSnapshotSse* snap) {
  convertHead(tree, snap, kSseBondTreeType, VORQ_MARKET_SSE_L2);
  convertSseBody(tree, snap);
}

void handleTreeMsg(unsigned char* buf, int len) {
  VorqMdSzseSpi* spi = g_pSzseSpi;
  if (len != 0) {
    if (buf != nullptr && spi != nullptr) {
      spi->onMarketDataTreeSnapSz(reinterpret_cast<MarketDataTreeSnapSz*>(buf));
    }
    return;
  }
  drain<MarketDataTreeSnapSz, MarketDataSnapshotSz>(m_szse_tts_snap, convert_szse,
                                                    [spi](MarketDataTreeSnapSz* t) {
                                                      if (spi) spi->onMarketDataTreeSnapSz(t);
                                                    });
}

void handleTreeMsgSse(unsigned char* buf, int len) {
  VorqMdSseSpi* spi = g_pSseSpi;
  if (len != 0) {
    if (buf != nullptr && spi != nullptr) {
      spi->onMarketDataTreeSnapSse(reinterpret_cast<MarketDataTreeSnapSse*>(buf));
    }
    return;
  }
  drain<MarketDataTreeSnapSse, MarketDataSnapshotSse>(m_sse_tts_snap, convert_sse,
                                                      [spi](MarketDataTreeSnapSse* t) {
                                                        if (spi) spi->onMarketDataTreeSnapSse(t);
                                                      });
}

void handleTreeMsgSseBond(unsigned char* buf, int len) {
  VorqMdSseSpi* spi = g_pSseSpi;
  if (len != 0) {
    if (buf != nullptr && spi != nullptr) {
      spi->onBondTreeSnapSse(reinterpret_cast<MarketDataTreeSnapSse*>(buf));
    }
    return;
  }
  drain<MarketDataTreeSnapSse, BondSnapshotSse>(m_sse_tts_bond_snap, convert_sse_bond,
                                                [spi](MarketDataTreeSnapSse* t) {
                                                  if (spi) spi->onBondTreeSnapSse(t);
                                                });
}
