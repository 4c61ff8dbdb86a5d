// SSE stock and bond tick-to-snapshot engines alone, on a synthetic trading day: a few thousand
// securities with skewed activity, adds and deletes mostly at or near the touch, trades taking
// the best resting order (their aggressor unknown, as on the feed), the touch moving when a
// level is traded away. Measured outside and in mark-last mode (groups of 1 to 40 records with
// the last record of each security marked, as the dispatch hands them on).
//
// Baseline, in this binary: the same rules over standard containers (ordered maps for the
// levels, hash maps for orders, states and amounts): the reference model the tests check the
// engines against, which yields byte-identical snapshots.
//
// Figures: records per second (Google Benchmark, manual time over the engine calls only),
// then a summary with the ratio to the baseline, per-record latency percentiles (TSC around
// each call, snapshot emission included) and memory per security and per resting order
// (operator new and the tables' own mappings counted in this binary). The engines are driven as
// their workers drive them: each record is applied with the record after it handed over ahead
// (prefetch). Target: 10 million records per second per core.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/sse_reference_book.h"
#include "../tests/support/sse_ticks.h"
#include "sse_synthetic_day.h"
#include "md_globals.h"
#include "tts/BondTickToSnapMGSse.h"
#include "tts/TickToSnapMGSse.h"
#include "tts/ZeroPages.h"
#include "tts/tts_tables.h"

// ---------------------------------------------------------------------------------------------
// Allocation counting (this binary only): live heap bytes.
// ---------------------------------------------------------------------------------------------

namespace {
std::atomic<int64_t> g_liveBytes{0};
// Heap bytes and the tables' own mappings.
int64_t liveBytes() { return g_liveBytes.load() + int64_t(tts::ZeroPages::mapped()); }
void* countedAlloc(std::size_t n, std::size_t align) {
  void* p = nullptr;
  if (align <= alignof(std::max_align_t)) {
    p = std::malloc(n == 0 ? 1 : n);
  } else if (posix_memalign(&p, align, n == 0 ? 1 : n) != 0) {
    p = nullptr;
  }
  if (p == nullptr) throw std::bad_alloc();
  g_liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void countedFree(void* p) {
  if (p == nullptr) return;
  g_liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n, 0); }
void* operator new[](std::size_t n) { return countedAlloc(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return countedAlloc(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return countedAlloc(n, std::size_t(a)); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }

namespace {

using vorqbench::SyntheticDay;
using vorqbench::kChannels;
using vorqbench::kChunk;
using vorqbench::kDayRecords;

// ---------------------------------------------------------------------------------------------
// The contenders: the library's engines and the baseline, behind one replay interface.
// ---------------------------------------------------------------------------------------------

uint64_t g_snapshots = 0;
void CountSnap(unsigned char* buf, int) { g_snapshots += buf[1]; }
void CountSnapModel(unsigned char* buf, int, void*) { g_snapshots += buf[1]; }

enum class Kind { kStockEngine, kStockBaseline, kBondEngine, kBondBaseline };

bool IsBond(Kind k) { return k == Kind::kBondEngine || k == Kind::kBondBaseline; }
unsigned Securities(Kind k) { return IsBond(k) ? 1500 : 3000; }

struct Contender {
  Contender(Kind k, bool markLast) : kind(k) {
    mark_last.store(markLast);  // the engine follows the dispatch's marks
    if (k == Kind::kStockEngine) {
      stock = std::make_unique<TickToSnapMGSse>();
      stock->m_markLastMode = markLast;
      stock->init();
      stock->m_handler = CountSnap;
    } else if (k == Kind::kBondEngine) {
      bond = std::make_unique<BondTickToSnapMGSse>();
      bond->m_markLastMode = markLast;
      bond->init();
      bond->m_handler = CountSnap;
    } else {
      model = std::make_unique<sse_ref::Model>(
          IsBond(k) ? sse_ref::Market::kBond : sse_ref::Market::kStock,
          IsBond(k) ? channelLosSseBond : channelLosSse);
      model->m_markLastMode = markLast;
      model->m_handler = CountSnapModel;
    }
  }
  // The records in the form this contender takes them.
  void prepare(const std::vector<SseTick>& ticks) {
    if (kind == Kind::kStockEngine) {
      stockViews.resize(ticks.size());
      for (size_t i = 0; i < ticks.size(); ++i) stockViews[i] = ToStockView(ticks[i]);
    } else if (kind == Kind::kBondEngine) {
      bondViews.resize(ticks.size());
      for (size_t i = 0; i < ticks.size(); ++i) bondViews[i] = ToBondView(ticks[i]);
    }
  }
  void apply(const std::vector<SseTick>& ticks, size_t i) {
    bool ahead = i + 1 < ticks.size();
    if (kind == Kind::kStockEngine) {
      if (ahead) stock->prefetch(&stockViews[i + 1]);
      stock->input_tickmerge_new(&stockViews[i]);
    } else if (kind == Kind::kBondEngine) {
      if (ahead) bond->prefetch(&bondViews[i + 1]);
      bond->input_tickmerge_new(&bondViews[i]);
    } else {
      model->apply(ticks[i]);
    }
  }

  Kind kind;
  std::unique_ptr<TickToSnapMGSse> stock;
  std::unique_ptr<BondTickToSnapMGSse> bond;
  std::unique_ptr<sse_ref::Model> model;
  std::vector<TickMergeSse_TTS> stockViews;
  std::vector<TickBondSse_TTS> bondViews;
};

void FillLossTables() {
  for (unsigned c = 0; c < kTtsChannels; ++c) {
    channelLosSse[uint16_t(c)] = 0;
    channelLosSseBond[uint16_t(c)] = 0;
  }
}

// Replays one day; returns the seconds spent in the contender's calls.
double ReplayDay(Kind kind, bool markLast, std::vector<uint32_t>* latencyTicks) {
  Contender c(kind, markLast);
  SyntheticDay day(IsBond(kind), Securities(kind), markLast, 20240601u);
  std::vector<SseTick> ticks;
  double seconds = 0;
  for (size_t done = 0; done < kDayRecords; done += kChunk) {
    day.fill(ticks, kChunk);
    c.prepare(ticks);
    if (latencyTicks != nullptr) {
      for (size_t i = 0; i < ticks.size(); ++i) {
        _mm_lfence();
        uint64_t t0 = __rdtsc();
        c.apply(ticks, i);
        _mm_lfence();
        uint64_t t1 = __rdtsc();
        latencyTicks->push_back(static_cast<uint32_t>(std::min<uint64_t>(t1 - t0, UINT32_MAX)));
      }
    } else {
      auto t0 = std::chrono::steady_clock::now();
      for (size_t i = 0; i < ticks.size(); ++i) c.apply(ticks, i);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
  }
  return seconds;
}

// Best records per second seen by each benchmark, for the summary.
std::map<std::string, double> g_best;

std::string Name(Kind k, bool markLast) {
  const char* n[] = {"stock engine", "stock baseline", "bond engine", "bond baseline"};
  return std::string(n[int(k)]) + (markLast ? " mark-last" : "");
}

void BM_Replay(benchmark::State& state, Kind kind, bool markLast) {
  for (auto _ : state) {
    double s = ReplayDay(kind, markLast, nullptr);
    state.SetIterationTime(s);
    double rate = double(kDayRecords) / s;
    std::string n = Name(kind, markLast);
    g_best[n] = std::max(g_best[n], rate);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kDayRecords));
}

// ---------------------------------------------------------------------------------------------
// Summary: ratio, latency, memory
// ---------------------------------------------------------------------------------------------

double TscPerNs() {
  auto w0 = std::chrono::steady_clock::now();
  uint64_t t0 = __rdtsc();
  while (std::chrono::steady_clock::now() - w0 < std::chrono::milliseconds(100)) {
  }
  uint64_t t1 = __rdtsc();
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - w0).count();
  return double(t1 - t0) / ns;
}

struct Percentiles {
  double p50, p99, p999, max;
};

Percentiles Latency(Kind kind, bool markLast, double tscPerNs) {
  std::vector<uint32_t> t;
  t.reserve(kDayRecords);
  ReplayDay(kind, markLast, &t);
  std::sort(t.begin(), t.end());
  auto at = [&](double q) { return t[std::min(t.size() - 1, size_t(q * double(t.size())))] / tscPerNs; };
  return {at(0.5), at(0.99), at(0.999), t.back() / tscPerNs};
}

struct Memory {
  double perSecurity;
  double perOrder;
};

// Live heap bytes per resting order (averaged over book sizes from 100k to 1M orders, since
// the tables grow by doubling) and per security (one order each, that order's share taken off).
Memory MeasureMemory(Kind kind) {
  const unsigned kSecs = 4000;
  const unsigned kOrders = 1000000;
  const unsigned kStep = 100000;
  double perOrder = 0;
  {
    Contender c(kind, false);
    std::vector<SseTick> ticks;
    for (unsigned i = 0; i < kOrders; ++i) {
      SseTick t = (i % 2 == 0 ? AddBuy(i + 1, 10000 - 10 * (i % 40), 100)
                              : AddSell(i + 1, 10010 + 10 * (i % 40), 100));
      ticks.push_back(t.withCode(IsBond(kind) ? "110030" : "600000"));
    }
    c.prepare(ticks);
    int64_t before = liveBytes();
    for (size_t i = 0; i < ticks.size(); ++i) {
      c.apply(ticks, i);
      if ((i + 1) % kStep == 0) {
        perOrder += double(liveBytes() - before) / double(i + 1) / (kOrders / kStep);
      }
    }
  }
  double perSecurity;
  {
    Contender c(kind, false);
    std::vector<SseTick> ticks;
    for (unsigned i = 0; i < kSecs; ++i) {
      char code[16];
      std::snprintf(code, sizeof(code), "%06u", (IsBond(kind) ? 110000 : 600000) + i);
      ticks.push_back(AddBuy(i + 1, 10000, 100).withCode(code));
    }
    c.prepare(ticks);
    int64_t before = liveBytes();
    for (size_t i = 0; i < ticks.size(); ++i) c.apply(ticks, i);
    perSecurity = double(liveBytes() - before) / kSecs - perOrder;
  }
  return {perSecurity, perOrder};
}

void PrintSummary() {
  double tsc = TscPerNs();
  std::printf("\nSSE tick-to-snapshot engines alone, synthetic day of %zu records "
              "(3000 stocks, 1500 bonds, %u channels)\n",
              kDayRecords, kChannels);
  {
    SyntheticDay d(false, 3000, false, 20240601u);
    std::vector<SseTick> t;
    d.fill(t, kChunk);
    double n = double(d.addCount + d.delCount + d.tradeCount);
    std::printf("mix: adds %.0f%%, deletes %.0f%%, trades %.0f%%\n", 100 * d.addCount / n,
                100 * d.delCount / n, 100 * d.tradeCount / n);
  }
  std::printf("\n%-22s %12s %14s %7s   %s\n", "", "Mrec/s", "baseline", "ratio",
              "latency ns p50 / p99 / p99.9 / max (baseline)");
  struct Row {
    Kind engine, baseline;
    bool markLast;
  } rows[] = {{Kind::kStockEngine, Kind::kStockBaseline, false},
              {Kind::kStockEngine, Kind::kStockBaseline, true},
              {Kind::kBondEngine, Kind::kBondBaseline, false},
              {Kind::kBondEngine, Kind::kBondBaseline, true}};
  bool met = true;
  for (const Row& r : rows) {
    double e = g_best[Name(r.engine, r.markLast)] / 1e6;
    double b = g_best[Name(r.baseline, r.markLast)] / 1e6;
    if (e < 10.0) met = false;
    Percentiles le = Latency(r.engine, r.markLast, tsc);
    Percentiles lb = Latency(r.baseline, r.markLast, tsc);
    std::printf("%-22s %12.2f %14.2f %6.1fx   %.0f / %.0f / %.0f / %.0f  (%.0f / %.0f / %.0f / %.0f)\n",
                Name(r.engine, r.markLast).c_str(), e, b, b > 0 ? e / b : 0.0, le.p50, le.p99,
                le.p999, le.max, lb.p50, lb.p99, lb.p999, lb.max);
  }
  std::printf("\nmemory (live heap bytes)  %14s %14s %14s %14s\n", "per security", "baseline",
              "per order", "baseline");
  for (Kind k : {Kind::kStockEngine, Kind::kBondEngine}) {
    Memory m = MeasureMemory(k);
    Memory b = MeasureMemory(k == Kind::kStockEngine ? Kind::kStockBaseline : Kind::kBondBaseline);
    std::printf("%-25s %14.0f %14.0f %14.1f %14.1f\n", IsBond(k) ? "bond" : "stock",
                m.perSecurity, b.perSecurity, m.perOrder, b.perOrder);
  }
  std::printf("\ntarget 10.0 Mrec/s per core: %s\n", met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  FillLossTables();
  for (bool ml : {false, true}) {
    for (Kind k : {Kind::kStockEngine, Kind::kStockBaseline, Kind::kBondEngine,
                   Kind::kBondBaseline}) {
      benchmark::RegisterBenchmark(("SseTts/" + Name(k, ml)).c_str(),
                                   [k, ml](benchmark::State& s) { BM_Replay(s, k, ml); })
          ->UseManualTime()
          ->Iterations(2)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
