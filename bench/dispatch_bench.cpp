// Records per second through the dispatch to a callback object that only counts, beside a
// baseline that calls the same callbacks on the same records directly (no routing), and, for
// mark-last batches, copies each record once first as the batching does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "McastDispatch.h"
#include "McastReceiver.h"
#include "bench_ratio.h"
#include "md_globals.h"

namespace {

// Counts every snapshot and tick callback in one total, so `n` is the number of records that
// reached the callbacks across all iterations of a benchmark.
struct CountingSpi : VorqMdSseSpi {
  long n = 0;
  void onMarketDataSnapshotSse(MarketDataSnapshotSse*) override { ++n; }
  void onTickMergeSse(TickMergeSse*) override { ++n; }
};

std::vector<unsigned char> Snapshot() {
  std::vector<unsigned char> p(sizeof(MarketDataSnapshotSse), 0);
  auto* s = reinterpret_cast<MarketDataSnapshotSse*>(p.data());
  s->m_msgType = VORQ_SSE_SNAPSHOT;
  s->m_marketType = VORQ_MARKET_SSE_L2;
  std::memcpy(s->m_securityId, "600000", 7);
  return p;
}

// 18 tick records over 6 securities; with `endBatch` the last one carries the mark, so each
// payload is one mark-last batch.
std::vector<unsigned char> Ticks(bool endBatch) {
  // The 18 records cycle over six securities: record 7 gets "60000" plus 7 % 6, that is "600001".
  const int n = 18;
  std::vector<unsigned char> p(n * sizeof(TickMergeSse), 0);
  for (int i = 0; i < n; ++i) {
    auto* t = reinterpret_cast<TickMergeSse*>(p.data() + i * sizeof(TickMergeSse));
    t->m_msgType = VORQ_SSE_TICK_MERGE;
    t->m_marketType = VORQ_MARKET_SSE_L2;
    snprintf(t->m_securityId, sizeof(t->m_securityId), "60000%d", i % 6);
    t->m_isLast = endBatch && i == n - 1 ? 1 : 0;
  }
  return p;
}

// As a kIsRate counter, the total is divided by the benchmark's elapsed time, so 18 records per
// iteration over 1000 iterations in 0.01 s reports 1.8 million per second.
void Report(benchmark::State& state, long records) {
  state.counters["records_per_s"] =
      benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}

void BM_Dispatch_Snapshot408(benchmark::State& state) {
  CountingSpi spi;
  // Points the global callback pointer at the counting object, so records routed by HandlePkt are
  // counted here.
  g_pSseSpi = &spi;
  McastReceiver r;
  auto p = Snapshot();
  for (auto _ : state) r.HandlePkt(p.data(), int(p.size()));
  Report(state, spi.n);
}

void BM_Baseline_Snapshot408(benchmark::State& state) {
  CountingSpi spi;
  VorqMdSseSpi* base = &spi;
  auto p = Snapshot();
  for (auto _ : state) {
    // Hiding the pointer from the optimiser keeps the call virtual, so the baseline pays the same
    // indirect call as the routed path.
    benchmark::DoNotOptimize(base);
    base->onMarketDataSnapshotSse(reinterpret_cast<MarketDataSnapshotSse*>(p.data()));
  }
  Report(state, spi.n);
}

void BM_Dispatch_TickMerge18(benchmark::State& state) {
  CountingSpi spi;
  g_pSseSpi = &spi;
  // Plain ticks run with the mark-last flag off, so these payloads are not batched.
  mark_last.store(false);
  McastReceiver r;
  auto p = Ticks(false);
  for (auto _ : state) r.HandlePkt(p.data(), int(p.size()));
  Report(state, spi.n);
}

void BM_Baseline_TickMerge18(benchmark::State& state) {
  CountingSpi spi;
  VorqMdSseSpi* base = &spi;
  auto p = Ticks(false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(base);
    for (size_t off = 0; off < p.size(); off += sizeof(TickMergeSse)) {
      base->onTickMergeSse(reinterpret_cast<TickMergeSse*>(p.data() + off));
    }
  }
  Report(state, spi.n);
}

void BM_Dispatch_MarkLastBatch18(benchmark::State& state) {
  CountingSpi spi;
  g_pSseSpi = &spi;
  McastReceiver r;
  auto p = Ticks(true);
  for (auto _ : state) {
    // Set before every packet, not once, so each call starts with the flag on whatever the
    // previous call did to it.
    mark_last.store(true, std::memory_order_relaxed);
    r.HandlePkt(p.data(), int(p.size()));
  }
  Report(state, spi.n);
}

void BM_Baseline_MarkLastBatch18(benchmark::State& state) {
  CountingSpi spi;
  VorqMdSseSpi* base = &spi;
  auto p = Ticks(true);
  // Exactly 18 records, matching Ticks, so the memcpy of the whole payload fills the array and
  // overruns nothing.
  static TickMergeSse copies[18];
  for (auto _ : state) {
    benchmark::DoNotOptimize(base);
    std::memcpy(copies, p.data(), p.size());
    // Forces the copied bytes to be treated as written before the callbacks read them, so the copy
    // is not optimised away.
    benchmark::ClobberMemory();
    for (auto& t : copies) base->onTickMergeSse(&t);
  }
  Report(state, spi.n);
}

BENCHMARK(BM_Dispatch_Snapshot408);
BENCHMARK(BM_Baseline_Snapshot408);
BENCHMARK(BM_Dispatch_TickMerge18);
BENCHMARK(BM_Baseline_TickMerge18);
BENCHMARK(BM_Dispatch_MarkLastBatch18);
BENCHMARK(BM_Baseline_MarkLastBatch18);

}  // namespace

int main(int argc, char** argv) {
  // Each routed run is paired with its direct baseline on records_per_s; a pair missing either
  // figure prints no row.
  return vorqbench::RunWithRatios(
      argc, argv,
      {{"BM_Dispatch_Snapshot408", "BM_Baseline_Snapshot408", "records_per_s"},
       {"BM_Dispatch_TickMerge18", "BM_Baseline_TickMerge18", "records_per_s"},
       {"BM_Dispatch_MarkLastBatch18", "BM_Baseline_MarkLastBatch18", "records_per_s"}});
}
