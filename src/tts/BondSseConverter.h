// SSE bond book-update rules: the stock rules of SseConverter.h over the bond view
// (TickBondSse_TTS, 32-bit business index) and the bond loss table channelLosSseBond. The bond
// rules share no table with the stock rules.
#ifndef VORQ_BOND_SSE_CONVERTER_H
#define VORQ_BOND_SSE_CONVERTER_H

#include <cstdint>

#include "tts/SseConverter.h"
#include "tts/tts_views.h"

struct SseBondTraits {
  using View = TickBondSse_TTS;
  static const uint8_t* lossTable();
};

// SSE bond rules (one instance, made by bond_convert_mng_sse.init()).
class BondSseConverter : public sse::ConverterT<SseBondTraits> {};

#endif  // VORQ_BOND_SSE_CONVERTER_H
