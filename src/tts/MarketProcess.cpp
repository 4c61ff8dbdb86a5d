#include "tts/MarketProcess.h"

#include <atomic>

#include "tts/InputStage.h"
#include "tts/TickToSnapMG.h"
#include "tts/tts_tables.h"

uint64_t ChannelNoMap_sz[kTtsChannels];
uint8_t channelLos_sz[kTtsChannels];
std::set<std::string> gSubscribeSecurityIdSet;
int gFilterFlag = 0;

namespace {
constexpr uint8_t kOrderType = 5;
constexpr uint8_t kTradeType = 4;
// Whether a channel has seen a record since the tables were reset (tells a repeat of the
// previous number from a first record).
uint8_t channelSeen_sz[kTtsChannels];
}  // namespace

bool isMatch(const char* str, const char* pattern) { return isMatchSse(str, pattern); }

MarketProcess::MarketProcess() { tts::resetChannelTables(ChannelNoMap_sz, channelLos_sz, channelSeen_sz); }

int MarketProcess::push_channel_buffer_new(unsigned char* rec) {
  uint64_t seq;
  uint16_t channel;
  uint8_t type = rec[0];
  if (type == kOrderType) {
    auto* o = reinterpret_cast<SOrderSz*>(rec);
    seq = o->m_seqNo;
    channel = o->m_channelNo;
  } else if (type == kTradeType) {
    auto* t = reinterpret_cast<STradeSz*>(rec);
    seq = t->m_seqNo;
    channel = t->m_channelNo;
  } else {
    return kTtsIgnored;
  }
  if (channel >= kTtsChannels) return kTtsIgnored;
  bool repeat = tts::checkSequence(seq, ChannelNoMap_sz[channel], channelLos_sz[channel],
                                   channelSeen_sz[channel]);
  return DealMarketDataNew(reinterpret_cast<MarketNewHead*>(rec), repeat);
}

int MarketProcess::DealMarketDataNew(MarketNewHead* rec, bool repeat) {
  if (rec->m_msgType != kOrderType && rec->m_msgType != kTradeType) return kTtsIgnored;
  tts::CodeText code(rec->m_securityId);
  if (!tts::passesFilter(gFilterFlag, gSubscribeSecurityIdSet, code.m_text, isMatch)) {
    return kTtsFiltered;
  }
  bool isOrder = rec->m_msgType == kOrderType;
  uint16_t channel = isOrder ? reinterpret_cast<SOrderSz*>(rec)->m_channelNo
                             : reinterpret_cast<STradeSz*>(rec)->m_channelNo;
  if (channel < kTtsChannels && channelLos_sz[channel] == 1 &&
      g_tickToSnapDealLost.load(std::memory_order_seq_cst)) {
    tts::divert(g_szse_tree_lost_securities, code.m_text, convert_mng.m_handler);
    return kTtsDiverted;
  }
  // A lost channel without loss handling keeps feeding the engine, but an exact repeat would
  // count the same order or trade twice.
  if (repeat) return kTtsRepeat;
  int rc = isOrder ? convert_mng.input_order_new(reinterpret_cast<SOrderSz*>(rec))
                   : convert_mng.input_trade_new(reinterpret_cast<STradeSz*>(rec));
  return rc == 0 ? kTtsApplied : kTtsRefused;
}
