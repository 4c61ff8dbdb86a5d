// The SZSE tick-to-snapshot engine over arbitrary order and execution records, through the
// input stage as the worker runs it. Every published snapshot must be a sound book: levels
// strictly ordered best first with no zero price among them, nothing after the first empty
// level, and the book not crossed.
//
// Each input is a run of 12-byte steps. A step picks the kind of record and, from small sets
// so that records meet each other, its security, channel, side, type, order numbers, price and
// quantity; a few raw values reach the fields as they are.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tts/MarketProcess.h"
#include "tts/TickToSnapMG.h"
#include "tts/tts_tables.h"

namespace {

void check(unsigned char* buf, int len) {
  if (buf == nullptr) return;
  if (len != 464) abort();
  MarketDataTreeSnapSz t;
  std::memcpy(&t, buf, sizeof(t));
  if (t.m_msgType != 16 || t.m_marketType != 2) abort();
  auto side = [](const TreeLevelSz* l, bool bids) {
    bool ended = false;
    for (int i = 0; i < 10; ++i) {
      if (l[i].m_price == 0) {
        ended = true;
        if (l[i].m_qty != 0) abort();
        continue;
      }
      if (ended) abort();
      if (i > 0 && (bids ? l[i].m_price >= l[i - 1].m_price : l[i].m_price <= l[i - 1].m_price)) {
        abort();
      }
    }
  };
  side(t.m_bidLevels, true);
  side(t.m_askLevels, false);
  if (t.m_bidLevels[0].m_price != 0 && t.m_askLevels[0].m_price != 0 &&
      t.m_bidLevels[0].m_price >= t.m_askLevels[0].m_price) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  convert_mng.m_depth = 10;
  convert_mng.init();
  convert_mng.m_handler = check;
  gFilterFlag = -1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Fresh sequence tables for every input. The books and order tables carry over, but the
  // small sets of codes, channels, order numbers and prices keep them small.
  MarketProcess stage;
  static const char* const kCodes[] = {"000001", "000002", "300750", "123456789"};
  static const char kSides[] = {'1', '2', '1', '2', '3'};
  static const char kTypes[] = {'2', '2', '2', '1', 'U', '0'};
  for (size_t at = 0; at + 12 <= size; at += 12) {
    const uint8_t* s = data + at;
    uint16_t channel = uint16_t(s[1] & 3);
    uint64_t seq = s[2] & 15;
    uint64_t price = 1 + (s[3] & 7);
    uint64_t qty = (s[4] & 0x80) ? uint64_t(s[5]) << 56 | s[6] : uint64_t(s[5]) * 100;
    const char* code = kCodes[s[7] & 3];
    if (s[0] & 1) {
      OrderSz o;
      std::memset(&o, 0, sizeof(o));
      o.m_msgType = VORQ_SZSE_ORDER;
      o.m_marketType = 2;
      std::memcpy(o.m_securityId, code, strnlen(code, 9));
      o.m_side = kSides[s[8] % sizeof(kSides)];
      o.m_orderType = kTypes[s[9] % sizeof(kTypes)];
      o.m_seqNo = seq;
      o.m_price = price;
      // Negated as unsigned: a quantity of 2^63 stays the most negative value.
      o.m_qty = (s[10] & 0x80) ? int64_t(uint64_t(0) - qty) : int64_t(qty);
      o.m_channelNo = channel;
      stage.push_channel_buffer_new(reinterpret_cast<unsigned char*>(&o));
    } else {
      TradeSz t;
      std::memset(&t, 0, sizeof(t));
      t.m_msgType = VORQ_SZSE_TRADE;
      t.m_marketType = 2;
      std::memcpy(t.m_securityId, code, strnlen(code, 9));
      t.m_execType = uint8_t(1 + s[8] % 3);
      t.m_seqNo = 16 + at;
      t.m_price = price;
      t.m_qty = qty;
      t.m_bidOrderSeq = (s[9] & 1) ? int64_t(s[10] & 15) : 0;
      t.m_askOrderSeq = (s[9] & 2) ? int64_t(s[11] & 15) : 0;
      t.m_channelNo = channel;
      stage.push_channel_buffer_new(reinterpret_cast<unsigned char*>(&t));
    }
  }
  return 0;
}
