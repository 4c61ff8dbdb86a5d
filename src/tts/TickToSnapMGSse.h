// SSE stock tick-to-snapshot engine: one process-wide instance, convert_mng_sse, driven by the
// SSE stock input stage on the stock worker thread.
#ifndef VORQ_TICK_TO_SNAP_MG_SSE_H
#define VORQ_TICK_TO_SNAP_MG_SSE_H

#include <cstdint>

#include "tts/tts_views.h"
#include "vorq_md_api.h"

class SseConverter;

class TickToSnapMGSse {
 public:
  TickToSnapMGSse();
  ~TickToSnapMGSse();

  // Creates a new, empty converter; 0.
  int init();
  // Applies one tick record; 0 when applied or a status record, -1 when refused.
  int input_tickmerge_new(TickMergeSse_TTS* rec);

  TickToSnapHandler m_handler = nullptr;
  SseConverter* m_converter = nullptr;
  uint16_t m_depth = 10;
  bool m_markLastMode = false;
  uint32_t m_snapLen = 0;
};

extern TickToSnapMGSse convert_mng_sse;

#endif  // VORQ_TICK_TO_SNAP_MG_SSE_H
