// From ProcessTick on one thread to the handler on the SZSE worker thread: records per second
// through the ring, engine and handler, and the one-way latency from the ProcessTick call to
// the handler's entry (median, 99th, 99.9th percentile, maximum).
//
// Baseline, in the same binary on the same records: the same engine behind the common
// hand-off of a std::mutex-guarded std::deque drained by a consumer thread.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "../tests/support/szse_tick_gen.h"
#include "tts/ProtocolProcess.h"
#include "tts/TickRing.h"
#include "tts/TickToSnapMG.h"
#include "vorq_md_common.h"

namespace {

constexpr size_t kRecords = 2000000;
constexpr size_t kLatencyRecords = 200000;
constexpr int kWorkerCpu = 2;
constexpr int kProducerCpu = 3;

const std::vector<ttstest::GenRecord>& day() {
  static std::vector<ttstest::GenRecord> recs = [] {
    ttstest::SzseGenConfig cfg;
    cfg.securities = 3000;
    cfg.channels = 8;
    cfg.firstChannel = 2011;
    cfg.seed = 7;
    std::vector<ttstest::GenRecord> v;
    v.reserve(kRecords);
    ttstest::SzseTickGen gen(cfg);
    for (size_t i = 0; i < kRecords; ++i) v.push_back(gen.next());
    return v;
  }();
  return recs;
}

double ticksPerNs() {
  static double v = [] {
    auto t0 = std::chrono::steady_clock::now();
    uint64_t c0 = __rdtsc();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(200)) {
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    return double(__rdtsc() - c0) / ns;
  }();
  return v;
}

// The record's time field carries the TSC of its ProcessTick call; the engine copies it into
// the snapshot's m_updateTime, where the handler finds it. The two cores' counters may differ
// by a little on a virtual machine: a reading that comes out negative counts as 0.
void stamp(ttstest::GenRecord& r, uint64_t tsc) {
  if (r.m_bytes[0] == VORQ_SZSE_ORDER) {
    reinterpret_cast<OrderSz*>(r.m_bytes)->m_orderTime = int64_t(tsc);
  } else {
    reinterpret_cast<TradeSz*>(r.m_bytes)->m_tradeTime = int64_t(tsc);
  }
}

std::vector<uint32_t> g_lat;  // written by the handler's thread only, read after it stopped
std::atomic<uint64_t> g_handled{0};
std::atomic<bool> g_recordLatency{false};
void handler(unsigned char* buf, int) {
  if (g_recordLatency) {
    uint64_t now = __rdtsc();
    uint64_t sent = reinterpret_cast<MarketDataTreeSnapSz*>(buf)->m_updateTime;
    if (g_lat.size() < g_lat.capacity()) g_lat.push_back(uint32_t(std::min<uint64_t>(now >= sent ? now - sent : 0, UINT32_MAX)));
  }
  g_handled.store(g_handled.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

struct Figures {
  double recPerSec = 0, p50 = 0, p99 = 0, p999 = 0, max = 0;
};

void percentiles(Figures& f) {
  std::sort(g_lat.begin(), g_lat.end());
  if (g_lat.empty()) return;
  double tpn = ticksPerNs();
  auto at = [&](double q) { return g_lat[size_t(q * double(g_lat.size() - 1))] / tpn; };
  f.p50 = at(0.5);
  f.p99 = at(0.99);
  f.p999 = at(0.999);
  f.max = g_lat.back() / tpn;
}

// Sends the latency records one at a time, each after the previous one's snapshot arrived
// (or 20 us passed, for records that publish nothing), so that no queueing adds to the time.
template <class Send>
void latencyRun(Send send) {
  std::vector<ttstest::GenRecord> recs(day().begin(), day().begin() + kLatencyRecords);
  g_lat.clear();
  g_lat.reserve(kLatencyRecords);
  g_recordLatency = true;
  double tpn = ticksPerNs();
  for (auto& r : recs) {
    uint64_t before = g_handled.load(std::memory_order_acquire);
    uint64_t t = __rdtsc();
    stamp(r, t);
    send(r);
    while (g_handled.load(std::memory_order_acquire) == before && double(__rdtsc() - t) < 20000 * tpn) {
    }
  }
  g_recordLatency = false;
}

Figures g_ring, g_mutex, g_bare;

// The same ring between the same two CPUs with nothing behind it: the consumer stamps the
// arrival of each record and frees its slot. What the machine's cores take to hand a line
// over, the floor under the worker's figures.
void BM_BareRingHandOff(benchmark::State& state) {
  for (auto _ : state) {
    BindCpu(kProducerCpu);
    TickRing* ring = tickRingCreate();
    std::atomic<bool> running{true};
    std::thread consumer([&] {
      BindCpu(kWorkerCpu);
      while (running.load(std::memory_order_relaxed)) {
        unsigned char* rec = tickRingFront(ring);
        if (rec == nullptr) continue;
        if (g_recordLatency.load(std::memory_order_relaxed)) {
          uint64_t now = __rdtsc();
          uint64_t sent;
          std::memcpy(&sent, rec + offsetof(OrderSz, m_orderTime), 8);
          if (rec[0] != VORQ_SZSE_ORDER) std::memcpy(&sent, rec + offsetof(TradeSz, m_tradeTime), 8);
          if (g_lat.size() < g_lat.capacity()) g_lat.push_back(uint32_t(std::min<uint64_t>(now >= sent ? now - sent : 0, UINT32_MAX)));
        }
        tickRingPop(ring);
        g_handled.store(g_handled.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      }
    });
    const auto& recs = day();
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& r : recs) {
      while (!tickRingPush(ring, r.m_bytes, r.m_len)) {
      }
    }
    while (tickRingFront(ring) != nullptr || ((ring->m_writeIndex - ring->m_readIndex.load()) & kTickRingMask) != 0) {
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_bare.recPerSec = double(recs.size()) / s;
    latencyRun([&](ttstest::GenRecord& r) { tickRingPush(ring, r.m_bytes, r.m_len); });
    running.store(false);
    consumer.join();
    tickRingDestroy(ring);
    percentiles(g_bare);
    state.SetIterationTime(s);
    BindCpu(-1);
  }
  state.counters["rec_per_s"] = g_bare.recPerSec;
  state.counters["ns_p50"] = g_bare.p50;
  state.counters["ns_p99"] = g_bare.p99;
}

void BM_ProcessTickToHandler(benchmark::State& state) {
  for (auto _ : state) {
    BindCpu(kProducerCpu);
    std::unique_ptr<ProtocolProcess> w(ProtocolProcess::Create(10, 10000));
    w->SetHanlder(handler);
    w->SetCpu(kWorkerCpu);
    w->Start();
    TickRing* ring = w->m_ring;
    auto outstanding = [ring] {
      return (ring->m_writeIndex - ring->m_readIndex.load(std::memory_order_acquire)) & kTickRingMask;
    };
    // Throughput: the producer keeps the ring below its capacity, so nothing is dropped.
    const auto& recs = day();
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& r : recs) {
      while (outstanding() > kTickRingMask - 1024) {
      }
      w->ProcessTick(const_cast<unsigned char*>(r.m_bytes), r.m_len);
    }
    while (outstanding() != 0) {
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_ring.recPerSec = double(recs.size()) / s;
    latencyRun([&](ttstest::GenRecord& r) { w->ProcessTick(r.m_bytes, r.m_len); });
    w->Stop();
    percentiles(g_ring);
    state.SetIterationTime(s);
    BindCpu(-1);
  }
  state.counters["rec_per_s"] = g_ring.recPerSec;
  state.counters["ns_p50"] = g_ring.p50;
  state.counters["ns_p99"] = g_ring.p99;
  state.counters["ns_p999"] = g_ring.p999;
  state.counters["ns_max"] = g_ring.max;
}

void BM_MutexDequeBaseline(benchmark::State& state) {
  for (auto _ : state) {
    BindCpu(kProducerCpu);
    TickToSnapMG engine;
    engine.m_depth = 10;
    engine.init();
    engine.m_handler = handler;
    std::mutex lock;
    std::deque<ttstest::GenRecord> queue;
    std::atomic<bool> running{true};
    std::atomic<uint64_t> taken{0};
    std::thread consumer([&] {
      BindCpu(kWorkerCpu);
      while (running.load()) {
        ttstest::GenRecord r;
        {
          std::lock_guard<std::mutex> g(lock);
          if (queue.empty()) continue;
          r = queue.front();
          queue.pop_front();
        }
        if (r.m_bytes[0] == VORQ_SZSE_ORDER) {
          engine.input_order_new(reinterpret_cast<SOrderSz*>(r.m_bytes));
        } else {
          engine.input_trade_new(reinterpret_cast<STradeSz*>(r.m_bytes));
        }
        taken.store(taken.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      }
    });
    auto send = [&](const ttstest::GenRecord& r) {
      std::lock_guard<std::mutex> g(lock);
      queue.push_back(r);
    };
    const auto& recs = day();
    auto t0 = std::chrono::steady_clock::now();
    uint64_t sent = 0;
    for (const auto& r : recs) {
      send(r);
      ++sent;
    }
    while (taken.load(std::memory_order_acquire) != sent) {
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_mutex.recPerSec = double(recs.size()) / s;
    latencyRun(send);
    running.store(false);
    consumer.join();
    percentiles(g_mutex);
    state.SetIterationTime(s);
    BindCpu(-1);
  }
  state.counters["rec_per_s"] = g_mutex.recPerSec;
  state.counters["ns_p50"] = g_mutex.p50;
  state.counters["ns_p99"] = g_mutex.p99;
  state.counters["ns_p999"] = g_mutex.p999;
  state.counters["ns_max"] = g_mutex.max;
}

BENCHMARK(BM_BareRingHandOff)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessTickToHandler)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexDequeBaseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  day();
  ticksPerNs();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ring.recPerSec == 0 || g_mutex.recPerSec == 0) return 0;
  printf("\nProcessTick -> SZSE worker -> handler: %zu records (throughput), %zu (latency, one "
         "in flight); producer on CPU %d, worker on CPU %d\n",
         kRecords, kLatencyRecords, kProducerCpu, kWorkerCpu);
  printf("%-32s %14s %9s %9s %9s %9s\n", "", "records/s", "p50 ns", "p99 ns", "p99.9 ns",
         "max ns");
  auto row = [](const char* name, const Figures& f) {
    printf("%-32s %14.0f %9.1f %9.1f %9.1f %9.0f\n", name, f.recPerSec, f.p50, f.p99, f.p999,
           f.max);
  };
  row("worker ring (lock-free)", g_ring);
  row("baseline (mutex + std::deque)", g_mutex);
  row("floor: bare ring, no engine", g_bare);
  printf("ratio ring / baseline: %.2fx records per second, %.2fx median latency\n",
         g_ring.recPerSec / g_mutex.recPerSec, g_mutex.p50 / g_ring.p50);
  return 0;
}
