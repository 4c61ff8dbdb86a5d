// Process-wide tables of the tick-to-snapshot input stages, one set per market. They belong to
// the market's worker thread once it runs; the worker's Start writes them before the thread
// starts. Channels 0 to 3999 are tracked: every table is a flat array indexed by the channel
// number (for SSE records the low 16 bits of m_channelNo); records of higher channels are
// ignored by the input stages, and the engines' loss-flag steps read 0 for them.
#ifndef VORQ_TTS_TABLES_H
#define VORQ_TTS_TABLES_H

#include <cstdint>
#include <set>
#include <string>

constexpr unsigned kTtsChannels = 4000;

// Expected sequence number per channel (every input stage construction sets all to 1) and
// loss flag per channel (1 = lost; the construction clears all).
extern uint64_t ChannelNoMap_sz[kTtsChannels];
extern uint8_t channelLos_sz[kTtsChannels];
extern uint64_t channelNoMapSse[kTtsChannels];
extern uint8_t channelLosSse[kTtsChannels];
extern uint64_t channelNoMapSseBond[kTtsChannels];
extern uint8_t channelLosSseBond[kTtsChannels];

// The loss byte of a channel as the engines' rules read it: 0 for a channel above 3999.
inline uint8_t ttsLossFlag(const uint8_t* table, uint16_t channel) {
  return channel < kTtsChannels ? table[channel] : 0;
}

// Subscription patterns and filter flags (0: filter on; -1 and 1: every record passes).
extern std::set<std::string> gSubscribeSecurityIdSet;
extern std::set<std::string> gSubscribeSecurityIdSetSse;
extern std::set<std::string> gSubscribeSecurityIdSetSseBond;
extern int gFilterFlag;
extern int gFilterFlagSse;
extern int gFilterFlagSseBond;

#endif  // VORQ_TTS_TABLES_H
