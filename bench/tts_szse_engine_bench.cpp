// The SZSE tick-to-snapshot engine alone, on a synthetic trading day: records per second and
// nanoseconds per record (median, 99th, 99.9th percentile, maximum), with a snapshot
// published per record as the engine does; memory per security and per resting order. The
// engine is driven as its worker drives it: each record is applied with the record after it
// handed over ahead (prefetch). Target: 10 million records per second per core.
//
// Baseline, measured in the same binary on the same records: the same rules over the
// textbook structures, std::map price levels (an ordered tree per side) and std::unordered_map
// order and security tables. Both must publish byte-identical snapshots; the run checks it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "../tests/support/szse_tick_gen.h"
#include "szse_map_baseline.h"
#include "tts/Converter.h"
#include "tts/TickToSnapMG.h"
#include "tts/ZeroPages.h"
#include "tts/tts_tables.h"

namespace {

using vorqbench::MapBookEngine;

// ---------------------------------------------------------------------------------------------
// The day, the handler and the clock.
// ---------------------------------------------------------------------------------------------
constexpr uint32_t kSecurities = 3000;
constexpr uint16_t kChannels = 8;
constexpr uint16_t kFirstChannel = 2011;
constexpr size_t kRecords = 6000000;

const std::vector<ttstest::GenRecord>& day() {
  static std::vector<ttstest::GenRecord> recs = [] {
    ttstest::SzseGenConfig cfg;
    cfg.securities = kSecurities;
    cfg.channels = kChannels;
    cfg.firstChannel = kFirstChannel;
    cfg.seed = 20240102;
    std::vector<ttstest::GenRecord> v;
    v.reserve(kRecords);
    ttstest::SzseTickGen gen(cfg);
    for (size_t i = 0; i < kRecords; ++i) v.push_back(gen.next());
    return v;
  }();
  return recs;
}

// The timed handler does what a light consumer does: it reads a few fields of the snapshot.
// A separate, untimed pass hashes every published byte so that two engines can be compared.
uint64_t g_sink = 0;
uint64_t g_published = 0;
void handler(unsigned char* buf, int) {
  auto* t = reinterpret_cast<MarketDataTreeSnapSz*>(buf);
  g_sink += t->m_headSeq + t->m_bidLevels[0].m_price + t->m_askLevels[0].m_price;
  ++g_published;
}
uint64_t g_hash = 0;
void hashingHandler(unsigned char* buf, int len) {
  uint64_t h = g_hash;
  for (int i = 0; i < len; i += 8) {
    uint64_t w;
    std::memcpy(&w, buf + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
  }
  g_hash = h;
  ++g_published;
}

double ticksPerNs() {
  static double v = [] {
    auto t0 = std::chrono::steady_clock::now();
    uint64_t c0 = __rdtsc();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(200)) {
    }
    uint64_t c1 = __rdtsc();
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    return double(c1 - c0) / ns;
  }();
  return v;
}

struct Figures {
  double recPerSec = 0;
  double p50 = 0, p99 = 0, p999 = 0, max = 0;
  uint64_t hash = 0, published = 0;
};

// Runs the day three times through `apply(record, next, pass)`, each pass on an engine of its
// own: pass 0 for throughput (no clock per record), pass 1 with every record timed, pass 2
// untimed with the hashing handler. `next` is the record after (null for the last), which the
// engine sees ahead as the worker hands it the queued record behind the current one.
template <class Apply>
Figures measure(Apply apply) {
  const auto& recs = day();
  auto next = [&recs](size_t i) { return i + 1 < recs.size() ? recs[i + 1].m_bytes : nullptr; };
  Figures f;
  g_published = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < recs.size(); ++i) apply(recs[i].m_bytes, next(i), 0);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.recPerSec = double(recs.size()) / s;
  f.published = g_published;
  std::vector<uint32_t> ticks;
  ticks.reserve(recs.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    uint64_t c0 = __rdtsc();
    apply(recs[i].m_bytes, next(i), 1);
    uint64_t c1 = __rdtsc();
    ticks.push_back(uint32_t(std::min<uint64_t>(c1 - c0, UINT32_MAX)));
  }
  std::sort(ticks.begin(), ticks.end());
  double tpn = ticksPerNs();
  auto at = [&](double q) { return ticks[size_t(q * double(ticks.size() - 1))] / tpn; };
  f.p50 = at(0.5);
  f.p99 = at(0.99);
  f.p999 = at(0.999);
  f.max = ticks.back() / tpn;
  g_hash = 0;
  for (size_t i = 0; i < recs.size(); ++i) apply(recs[i].m_bytes, next(i), 2);
  f.hash = g_hash;
  return f;
}

Figures g_engine, g_baseline;
double g_bytesPerSecurity = 0, g_bytesPerOrder = 0;
size_t g_liveOrders = 0;

void BM_SzseEngineDay(benchmark::State& state) {
  for (auto _ : state) {
    TickToSnapMG engines[3];
    for (auto& e : engines) {
      e.m_depth = 10;
      e.init();
      e.m_handler = handler;
    }
    engines[2].m_handler = hashingHandler;
    auto heap = [] {
      struct mallinfo2 m = mallinfo2();
      // Small blocks, mapped large ones, and the tables' own mappings.
      return m.uordblks + m.hblkhd + tts::ZeroPages::mapped();
    };
    size_t heap0 = heap();
    g_engine = measure([&](const unsigned char* rec, const unsigned char* ahead, int pass) {
      TickToSnapMG& e = engines[pass];
      if (ahead != nullptr) e.prefetch(ahead);
      if (rec[0] == 5) {
        e.input_order_new(reinterpret_cast<SOrderSz*>(const_cast<unsigned char*>(rec)));
      } else {
        e.input_trade_new(reinterpret_cast<STradeSz*>(const_cast<unsigned char*>(rec)));
      }
    });
    size_t heapBoth = heap() - heap0;
    // Memory of one engine: a third of what the three passes hold; the order tables' share is
    // what the live orders cost.
    size_t orderBytes = 0;
    g_liveOrders = 0;
    for (uint16_t ch = kFirstChannel; ch < kFirstChannel + kChannels; ++ch) {
      if (OrderTable* t = engines[0].m_converter->orderTable(ch)) {
        orderBytes += t->bytes();
        g_liveOrders += t->size();
      }
    }
    double perEngine = double(heapBoth) / 3;
    g_bytesPerOrder = g_liveOrders ? double(orderBytes) / double(g_liveOrders) : 0;
    g_bytesPerSecurity = (perEngine - double(orderBytes)) / double(engines[0].securityCount());
    state.SetIterationTime(double(day().size()) / g_engine.recPerSec);
  }
  state.counters["rec_per_s"] = g_engine.recPerSec;
  state.counters["ns_p50"] = g_engine.p50;
  state.counters["ns_p99"] = g_engine.p99;
  state.counters["ns_p999"] = g_engine.p999;
  state.counters["ns_max"] = g_engine.max;
}

void BM_SzseMapBookBaselineDay(benchmark::State& state) {
  for (auto _ : state) {
    MapBookEngine engines[3];
    for (auto& e : engines) e.m_handler = handler;
    engines[2].m_handler = hashingHandler;
    g_baseline = measure(
        [&](const unsigned char* rec, const unsigned char*, int pass) { engines[pass].input(rec); });
    state.SetIterationTime(double(day().size()) / g_baseline.recPerSec);
  }
  state.counters["rec_per_s"] = g_baseline.recPerSec;
  state.counters["ns_p50"] = g_baseline.p50;
  state.counters["ns_p99"] = g_baseline.p99;
  state.counters["ns_p999"] = g_baseline.p999;
  state.counters["ns_max"] = g_baseline.max;
}

BENCHMARK(BM_SzseEngineDay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SzseMapBookBaselineDay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  day();  // generated before any clock runs
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_engine.recPerSec == 0 || g_baseline.recPerSec == 0) return 0;
  printf("\nSZSE engine, synthetic day: %zu records, %u securities, %u channels, %llu snapshots\n",
         day().size(), kSecurities, unsigned(kChannels), (unsigned long long)g_engine.published);
  printf("%-28s %14s %9s %9s %9s %9s\n", "", "records/s", "p50 ns", "p99 ns", "p99.9 ns",
         "max ns");
  auto row = [](const char* name, const Figures& f) {
    printf("%-28s %14.0f %9.1f %9.1f %9.1f %9.0f\n", name, f.recPerSec, f.p50, f.p99, f.p999,
           f.max);
  };
  row("engine (B+ tree levels)", g_engine);
  row("baseline (std::map levels)", g_baseline);
  printf("ratio engine / baseline: %.2fx records per second, %.2fx median latency\n",
         g_engine.recPerSec / g_baseline.recPerSec, g_baseline.p50 / g_engine.p50);
  printf("target: 10,000,000 records/s per core with snapshots: %s\n",
         g_engine.recPerSec >= 10e6 ? "met" : "NOT met");
  printf("snapshots identical to the baseline's: %s\n",
         g_engine.hash == g_baseline.hash && g_engine.published == g_baseline.published ? "yes"
                                                                                        : "NO");
  printf("memory: %.0f bytes per security, %.1f bytes per resting order (%zu resting at the end)\n",
         g_bytesPerSecurity, g_bytesPerOrder, g_liveOrders);
  return 0;
}
