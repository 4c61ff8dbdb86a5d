/*
 * Instantiates the shared SSE book-update rules for bonds and gives them the bond loss table.
 */
#include "tts/BondSseConverter.h"

#include "tts/SseConverter.inl"
#include "tts/tts_tables.h"

template class sse::ConverterT<SseBondTraits>;

const uint8_t* SseBondTraits::lossTable() { return channelLosSseBond; }
