// Steps shared by the three input stages (MarketProcess, MarketProcessSse,
// MarketProcessBondSse): the sequence check, the subscription filter and the diversion of a
// lost channel's record. They run on the market's worker thread and allocate nothing.
#ifndef VORQ_TTS_INPUT_STAGE_H
#define VORQ_TTS_INPUT_STAGE_H

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "md_globals.h"
#include "tts/MarketProcess.h"
#include "tts/tts_tables.h"
#include "vorq_md_api.h"
#include "vorq_md_common.h"

namespace tts {

// Sequence check of one record on its channel. A number other than the expected one marks the
// channel lost; the channel then expects the record's number plus one. True when the record
// carries the same number as the channel's previous record (an exact repeat).
inline bool checkSequence(uint64_t seq, uint64_t& expected, uint8_t& lost, uint8_t& seen) {
  bool repeat = seen != 0 && seq + 1 == expected;
  if (expected != seq) lost = 1;
  expected = seq + 1;
  seen = 1;
  return repeat;
}

// The security code of a record as a terminated text: the field's 9 bytes at most, since a
// code that fills its field has no terminator.
struct CodeText {
  explicit CodeText(const char* field) {
    std::memcpy(m_text, field, VORQ_SECURITY_ID_LEN);
    m_text[VORQ_SECURITY_ID_LEN] = '\0';
  }
  char m_text[VORQ_SECURITY_ID_LEN + 1];
};

// Subscription filter: with flag 0 a record passes when one pattern of the set (tried in the
// set's order) matches its code; flags -1 and 1 let every record pass.
template <class Matcher>
inline bool passesFilter(int flag, const std::set<std::string>& patterns, const char* code,
                         Matcher match) {
  if (flag != 0) return true;
  for (const std::string& p : patterns) {
    if (match(code, p.c_str())) return true;
  }
  return false;
}

// Diversion of a lost channel's record: its security goes into the market's lost set and the
// engine's handler gets the loss notice (a null buffer and length 0).
inline void divert(LostSecuritySet& lost, const char* code, TickToSnapHandler handler) {
  lost.insert(get_int_id(code));
  if (handler != nullptr) handler(nullptr, 0);
}

// The whole input stage of an SSE stock or bond tick record (the 6-byte-short views, whose
// code is at byte 0): sequence check on the channel's low 16 bits, filter, diversion, engine.
// The tables are flat arrays of kTtsChannels entries.
template <class View, class Engine>
int sseInputStage(View* rec, uint64_t seq, uint64_t* expected, uint8_t* lost, uint8_t* seen,
                  const std::set<std::string>& patterns, int filterFlag,
                  LostSecuritySet& lostSet, Engine& engine) {
  uint16_t channel = uint16_t(rec->m_channelNo);
  if (channel >= kTtsChannels) return kTtsIgnored;
  uint8_t& lostFlag = lost[channel];
  bool repeat = checkSequence(seq, expected[channel], lostFlag, seen[channel]);
  CodeText code(rec->m_securityId);
  if (!passesFilter(filterFlag, patterns, code.m_text, isMatchSse)) return kTtsFiltered;
  if (lostFlag == 1 && g_tickToSnapDealLost.load(std::memory_order_seq_cst)) {
    divert(lostSet, code.m_text, engine.m_handler);
    return kTtsDiverted;
  }
  if (repeat) {
    // Not applied again; but in mark-last mode the copy may carry its group's mark (the
    // dispatch moves the mark to the later copy), and the group must still be published.
    engine.end_group(rec);
    return kTtsRepeat;
  }
  return engine.input_tickmerge_new(rec) == 0 ? kTtsApplied : kTtsRefused;
}

// Resets a market's tables: every channel expects 1, is not lost and has seen no record.
inline void resetChannelTables(uint64_t* expected, uint8_t* lost, uint8_t* seen) {
  for (unsigned c = 0; c < kTtsChannels; ++c) {
    expected[c] = 1;
    lost[c] = 0;
    seen[c] = 0;
  }
}

}  // namespace tts

#endif  // VORQ_TTS_INPUT_STAGE_H
