// What a request through the daemon costs next to the same parse in one
// process, all measured in one run:
// - the common fields of small files, with a plug-in that does nothing:
//   against the command's in-process parse, which gives the same answer
//   (content type included), and against Parser::Parse, which gives no
//   content type; with 1, 4 and 16 concurrent clients against as many
//   threads parsing in the process;
// - a one-page PDF with the real plug-ins, with 1 and 16 clients.
// The ratios are printed last. The system log is silenced here, so that the
// log daemon does not weigh in.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include "content_type.h"
#include "text_pdf.h"
#include "zoltce/client.h"
#include "zoltce/parser.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

const int kMaxClients = 16;

// A daemon serving `layout` on a socket in `dir`, stopped at destruction.
class Daemon {
 public:
  Daemon(const std::string& dir, const std::string& name, const CE::Layout& layout)
      : sock_(dir + "/" + name + ".sock") {
    const std::string pidFile = dir + "/" + name + ".pid";
    std::vector<std::string> args = {ZOLTCE_DAEMON,
                                     "--socket", sock_,
                                     "--pid-file", pidFile,
                                     "--conf", layout.defaultsConf,
                                     "--extensions", layout.extensionConfDir,
                                     "--plugins", layout.pluginDir,
                                     "--workers", std::to_string(kMaxClients)};
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(pidFile)) {
      if (std::chrono::steady_clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) == pid_) abort();
      usleep(10 * 1000);
    }
  }
  ~Daemon() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  const std::string& sock() const { return sock_; }

 private:
  std::string sock_;
  pid_t pid_ = -1;
};

// The trivial plug-in's files and a daemon for them; a one-page PDF and a
// daemon with the build's plug-ins. All of it goes at exit.
class Fixture {
 public:
  Fixture() : pdf_(files_.dir() + "/page.pdf") {
    std::ofstream(pdf_) << zoltce_bench::OnePagePdf();
    trivial_ = std::make_unique<Daemon>(files_.dir(), "trivial", files_.layout());
    full_ = std::make_unique<Daemon>(files_.dir(), "full", zoltce_bench::BuildLayout());
  }

  const std::vector<std::string>& paths() const { return files_.paths(); }
  const CE::Layout& layout() const { return files_.layout(); }
  const std::string& pdf() const { return pdf_; }
  const Daemon& trivial() const { return *trivial_; }
  const Daemon& full() const { return *full_; }

 private:
  zoltce_bench::TrivialPluginFiles files_;
  std::string pdf_;
  std::unique_ptr<Daemon> trivial_;
  std::unique_ptr<Daemon> full_;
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

// The answer the daemon gives, in the process: what `zoltce extract` runs.
// Each thread has its own parser, as each of the daemon's workers has.
void TypedInProcess(benchmark::State& state, const CE::Layout& layout, const std::vector<std::string>& paths) {
  CE::Parser parser(layout);
  zoltce::TypedParser typed(parser);
  const Json::Value cfg(Json::objectValue);
  Json::Value out;
  std::string error;
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) benchmark::DoNotOptimize(typed.Parse(out, paths[i++ % paths.size()], cfg, error));
  state.SetItemsProcessed(state.iterations());
}

void ThroughDaemon(benchmark::State& state, const Daemon& daemon, const std::vector<std::string>& paths) {
  const Json::Value cfg(Json::objectValue);
  Json::Value result;
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    if (!CE::ParseFile(paths[i++ % paths.size()], cfg, result, daemon.sock(), 0)) {
      state.SkipWithError("the daemon did not answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TypedInProcess(benchmark::State& state) { TypedInProcess(state, Files().layout(), Files().paths()); }
BENCHMARK(BM_TypedInProcess)->UseRealTime()->Threads(1)->Threads(4)->Threads(kMaxClients);

void BM_ParseThroughDaemon(benchmark::State& state) { ThroughDaemon(state, Files().trivial(), Files().paths()); }
BENCHMARK(BM_ParseThroughDaemon)->UseRealTime()->Threads(1)->Threads(4)->Threads(kMaxClients);

void BM_PdfInProcess(benchmark::State& state) { TypedInProcess(state, zoltce_bench::BuildLayout(), {Files().pdf()}); }
BENCHMARK(BM_PdfInProcess)->UseRealTime()->Threads(1)->Threads(kMaxClients);

void BM_PdfThroughDaemon(benchmark::State& state) { ThroughDaemon(state, Files().full(), {Files().pdf()}); }
BENCHMARK(BM_PdfThroughDaemon)->UseRealTime()->Threads(1)->Threads(kMaxClients);

std::string Run(const std::string& name, int threads) {
  return name + "/real_time/threads:" + std::to_string(threads);
}

std::vector<zoltce_bench::Ratio> Ratios() {
  std::vector<zoltce_bench::Ratio> ratios = {
      {"common fields, 1 client: daemon / Parser::Parse (no content type)", Run("BM_ParseThroughDaemon", 1),
       "BM_ParseInProcess/real_time"}};
  for (const int clients : {1, 4, kMaxClients}) {
    const std::string count = std::to_string(clients);
    ratios.push_back({"common fields, " + count + " client(s): daemon / " + count + " thread(s) in process",
                      Run("BM_ParseThroughDaemon", clients), Run("BM_TypedInProcess", clients)});
  }
  for (const int clients : {1, kMaxClients}) {
    const std::string count = std::to_string(clients);
    ratios.push_back({"one-page PDF, " + count + " client(s): daemon / " + count + " thread(s) in process",
                      Run("BM_PdfThroughDaemon", clients), Run("BM_PdfInProcess", clients)});
  }
  return ratios;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return zoltce_bench::RunWithRatios(argc, argv, Ratios(), [] { Files(); });
}
