/*
 * Input stage of the SSE stock worker: each queued TickMergeSse_TTS record goes through the shared
 * SSE input stage with this market's tables, subscription set and convert_mng_sse.
 */
#include "tts/MarketProcessSse.h"

#include "tts/InputStage.h"
#include "tts/TickToSnapMGSse.h"
#include "tts/tts_tables.h"

uint64_t channelNoMapSse[kTtsChannels];
std::set<std::string> gSubscribeSecurityIdSetSse;
int gFilterFlagSse = 0;

namespace {
uint8_t channelSeenSse[kTtsChannels];
}  // namespace

// Start makes a new MarketProcessSse each time, so every Start resets these tables.
MarketProcessSse::MarketProcessSse() {
  tts::resetChannelTables(channelNoMapSse, channelLosSse, channelSeenSse);
}

int MarketProcessSse::DealMarketDataNew(char* rec) {
  auto* v = reinterpret_cast<TickMergeSse_TTS*>(rec);
  return tts::sseInputStage(v, v->m_bizIndex, channelNoMapSse, channelLosSse, channelSeenSse,
                            gSubscribeSecurityIdSetSse, gFilterFlagSse,
                            g_sse_tree_lost_securities, convert_mng_sse);
}
