// The synthetic days of the engine benchmarks, replayed once through one engine, for instruction
// counts under callgrind (the machines' perf has no hardware counters):
//
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*profiledReplay*'
//            bench/tts_engine_profile_bench szse|stock|bond [records [passes [nolookahead]]]
//
// Only the replay loop is collected: the engine calls, the snapshots they publish and the light
// handler that reads a few fields of each. Instructions per record = the total / records. The
// program prints the record count, what the handler saw and the replay's records per second
// (meaningful without callgrind: a quick single-pass figure, no baseline beside it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
int g_repeat = 1;
bool g_lookahead = true;  // hand the engine the next record ahead, as the worker does
double g_seconds = 0;
std::vector<double> g_rates;  // records per second of each pass
void notePass(size_t records) {
  g_rates.push_back(double(records) / g_seconds);
  g_seconds = 0;
}
template <class Engine, class Rec, class Apply>
__attribute__((noinline)) void profiledReplay(Engine& e, const std::vector<Rec>& recs, Apply apply) {
  auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < recs.size(); ++i) apply(e, recs, i);
  g_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
  for (int rep = 0; rep < g_repeat; ++rep) {
    std::unique_ptr<TickToSnapMG> engine(new TickToSnapMG());
    engine->m_depth = 10;
    engine->init();
    engine->m_handler = handler;
    profiledReplay(*engine, recs, [](TickToSnapMG& e, const std::vector<ttstest::GenRecord>& r, size_t i) {
      if (g_lookahead && i + 1 < r.size()) e.prefetch(r[i + 1].m_bytes);
      unsigned char* b = const_cast<unsigned char*>(r[i].m_bytes);
      if (b[0] == VORQ_SZSE_ORDER) {
        e.input_order_new(reinterpret_cast<SOrderSz*>(b));
      } else {
        e.input_trade_new(reinterpret_cast<STradeSz*>(b));
      }
    });
    notePass(recs.size());
  }
  return recs.size();
}

template <class Engine, class View, class ToView>
size_t replaySse(bool bond, size_t records, ToView toView) {
  // The day of sse_tts_bench, outside mark-last mode, made before the clock starts.
  vorqbench::SyntheticDay day(bond, bond ? 1500 : 3000, false, 20240601u);
  std::vector<SseTick> ticks;
  std::vector<View> views;
  while (views.size() < records) {
    day.fill(ticks, std::min(vorqbench::kChunk, records - views.size()));
    for (const SseTick& t : ticks) views.push_back(toView(t));
  }
  for (int rep = 0; rep < g_repeat; ++rep) {
    std::unique_ptr<Engine> engine(new Engine());
    engine->init();
    engine->m_handler = handler;
    profiledReplay(*engine, views, [](Engine& e, const std::vector<View>& v, size_t i) {
      if (g_lookahead && i + 1 < v.size()) e.prefetch(&v[i + 1]);
      e.input_tickmerge_new(const_cast<View*>(&v[i]));
    });
    notePass(views.size());
  }
  return views.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = argc > 1 ? argv[1] : "szse";
  size_t records = argc > 2 ? size_t(std::strtoull(argv[2], nullptr, 10)) : 0;
  g_repeat = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  g_lookahead = !(argc > 4 && std::strcmp(argv[4], "nolookahead") == 0);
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
    std::fprintf(stderr, "usage: %s szse|stock|bond [records [passes]]\n", argv[0]);
    return 2;
  }
  std::sort(g_rates.begin(), g_rates.end());
  std::printf("%s: %zu records, %llu snapshots per pass (sink %llu), M records/s median %.2f best %.2f of %d\n",
              which.c_str(), n, (unsigned long long)(g_snapshots / g_repeat), (unsigned long long)g_sink,
              g_rates[g_rates.size() / 2] / 1e6, g_rates.back() / 1e6, g_repeat);
  return 0;
}
