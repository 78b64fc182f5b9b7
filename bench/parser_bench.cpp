// The engine's own cost per file: Parse of files of a configured extension
// with a plug-in that does nothing, against the common fields alone (what
// Parse runs first). Both are measured in one run; the ratio is printed last.
// The system log is silenced in both, so that the ratio shows the engine and
// not the log daemon.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include "zoltce/field.h"
#include "zoltce/parser.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

zoltce_bench::TrivialPluginFiles& Files() {
  static zoltce_bench::TrivialPluginFiles files;
  return files;
}

void BM_CommonFieldsAlone(benchmark::State& state) {
  const auto& paths = Files().paths();
  std::size_t i = 0;
  for (auto _ : state) {
    CE::CommonFieldMgr common;
    Json::Value out(Json::objectValue);
    benchmark::DoNotOptimize(common.Process(out, paths[i++ % paths.size()]));
  }
}
BENCHMARK(BM_CommonFieldsAlone);

void BM_ParseWithTrivialPlugin(benchmark::State& state) {
  const auto& paths = Files().paths();
  CE::Parser parser(Files().layout());
  if (!parser.loaded || !parser.plugins["trivial.so"]->good) {
    state.SkipWithError("the configuration did not load");
    return;
  }
  const Json::Value cfg(Json::objectValue);
  Json::Value out;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(parser.Parse(out, paths[i++ % paths.size()], cfg));
}
BENCHMARK(BM_ParseWithTrivialPlugin);

}  // namespace

int main(int argc, char** argv) {
  return zoltce_bench::RunWithRatios(
      argc, argv,
      {{"Parse with a trivial plug-in / common fields alone", "BM_ParseWithTrivialPlugin", "BM_CommonFieldsAlone"}});
}
