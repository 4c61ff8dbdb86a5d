#include "tts/BondSseConverter.h"

#include "tts/SseConverter.inl"
#include "tts/tts_tables.h"

template class sse::ConverterT<SseBondTraits>;

std::map<uint16_t, uint8_t>& SseBondTraits::lossTable() { return channelLosSseBond; }
