// Input stage of the SSE stock worker (see MarketProcess.h for the rules): TickMergeSse
// records without their first 6 bytes, the business index as the channel sequence.
#ifndef VORQ_TTS_MARKET_PROCESS_SSE_H
#define VORQ_TTS_MARKET_PROCESS_SSE_H

#include "tts/MarketProcess.h"

class MarketProcessSse {
 public:
  // Resets the SSE stock sequence and loss tables, inserting all 4000 channels.
  MarketProcessSse();
  ~MarketProcessSse() = default;
  // The whole input stage for one queued TickMergeSse_TTS; a TtsInputResult.
  int DealMarketDataNew(char* rec);
};

#endif  // VORQ_TTS_MARKET_PROCESS_SSE_H
