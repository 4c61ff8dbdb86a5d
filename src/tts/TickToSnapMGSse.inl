// Definitions of sse::EngineT. Included by the two translation units that instantiate it
// (TickToSnapMGSse.cpp for stocks, BondTickToSnapMGSse.cpp for bonds).
#ifndef VORQ_TICK_TO_SNAP_MG_SSE_INL
#define VORQ_TICK_TO_SNAP_MG_SSE_INL

#include <cstring>

#include "md_globals.h"
#include "tts/SnapCopy.h"
#include "tts/TickToSnapMGSse.h"

namespace sse {

template <class Traits, class Converter>
EngineT<Traits, Converter>::~EngineT() {
  delete m_converter;
  while (m_entries != nullptr) {
    SecurityEntry* next = m_entries->m_nextOwned;
    delete m_entries;
    m_entries = next;
  }
}

template <class Traits, class Converter>
int EngineT<Traits, Converter>::init() {
  Converter* fresh = new Converter();
  delete m_converter;
  m_converter = fresh;
  // The books stay; the amount entries they noted were the old converter's.
  for (SecurityEntry* e = m_entries; e != nullptr; e = e->m_nextOwned) {
    e->m_book.m_bidAmount = nullptr;
    e->m_book.m_askAmount = nullptr;
  }
  m_snapLen = kSseSnapLen;
  m_followsDispatch = mark_last.load(std::memory_order_seq_cst);
  return 0;
}

template <class Traits, class Converter>
bool EngineT<Traits, Converter>::endsGroup(const View* rec) const {
  if (rec->m_isLast != 0) return true;
  return m_followsDispatch && !mark_last.load(std::memory_order_acquire);
}

template <class Traits, class Converter>
unsigned char* EngineT<Traits, Converter>::fill_full_snap(VorqSnapSse* snap, PriceLevel* book) {
  if (snap == nullptr || book == nullptr) return nullptr;
  static_assert(sizeof(VorqSnapSse) + 2 * kSseMaxDepth * sizeof(TreeLevelSse) == kSseSnapLen,
                "the head and twenty levels make the record");
  // Every byte of the record is written: the head, then each level slot from the book or with
  // zeros.
  MarketDataTreeSnapSse* out = reinterpret_cast<MarketDataTreeSnapSse*>(m_snapBuf);
  std::memcpy(m_snapBuf, snap, sizeof(VorqSnapSse));
  unsigned depth = m_depth < kSseMaxDepth ? m_depth : kSseMaxDepth;
  tts::writeSnapSide(out->m_bidLevels, book->m_bids, depth);
  tts::writeSnapSide(out->m_askLevels, book->m_asks, depth);
  return m_snapBuf;
}

template <class Traits, class Converter>
void EngineT<Traits, Converter>::publish(VorqSnapSse* snap, PriceLevel* book) {
  // A crossed or locked book stays unpublished until a record uncrosses it.
  if (book->crossed()) return;
  unsigned char* out = fill_full_snap(snap, book);
  ++m_snapCount;
  reinterpret_cast<MarketDataTreeSnapSse*>(out)->m_headSeq = m_snapCount;
  book->m_pending = false;
  if (m_handler != nullptr) m_handler(out, static_cast<int>(kSseSnapLen));
}

template <class Traits, class Converter>
void EngineT<Traits, Converter>::end_group(const View* rec) {
  if (!m_markLastMode || !endsGroup(rec)) return;
  SecurityEntry* e = m_levelMap.find(Traits::key(rec));
  if (e != nullptr && e->m_book.m_pending) publish(&e->m_snap, &e->m_book);
}

template <class Traits, class Converter>
int EngineT<Traits, Converter>::input_tickmerge_new(View* rec) {
  if (rec->m_tickType == VORQ_SSE_TICK_STATUS) {
    // A status record is not applied; when it ends the group, the group's records are.
    end_group(rec);
    return 0;
  }
  if (m_converter == nullptr) return -1;

  // Records of one security often come in runs (a sweep, an order and its trades): the same
  // code bytes make the same key, so the key (for bonds a parse of the digits) is formed only
  // when the code changes.
  const CodeBytes code = CodeBytes::of(rec);
  if (!isLastSecurity(code)) {
    int64_t key = Traits::key(rec);
    m_last = m_levelMap.find(key);
    if (m_last == nullptr) {
      // A new security: the only allocation of this path besides the rules' own.
      m_last = new SecurityEntry();
      m_last->m_nextOwned = m_entries;
      m_entries = m_last;
      m_levelMap.insert(key, m_last);
      m_snapMap.insert(key, &m_last->m_snap);
    }
    m_lastCode = code;
  }
  PriceLevel* book = &m_last->m_book;
  VorqSnapSse* snap = &m_last->m_snap;
  if (snap->m_marketType == 0) {
    snap->m_msgType = Traits::kMsgType;
    snap->m_marketType = VORQ_MARKET_SSE_L2;
    std::memcpy(snap->m_securityId, rec->m_securityId, Traits::kCodeBytes);
  }
  if (m_converter->input_tickmerge_snap_new(rec, snap, book) != 0) return -1;
  book->m_pending = true;
  if (m_markLastMode && !endsGroup(rec)) return 0;
  publish(snap, book);
  return 0;
}

}  // namespace sse

#endif  // VORQ_TICK_TO_SNAP_MG_SSE_INL
