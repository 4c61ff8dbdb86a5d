// Runs the registered benchmarks and prints, after Google Benchmark's own table, each figure
// beside its baseline with the ratio between them, so that a noisy machine still tells better
// from worse.
#ifndef VORQ_BENCH_RATIO_H
#define VORQ_BENCH_RATIO_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vorqbench {

// One comparison: the figure `counter` of benchmark `subject` against that of `baseline`.
struct Ratio {
  std::string subject;
  std::string baseline;
  std::string counter;
};

class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      std::map<std::string, double>& c = m_counters[r.benchmark_name()];
      for (const auto& kv : r.counters) c[kv.first] = kv.second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The counter's value, or -1 when the benchmark did not report it.
  double value(const std::string& bench, const std::string& counter) const {
    auto b = m_counters.find(bench);
    if (b == m_counters.end()) return -1;
    auto c = b->second.find(counter);
    return c == b->second.end() ? -1 : c->second;
  }

 private:
  std::map<std::string, std::map<std::string, double>> m_counters;
};

inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-44s %-40s %-14s %14s %14s %8s\n", "figure", "baseline", "counter", "figure",
         "baseline", "ratio");
  for (const Ratio& r : ratios) {
    double s = reporter.value(r.subject, r.counter);
    double b = reporter.value(r.baseline, r.counter);
    if (s < 0 || b <= 0) continue;
    printf("%-44s %-40s %-14s %14.0f %14.0f %8.3f\n", r.subject.c_str(), r.baseline.c_str(),
           r.counter.c_str(), s, b, s / b);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace vorqbench

#endif  // VORQ_BENCH_RATIO_H
