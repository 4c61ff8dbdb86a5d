// SSE bond tick-to-snapshot engine: one process-wide instance, bond_convert_mng_sse, driven by
// the SSE bond input stage on the bond worker thread.
#ifndef VORQ_BOND_TICK_TO_SNAP_MG_SSE_H
#define VORQ_BOND_TICK_TO_SNAP_MG_SSE_H

#include <cstdint>

#include "tts/tts_views.h"
#include "vorq_md_api.h"

class BondSseConverter;

class BondTickToSnapMGSse {
 public:
  BondTickToSnapMGSse();
  ~BondTickToSnapMGSse();

  // Creates a new, empty converter; 0.
  int init();
  // Applies one bond tick record; 0 when applied or a status record, -1 when refused.
  int input_tickmerge_new(TickBondSse_TTS* rec);

  TickToSnapHandler m_handler = nullptr;
  BondSseConverter* m_converter = nullptr;
  uint16_t m_depth = 10;
  bool m_markLastMode = false;
  uint32_t m_snapLen = 0;
};

extern BondTickToSnapMGSse bond_convert_mng_sse;

#endif  // VORQ_BOND_TICK_TO_SNAP_MG_SSE_H
