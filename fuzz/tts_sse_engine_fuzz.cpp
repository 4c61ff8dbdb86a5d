// The SSE stock and bond tick-to-snapshot engines over arbitrary tick records, through the input
// stages as the workers run them, in mark-last mode and outside it. The records reach the
// stage either straight, with the marks the input gives them, or through the dispatch's
// mark-last batching on two channels, which sets the marks itself and may end mark-last mode at
// a batch's 3000th record. Every published snapshot must be a sound book:
//   - not crossed or locked: when both sides hold a level, the best bid is below the best ask;
//   - levels strictly ordered, best first (bids descending, asks ascending), nothing beyond
//     the last level or the engine's depth;
//   - no quantity wraps: no level holds more than the records of this input added at its
//     price to that side of that security, and no side's total more than they added to it.
//
// Each input starts from a new engine and from channels in the state a new input stage leaves
// them in, so an input alone reproduces what it finds. Byte 0 controls the run:
//   bit 0       bond engine (else stock)
//   bit 1       the engine in mark-last mode
//   bit 2       through the dispatch with mark-last batching on (else straight to the stage)
//   bit 3       loss handling on (records of a lost channel are diverted)
//   bits 4-5    depth 10, 5, 1 or 0
// Then 12-byte steps, one record each (a step can repeat its record up to 4081 times, so that
// a batch can reach its limit; 8000 records at the most per input). Fields come from small
// sets so that records meet each other, with edge values among them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <tuple>
#include <vector>

#include "McastDispatch.h"
#include "md_globals.h"
#include "tts/BondTickToSnapMGSse.h"
#include "tts/MarketProcessBondSse.h"
#include "tts/MarketProcessSse.h"
#include "tts/TickToSnapMGSse.h"
#include "tts/tts_tables.h"
#include "tts/tts_views.h"

namespace {

using u128 = unsigned __int128;

// What the records of this input added, by security key, side (0 bid, 1 ask) and price.
std::map<std::tuple<int64_t, int, uint32_t>, u128> g_addedAt;
std::map<std::pair<int64_t, int>, u128> g_added;
bool g_bond = false;
unsigned g_depth = 10;
int64_t g_key = 0;  // the security of the record the stage is working on

uint64_t cap(u128 v) { return v > UINT64_MAX ? UINT64_MAX : uint64_t(v); }

// The engines' security keys: stocks the first six code bytes as a little-endian 48-bit
// two's-complement number, bonds the decimal value of the code within its nine bytes.
int64_t keyOf(const char* code) {
  if (g_bond) {
    uint32_t v = 0;
    for (int i = 0; i < 9 && code[i] != 0; ++i) v = v * 10u + uint32_t(uint8_t(code[i])) - 48u;
    return int64_t(uint64_t(v));
  }
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v |= uint64_t(uint8_t(code[i])) << (8 * i);
  if (v & (uint64_t(1) << 47)) v |= 0xFFFF000000000000ull;
  return int64_t(v);
}

template <class Level>
void checkSide(const Level* l, int side) {
  int last = -1;
  for (int i = 0; i < 10; ++i) {
    if (l[i].m_price != 0 || l[i].m_qty != 0) last = i;
  }
  if (last >= int(g_depth)) abort();  // beyond the depth
  for (int i = 0; i <= last; ++i) {
    uint32_t p = l[i].m_price;
    uint64_t q = l[i].m_qty;
    if (i > 0 && (side == 0 ? p >= l[i - 1].m_price : p <= l[i - 1].m_price)) abort();
    auto it = g_addedAt.find(std::make_tuple(g_key, side, p));
    if (it == g_addedAt.end()) abort();  // a level no record made
    if (q > cap(it->second)) abort();    // a level quantity wrapped
  }
}

void check(unsigned char* buf, int len) {
  if (buf == nullptr) return;  // loss notice
  if (len != int(sizeof(MarketDataTreeSnapSse))) abort();
  MarketDataTreeSnapSse t;
  std::memcpy(&t, buf, sizeof(t));
  if (t.m_msgType != (g_bond ? VORQ_SSE_BOND_TREE_SNAP : VORQ_SSE_TREE_SNAP)) abort();
  if (t.m_marketType != VORQ_MARKET_SSE_L2) abort();
  checkSide(t.m_bidLevels, 0);
  checkSide(t.m_askLevels, 1);
  auto present = [](const TreeLevelSse& l) { return l.m_price != 0 || l.m_qty != 0; };
  // A level at price 0 and quantity 0 is indistinguishable from none; it could only lock the
  // book as its best ask, where the engine would not have published it.
  if (present(t.m_bidLevels[0]) && present(t.m_askLevels[0]) &&
      t.m_bidLevels[0].m_price >= t.m_askLevels[0].m_price) {
    abort();  // crossed or locked
  }
  auto added = [](int side) {
    auto it = g_added.find({g_key, side});
    return it == g_added.end() ? uint64_t(0) : cap(it->second);
  };
  uint64_t bidTotal = t.m_totalBidQty, askTotal = t.m_totalAskQty;
  if (bidTotal > added(0) || askTotal > added(1)) abort();  // a side's total wrapped
}

// A record on its way into the stage: its adds are noted, then the stage runs on an exact-size
// copy, as a worker's ring hands it over.
template <class View, class Stage>
void toStage(Stage& stage, const unsigned char* view) {
  const auto* v = reinterpret_cast<const View*>(view);
  g_key = keyOf(v->m_securityId);
  if (v->m_tickType == VORQ_SSE_TICK_ADD && (v->m_side == '0' || v->m_side == '1')) {
    int side = v->m_side == '0' ? 0 : 1;
    uint64_t qty = v->m_qty;
    uint32_t price = v->m_price;
    g_addedAt[std::make_tuple(g_key, side, price)] += qty;
    g_added[{g_key, side}] += qty;
  }
  std::unique_ptr<char[]> copy(new char[sizeof(View)]);
  std::memcpy(copy.get(), view, sizeof(View));
  stage.DealMarketDataNew(copy.get());
}

// The input stages, made anew when their channel blocks run out.
MarketProcessSse* g_stockStage = nullptr;
MarketProcessBondSse* g_bondStage = nullptr;
constexpr uint32_t kChannels = 4000;  // channels 0 to 3999; higher ones are ignored
constexpr uint32_t kBlockChannels = 4;
constexpr unsigned kBlocks = kChannels / kBlockChannels;
// Records of one input at the most: room for a batch that reaches its limit and more, while
// every input stays quick.
constexpr int kMaxRecords = 8000;

template <class Base, class View, class Stage>
struct StageWorker : Base {
  explicit StageWorker(Stage*& s) : stage(s) {}
  void ProcessTick(unsigned char* data, unsigned int len) override {
    if (len != sizeof(View) + kSseTtsSkip) abort();
    toStage<View>(*stage, data + kSseTtsSkip);
  }
  void SetHanlder(TickToSnapHandler) override {}
  void SetCpu(int) override {}
  void SetSubFile(const char*) override {}
  void Start() override {}
  void Stop() override {}
  Stage*& stage;
};

StageWorker<TickToSnapSse, TickMergeSse_TTS, MarketProcessSse> g_stockWorker(g_stockStage);
StageWorker<TickToSnapBondSse, TickBondSse_TTS, MarketProcessBondSse> g_bondWorker(g_bondStage);
vorq::TickBatches g_channels[2];

// The process-wide engine set up for an input, as a worker's constructor does it.
template <class Engine>
void setUp(Engine& e, bool markLast) {
  e.m_depth = uint16_t(g_depth);
  e.m_markLastMode = markLast;
  e.m_handler = check;
  if (e.init() != 0) abort();
}

// After an input, a new engine in place of the process-wide one: the engines have no reset,
// and an input must not meet the books of the inputs before it. (Done at the end, so that what
// an input allocates it also frees, and the fuzzer's leak check stays quiet.)
template <class Engine>
void renew(Engine& e) {
  e.~Engine();
  new (&e) Engine();
}

const char* const kStockCodes[] = {"600000", "6000001", "600519", "900001"};  // two share a book
const char* const kBondCodes[] = {"010001", "10001", "019999", "123456789"};  // two share a book
const char kTypes[] = {'A', 'D', 'T', 'A', 'D', 'T', 'S', 'X'};
const char kSides[] = {'0', '1', '0', '1', 'B'};
const uint32_t kPrices[] = {0,  1,   2,   3,          4,          5,          6,         7,
                            10, 100, 999, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff, 50};

// Fills the common fields of a tick record from one step.
template <class Rec>
void fill(Rec& r, const uint8_t* s, uint32_t channel) {
  std::memset(&r, 0, sizeof(r));
  r.m_marketType = VORQ_MARKET_SSE_L2;
  const char* code = (g_bond ? kBondCodes : kStockCodes)[s[6] & 3];
  std::memcpy(r.m_securityId, code, strnlen(code, sizeof(r.m_securityId)));
  r.m_tickType = kTypes[s[0] & 7];
  r.m_side = kSides[s[1] >> 4 < 5 ? s[1] >> 4 : 4];
  r.m_channelNo = channel;
  r.m_tickTime = s[11];
  r.m_buyOrderNo = s[7] & 15;
  r.m_sellOrderNo = s[8] & 15;
  r.m_price = kPrices[s[3] & 15];
  if (s[4] & 0x80) {
    r.m_qty = UINT64_MAX - s[5];  // near the top: sums overflow at once
  } else {
    r.m_qty = uint64_t(s[5]) * ((s[4] & 0x40) ? (uint64_t(1) << 56) : 100) + (s[4] & 0x3f);
  }
  r.m_amount = (s[10] & 0x80) ? UINT64_MAX - s[10] : uint64_t(s[10]) * 1000;
  r.m_isLast = s[9] & 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFilterFlagSse = -1;
  gFilterFlagSseBond = -1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t ctl = data[0];
  g_bond = ctl & 1;
  const bool engineMarkLast = ctl & 2;
  const bool batching = ctl & 4;
  static const unsigned kDepths[] = {10, 5, 1, 0};
  g_depth = kDepths[(ctl >> 4) & 3];

  // The dispatch's flag first: an engine notes at init whether it follows the batching.
  mark_last.store(batching);
  g_tickToSnapDealLost.store(ctl & 8);
  if (g_bond) {
    setUp(bond_convert_mng_sse, engineMarkLast);
  } else {
    setUp(convert_mng_sse, engineMarkLast);
  }
  // Every input gets a block of four channels that no record has met since the stage was
  // made, the state a new stage leaves them in. A new stage (whose constructor resets all
  // 4000 channels, which would take most of a run's time) is made only when the blocks run
  // out.
  static unsigned s_block[2] = {kBlocks, kBlocks};
  unsigned& block = s_block[g_bond ? 1 : 0];
  if (block == kBlocks) {
    if (g_bond) {
      delete g_bondStage;
      g_bondStage = new MarketProcessBondSse();
    } else {
      delete g_stockStage;
      g_stockStage = new MarketProcessSse();
    }
    block = 0;
  }
  const uint32_t channelBase = kBlockChannels * block++;

  const size_t recSize = g_bond ? sizeof(BondTickSse) : sizeof(TickMergeSse);
  std::vector<unsigned char> payload;
  int channelOfPayload = 0;
  auto dispatch = [&]() {
    if (payload.empty()) return;
    std::unique_ptr<unsigned char[]> pkt(new unsigned char[payload.size()]);
    std::memcpy(pkt.get(), payload.data(), payload.size());
    vorq::DispatchSse(pkt.get(), int(payload.size()), &g_stockWorker, &g_bondWorker,
                      &g_channels[channelOfPayload]);
    payload.clear();
  };

  uint64_t nextSeq[4] = {1, 1, 1, 1};
  int records = 0;
  for (size_t at = 1; at + 12 <= size; at += 12) {
    const uint8_t* s = data + at;
    const int chan = s[1] & 3;
    uint32_t channel = channelBase + uint32_t(chan);
    if (s[1] & 4) channel += 0x10000;  // the same channel by its low 16 bits
    if (s[1] & 8) channel = kChannels + uint32_t(chan);  // beyond the last channel: ignored
    const int repeat = (s[0] & 0xF0) == 0xF0 ? 1 + s[11] * 16 : 1;
    for (int k = 0; k < repeat && records < kMaxRecords; ++k, ++records) {
      uint64_t seq = (s[2] & 0x80) ? nextSeq[chan]++ : uint64_t(s[2] & 15);
      unsigned char rec[sizeof(TickMergeSse)];
      if (g_bond) {
        BondTickSse r;
        fill(r, s, channel);
        r.m_msgType = VORQ_SSE_BOND_TICK;
        r.m_bizIndex = uint32_t(seq);
        std::memcpy(rec, &r, sizeof(r));
      } else {
        TickMergeSse r;
        fill(r, s, channel);
        r.m_msgType = VORQ_SSE_TICK_MERGE;
        r.m_bizIndex = seq;
        std::memcpy(rec, &r, sizeof(r));
      }
      if (!batching) {
        if (g_bond) {
          toStage<TickBondSse_TTS>(*g_bondStage, rec + kSseTtsSkip);
        } else {
          toStage<TickMergeSse_TTS>(*g_stockStage, rec + kSseTtsSkip);
        }
        continue;
      }
      // A payload holds records of one channel; a step may end it, and 16 records do.
      const int ch = (s[9] >> 2) & 1;
      if (ch != channelOfPayload) dispatch();
      channelOfPayload = ch;
      payload.insert(payload.end(), rec, rec + recSize);
      if ((s[9] & 2) || payload.size() >= 16 * recSize) dispatch();
    }
  }
  dispatch();
  // Batches still open go out now, so that nothing of this input reaches the next.
  vorq::FlushTickBatches(&g_channels[0]);
  vorq::FlushTickBatches(&g_channels[1]);
  if (g_bond) {
    renew(bond_convert_mng_sse);
  } else {
    renew(convert_mng_sse);
  }
  g_addedAt.clear();
  g_added.clear();
  return 0;
}
