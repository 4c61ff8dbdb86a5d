// The synthetic days of the engine benchmarks, replayed once through one engine, for instruction
// counts under callgrind (the machines' perf has no hardware counters):
//
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*profiledReplay*'
//            bench/tts_engine_profile_bench szse|stock|bond [records]
//
// Only the replay loop is collected: the engine calls, the snapshots they publish and the light
// handler that reads a few fields of each. Instructions per record = the total / records. The
// program prints the record count and what the handler saw. Without callgrind it simply runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/szse_tick_gen.h"
#include "sse_synthetic_day.h"
#include "tts/BondTickToSnapMGSse.h"
#include "tts/TickToSnapMG.h"
#include "tts/TickToSnapMGSse.h"

namespace {

uint64_t g_sink = 0;
uint64_t g_snapshots = 0;
void handler(unsigned char* buf, int) {
  g_sink += buf[1] + buf[40];
  ++g_snapshots;
}

// The collected part: every record through the engine, in order.
template <class Engine, class Rec, class Apply>
__attribute__((noinline)) void profiledReplay(Engine& e, const std::vector<Rec>& recs, Apply apply) {
  for (size_t i = 0; i < recs.size(); ++i) apply(e, recs, i);
}

size_t replaySzse(size_t records) {
  ttstest::SzseGenConfig cfg;  // the day of tts_szse_engine_bench
  cfg.securities = 3000;
  cfg.channels = 8;
  cfg.firstChannel = 2011;
  cfg.seed = 20240102;
  ttstest::SzseTickGen gen(cfg);
  std::vector<ttstest::GenRecord> recs;
  recs.reserve(records);
  for (size_t i = 0; i < records; ++i) recs.push_back(gen.next());
  static TickToSnapMG engine;
  engine.m_depth = 10;
  engine.init();
  engine.m_handler = handler;
  profiledReplay(engine, recs, [](TickToSnapMG& e, const std::vector<ttstest::GenRecord>& r, size_t i) {
    unsigned char* b = const_cast<unsigned char*>(r[i].m_bytes);
    if (b[0] == VORQ_SZSE_ORDER) {
      e.input_order_new(reinterpret_cast<SOrderSz*>(b));
    } else {
      e.input_trade_new(reinterpret_cast<STradeSz*>(b));
    }
  });
  return recs.size();
}

template <class Engine, class View, class ToView>
size_t replaySse(bool bond, size_t records, ToView toView) {
  static Engine engine;  // the day of sse_tts_bench, outside mark-last mode
  engine.init();
  engine.m_handler = handler;
  vorqbench::SyntheticDay day(bond, bond ? 1500 : 3000, false, 20240601u);
  std::vector<SseTick> ticks;
  std::vector<View> views;
  size_t done = 0;
  while (done < records) {
    day.fill(ticks, std::min(vorqbench::kChunk, records - done));
    views.resize(ticks.size());
    for (size_t i = 0; i < ticks.size(); ++i) views[i] = toView(ticks[i]);
    profiledReplay(engine, views, [](Engine& e, const std::vector<View>& v, size_t i) {
      e.input_tickmerge_new(const_cast<View*>(&v[i]));
    });
    done += ticks.size();
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = argc > 1 ? argv[1] : "szse";
  size_t records = argc > 2 ? size_t(std::strtoull(argv[2], nullptr, 10)) : 0;
  size_t n;
  if (which == "szse") {
    n = replaySzse(records ? records : 6000000);
  } else if (which == "stock") {
    n = replaySse<TickToSnapMGSse, TickMergeSse_TTS>(false, records ? records : vorqbench::kDayRecords,
                                                       ToStockView);
  } else if (which == "bond") {
    n = replaySse<BondTickToSnapMGSse, TickBondSse_TTS>(true, records ? records : vorqbench::kDayRecords,
                                                         ToBondView);
  } else {
    std::fprintf(stderr, "usage: %s szse|stock|bond [records]\n", argv[0]);
    return 2;
  }
  std::printf("%s: %zu records, %llu snapshots (sink %llu)\n", which.c_str(), n,
              (unsigned long long)g_snapshots, (unsigned long long)g_sink);
  return 0;
}
