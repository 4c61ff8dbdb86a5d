// Slot hand-overs per second and round-trip latency between two threads on two CPUs, for
// SPSCQueueOPT and for a baseline ring that is the same in every way but one: it has no cached
// free count, so its producer reads the consumer's index (and the consumer's cache line) on
// every claim.
//
//   handover/<ring>   producer (this thread) claims, writes a sequence number, publishes; the
//                     consumer thread takes and releases. Figure: slots per second.
//   roundtrip/<ring>  a slot goes out through one ring and comes back through another: one
//                     iteration is one round trip. Figure: nanoseconds per round trip.
//
// Each benchmark runs several times, interleaved at random, and the summary at the end gives the
// medians and the ratio to the baseline, which stays meaningful on a noisy machine.
// CPUs: the first two allowed CPUs that are not hyper-thread siblings; VORQ_BENCH_CPUS="a,b"
// picks others. A producer that outruns the consumer is told "cache full, drop 1 msg" (the
// baseline on every refused claim, SPSCQueueOPT at its first and then once a second); those
// lines go to /dev/null while the benchmarks run (the report does not).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SPSCQueueOPT.h"
#include "recv_buffer.h"

namespace {

// The classic ring: the same slots, flags, layout and memory orders as SPSCQueueOPT, and the
// same memory (its block comes from SPSCQueueOPT::create), but the full-ring test compares with
// the consumer's index (acquire) on every claim.
class BaselineRing {
 public:
  explicit BaselineRing(uint32_t slots)
      : m_block(SPSCQueueOPT::create(slots)), m_capacity(slots), m_readCapacity(slots) {
    if (m_block == nullptr) abort();
    blk = m_block->blk;
  }
  ~BaselineRing() { delete m_block; }

  char* alloc() {
    uint32_t next = m_writeIndex + 1 == m_capacity ? 0 : m_writeIndex + 1;
    if (next == m_readIndex.load(std::memory_order_acquire)) {
      puts("cache full, drop 1 msg");
      return nullptr;
    }
    return slot(m_writeIndex);
  }
  void push() {
    vorq::storeFlagRelease(slot(m_writeIndex), 1);
    m_writeIndex = m_writeIndex + 1 == m_capacity ? 0 : m_writeIndex + 1;
  }
  char* front() {
    char* s = slot(m_readIndex.load(std::memory_order_relaxed));
    return vorq::loadFlagAcquire(s) == 1 ? s : nullptr;
  }
  void pop() {
    uint32_t r = m_readIndex.load(std::memory_order_relaxed);
    vorq::storeFlagRelaxed(slot(r), 0);
    m_readIndex.store(r + 1 == m_readCapacity ? 0 : r + 1, std::memory_order_release);
  }

 private:
  char* slot(uint32_t i) const { return blk + uint64_t(i) * vorq::kBufSize; }

  alignas(64) SPSCQueueOPT* m_block;
  char* blk = nullptr;
  alignas(64) uint32_t m_writeIndex = 0;
  uint32_t m_capacity;
  alignas(64) std::atomic<uint32_t> m_readIndex{0};
  uint32_t m_readCapacity;
};

struct OptRing {
  SPSCQueueOPT* q;
  explicit OptRing(uint32_t slots) : q(SPSCQueueOPT::create(slots)) {
    if (q == nullptr) abort();
  }
  ~OptRing() { delete q; }
  char* alloc() { return q->alloc(); }
  void push() { q->push(); }
  char* front() { return q->front(); }
  void pop() { q->pop(); }
};

// A cache ring of the smallest cache size that takes all the adapter's initial buffers.
constexpr uint32_t kHandoverSlots = 8 * 512;
constexpr uint32_t kSeqOff = vorq::kRecvAreaOff;

int g_cpuProducer = 0;
int g_cpuConsumer = 1;

void pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

std::vector<int> siblingsOf(int cpu) {
  std::vector<int> out;
  std::ifstream in("/sys/devices/system/cpu/cpu" + std::to_string(cpu) +
                   "/topology/thread_siblings_list");
  std::string text;
  if (!(in >> text)) return out;
  // "a-b" or "a,b,..." lists.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(',', pos);
    std::string part = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    size_t dash = part.find('-');
    int lo = std::atoi(part.c_str());
    int hi = dash == std::string::npos ? lo : std::atoi(part.c_str() + dash + 1);
    for (int c = lo; c <= hi; ++c) out.push_back(c);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

void chooseCpus() {
  if (const char* env = std::getenv("VORQ_BENCH_CPUS")) {
    if (std::sscanf(env, "%d,%d", &g_cpuProducer, &g_cpuConsumer) == 2) return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof(set), &set);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) allowed.push_back(c);
  if (allowed.size() < 2) return;
  g_cpuProducer = allowed[0];
  g_cpuConsumer = allowed[1];
  std::vector<int> sib = siblingsOf(allowed[0]);
  for (int c : allowed) {
    if (c != allowed[0] && std::find(sib.begin(), sib.end(), c) == sib.end()) {
      g_cpuConsumer = c;
      break;
    }
  }
}

// Flags that one thread writes and the other polls, each on a line of its own: a flag beside the
// producer's locals would cost the producer a miss whenever the other side looks at it.
struct alignas(64) Flag {
  std::atomic<uint64_t> value{0};
  char pad[64 - sizeof(std::atomic<uint64_t>)];
};

template <class Ring>
void handover(benchmark::State& state) {
  auto owner = std::make_unique<Ring>(kHandoverSlots);
  Ring& ring = *owner;
  Flag ready, stopAt;
  stopAt.value.store(UINT64_MAX);
  // The consumer counts in its own locals and reports once at the end, for the same reason.
  uint64_t outOfOrder = 0, emptyPolls = 0;
  std::thread consumer([&] {
    pinTo(g_cpuConsumer);
    ready.value.store(1);
    uint64_t expected = 0, wrong = 0, empty = 0;
    while (expected < stopAt.value.load(std::memory_order_relaxed)) {
      char* s = ring.front();
      if (s == nullptr) {
        ++empty;
        continue;
      }
      uint64_t seq;
      std::memcpy(&seq, s + kSeqOff, 8);
      wrong += seq != expected;
      ring.pop();
      ++expected;
    }
    outOfOrder = wrong;
    emptyPolls = empty;
  });
  pinTo(g_cpuProducer);
  while (ready.value.load() == 0) {
  }
  uint64_t seq = 0, refused = 0;
  for (auto _ : state) {
    char* s;
    while ((s = ring.alloc()) == nullptr) ++refused;
    std::memcpy(s + kSeqOff, &seq, 8);
    vorq::storeLenRelaxed(s, 8);
    ring.push();
    ++seq;
  }
  stopAt.value.store(seq);
  consumer.join();
  if (outOfOrder != 0) state.SkipWithError("slots arrived out of order");
  state.SetItemsProcessed(int64_t(seq));
  const double n = double(seq ? seq : 1);
  // How the two sides met: refused claims (ring full) and empty looks (ring empty) per slot.
  state.counters["refused_per_slot"] = double(refused) / n;
  state.counters["empty_per_slot"] = double(emptyPolls) / n;
}

template <class Ring>
void roundtrip(benchmark::State& state) {
  auto pingOwner = std::make_unique<Ring>(512), pongOwner = std::make_unique<Ring>(512);
  Ring& ping = *pingOwner;
  Ring& pong = *pongOwner;
  Flag ready, stop;
  std::thread echo([&] {
    pinTo(g_cpuConsumer);
    ready.value.store(1);
    while (stop.value.load(std::memory_order_relaxed) == 0) {
      char* in = ping.front();
      if (in == nullptr) continue;
      char* out;
      while ((out = pong.alloc()) == nullptr) {
      }
      std::memcpy(out + kSeqOff, in + kSeqOff, 8);
      vorq::storeLenRelaxed(out, 8);
      ping.pop();
      pong.push();
    }
  });
  pinTo(g_cpuProducer);
  while (ready.value.load() == 0) {
  }
  uint64_t seq = 0, wrong = 0;
  for (auto _ : state) {
    char* out;
    while ((out = ping.alloc()) == nullptr) {
    }
    std::memcpy(out + kSeqOff, &seq, 8);
    vorq::storeLenRelaxed(out, 8);
    ping.push();
    char* in;
    while ((in = pong.front()) == nullptr) {
    }
    uint64_t back;
    std::memcpy(&back, in + kSeqOff, 8);
    wrong += back != seq;
    pong.pop();
    ++seq;
  }
  stop.value.store(1);
  echo.join();
  if (wrong != 0) state.SkipWithError("a round trip came back with another slot");
}

// Keeps the console report and, per benchmark, each repetition's time per iteration ("ns") and
// counters, for the medians of the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  explicit SummaryReporter(OutputOptions opts) : ConsoleReporter(opts) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      auto& figures = m_figures[r.run_name.function_name];
      figures["ns"].push_back(r.real_accumulated_time * 1e9 / double(r.iterations));
      for (const auto& c : r.counters) figures[c.first].push_back(c.second.value);
    }
  }
  double median(const std::string& name, const std::string& figure = "ns") const {
    auto it = m_figures.find(name);
    if (it == m_figures.end()) return 0;
    auto f = it->second.find(figure);
    if (f == it->second.end() || f->second.empty()) return 0;
    std::vector<double> v = f->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  std::map<std::string, std::map<std::string, std::vector<double>>> m_figures;
};

}  // namespace

int main(int argc, char** argv) {
  chooseCpus();
  // Defaults that keep the run under a minute and let noise hit both rings alike; any of them
  // can be given on the command line instead.
  std::vector<char*> args(argv, argv + argc);
  auto given = [&](const char* flag) {
    for (int i = 1; i < argc; ++i)
      if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    return false;
  };
  static char reps[] = "--benchmark_repetitions=7";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char minTime[] = "--benchmark_min_time=0.3";
  if (!given("--benchmark_repetitions")) args.push_back(reps);
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave);
  if (!given("--benchmark_min_time")) args.push_back(minTime);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  benchmark::AddCustomContext("cpus", std::to_string(g_cpuProducer) + "," + std::to_string(g_cpuConsumer));
  benchmark::RegisterBenchmark("handover/SPSCQueueOPT", handover<OptRing>)->UseRealTime();
  benchmark::RegisterBenchmark("handover/baseline", handover<BaselineRing>)->UseRealTime();
  benchmark::RegisterBenchmark("roundtrip/SPSCQueueOPT", roundtrip<OptRing>)->UseRealTime();
  benchmark::RegisterBenchmark("roundtrip/baseline", roundtrip<BaselineRing>)->UseRealTime();

  // The report goes to the real stdout; the rings' refusals go to /dev/null.
  fflush(stdout);
  int realOut = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  __gnu_cxx::stdio_filebuf<char> outBuf(dup(realOut), std::ios::out);
  std::ostream out(&outBuf);
  SummaryReporter reporter(isatty(realOut) ? benchmark::ConsoleReporter::OO_ColorTabular
                                            : benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&out);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  out.flush();
  fflush(stdout);
  dup2(realOut, 1);
  close(realOut);

  const double hoOpt = reporter.median("handover/SPSCQueueOPT");
  const double hoBase = reporter.median("handover/baseline");
  const double rtOpt = reporter.median("roundtrip/SPSCQueueOPT");
  const double rtBase = reporter.median("roundtrip/baseline");
  std::printf("\nsummary (medians, CPUs %d and %d)\n", g_cpuProducer, g_cpuConsumer);
  if (hoOpt > 0 && hoBase > 0) {
    std::printf("hand-over:  SPSCQueueOPT %.1f M slots/s, baseline %.1f M slots/s, ratio %.2f\n",
                1e3 / hoOpt, 1e3 / hoBase, hoBase / hoOpt);
    // Free-running, the pair settles either with the ring near empty (the consumer waits on the
    // slot the producer writes next, and every slot's line moves twice) or near full; which one
    // shows in these figures and weighs more than the cost of a claim.
    std::printf("            empty looks / refused claims per slot: SPSCQueueOPT %.3f / %.3f, "
                "baseline %.3f / %.3f\n",
                reporter.median("handover/SPSCQueueOPT", "empty_per_slot"),
                reporter.median("handover/SPSCQueueOPT", "refused_per_slot"),
                reporter.median("handover/baseline", "empty_per_slot"),
                reporter.median("handover/baseline", "refused_per_slot"));
  }
  if (rtOpt > 0 && rtBase > 0) {
    std::printf("round trip: SPSCQueueOPT %.0f ns, baseline %.0f ns, ratio %.2f (baseline time / ring time)\n",
                rtOpt, rtBase, rtBase / rtOpt);
  }
  benchmark::Shutdown();
  return 0;
}
