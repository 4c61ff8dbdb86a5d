// Input stage of the SSE bond worker (see MarketProcess.h for the rules): BondTickSse records
// without their first 6 bytes; the 32-bit business index is compared as an unsigned 64-bit
// value.
#ifndef VORQ_TTS_MARKET_PROCESS_BOND_SSE_H
#define VORQ_TTS_MARKET_PROCESS_BOND_SSE_H

#include "tts/MarketProcess.h"

class MarketProcessBondSse {
 public:
  // Resets the SSE bond sequence and loss tables, inserting all 4000 channels.
  MarketProcessBondSse();
  ~MarketProcessBondSse() = default;
  // The whole input stage for one queued TickBondSse_TTS; a TtsInputResult.
  int DealMarketDataNew(char* rec);
};

#endif  // VORQ_TTS_MARKET_PROCESS_BOND_SSE_H
