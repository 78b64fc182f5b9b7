/*
 * Runs the registered benchmarks and, after the usual console report, prints quotients of their
 * costs; it also builds the files and layouts the benchmark programs work on. Both public entry
 * points go through Run and differ only in the function that supplies the ratios once the
 * benchmarks are done. The reporter carries the state between the two phases: it stores a cost by
 * benchmark name as reports come in, and Print looks the names up afterwards.
 */
#include "bench_support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include <benchmark/benchmark.h>

#include "text_pdf.h"

// The library logs every file it parses; the benchmarks measure the work.
extern "C" __attribute__((visibility("default"))) void syslog(int, const char*, ...) {}
// Fortified glibc builds turn syslog calls into this function, so it needs a replacement as well.
extern "C" __attribute__((visibility("default"))) void __syslog_chk(int, int, const char*, ...) {}

namespace zoltce_bench {

namespace {

// Keeps each benchmark's cost of an item for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      // Nanoseconds per item: 2,000,000 items per second give 1e9 / 2e6 = 500. The fallback is in
      // the run's own time unit, so both sides of a ratio must then use the same unit. A later run
      // of the same name overwrites the cost.
      costs_[run.benchmark_name()] = rate != run.counters.end() && rate->second.value > 0
                                         ? 1e9 / rate->second.value
                                         : run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Print(const Ratio& ratio) const {
    const auto ours = costs_.find(ratio.ours);
    const auto baseline = costs_.find(ratio.baseline);
    // The command line's filter may have left either side out; a zero baseline cannot be divided
    // by.
    if (ours == costs_.end() || baseline == costs_.end() || baseline->second <= 0) return;
    std::printf("%s: %.3f\n", ratio.label.c_str(), ours->second / baseline->second);
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : costs_) names.push_back(entry.first);
    return names;
  }

 private:
  std::map<std::string, double> costs_;
};

int Run(int argc, char** argv, const std::function<void()>& setUp,
        const std::function<std::vector<Ratio>(const RatioReporter&)>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (setUp) setUp();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Asked for only now, because RunAgainstBaseline builds its list from the names that were
  // reported.
  for (const Ratio& ratio : ratios(reporter)) reporter.Print(ratio);
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios, const std::function<void()>& setUp) {
  return Run(argc, argv, setUp, [&ratios](const RatioReporter&) { return ratios; });
}

int RunAgainstBaseline(int argc, char** argv, const std::string& baseline, const std::function<void()>& setUp) {
  return Run(argc, argv, setUp, [&baseline](const RatioReporter& reporter) {
    std::vector<Ratio> ratios;
    for (const std::string& name : reporter.Names()) {
      if (name != baseline) ratios.push_back({name + " / " + baseline, name, baseline});
    }
    return ratios;
  });
}

TrivialPluginFiles::TrivialPluginFiles(int files) {
  char tmpl[] = "/tmp/zoltce_bench.XXXXXX";
  // mkdtemp writes the final name over the X's, so tmpl has to be a writable array.
  if (mkdtemp(tmpl) == nullptr) abort();
  dir_ = tmpl;
  for (int i = 0; i < files; ++i) {
    paths_.push_back(dir_ + "/file" + std::to_string(i) + ".txt");
    std::ofstream(paths_.back()) << "some text\n";
  }
  std::ofstream(dir_ + "/defaults") << R"({"tool": [{"lib": "trivial.so", "ext": ["txt"], "preload": true}],
                                          "type": {"document": ["txt"]}})";
  layout_.defaultsConf = dir_ + "/defaults";
  layout_.extensionConfDir = dir_ + "/extension/";
  layout_.pluginDir = ZOLTCE_BENCH_PLUGIN_DIR;
}

// Also removes what a benchmark program has added under dir().
TrivialPluginFiles::~TrivialPluginFiles() { std::filesystem::remove_all(dir_); }

ZOLT::CONTENT_EXTRACT::Layout BuildLayout() {
  ZOLT::CONTENT_EXTRACT::Layout layout;
  layout.defaultsConf = ZOLTCE_SOURCE_DIR "/conf/defaults";
  layout.extensionConfDir = ZOLTCE_BUILD_DIR "/etc/zoltce/extension/";
  layout.pluginDir = ZOLTCE_PLUGIN_BUILD_DIR "/";
  return layout;
}

std::string OnePagePdf() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 50; ++i) {
    lines.push_back("Line " + std::to_string(i) + " of the quarterly report: figures, remarks and the plans ahead.");
  }
  // The braces make the 50 lines the only page.
  return zoltce_test::MakeTextPdf({lines});
}

}  // namespace zoltce_bench
