#include "tts/TickToSnapMGSse.h"

#include <cstring>

#include "tts/TickToSnapMGSse.inl"

int64_t SseStockEngineTraits::key(const View* rec) {
  uint64_t v = 0;
  std::memcpy(&v, rec->m_securityId, 6);
  return static_cast<int64_t>(v << 16) >> 16;
}

template class sse::EngineT<SseStockEngineTraits, SseConverter>;

TickToSnapMGSse convert_mng_sse;
