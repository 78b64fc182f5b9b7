// zoltce scan: walks trees (or reads a list of paths) and writes one JSON
// line per file, each file parsed in an isolated worker, so that a hostile
// file costs one line with an "error" member and never the scan.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "isolation.h"
#include "journal.h"
#include "layout.h"
#include "progress.h"
#include "verbs.h"
#include "walk.h"
#include "zoltce/zoltce.h"

namespace zoltce_tool {

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

const char kUsage[] =
    "usage: zoltce scan [OPTIONS] DIR...\n"
    "       zoltce scan [OPTIONS] --files-from FILE|-\n"
    "  --jobs N           files parsed at once (default: the number of cores)\n"
    "  --output FILE      write the JSON lines to FILE (default: standard output)\n"
    "  --resume STATE     keep a journal in STATE and go on from it\n"
    "  --files-from FILE  parse the paths listed in FILE ('-': standard input)\n"
    "  -0                 the list is NUL-separated, not one path per line\n"
    "  --all-filesystems  descend into other mounted file systems\n"
    "  --timeout SECONDS  time allowed per file (default 120)\n"
    "  --memory BYTES     address space allowed per worker (default 4 GiB)\n"
    "  --no-progress      no progress bar, even on a terminal\n";

const char kScanStoppedMessage[] = "skipped: an earlier scan stopped while parsing this file";

std::atomic<bool> g_stop{false};

void OnStopSignal(int) { g_stop.store(true); }

struct ScanOptions {
  std::vector<std::string> roots;
  std::string filesFrom;
  bool nulSeparated = false;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  std::string output;
  std::string resume;
  bool crossFileSystems = false;
  bool progress = true;
  Json::Value cfg;
  CE::Layout layout = DefaultLayout();
  zoltce::IsolationSettings isolation;
};

unsigned long PositiveNumber(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || value == 0 || text[0] == '-') {
    throw std::invalid_argument(option + " needs a positive number");
  }
  return value;
}

ScanOptions ParseArgs(const Args& args) {
  ScanOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--jobs") {
      options.jobs = static_cast<unsigned>(std::min(PositiveNumber(arg, NeedValue(args, &i)), 256ul));
    } else if (arg == "--output") {
      options.output = NeedValue(args, &i);
    } else if (arg == "--resume") {
      options.resume = NeedValue(args, &i);
    } else if (arg == "--files-from") {
      options.filesFrom = NeedValue(args, &i);
    } else if (arg == "-0") {
      options.nulSeparated = true;
    } else if (arg == "--all-filesystems") {
      options.crossFileSystems = true;
    } else if (arg == "--no-progress") {
      options.progress = false;
    } else if (arg == "--timeout") {
      options.isolation.timeoutSeconds = static_cast<unsigned>(std::min(PositiveNumber(arg, NeedValue(args, &i)), 86400ul));
    } else if (arg == "--memory") {
      options.isolation.memoryBytes = PositiveNumber(arg, NeedValue(args, &i));
    } else if (!TakeEngineOption(args, &i, &options.layout, &options.cfg)) {
      TakeOperand(args, &i, &options.roots);
    }
  }
  if (options.roots.empty() == options.filesFrom.empty()) {
    throw std::invalid_argument("name directories or --files-from, one of the two");
  }
  return options;
}

// Paths from the walker to the workers. Bounded, so that walking a huge tree
// does not hold every path at once.
class PathQueue {
 public:
  void Push(std::string path) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return paths_.size() < kCapacity || g_stop.load(); });
    paths_.push_back(std::move(path));
    ready_.notify_one();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  // False when the queue is closed and empty, or the scan stops.
  bool Pop(std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !paths_.empty() || closed_; });
    if (paths_.empty() || g_stop.load()) return false;
    path = std::move(paths_.front());
    paths_.pop_front();
    room_.notify_one();
    return true;
  }
  // Wakes everyone after a stop signal.
  void Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  static constexpr std::size_t kCapacity = 4096;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::string> paths_;
  bool closed_ = false;
};

// Where the lines go: whole lines only, one writer at a time.
class LineWriter {
 public:
  // `clearsLine`: the output shares its terminal with the progress bar, so
  // each line first wipes the bar, which redraws below it.
  LineWriter(int fd, bool clearsLine) : fd_(fd), prefix_(clearsLine ? "\r\033[K" : "") {}
  bool Write(Json::Value line) {
    RepairUtf8(line);
    const std::string text = prefix_ + CE::toString(line) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Failed() const { return failed_; }

 private:
  const int fd_;
  const std::string prefix_;
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
};

// A bar only where people watch: standard output and error both terminals.
bool ShowsProgress(const ScanOptions& options) {
  return options.progress && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
}

class Scan {
 public:
  Scan(const ScanOptions& options, CE::Parser& parser, Journal& journal, LineWriter& writer)
      : options_(options), parser_(parser), journal_(journal), writer_(writer) {}

  void Run() {
    // The isolation's fork servers start before any thread does, so that
    // none inherits a lock that another thread holds.
    std::vector<std::unique_ptr<zoltce::IsolatedParser>> slots;
    for (unsigned i = 0; i < options_.jobs; ++i) {
      slots.emplace_back(new zoltce::IsolatedParser(parser_, options_.isolation));
    }
    runningJobs_.store(options_.jobs);
    std::thread producer(&Scan::Produce, this);
    std::vector<std::thread> jobs;
    for (auto& slot : slots) jobs.emplace_back(&Scan::Work, this, slot.get());
    ProgressBar bar(counters_, STDERR_FILENO, ShowsProgress(options_));
    bool cancelled = false;
    const auto allDone = [this] { return runningJobs_.load() == 0; };
    while (!allDone()) {
      if (g_stop.load() && !cancelled) {
        // The files in hand stop now, not at their time-out.
        queue_.Wake();
        for (auto& slot : slots) slot->Cancel();
        cancelled = true;
      }
      // Woken by the last job, or in a while to look at the stop flag.
      std::unique_lock<std::mutex> lock(doneMutex_);
      doneWake_.wait_for(lock, std::chrono::milliseconds(100), allDone);
    }
    producer.join();
    for (std::thread& job : jobs) job.join();
  }

  const ScanCounters& Counters() const { return counters_; }
  bool Problems() const { return problems_.load(); }

 private:
  void Offer(const std::string& path) {
    if (journal_.IsDone(path)) return;
    counters_.found.fetch_add(1);
    queue_.Push(path);
  }

  void Produce() {
    for (const std::string& path : journal_.Unfinished()) RecordFailure(path, Json::Value(), kScanStoppedMessage);
    if (options_.filesFrom.empty()) {
      WalkOptions walk;
      walk.crossFileSystems = options_.crossFileSystems;
      walk.stop = &g_stop;
      for (const std::string& root : options_.roots) {
        if (g_stop.load()) break;
        const bool ok = Walk(AbsolutePath(root), walk, [this](const std::string& path) { Offer(path); },
                             [this](const std::string& path, const std::string& why) { Problem(path, why); });
        if (!ok) problems_.store(true);
      }
    } else {
      ReadList();
    }
    counters_.walking.store(false);
    queue_.Close();
  }

  void ReadList() {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (options_.filesFrom != "-") {
      file.open(options_.filesFrom, std::ios::binary);
      if (!file) {
        Problem(options_.filesFrom, std::strerror(errno));
        problems_.store(true);
        return;
      }
      in = &file;
    }
    const char separator = options_.nulSeparated ? '\0' : '\n';
    std::string path;
    while (!g_stop.load() && std::getline(*in, path, separator)) {
      if (!options_.nulSeparated && !path.empty() && path.back() == '\r') path.pop_back();
      if (!path.empty()) Offer(AbsolutePath(path));
    }
  }

  void Problem(const std::string& path, const std::string& why) {
    // Over the progress bar's line, when there is one.
    const char* wipe = ShowsProgress(options_) ? "\r\033[K" : "";
    std::fprintf(stderr, "%szoltce scan: %s: %s\n", wipe, Printable(path).c_str(), why.c_str());
  }

  void Work(zoltce::IsolatedParser* isolated) {
    std::string path;
    while (queue_.Pop(path)) {
      journal_.Started(path);
      zoltce::ParseOutcome outcome = isolated->Parse(path, options_.cfg);
      if (g_stop.load() && !outcome.error.empty()) {
        // Cut short by the stop, not by the file: the next run tries again.
        journal_.GivenBack(path);
        break;
      }
      Finish(path, outcome);
    }
    runningJobs_.fetch_sub(1);
    doneWake_.notify_one();
  }

  void Finish(const std::string& path, zoltce::ParseOutcome& outcome) {
    if (!outcome.error.empty()) {
      RecordFailure(path, std::move(outcome.data), outcome.error);
    } else if (outcome.success) {
      Record(path, std::move(outcome.data));
    } else if (LeftOutByOptions(parser_, path, options_.cfg)) {
      // Not wanted ("type_need"): no line.
      journal_.Done(path);
      counters_.done.fetch_add(1);
    } else {
      RecordFailure(path, std::move(outcome.data), WhyNotParsed(path));
    }
  }

  // A line with an "error" member, keeping what was found before the
  // failure (the common fields may have come part of the way).
  void RecordFailure(const std::string& path, Json::Value found, const std::string& error) {
    Json::Value line = found.isObject() ? std::move(found) : Json::Value(Json::objectValue);
    line[CE::MD_PATH] = path;
    line["error"] = error;
    Record(path, std::move(line));
  }

  void Record(const std::string& path, Json::Value line) {
    if (line.isMember("error")) counters_.failed.fetch_add(1);
    if (!writer_.Write(std::move(line))) {
      g_stop.store(true);
      return;
    }
    journal_.Done(path);
    counters_.done.fetch_add(1);
  }

  const ScanOptions& options_;
  CE::Parser& parser_;
  Journal& journal_;
  LineWriter& writer_;
  PathQueue queue_;
  ScanCounters counters_;
  std::atomic<unsigned> runningJobs_{0};
  std::atomic<bool> problems_{false};
  std::mutex doneMutex_;
  std::condition_variable doneWake_;
};

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

int OpenOutput(const ScanOptions& options) {
  if (options.output.empty()) return STDOUT_FILENO;
  // Resuming adds to what the earlier run wrote.
  const int mode = options.resume.empty() ? O_TRUNC : O_APPEND;
  return open(options.output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0644);
}

}  // namespace

int RunScan(const Args& args) {
  ScanOptions options;
  try {
    options = ParseArgs(args);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "zoltce scan: %s\n%s%s", e.what(), kUsage, kLayoutUsage);
    return 2;
  }
  Journal journal;
  std::string error;
  if (!options.resume.empty() && !journal.Open(options.resume, error)) {
    std::fprintf(stderr, "zoltce scan: %s\n", error.c_str());
    return 1;
  }
  const int out = OpenOutput(options);
  if (out < 0) {
    std::fprintf(stderr, "zoltce scan: %s: %s\n", options.output.c_str(), std::strerror(errno));
    return 1;
  }
  InstallStopHandlers();
  CE::Parser parser(options.layout);
  LineWriter writer(out, out == STDOUT_FILENO && ShowsProgress(options));
  Scan scan(options, parser, journal, writer);
  const auto start = std::chrono::steady_clock::now();
  scan.Run();
  if (out != STDOUT_FILENO) close(out);

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const ScanCounters& counters = scan.Counters();
  std::fprintf(stderr, "zoltce scan: %llu files, %llu failed, %.1f s%s\n",
               static_cast<unsigned long long>(counters.done.load()),
               static_cast<unsigned long long>(counters.failed.load()), seconds,
               g_stop.load() ? " (stopped early)" : "");
  if (writer.Failed()) {
    std::fprintf(stderr, "zoltce scan: cannot write the output\n");
    return 1;
  }
  if (g_stop.load()) return 130;
  return scan.Problems() ? 1 : 0;
}

}  // namespace zoltce_tool
