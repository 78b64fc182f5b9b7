// What a request through the daemon costs next to Parser::Parse in one
// process, on the same small files with a plug-in that does nothing: the
// price of the socket round trip and the isolated worker. Requests per
// second with 1, 4 and 16 concurrent clients; the ratios are printed last.
// The system log is silenced here, so that the log daemon does not weigh in.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zoltce/client.h"
#include "zoltce/parser.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

extern "C" __attribute__((visibility("default"))) void syslog(int, const char*, ...) {}
extern "C" __attribute__((visibility("default"))) void __syslog_chk(int, int, const char*, ...) {}

namespace {

const int kFiles = 64;
const int kMaxClients = 16;

// Files, the configuration naming the trivial plug-in, and a daemon serving
// them, in a temporary directory; all of it goes at exit.
class Fixture {
 public:
  Fixture() {
    char tmpl[] = "/tmp/zoltce_daemon_bench.XXXXXX";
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
    sock_ = dir_ + "/d.sock";
    StartDaemon();
  }
  ~Fixture() {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  const std::vector<std::string>& paths() const { return paths_; }
  const CE::Layout& layout() const { return layout_; }
  const std::string& sock() const { return sock_; }

 private:
  void StartDaemon() {
    const std::string pidFile = dir_ + "/d.pid";
    std::vector<std::string> args = {ZOLTCE_DAEMON,
                                     "--socket", sock_,
                                     "--pid-file", pidFile,
                                     "--conf", layout_.defaultsConf,
                                     "--extensions", layout_.extensionConfDir,
                                     "--plugins", layout_.pluginDir,
                                     "--workers", std::to_string(kMaxClients)};
    daemon_ = fork();
    if (daemon_ == 0) {
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(pidFile)) {
      if (std::chrono::steady_clock::now() > deadline || waitpid(daemon_, nullptr, WNOHANG) == daemon_) abort();
      usleep(10 * 1000);
    }
  }

  std::string dir_;
  std::vector<std::string> paths_;
  CE::Layout layout_;
  std::string sock_;
  pid_t daemon_ = -1;
};

Fixture& Files() {
  static Fixture fixture;
  return fixture;
}

void BM_ParseInProcess(benchmark::State& state) {
  const auto& paths = Files().paths();
  CE::Parser parser(Files().layout());
  const Json::Value cfg(Json::objectValue);
  Json::Value out;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(parser.Parse(out, paths[i++ % paths.size()], cfg));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseInProcess)->UseRealTime();

void BM_ParseThroughDaemon(benchmark::State& state) {
  const auto& paths = Files().paths();
  const Json::Value cfg(Json::objectValue);
  Json::Value result;
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    if (!CE::ParseFile(paths[i++ % paths.size()], cfg, result, Files().sock(), 0)) {
      state.SkipWithError("the daemon did not answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseThroughDaemon)->UseRealTime()->Threads(1)->Threads(4)->Threads(kMaxClients);

// Keeps each run's requests per second to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates_[run.benchmark_name()] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    const auto local = rates_.find("BM_ParseInProcess/real_time");
    if (local == rates_.end()) return;
    for (const auto& entry : rates_) {
      if (entry.first == local->first || entry.second <= 0) continue;
      std::printf("%s: %.0f requests/s, %.2f times the in-process time per request\n", entry.first.c_str(),
                  entry.second, local->second / entry.second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Files();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
