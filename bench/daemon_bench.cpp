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
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include "zoltce/client.h"
#include "zoltce/parser.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

const int kMaxClients = 16;

// Files, the configuration naming the trivial plug-in, and a daemon serving
// them, in a temporary directory; all of it goes at exit.
class Fixture {
 public:
  Fixture() : sock_(files_.dir() + "/d.sock") { StartDaemon(); }
  ~Fixture() {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
  }

  const std::vector<std::string>& paths() const { return files_.paths(); }
  const CE::Layout& layout() const { return files_.layout(); }
  const std::string& sock() const { return sock_; }

 private:
  void StartDaemon() {
    const std::string pidFile = files_.dir() + "/d.pid";
    const CE::Layout& layout = files_.layout();
    std::vector<std::string> args = {ZOLTCE_DAEMON,
                                     "--socket", sock_,
                                     "--pid-file", pidFile,
                                     "--conf", layout.defaultsConf,
                                     "--extensions", layout.extensionConfDir,
                                     "--plugins", layout.pluginDir,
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

  zoltce_bench::TrivialPluginFiles files_;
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

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return zoltce_bench::RunAgainstBaseline(argc, argv, "BM_ParseInProcess/real_time", [] { Files(); });
}
