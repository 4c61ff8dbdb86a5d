// The ef_vi receive path over injected frames: frames per second from the adapter layer into a
// counting callback, for a channel without a cache (the receive thread dispatches in place)
// and with one (the receive thread publishes slots, the consumer dispatches), with plain and
// with merged events, beside the slot ring's own hand-over rate between two threads, which no
// path through the ring can beat.
//
//   efvi/<kind>     a burst of frames is queued on the channel's interface before its threads
//                   start; the figure is the burst over the time from the start of the threads
//                   to the last callback (the adapter layer's own work included).
//   ring/handover   one thread claims, writes a sequence number and publishes slots of an
//                   SPSCQueueOPT, another takes and releases them.
//
// Each benchmark runs several times; the summary gives the median figures and their ratio to
// the ring's rate.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "bench_ratio.h"
#include "md_globals.h"
#include "platform/platform_test_hooks.h"
#include "recv_buffer.h"

namespace {

constexpr int kBurst = 200000;
constexpr const char* kGroup = "239.9.9.1";
constexpr uint16_t kPort = 9901;

struct CountingSpi : VorqMdSzseSpi {
  std::atomic<long> count{0};
  void onIOPVSz(IOPVSnapshotSz*) override {
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
};
CountingSpi g_spi;

// An Ethernet frame to the group carrying one 44-byte SZSE IOPV record.
std::string IopvFrame() {
  std::string payload(44, '\0');
  payload[0] = 19;  // IOPV
  payload[5] = 2;   // SZSE
  std::memcpy(&payload[6], "159901", 6);
  std::string f(42, '\0');
  const uint8_t mac[6] = {0x01, 0x00, 0x5e, 0x09, 0x09, 0x01};
  std::memcpy(&f[0], mac, 6);
  f[12] = 0x08;
  f[14] = 0x45;
  uint16_t ipLen = htons(uint16_t(20 + 8 + payload.size()));
  std::memcpy(&f[16], &ipLen, 2);
  f[22] = 64;
  f[23] = 17;
  uint32_t src = inet_addr("10.0.0.9"), dst = inet_addr(kGroup);
  std::memcpy(&f[26], &src, 4);
  std::memcpy(&f[30], &dst, 4);
  uint16_t sport = htons(5000), dport = htons(kPort), udpLen = htons(uint16_t(8 + payload.size()));
  std::memcpy(&f[34], &sport, 2);
  std::memcpy(&f[36], &dport, 2);
  std::memcpy(&f[38], &udpLen, 2);
  return f + payload;
}

// Standard output goes to /dev/null while a burst runs: a receive thread that finds the ring
// full says so on every refused claim, and those lines are no part of the report.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    m_saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
  }

 private:
  int m_saved;
};

McastReceiver* Channel(int cacheSize, bool merge) {
  static int n = 0;
  std::string ifname = "vqbench" + std::to_string(n++);
  vorq_platform_add_test_interface(ifname.c_str());
  auto* r = new McastReceiver();  // lives until exit, as the library's receivers do
  _MdParam p;
  std::strcpy(p.m_interfaceName, ifname.c_str());
  std::strcpy(p.m_mcastIp, kGroup);
  p.m_mcastPort = kPort;
  p.m_bindCpuId = -1;
  p.m_cacheCpuId = -1;
  p.m_backupCpuId = -1;
  p.m_nicType = VORQ_NIC_EFVI;
  p.m_isPolling = true;
  p.m_cacheSize = cacheSize;
  p.m_useMerge = merge;
  if (r->Init(&p) != 0) abort();
  return r;
}

void BM_Efvi(benchmark::State& state, int cacheSize, bool merge) {
  g_pSzseSpi = &g_spi;
  McastReceiver* r = Channel(cacheSize, merge);
  const std::string frame = IopvFrame();
  double best = 0;
  long lost = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i)
      vorq_efvi_inject_frame(&r->vi, frame.data(), frame.size(), true);
    g_spi.count.store(0);
    QuietStdout quiet;
    r->m_running.store(true);
    auto t0 = std::chrono::steady_clock::now();
    std::thread consume;
    if (r->m_rb != nullptr) consume = std::thread(ConsumePacket, r);
    std::thread recv(ReceivePacket, r);
    long seen = 0;
    auto lastProgress = t0;
    auto done = t0;
    for (;;) {
      long c = g_spi.count.load(std::memory_order_acquire);
      auto now = std::chrono::steady_clock::now();
      if (c != seen) {
        seen = c;
        lastProgress = now;
        done = now;
      }
      if (seen >= kBurst || now - lastProgress > std::chrono::milliseconds(200)) break;
      // Look now and then only: reading the count on every turn would pull its cache line away
      // from the dispatching thread on every frame.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    r->m_running.store(false);
    recv.join();
    if (consume.joinable()) consume.join();
    const double secs = std::chrono::duration<double>(done - t0).count();
    state.SetIterationTime(secs);
    best = std::max(best, double(seen) / secs);
    lost += kBurst - seen;
  }
  state.counters["frames_per_s"] = best;
  state.counters["lost"] = double(lost);
}

void BM_RingHandover(benchmark::State& state) {
  SPSCQueueOPT* q = SPSCQueueOPT::create(4096);
  double best = 0;
  for (auto _ : state) {
    std::atomic<bool> go{false};
    std::thread consumer([&] {
      while (!go.load()) {
      }
      long taken = 0;
      while (taken < kBurst) {
        char* s = q->front();
        if (s == nullptr) continue;
        benchmark::DoNotOptimize(vorq::loadLenRelaxed(s));
        q->pop();
        ++taken;
      }
    });
    auto t0 = std::chrono::steady_clock::now();
    go.store(true);
    for (long i = 0; i < kBurst;) {
      // Wait for room the way alloc's recount looks for it, without its message.
      if (q->m_freeCount == 1) {
        const uint32_t rd = q->m_readIndex.load(std::memory_order_acquire);
        if ((rd + q->m_capacity - 1 - q->m_writeIndex) % q->m_capacity == 0) continue;
      }
      char* s = q->alloc();
      if (s == nullptr) continue;
      vorq::storeLenRelaxed(s, uint32_t(i));
      q->push();
      ++i;
    }
    consumer.join();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(secs);
    best = std::max(best, kBurst / secs);
  }
  state.counters["frames_per_s"] = best;
}

BENCHMARK_CAPTURE(BM_Efvi, nocache, 0, false)
    ->Name("efvi/nocache")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Efvi, cache, 8, false)
    ->Name("efvi/cache")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Efvi, merged_nocache, 0, true)
    ->Name("efvi/merged_nocache")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Efvi, merged_cache, 8, true)
    ->Name("efvi/merged_cache")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingHandover)
    ->Name("ring/handover")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string run = "/iterations:5/manual_time";
  const std::string ring = "ring/handover" + run;
  return vorqbench::RunWithRatios(argc, argv,
                                  {{"efvi/nocache" + run, ring, "frames_per_s"},
                                   {"efvi/cache" + run, ring, "frames_per_s"},
                                   {"efvi/merged_nocache" + run, ring, "frames_per_s"},
                                   {"efvi/merged_cache" + run, ring, "frames_per_s"}});
}
