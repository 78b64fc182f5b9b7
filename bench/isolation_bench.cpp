// What isolation costs per file: Parse in this process against an isolated
// parse by a worker that is reused (the default, up to filesPerWorker
// files) and by a fresh worker for every file (fork per request), with and
// without confinement. All measured in one run; the ratios to the
// in-process parse are printed last. The system log is silenced throughout.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include "isolation.h"
#include "zoltce/parser.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// The files, and a parser set up for them before any benchmark thread: the
// isolated parsers fork their servers from it.
class Fixture {
 public:
  Fixture() : parser_(files_.layout()) {}
  const std::vector<std::string>& paths() const { return files_.paths(); }
  CE::Parser& parser() { return parser_; }

 private:
  zoltce_bench::TrivialPluginFiles files_;
  CE::Parser parser_;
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

}  // namespace

int main(int argc, char** argv) {
  return zoltce_bench::RunAgainstBaseline(argc, argv, "BM_InProcess", [] { Files(); });
}
