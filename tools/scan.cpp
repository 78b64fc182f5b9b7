// zoltce scan: walks trees (or reads a list of paths) and writes one JSON
// line per file, each file parsed in an isolated worker, so that a hostile
// file costs one line with an "error" member and never the scan.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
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
#include "layout.h"
#include "log.h"
#include "outcome.h"
#include "settings_check.h"
#include "progress.h"
#include "scan_output.h"
#include "shard.h"
#include "split_document.h"
#include "verbs.h"
#include "walk.h"
#include "zoltce/zoltce.h"

namespace zoltce_tool {

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

std::string Usage() {
  const zoltce::IsolationSettings isolation;
  return "usage: zoltce scan [OPTIONS] DIR...\n"
         "       zoltce scan [OPTIONS] --files-from FILE|-\n"
         "  --jobs N           files parsed at once (default: the number of cores, " +
         std::to_string(std::max(1u, std::thread::hardware_concurrency())) + " here)\n"
         "  --output FILE      write the JSON lines to FILE (default: standard output)\n"
         "  --resume STATE     keep a journal in STATE and go on from it (default: none)\n"
         "  --files-from FILE  parse the paths listed in FILE ('-': standard input), one a line\n"
         "  -0                 with --files-from: the list is NUL-separated\n"
         "  --shard K/N        only shard K of N (K from 0 to N-1), split by a hash of each path\n"
         "  --all-filesystems  descend into other mounted file systems (default: stay on the root's)\n"
         "  --metadata-files   also list ._NAME beside NAME, .DS_Store, .AppleDouble/, .AppleDB/,\n"
         "                     .AppleDesktop/ and @eaDir/ (default: skipped)\n"
         "  --timeout SECONDS  time allowed per file (default: " + std::to_string(isolation.timeoutSeconds) + ")\n"
         "  --memory BYTES     address space allowed per worker (default: " + std::to_string(isolation.memoryBytes) + ", 4 GiB)\n"
         "  --no-progress      no progress bar, even when standard error is a terminal\n"
         "  --fail-on OUTCOMES exit 1 when a file had one of these outcomes, comma-separated:\n"
         "                     read, partly read, failed, skipped (default: none)\n"
         "  --one-worker-per-file  read each file in one worker from start to end (default: the later\n"
         "                     pages of a long PDF are shared among workers with no file left)\n" +
         EngineUsage();
}

const char kScanStoppedMessage[] = "skipped: an earlier scan stopped while parsing this file";
const char kTooLongMessage[] =
    "not parsed: its path does not fit in PATH_MAX (4096 bytes with the final NUL), so no program can open it";

std::atomic<bool> g_stop{false};

void OnStopSignal(int) { g_stop.store(true); }

struct ScanOptions {
  std::vector<std::string> roots;
  std::string filesFrom;
  bool nulSeparated = false;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  std::string output;
  std::string resume;
  std::string shardText;
  Shard shard;
  bool crossFileSystems = false;
  bool listMetadata = false;
  bool progress = true;
  bool shareDocuments = true;
  bool verbose = false;
  std::vector<zoltce::Outcome> failOn;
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

// "failed,partly read" -> those two; throws on a name that is none.
std::vector<zoltce::Outcome> OutcomesNamed(const std::string& list) {
  std::vector<zoltce::Outcome> outcomes;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    zoltce::Outcome outcome;
    if (!zoltce::OutcomeByName(list.substr(start, comma - start), outcome)) {
      throw std::invalid_argument("--fail-on takes read, partly read, failed or skipped, comma-separated");
    }
    outcomes.push_back(outcome);
    start = comma + 1;
  }
  return outcomes;
}

bool HadAny(const zoltce::OutcomeCounts& counts, const std::vector<zoltce::Outcome>& outcomes) {
  for (const zoltce::Outcome outcome : outcomes) {
    if (counts.Of(outcome) > 0) return true;
  }
  return false;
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
    } else if (arg == "--shard") {
      options.shardText = NeedValue(args, &i);
    } else if (arg == "--files-from") {
      options.filesFrom = NeedValue(args, &i);
    } else if (arg == "-0") {
      options.nulSeparated = true;
    } else if (arg == "--all-filesystems") {
      options.crossFileSystems = true;
    } else if (arg == "--metadata-files") {
      options.listMetadata = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--no-progress") {
      options.progress = false;
    } else if (arg == "--fail-on") {
      options.failOn = OutcomesNamed(NeedValue(args, &i));
    } else if (arg == "--one-worker-per-file") {
      options.shareDocuments = false;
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
  if (options.nulSeparated && options.filesFrom.empty()) throw ConflictingOptions("-0 is only for --files-from");
  return options;
}

// A file for a worker, with its status as the walk (or the list) saw it
// before anyone opened it.
struct Job {
  std::string path;
  struct stat status;
};

// Jobs from the walker to the workers. Bounded, so that walking a huge tree
// does not hold every path at once.
class JobQueue {
 public:
  void Push(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return jobs_.size() < kCapacity || g_stop.load(); });
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  // False when the queue is closed and empty, or the scan stops.
  bool Pop(Job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !jobs_.empty() || closed_; });
    if (jobs_.empty() || g_stop.load()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    room_.notify_one();
    return true;
  }
  // Wakes everyone after a stop.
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
  std::deque<Job> jobs_;
  bool closed_ = false;
};

// What is known of a file without reading it: the common fields its status
// gives, in their usual forms.
Json::Value FieldsFromStatus(const std::string& path, const struct stat& status) {
  const std::size_t slash = path.rfind('/');
  Json::Value fields(Json::objectValue);
  fields[CE::MD_FS_NAME] = path.substr(slash + 1);
  fields[CE::MD_PARENT] = path.substr(0, slash);
  fields[CE::MD_IS_DIR] = S_ISDIR(status.st_mode);
  fields[CE::MD_FS_SIZE] = static_cast<Json::Int64>(status.st_size);
  fields[CE::MD_CONTENT_MODIFICATION_DATE] = static_cast<Json::Int64>(status.st_mtime);
  fields[CE::MD_OWNER_USER_ID] = std::to_string(status.st_uid);
  fields[CE::MD_OWNER_GROUP_ID] = std::to_string(status.st_gid);
  return fields;
}

const char kNulInListMessage[] = "holds a NUL byte: for a NUL-separated list add -0";

// The paths of --files-from, one a line or NUL-separated. Its first entry is
// read on opening, so that a NUL-separated list read as lines (one bogus
// path of them all) is refused before anything is parsed.
class PathList {
 public:
  bool Open(const std::string& name, bool nulSeparated, std::string& error) {
    separator_ = nulSeparated ? '\0' : '\n';
    if (name != "-") {
      file_.open(name, std::ios::binary);
      if (!file_) return error = std::strerror(errno), false;
      in_ = &file_;
    }
    pending_ = Read(first_, error);
    return error.empty();
  }

  // The next path; false at the end, or with `error` set.
  bool Next(std::string& path, std::string& error) {
    if (pending_) {
      pending_ = false;
      path = std::move(first_);
      return true;
    }
    return Read(path, error);
  }

 private:
  // Skips empty entries.
  bool Read(std::string& path, std::string& error) {
    while (std::getline(*in_, path, separator_)) {
      if (separator_ == '\n' && path.find('\0') != std::string::npos) return error = kNulInListMessage, false;
      if (separator_ == '\n' && !path.empty() && path.back() == '\r') path.pop_back();
      if (!path.empty()) return true;
    }
    return false;
  }

  std::ifstream file_;
  std::istream* in_ = &std::cin;
  char separator_ = '\n';
  std::string first_;
  bool pending_ = false;
};

// A bar wherever someone watches standard error, whatever the lines go to.
bool ShowsProgress(const ScanOptions& options) { return options.progress && isatty(STDERR_FILENO); }

// Lines on the terminal the bar is drawn on first wipe it.
bool LinesCrossTheBar(const ScanOptions& options) {
  return options.output.empty() && ShowsProgress(options) && isatty(STDOUT_FILENO);
}

class Scan {
 public:
  Scan(const ScanOptions& options, CE::Parser& parser, ScanOutput& output, PathList* list)
      : options_(options), parser_(parser), output_(output), list_(list) {}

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
  const zoltce::OutcomeCounts& Outcomes() const { return outcomes_; }
  bool Problems() const { return problems_.load(); }
  // A line-separated list turned out to hold a NUL byte.
  bool ListRefused() const { return listRefused_.load(); }

 private:
  void Offer(const std::string& path, const struct stat& status) {
    if (!options_.shard.Holds(path)) return;
    if (output_.IsDone(path)) return;
    counters_.found.fetch_add(1);
    if (path.size() >= PATH_MAX) {
      // Found, but out of reach of any open(): a line says so, with what the
      // walk saw.
      problems_.store(true);
      RecordFailure(path, FieldsFromStatus(path, status), kTooLongMessage);
      return;
    }
    queue_.Push(Job{path, status});
  }

  void Produce() {
    for (const std::string& path : output_.Unfinished()) RecordFailure(path, Json::Value(), kScanStoppedMessage);
    if (options_.filesFrom.empty()) {
      WalkOptions walk;
      walk.crossFileSystems = options_.crossFileSystems;
      walk.listMetadata = options_.listMetadata;
      walk.stop = &g_stop;
      const WalkVisit visit = [this](const std::string& path, const struct stat& status) { Offer(path, status); };
      const WalkProblem problem = [this](const std::string& path, const std::string& why) { Problem(path, why); };
      for (const std::string& root : options_.roots) {
        if (g_stop.load()) break;
        if (!Walk(OperandPath(root), walk, visit, problem)) problems_.store(true);
      }
    } else {
      ReadList();
    }
    counters_.walking.store(false);
    queue_.Close();
  }

  void ReadList() {
    std::string path;
    std::string error;
    while (!g_stop.load() && list_->Next(path, error)) OfferListed(AbsolutePath(path));
    if (!error.empty()) {
      Problem(options_.filesFrom, error);
      listRefused_.store(true);
      g_stop.store(true);
    }
  }

  // A listed path has its status taken as the walk would; one that cannot
  // be examined is an error line.
  void OfferListed(const std::string& path) {
    if (!options_.shard.Holds(path)) return;  // not even examined: another shard's
    struct stat status;
    if (lstat(path.c_str(), &status) == 0) {
      Offer(path, status);
    } else if (!output_.IsDone(path)) {
      problems_.store(true);
      counters_.found.fetch_add(1);
      RecordFailure(path, Json::Value(), std::strerror(errno));
    }
  }

  void Problem(const std::string& path, const std::string& why) {
    // Over the progress bar's line, when there is one.
    const char* wipe = ShowsProgress(options_) ? "\r\033[K" : "";
    std::fprintf(stderr, "%szoltce scan: %s: %s\n", wipe, Printable(path).c_str(), why.c_str());
  }

  void Work(zoltce::IsolatedParser* isolated) {
    Job job;
    while (queue_.Pop(job)) {
      if (!output_.Started(job.path)) {
        g_stop.store(true);
        break;
      }
      // A root worker refuses any other file than the one walked: a link
      // swapped in meanwhile must not show it someone else's file.
      const zoltce::FileId seen{job.status.st_dev, job.status.st_ino};
      zoltce::ParseOutcome outcome = split_.Parse(*isolated, job.path, &seen);
      // Cut short by the stop, or its line could not be written: not the
      // file's fault, the next run tries it again.
      if ((g_stop.load() && !outcome.error.empty()) || !Finish(job.path, outcome)) {
        output_.GivenBack(job.path);
        break;
      }
    }
    split_.Help(*isolated);
    runningJobs_.fetch_sub(1);
    doneWake_.notify_one();
  }

  // False when the outcome could not be recorded.
  bool Finish(const std::string& path, zoltce::ParseOutcome& outcome) {
    if (!outcome.error.empty()) return RecordFailure(path, std::move(outcome.data), outcome.error);
    if (outcome.success) return Record(path, &outcome.data);
    // Not wanted ("type_need"): no line.
    if (LeftOutByOptions(parser_, path, options_.cfg)) return Record(path, nullptr);
    return RecordFailure(path, std::move(outcome.data), WhyNotParsed(path));
  }

  // A line with an "error" member, keeping what was found before the
  // failure (the common fields may have come part of the way).
  bool RecordFailure(const std::string& path, Json::Value found, const std::string& error) {
    Json::Value line = found.isObject() ? std::move(found) : Json::Value(Json::objectValue);
    line[CE::MD_PATH] = path;
    line["error"] = error;
    if (!line.isMember(zoltce::kOutcomeKey)) zoltce::DescribeFailure(line, error);
    return Record(path, &line);
  }

  // A write that fails stops the scan.
  bool Record(const std::string& path, Json::Value* line) {
    if (!output_.Record(path, line)) {
      g_stop.store(true);
      return false;
    }
    counters_.done.fetch_add(1);
    if (line == nullptr) return true;
    const zoltce::Outcome outcome = zoltce::OutcomeOf(*line);
    outcomes_.Add(outcome);
    if (outcome == zoltce::Outcome::kFailed) counters_.failed.fetch_add(1);
    return true;
  }

  const ScanOptions& options_;
  CE::Parser& parser_;
  ScanOutput& output_;
  PathList* list_;
  JobQueue queue_;
  DocumentSplitter split_{options_.cfg, options_.jobs, options_.shareDocuments, g_stop};
  ScanCounters counters_;
  zoltce::OutcomeCounts outcomes_;
  std::atomic<unsigned> runningJobs_{0};
  std::atomic<bool> problems_{false};
  std::atomic<bool> listRefused_{false};
  std::mutex doneMutex_;
  std::condition_variable doneWake_;
};

int BadSetting(const std::string& why) {
  std::fprintf(stderr, "zoltce scan: %s\n", why.c_str());  // its parts made printable already
  return 2;
}

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

int RunScan(const Args& args) {
  if (AsksForHelp(args)) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  ScanOptions options;
  try {
    options = ParseArgs(args);
  } catch (const ConflictingOptions& e) {
    std::fprintf(stderr, "zoltce scan: %s\n", e.what());
    return 2;
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "zoltce scan: %s\n%s", e.what(), Usage().c_str());
    return 2;
  }
  OpenLog(options.verbose);
  std::string error = ReadShard(options.shardText, options.shard);
  if (error.empty()) error = CheckLayout(options.layout);
  if (!error.empty()) return BadSetting(error);
  PathList list;
  if (!options.filesFrom.empty() && !list.Open(options.filesFrom, options.nulSeparated, error)) {
    return BadSetting("--files-from " + Printable(options.filesFrom) + ": " + error);
  }
  CE::Parser parser(options.layout);
  error = CheckEngine(parser, options.layout);
  if (error.empty()) error = CheckOptions(options.cfg, &parser, options.layout.pluginDir != DefaultLayout().pluginDir);
  if (error.empty()) error = CheckWorkerMemory(options.isolation.memoryBytes);
  if (!error.empty()) return BadSetting(error);
  ScanOutput output;
  if (!output.Open(options.output, options.resume, options.shard.Name(), LinesCrossTheBar(options), error)) {
    std::fprintf(stderr, "zoltce scan: %s\n", Printable(error).c_str());
    return 1;
  }
  InstallStopHandlers();
  Scan scan(options, parser, output, &list);
  const auto start = std::chrono::steady_clock::now();
  scan.Run();

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const zoltce::OutcomeCounts& outcomes = scan.Outcomes();
  std::fprintf(stderr, "zoltce scan: %llu files: %s, %.1f s%s\n", static_cast<unsigned long long>(outcomes.Total()),
               outcomes.Summary().c_str(), seconds, g_stop.load() ? " (stopped early)" : "");
  const std::string failure = output.Failure();
  if (!failure.empty()) {
    std::fprintf(stderr, "zoltce scan: %s; the scan stopped%s\n", Printable(failure).c_str(),
                 options.resume.empty() ? "" : " (run it again to go on from its last whole line)");
    return 1;
  }
  if (scan.ListRefused()) return 2;
  if (g_stop.load()) return 130;
  if (scan.Problems()) return 1;
  return HadAny(outcomes, options.failOn) ? 1 : 0;
}

}  // namespace zoltce_tool
