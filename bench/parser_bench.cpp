// The engine's own cost per file: Parse of files of a configured extension
// with a plug-in that does nothing, against the common fields alone (what
// Parse runs first). Both are measured in one run; the ratio is printed last.
// The system log is silenced in both, so that the ratio shows the engine and
// not the log daemon.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include "zoltce/field.h"
#include "zoltce/parser.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

const int kFiles = 64;

// Files of a configured extension and the configuration naming the trivial
// plug-in, in a temporary directory removed at exit.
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
    layout_.defaultsConf = dir_ + "/defaults";
    layout_.extensionConfDir = dir_ + "/extension/";
    layout_.pluginDir = ZOLTCE_BENCH_PLUGIN_DIR;
  }
  ~Fixture() { std::filesystem::remove_all(dir_); }

  const std::vector<std::string>& paths() const { return paths_; }
  const CE::Layout& layout() const { return layout_; }

 private:
  std::string dir_;
  std::vector<std::string> paths_;
  CE::Layout layout_;
};

Fixture& Files() {
  static Fixture fixture;
  return fixture;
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
