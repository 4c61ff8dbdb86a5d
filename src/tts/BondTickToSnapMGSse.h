// SSE bond tick-to-snapshot engine: one process-wide instance, bond_convert_mng_sse, driven by
// the SSE bond input stage on the bond worker thread. It is the stock engine of
// TickToSnapMGSse.h (mark-last handling included) over bond records: snapshots of type 19, the
// security key is get_int_id of the code (read within its 9 bytes, so codes that differ only by
// leading zeros share one book), and a new state copies 8 code bytes. Its state, books,
// converter and emission counter are its own.
#ifndef VORQ_BOND_TICK_TO_SNAP_MG_SSE_H
#define VORQ_BOND_TICK_TO_SNAP_MG_SSE_H

#include <cstdint>

#include "tts/BondSseConverter.h"
#include "tts/TickToSnapMGSse.h"
#include "tts/tts_views.h"
#include "vorq_md_api.h"

struct SseBondEngineTraits {
  using View = TickBondSse_TTS;
  static constexpr uint8_t kMsgType = VORQ_SSE_BOND_TREE_SNAP;
  static constexpr unsigned kCodeBytes = 8;
  static constexpr bool kCheapKey = false;
  // get_int_id of the code, widened without sign.
  static int64_t key(const View* rec);
};

class BondTickToSnapMGSse : public sse::EngineT<SseBondEngineTraits, BondSseConverter> {};

extern BondTickToSnapMGSse bond_convert_mng_sse;

#endif  // VORQ_BOND_TICK_TO_SNAP_MG_SSE_H
