// What isolation costs per file: the same parse in this process and in a
// worker that is reused (the default, up to filesPerWorker files) or fresh
// for every file (fork per request), with and without confinement; on the
// small files of a plug-in that does nothing (the common fields and the
// content type), and on a one-page PDF with the build's plug-ins. All
// measured in one run; the ratios are printed last. The system log is
// silenced throughout.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include "content_type.h"
#include "isolation.h"
#include "text_pdf.h"
#include "zoltce/parser.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// The files, and parsers set up for them before any benchmark thread: the
// isolated parsers fork their servers from them.
class Fixture {
 public:
  Fixture() : trivial_(files_.layout()), full_(zoltce_bench::BuildLayout()), pdf_(files_.dir() + "/page.pdf") {
    std::ofstream(pdf_) << zoltce_bench::OnePagePdf();
  }
  const std::vector<std::string>& paths() const { return files_.paths(); }
  const std::string& pdf() const { return pdf_; }
  CE::Parser& trivial() { return trivial_; }
  CE::Parser& full() { return full_; }

 private:
  zoltce_bench::TrivialPluginFiles files_;
  CE::Parser trivial_;
  CE::Parser full_;
  std::string pdf_;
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
  for (auto _ : state) benchmark::DoNotOptimize(Files().trivial().Parse(out, paths[i++ % paths.size()], cfg));
}
BENCHMARK(BM_InProcess);

// The answer a worker gives, in the process: what `zoltce extract` runs.
void Typed(benchmark::State& state, CE::Parser& parser, const std::vector<std::string>& paths) {
  zoltce::TypedParser typed(parser);
  const Json::Value cfg(Json::objectValue);
  Json::Value out;
  std::string error;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(typed.Parse(out, paths[i++ % paths.size()], cfg, error));
}

void Isolated(benchmark::State& state, CE::Parser& parser, const std::vector<std::string>& paths) {
  zoltce::IsolationSettings settings;
  settings.filesPerWorker = static_cast<unsigned>(state.range(0));
  settings.confine = state.range(1) != 0;
  zoltce::IsolatedParser isolated(parser, settings);
  const Json::Value cfg(Json::objectValue);
  std::size_t i = 0;
  for (auto _ : state) {
    const zoltce::ParseOutcome outcome = isolated.Parse(paths[i++ % paths.size()], cfg);
    if (!outcome.error.empty()) state.SkipWithError(outcome.error.c_str());
  }
}

void BM_TypedInProcess(benchmark::State& state) { Typed(state, Files().trivial(), Files().paths()); }
BENCHMARK(BM_TypedInProcess);

// Arguments: files per worker, confinement on (1) or off (0).
void BM_Isolated(benchmark::State& state) { Isolated(state, Files().trivial(), Files().paths()); }
BENCHMARK(BM_Isolated)
    ->ArgNames({"files_per_worker", "confine"})
    ->Args({500, 1})
    ->Args({500, 0})
    ->Args({1, 1})
    ->Args({1, 0});

void BM_PdfInProcess(benchmark::State& state) { Typed(state, Files().full(), {Files().pdf()}); }
BENCHMARK(BM_PdfInProcess);

void BM_PdfIsolated(benchmark::State& state) { Isolated(state, Files().full(), {Files().pdf()}); }
BENCHMARK(BM_PdfIsolated)->ArgNames({"files_per_worker", "confine"})->Args({500, 1})->Args({1, 1});

std::vector<zoltce_bench::Ratio> Ratios() {
  const std::string reused = "files_per_worker:500/confine:1";
  const std::string fresh = "files_per_worker:1/confine:1";
  return {
      {"common fields, reused confined worker / Parser::Parse (no content type)", "BM_Isolated/" + reused,
       "BM_InProcess"},
      {"common fields, reused confined worker / in process", "BM_Isolated/" + reused, "BM_TypedInProcess"},
      {"common fields, reused unconfined worker / in process", "BM_Isolated/files_per_worker:500/confine:0",
       "BM_TypedInProcess"},
      {"common fields, fresh confined worker / in process", "BM_Isolated/" + fresh, "BM_TypedInProcess"},
      {"common fields, fresh unconfined worker / in process", "BM_Isolated/files_per_worker:1/confine:0",
       "BM_TypedInProcess"},
      {"one-page PDF, reused confined worker / in process", "BM_PdfIsolated/" + reused, "BM_PdfInProcess"},
      {"one-page PDF, fresh confined worker / in process", "BM_PdfIsolated/" + fresh, "BM_PdfInProcess"},
  };
}

}  // namespace

int main(int argc, char** argv) {
  return zoltce_bench::RunWithRatios(argc, argv, Ratios(), [] { Files(); });
}
