/*
 * Instantiates sse::EngineT for the SSE stock market here, and defines convert_mng_sse, its
 * process-wide instance.
 */
#include "tts/TickToSnapMGSse.h"

#include <cstring>

#include "tts/TickToSnapMGSse.inl"

template class sse::EngineT<SseStockEngineTraits, SseConverter>;

TickToSnapMGSse convert_mng_sse;
