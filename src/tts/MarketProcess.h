// Input stages of the tick-to-snapshot workers: per-channel sequence check, subscription
// filter, lost-channel diversion, then the market's engine. Everything they use is
// process-wide, once per market (tts_tables.h); they run on their market's worker thread only.
//
// Sequence check, per channel of 0 to 3999 (higher channels are ignored): every channel
// expects 1 first; a record whose number differs from the expected one marks the channel lost
// until the next input stage is made; the expected number becomes the record's plus one in
// every case. A record that repeats the last number seen on its channel is not applied a
// second time.
#ifndef VORQ_TTS_MARKET_PROCESS_H
#define VORQ_TTS_MARKET_PROCESS_H

#include <cstdint>

#include "vorq_md_api.h"

// What became of one record (the worker ignores it; tests look).
enum TtsInputResult : int {
  kTtsIgnored = 0,    // not an order or trade, or a channel above 3999
  kTtsFiltered = 1,   // no subscription pattern matched
  kTtsDiverted = 2,   // lost channel with loss handling on: lost set and loss notice
  kTtsRepeat = 3,     // same number as the last record of its channel: not applied again
  kTtsApplied = 4,    // the engine applied it
  kTtsRefused = 5,    // the engine refused it
};

// The wildcard matcher of the SZSE input stage (the rules of isMatchSse).
bool isMatch(const char* str, const char* pattern);

class MarketProcess {
 public:
  // Resets the SZSE sequence and loss tables: every channel expects 1 and is not lost.
  MarketProcess();
  ~MarketProcess() = default;

  // The SZSE worker's entry for one queued record (a whole OrderSz or TradeSz): sequence
  // check, then the filter-and-feed step.
  int push_channel_buffer_new(unsigned char* rec);
  // Filter, diversion and feed of one record whose sequence has been checked.
  int DealMarketDataNew(MarketNewHead* rec, bool repeat = false);
};

#endif  // VORQ_TTS_MARKET_PROCESS_H
