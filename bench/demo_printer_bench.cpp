// The demo's print path: records per second from the callbacks, through the print rings and
// the pinned printer thread, into the CSV files; one burst of records per iteration.
//
// Baseline: fwrite of the same lines preformatted (what the file writes cost alone). Each
// benchmark reports its rate, the baseline rate for lines of the same length, their ratio
// (vs_fwrite) and the records the rings dropped ("Buffer is full"), which must stay 0.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DemoSpi.h"
#include "VorqCommon.h"

namespace {

// A burst of tick records: a million, within a tick ring's 1048575.
constexpr uint64_t kBurst = 1000000;

// A scratch working directory for the CSV files, removed at exit.
struct BenchDir {
  std::string path;
  BenchDir() {
    char tmpl[] = "/tmp/vorq_demo_bench_XXXXXX";
    path = mkdtemp(tmpl);
    if (chdir(path.c_str()) != 0) abort();
  }
  ~BenchDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
};
BenchDir& Dir() {
  static BenchDir d;
  return d;
}

// Two CPUs the process may use: the producer (this thread) and the printer; -1 if none.
// Taken once, before the first benchmark pins this thread.
void PickCpus(int& producer, int& printer) {
  static cpu_set_t set;
  static bool have = sched_getaffinity(0, sizeof(set), &set) == 0;
  producer = printer = -1;
  if (!have) return;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    if (producer < 0) {
      producer = c;
    } else if (printer < 0) {
      printer = c;
      return;
    }
  }
}

// Lines per second of fwrite alone, for `n` lines of `len` bytes.
double FwriteRate(std::size_t len, uint64_t n) {
  std::string line(len - 1, '7');
  line += '\n';
  FILE* f = fopen("baseline.csv", "w");
  setvbuf(f, nullptr, _IOFBF, 1 << 18);
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < n; ++i) fwrite(line.data(), 1, line.size(), f);
  fflush(f);
  auto t1 = std::chrono::steady_clock::now();
  fclose(f);
  remove("baseline.csv");
  return double(n) / std::chrono::duration<double>(t1 - t0).count();
}

std::size_t AverageLineLength(const char* file) {
  FILE* f = nullptr;
  char name[160];
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  snprintf(name, sizeof(name), "%04d%02d%02d_%s", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
           file);
  f = fopen(name, "r");
  if (f == nullptr) return 100;
  fseek(f, 0, SEEK_END);
  long bytes = ftell(f);
  uint64_t lines = 0;
  rewind(f);
  for (int c; (c = fgetc(f)) != EOF;) lines += c == '\n';
  fclose(f);
  return lines != 0 ? std::size_t(bytes / long(lines)) : 100;
}

template <class Spi, class Printer, class Produce>
void RunBurst(benchmark::State& state, const char* file, uint64_t burst, Produce produce) {
  Dir();
  int producerCpu, printerCpu;
  PickCpus(producerCpu, printerCpu);
  if (producerCpu >= 0) bindCpu(producerCpu);
  static Printer printer;  // files stay open across iterations
  Spi spi;
  if (spi.InitRings(false) != 0) {
    state.SkipWithError("rings not mapped");
    return;
  }
  // One untimed burst first: the ring pages are faulted in once, on the first pass through a
  // ring; the figures are for the rings' steady state.
  spi.StartPrinter(printerCpu, &printer);
  produce(spi, burst);
  spi.StopPrinter();
  uint64_t records = 0;
  for (auto _ : state) {
    spi.StartPrinter(printerCpu, &printer);
    auto t0 = std::chrono::steady_clock::now();
    produce(spi, burst);
    spi.StopPrinter();  // returns once the rings are empty
    printer.flush();
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    records += burst;
  }
  uint64_t dropped = 0;
  for (UdpQueue& q : spi.m_tickQueue) dropped += q.Dropped();
  for (UdpQueue& q : spi.m_snapQueue) dropped += q.Dropped();
  state.SetItemsProcessed(int64_t(records));
  state.counters["records_per_s"] =
      benchmark::Counter(double(records), benchmark::Counter::kIsRate);
  std::size_t len = AverageLineLength(file);
  double baseline = FwriteRate(len, burst);
  state.counters["fwrite_lines_per_s"] = baseline;
  state.counters["line_bytes"] = double(len);
  state.counters["dropped"] = double(dropped);
  state.SetLabel(std::string("printer pinned to cpu ") + std::to_string(printerCpu));
}

void BM_SseTickMergeToCsv(benchmark::State& state) {
  RunBurst<DemoSseSpi, SsePrinter>(state, "tick_merge_sse.csv", kBurst, [](DemoSseSpi& spi, uint64_t n) {
    TickMergeSse t;
    std::memset(&t, 0, sizeof(t));
    t.m_msgType = VORQ_SSE_TICK_MERGE;
    t.m_marketType = VORQ_MARKET_SSE_L2;
    std::memcpy(t.m_securityId, "600000", 7);
    t.m_tickType = 'A';
    t.m_side = '0';
    t.m_channelNo = 1;
    t.m_price = 123450;
    t.m_qty = 100;
    static uint64_t biz = 0;
    for (uint64_t i = 0; i < n; ++i) {
      t.m_bizIndex = ++biz;
      t.m_headSeq = uint32_t(biz);
      t.m_buyOrderNo = biz;
      t.m_tickTime = uint32_t(93000000 + i % 1000);
      spi.onTickMergeSse(&t);
    }
  });
}

void BM_SzseOrderTradeToCsv(benchmark::State& state) {
  RunBurst<DemoSzseSpi, SzsePrinter>(state, "order_szse.csv", kBurst, [](DemoSzseSpi& spi, uint64_t n) {
    OrderSz o;
    std::memset(&o, 0, sizeof(o));
    o.m_msgType = VORQ_SZSE_ORDER;
    o.m_marketType = VORQ_MARKET_SZSE;
    std::memcpy(o.m_securityId, "000001", 7);
    o.m_side = '1';
    o.m_orderType = '2';
    o.m_channelNo = 2011;
    o.m_price = 1234;
    o.m_qty = 100;
    TradeSz t;
    std::memset(&t, 0, sizeof(t));
    t.m_msgType = VORQ_SZSE_TRADE;
    t.m_marketType = VORQ_MARKET_SZSE;
    std::memcpy(t.m_securityId, "000001", 7);
    t.m_execType = 'F';
    t.m_channelNo = 2011;
    t.m_price = 1234;
    t.m_qty = 100;
    static uint64_t seq = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (i % 2 == 0) {
        o.m_seqNo = ++seq;
        o.m_orderTime = int64_t(20240101093000000 + int64_t(i));
        spi.onOrderSz(&o);
      } else {
        t.m_seqNo = ++seq;
        t.m_bidOrderSeq = int64_t(seq - 1);
        t.m_tradeTime = int64_t(20240101093000000 + int64_t(i));
        spi.onTradeSz(&t);
      }
    }
  });
}

void BM_SzseSnapshotToCsv(benchmark::State& state) {
  // Snapshots: the longest lines (about 90 fields); a burst that the snapshot ring (262143
  // records) holds even if the printer fell behind.
  RunBurst<DemoSzseSpi, SzsePrinter>(state, "snap_szse.csv", 200000, [](DemoSzseSpi& spi, uint64_t n) {
    MarketDataSnapshotSz s;
    std::memset(&s, 0, sizeof(s));
    s.m_msgType = VORQ_SZSE_SNAPSHOT;
    s.m_marketType = VORQ_MARKET_SZSE;
    std::memcpy(s.m_securityId, "000001", 7);
    for (int i = 0; i < 10; ++i) {
      s.m_bidLevels[i].m_price = 123400 - 100 * uint64_t(i);
      s.m_bidLevels[i].m_qty = 1000 + uint64_t(i);
      s.m_askLevels[i].m_price = 123500 + 100 * uint64_t(i);
      s.m_askLevels[i].m_qty = 2000 + uint64_t(i);
    }
    for (uint64_t i = 0; i < n; ++i) {
      s.m_headSeq = uint32_t(i);
      s.m_updateTime = 20240101093000000 + i;
      spi.onMarketDataSnapshotSz(&s);
    }
  });
}

// The printer alone, on this thread, for the record with the most text: a SZSE bond bid order,
// its seven texts filled with ordinary characters (what the feed sends). The per-byte cost of
// the text fields shows here, not hidden behind the rings and the second thread.
void BM_SzseBondBidOrderPrint(benchmark::State& state) {
  Dir();
  BondBidOrderSz r;
  std::memset(&r, 0, sizeof(r));
  r.m_msgType = VORQ_SZSE_BOND_BID_ORDER;
  r.m_marketType = VORQ_MARKET_SZSE;
  std::memcpy(r.m_securityId, "112233", 7);
  r.m_orderType = '2';
  std::memcpy(r.m_text2, "ABCDEF", 6);
  std::memcpy(r.m_text3, "01", 2);
  std::memcpy(r.m_text4, "Q1234567890", 11);  // fills its field
  std::memset(r.m_text5, 'x', 60);
  std::memcpy(r.m_text6, "20240101", 8);
  std::memcpy(r.m_text7, "REF-000000000001", 16);
  const timespec stamp = {1700000000, 123456789};
  constexpr uint64_t kRecords = 100000;
  uint64_t records = 0;
  for (auto _ : state) {
    SzsePrinter printer;  // a printer of its own: its file starts empty each time
    for (uint64_t i = 0; i < kRecords; ++i) {
      r.m_seqNo = i;
      printer.PrintSz(reinterpret_cast<char*>(&r), stamp);
    }
    printer.flush();
    records += kRecords;
  }
  state.SetItemsProcessed(int64_t(records));
  state.counters["line_bytes"] = double(AverageLineLength("bond_order_szse.csv"));
}

BENCHMARK(BM_SseTickMergeToCsv)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SzseOrderTradeToCsv)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SzseSnapshotToCsv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SzseBondBidOrderPrint)->Unit(benchmark::kMillisecond);

// Adds the ratio of each run's rate to its fwrite baseline.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> copy = runs;
    for (Run& r : copy) {
      auto rate = r.counters.find("records_per_s");
      auto base = r.counters.find("fwrite_lines_per_s");
      if (rate != r.counters.end() && base != r.counters.end() && base->second.value > 0) {
        // Rates are already per second when reporters see them.
        r.counters["vs_fwrite"] = rate->second.value / base->second.value;
      }
    }
    ConsoleReporter::ReportRuns(copy);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
