// Process-wide tables of the tick-to-snapshot input stages, one set per market. They belong to
// the market's worker thread once it runs; the worker's Start writes them before the thread
// starts. Channels 0 to 3999 are tracked.
#ifndef VORQ_TTS_TABLES_H
#define VORQ_TTS_TABLES_H

#include <cstdint>
#include <map>
#include <set>
#include <string>

constexpr unsigned kTtsChannels = 4000;

// SZSE: flat arrays indexed by channel number.
extern uint64_t ChannelNoMap_sz[kTtsChannels];  // expected sequence number per channel
extern uint8_t channelLos_sz[kTtsChannels];     // 1 = channel lost

// SSE stocks and bonds: maps holding every channel key from the input stage's construction on.
extern std::map<uint16_t, uint64_t> channelNoMapSse;
extern std::map<uint16_t, uint8_t> channelLosSse;
extern std::map<uint16_t, uint64_t> channelNoMapSseBond;
extern std::map<uint16_t, uint8_t> channelLosSseBond;

// Subscription patterns and filter flags (0: filter on; -1 and 1: every record passes).
extern std::set<std::string> gSubscribeSecurityIdSet;
extern std::set<std::string> gSubscribeSecurityIdSetSse;
extern std::set<std::string> gSubscribeSecurityIdSetSseBond;
extern int gFilterFlag;
extern int gFilterFlagSse;
extern int gFilterFlagSseBond;

#endif  // VORQ_TTS_TABLES_H
