/*
 * Input stage of the SSE bond worker: the constructor resets this market's channel tables, and
 * each queued record goes through the shared SSE input stage into bond_convert_mng_sse.
 */
#include "tts/MarketProcessBondSse.h"

#include "tts/BondTickToSnapMGSse.h"
#include "tts/InputStage.h"
#include "tts/tts_tables.h"

uint64_t channelNoMapSseBond[kTtsChannels];
std::set<std::string> gSubscribeSecurityIdSetSseBond;
// Set with gSubscribeSecurityIdSetSseBond by ProtocolProcessBondSse::Start, from its subscription
// file, before the worker thread starts.
int gFilterFlagSseBond = 0;

namespace {
uint8_t channelSeenSseBond[kTtsChannels];
}  // namespace

MarketProcessBondSse::MarketProcessBondSse() {
  tts::resetChannelTables(channelNoMapSseBond, channelLosSseBond, channelSeenSseBond);
}

int MarketProcessBondSse::DealMarketDataNew(char* rec) {
  auto* v = reinterpret_cast<TickBondSse_TTS*>(rec);
  // The 32-bit index is widened to uint64_t so the sequence is passed in the same 64-bit form as
  // for stocks.
  return tts::sseInputStage(v, uint64_t(v->m_bizIndex), channelNoMapSseBond, channelLosSseBond,
                            channelSeenSseBond, gSubscribeSecurityIdSetSseBond,
                            gFilterFlagSseBond, g_sse_tree_lost_securitiesBond,
                            bond_convert_mng_sse);
}
