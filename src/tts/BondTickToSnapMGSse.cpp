/*
 * Instantiates the stock SSE engine over bond records and defines its single process-wide
 * instance, which keys each book by the code's integer id.
 */
#include "tts/BondTickToSnapMGSse.h"

#include "tts/TickToSnapMGSse.inl"
#include "vorq_md_common.h"

int64_t SseBondEngineTraits::key(const View* rec) {
  return static_cast<int64_t>(uint64_t(get_int_id(rec->m_securityId)));
}

template class sse::EngineT<SseBondEngineTraits, BondSseConverter>;

BondTickToSnapMGSse bond_convert_mng_sse;
