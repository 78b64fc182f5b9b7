// What isolation costs per file: Parse in this process against an isolated
// parse by a worker that is reused (the default, up to filesPerWorker
// files) and by a fresh worker for every file (fork per request), with and
// without confinement. All measured in one run; the ratios to the
// in-process parse are printed last. The system log is silenced throughout.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "isolation.h"
#include "zoltce/parser.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

extern "C" __attribute__((visibility("default"))) void syslog(int, const char*, ...) {}
extern "C" __attribute__((visibility("default"))) void __syslog_chk(int, int, const char*, ...) {}

namespace {

const int kFiles = 64;

// Small files of a configured extension, the configuration naming the
// trivial plug-in, and the parser, in a temporary directory removed at exit.
class Fixture {
 public:
  Fixture() {
    char tmpl[] = "/tmp/zoltce_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir_ = tmpl;
    for (int i = 0; i < kFiles; ++i) {
      paths_.push_back(dir_ + "/file" + std::to_string(i) + ".txt");
      std::ofstream(paths_.back()) << "some text\n";
    }
    std::ofstream(dir_ + "/defaults") << R"({"tool": [{"lib": "trivial.so", "ext": ["txt"], "preload": true}],
                                            "type": {"document": ["txt"]}})";
    CE::Layout layout;
    layout.defaultsConf = dir_ + "/defaults";
    layout.extensionConfDir = dir_ + "/extension/";
    layout.pluginDir = ZOLTCE_BENCH_PLUGIN_DIR;
    parser_.reset(new CE::Parser(layout));
  }
  ~Fixture() { std::filesystem::remove_all(dir_); }

  const std::vector<std::string>& paths() const { return paths_; }
  CE::Parser& parser() { return *parser_; }

 private:
  std::string dir_;
  std::vector<std::string> paths_;
  std::unique_ptr<CE::Parser> parser_;
};

Fixture& Files() {
  static Fixture fixture;
  return fixture;
}

void BM_InProcess(benchmark::State& state) {
  const auto& paths = Files().paths();
  const Json::Value cfg(Json::objectValue);
  Json::Value out;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Files().parser().Parse(out, paths[i++ % paths.size()], cfg));
}
BENCHMARK(BM_InProcess);

// Arguments: files per worker, confinement on (1) or off (0).
void BM_Isolated(benchmark::State& state) {
  zoltce::IsolationSettings settings;
  settings.filesPerWorker = static_cast<unsigned>(state.range(0));
  settings.confine = state.range(1) != 0;
  zoltce::IsolatedParser isolated(Files().parser(), settings);
  const auto& paths = Files().paths();
  const Json::Value cfg(Json::objectValue);
  std::size_t i = 0;
  for (auto _ : state) {
    const zoltce::ParseOutcome outcome = isolated.Parse(paths[i++ % paths.size()], cfg);
    if (!outcome.error.empty()) state.SkipWithError(outcome.error.c_str());
  }
}
BENCHMARK(BM_Isolated)
    ->ArgNames({"files_per_worker", "confine"})
    ->Args({500, 1})
    ->Args({500, 0})
    ->Args({1, 1})
    ->Args({1, 0});

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    const auto base = times_.find("BM_InProcess");
    if (base == times_.end() || base->second <= 0) return;
    for (const auto& entry : times_) {
      if (entry.first == base->first) continue;
      std::printf("%s / BM_InProcess: %.1f\n", entry.first.c_str(), entry.second / base->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Before any benchmark thread: the isolated parsers fork their servers.
  Files();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
