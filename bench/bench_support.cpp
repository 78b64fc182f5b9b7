#include "bench_support.h"

#include <cstdio>
#include <map>

#include <benchmark/benchmark.h>

// The library logs every file it parses; the benchmarks measure the work.
extern "C" __attribute__((visibility("default"))) void syslog(int, const char*, ...) {}
extern "C" __attribute__((visibility("default"))) void __syslog_chk(int, int, const char*, ...) {}

namespace zoltce_bench {

namespace {

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void Print(const Ratio& ratio) const {
    const auto ours = times_.find(ratio.ours);
    const auto baseline = times_.find(ratio.baseline);
    if (ours == times_.end() || baseline == times_.end() || baseline->second <= 0) return;
    std::printf("%s: %.3f\n", ratio.label.c_str(), ours->second / baseline->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Ratio& ratio : ratios) reporter.Print(ratio);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zoltce_bench
