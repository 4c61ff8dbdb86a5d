#include "tts/TickToSnapMG.h"

#include <cstring>

#include "tts/Converter.h"
#include "tts/SnapCopy.h"

TickToSnapMG convert_mng;

namespace {
constexpr uint8_t kTreeSnapType = 16;
constexpr uint8_t kMarketSzse = 2;
// Code bytes a new state copies: eight from an order record, six from a trade record.
constexpr size_t kOrderCodeBytes = 8;
constexpr size_t kTradeCodeBytes = 6;

inline uint64_t average(uint64_t amount, uint64_t qty) { return qty != 0 ? amount / qty * 100 : 0; }

}  // namespace

TickToSnapMG::TickToSnapMG() : m_snapMap(16) {}

TickToSnapMG::~TickToSnapMG() {
  delete m_converter;
  while (m_chunks != nullptr) {
    Chunk* next = m_chunks->m_next;
    delete m_chunks;
    m_chunks = next;
  }
}

int TickToSnapMG::init() {
  // Only a worker's constructor calls this, before any thread uses the engine, so the old
  // converter (and every resting order it knew) can go. It goes only once the new one exists:
  // an allocation failure propagates with the engine still holding a live converter.
  Converter* fresh = new Converter();
  delete m_converter;
  m_converter = fresh;
  m_snapLen = kSnapLen;
  return 0;
}

_VorqSnap* TickToSnapMG::findSnap(int64_t key) {
  Security** s = m_snapMap.find(key);
  return s ? &(*s)->m_snap : nullptr;
}

PriceLevel* TickToSnapMG::findBook(int64_t key) {
  Security** s = m_snapMap.find(key);
  return s ? &(*s)->m_book : nullptr;
}

__attribute__((noinline)) TickToSnapMG::Security* TickToSnapMG::addSecurity(int64_t key, const char* code,
                                                                       size_t codeBytes) {
  bool inserted;
  Security** slot = m_snapMap.insert(key, nullptr, inserted);
  if (!inserted) return *slot;
  if (m_securityCount % kChunk == 0) {
    Chunk* c = new Chunk();
    c->m_next = m_chunks;
    m_chunks = c;
  }
  Security* s = &m_chunks->m_items[m_securityCount % kChunk];
  *slot = s;
  ++m_securityCount;
  m_lastKey = key;
  m_last = s;
  s->m_snap.m_msgType = kTreeSnapType;
  s->m_snap.m_marketType = kMarketSzse;
  std::memcpy(s->m_snap.m_securityId, code, codeBytes);
  return s;
}

int TickToSnapMG::publish(Security* s) {
  PriceLevel& b = s->m_book;
  // A crossed or locked book is kept but not shown until a later record uncrosses it.
  if (!b.m_bids.empty() && !b.m_asks.empty() && b.m_bids.bestPrice() >= b.m_asks.bestPrice()) {
    return 0;
  }
  fill_full_snap(&s->m_snap, &b);
  ++m_snapCount;
  reinterpret_cast<MarketDataTreeSnapSz*>(m_snapBuf)->m_headSeq = m_snapCount;
  if (m_handler != nullptr) m_handler(m_snapBuf, int(kSnapLen));
  return 0;
}

void TickToSnapMG::prefetch(const unsigned char* rec) const {
  m_snapMap.prefetch(securityKey(reinterpret_cast<const char*>(rec) + 6));
  if (m_converter != nullptr) m_converter->prefetch(rec);
}

int TickToSnapMG::input_order_new(SOrderSz* rec) {
  Security* s = security(securityKey(rec->m_securityId), rec->m_securityId, kOrderCodeBytes);
  if (m_converter->input_tick_order_new(rec, &s->m_snap, &s->m_book) != 0) return -1;
  return publish(s);
}

int TickToSnapMG::input_trade_new(STradeSz* rec) {
  Security* s = security(securityKey(rec->m_securityId), rec->m_securityId, kTradeCodeBytes);
  if (m_converter->input_tick_trade_new(rec, &s->m_snap, &s->m_book) != 0) return -1;
  return publish(s);
}

unsigned char* TickToSnapMG::fill_full_snap(_VorqSnap* snap, PriceLevel* book) {
  if (snap == nullptr || book == nullptr) return nullptr;
  auto* out = reinterpret_cast<MarketDataTreeSnapSz*>(m_snapBuf);
  // Every byte of the record is written below: the head from the state, each level slot from
  // the book or with zeros, so the buffer needs no clearing first.
  std::memcpy(m_snapBuf, snap, sizeof(_VorqSnap));
  unsigned depth = m_depth < 10 ? m_depth : 10;
  tts::writeSnapSide(out->m_bidLevels, book->m_bids, depth);
  tts::writeSnapSide(out->m_askLevels, book->m_asks, depth);
  out->m_bidAvgPrice = int64_t(average(snap->m_bidAvgPrice, snap->m_totalBidQty));
  out->m_askAvgPrice = int64_t(average(snap->m_askAvgPrice, snap->m_totalAskQty));
  return m_snapBuf;
}
