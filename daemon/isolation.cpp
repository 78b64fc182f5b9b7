// Each IsolatedParser owns a fork server: a child forked at construction,
// single-threaded for its whole life, which forks the workers. Workers are
// therefore never forked from the caller, which may run many threads and
// whose locks a child would inherit held. The caller hands the server one
// end of a socket pair for each new worker, and then sends the worker its
// files and reads its answers directly; the server only starts, kills and
// reaps. A worker parses up to `filesPerWorker` files for one identity.
//
//   caller --start (+ socket) / stop--> fork server --fork--> worker
//   caller <------------- files and answers ---------------->  worker
//
// The server and the worker ignore SIGTERM, SIGINT and SIGHUP: a service
// manager signals the whole group, and the requests in flight must still
// finish. The server ends when its channel closes, and takes its worker
// along; the worker ends with the server (PR_SET_PDEATHSIG).
#include "isolation.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "common/log.h"
#include "content_type.h"
#include "pinned_parse.h"
#include "sandbox.h"
#include "tool_broker.h"
#include "utils/temp_template.h"
#include "worker_protocol.h"
#include "zoltce/json.h"

namespace zoltce {
namespace {

namespace CE = ZOLT::CONTENT_EXTRACT;

constexpr char kLogUnit[] = "isolation";

// How long the caller waits for its fork server to start or stop a worker.
constexpr auto kServerDeadline = std::chrono::seconds(10);
// The descriptor of the server's channel to its caller.
constexpr int kChannelFd = 3;
// The first byte of a worker's answer: whether it takes another file.
constexpr char kKeepWorker = 'k';
constexpr char kRetireWorker = 'r';

const int kIgnoredSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};

ParseOutcome Failure(const std::string& error) {
  ParseOutcome outcome;
  outcome.error = error;
  return outcome;
}

// Who a worker is: the caller's own identity, or a peer's.
struct Identity {
  bool hasPeer = false;
  Peer peer{0, 0, {}};

  bool operator==(const Identity& other) const {
    return hasPeer == other.hasPeer &&
           (!hasPeer || (peer.uid == other.peer.uid && peer.gid == other.peer.gid && peer.groups == other.peer.groups));
  }
  bool operator!=(const Identity& other) const { return !(*this == other); }

  const Peer* PeerOrNull() const { return hasPeer ? &peer : nullptr; }
};

std::string DescribeEnd(int status) {
  if (WIFSIGNALED(status)) return "worker killed by signal " + std::to_string(WTERMSIG(status));
  return "worker exited with status " + std::to_string(WEXITSTATUS(status));
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 8, "Threads:") == 0) return std::stoi(line.substr(8));
  }
  return 1;
}

std::string TextFrame(const std::string& text) { return CE::toString(Json::Value(text)); }

bool FromTextFrame(const std::string& frame, std::string& text) {
  Json::Value value;
  if (!CE::fromString(value, frame) || !value.isString()) return false;
  text = value.asString();
  return true;
}

// ---- Worker -----------------------------------------------------------------

// What a worker and its broker share: where they may write, and the
// socket between them.
struct Pair {
  std::string privateDir;
  int workerEnd = -1;
  int brokerEnd = -1;
};

// Everything a worker or its broker does to itself before its first
// request; the reason when a step fails, and the process then serves
// nothing.
std::string Prepare(const IsolationSettings& settings, const Identity& identity, const std::string& privateDir,
                    Role role) {
  std::string error;
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return "PR_SET_CHILD_SUBREAPER failed";
  if (!ApplyLimits(settings, error)) return error;
  if (!TakeIdentity(identity.PeerOrNull(), error)) return error;
  if (settings.confine && !Confine(settings, privateDir, role, error)) return error;
  return "";
}

// False when the worker must not take another file: its state is suspect
// after an exception that a plug-in let out half-way.
bool ParseOne(TypedParser& typed, PinnedParser& pinned, const WorkerRequest& request, ParseOutcome& outcome) {
  try {
    Json::Value out;
    if (geteuid() == 0) {
      // Root reads what others cannot: no link of theirs may steer it.
      outcome.success =
          pinned.Parse(out, request.path, request.cfg, request.hasSeen ? &request.seen : nullptr, outcome.error);
    } else {
      outcome.success = typed.Parse(out, request.path, request.cfg, outcome.error);
    }
    outcome.data = std::move(out);
    return true;
  } catch (const std::bad_alloc&) {
    outcome.error = "out of memory";
  } catch (const std::exception& e) {
    outcome.error = std::string("parse failed: ") + e.what();
  } catch (...) {
    outcome.error = "parse failed";
  }
  outcome.success = false;
  outcome.data = Json::Value();
  return false;
}

[[noreturn]] void RunWorker(CE::Parser& parser, const IsolationSettings& settings, const Identity& identity,
                            const Pair& pair, int fd) {
  close(pair.brokerEnd);
  CE::SetDefaultTempDirTemplate(pair.privateDir + "/zolt_ce.XXXXXX");
  UseToolBroker(pair.workerEnd);
  const std::string setupError = Prepare(settings, identity, pair.privateDir, Role::kWorker);
  PinnedParser pinned(parser, pair.privateDir + "/view");
  TypedParser typed(parser);
  std::string request;
  while (ReadFrame(fd, kMaxRequestBytes, kNoDeadline, request) == FrameStatus::kOk) {
    ParseOutcome outcome;
    bool keep = false;
    WorkerRequest decoded;
    if (!setupError.empty()) {
      outcome.error = setupError;
    } else if (!DecodeRequest(request, decoded)) {
      outcome.error = "bad request";
    } else {
      keep = ParseOne(typed, pinned, decoded, outcome);
    }
    KillDescendants();  // a plug-in's children do not outlive its file
    EndToolsOfFile();   // nor do its tools
    std::string answer = EncodeOutcome(std::move(outcome));
    if (answer.size() > kMaxResultBytes) answer = EncodeOutcome(Failure("result too large"));
    answer.insert(answer.begin(), keep ? kKeepWorker : kRetireWorker);
    if (!WriteFrame(fd, answer) || !keep) break;
  }
  _exit(0);  // no exit handlers: they belong to the caller's process
}

// ---- Fork server ------------------------------------------------------------

class ForkServer {
 public:
  ForkServer(CE::Parser& parser, const IsolationSettings& settings) : parser_(parser), settings_(settings) {}

  [[noreturn]] void Run() {
    std::string frame;
    while (ReadFrame(kChannelFd, kMaxRequestBytes, kNoDeadline, frame) == FrameStatus::kOk) {
      ServerCommand command;
      if (!DecodeCommand(frame, command)) break;
      const std::string answer = command.op == ServerCommand::kStart ? Start(command) : StopWorker();
      if (!WriteFrame(kChannelFd, TextFrame(answer))) break;
    }
    StopWorker();
    _exit(0);
  }

 private:
  // "" or why no worker started.
  std::string Start(const ServerCommand& command) {
    const int fd = ReceiveDescriptor(kChannelFd);
    if (fd < 0) return "no socket for the worker";
    StopWorker();
    Identity identity;
    identity.hasPeer = command.hasPeer;
    identity.peer = command.peer;
    std::string error = StartPair(identity, fd);
    close(fd);
    if (!error.empty()) StopWorker();
    return error;
  }

  // The private directory, then the broker and the worker; "" or why not.
  std::string StartPair(const Identity& identity, int fd) {
    Pair pair;
    std::string error;
    pair.privateDir = MakePrivateDir(identity.PeerOrNull(), error);
    if (pair.privateDir.empty()) return error;
    privateDir_ = pair.privateDir;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return "socketpair failed";
    pair.workerEnd = ends[0];
    pair.brokerEnd = ends[1];
    brokerPid_ = Fork([&] {
      close(fd);
      close(pair.workerEnd);
      const std::string setupError = Prepare(settings_, identity, pair.privateDir, Role::kBroker);
      if (!setupError.empty()) _exit(1);  // the worker's tools then fail to start
      RunToolBroker(pair.brokerEnd, settings_.tools);
    });
    const int brokerErrno = errno;
    if (brokerPid_ > 0) workerPid_ = Fork([&] { RunWorker(parser_, settings_, identity, pair, fd); });
    const int workerErrno = errno;
    close(pair.workerEnd);
    close(pair.brokerEnd);
    if (brokerPid_ < 0) return std::string("fork failed: ") + std::strerror(brokerErrno);
    if (workerPid_ < 0) return std::string("fork failed: ") + std::strerror(workerErrno);
    return "";
  }

  // A child that dies with this server and runs `body`; its pid, or -1.
  template <typename Body>
  pid_t Fork(const Body& body) {
    const pid_t server = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      close(kChannelFd);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != server) _exit(0);
      body();
      _exit(0);
    }
    return pid;
  }

  // Kills the worker, its broker and whatever they left behind, and removes
  // their private directory; how the worker ended.
  std::string StopWorker() {
    std::string end = "no worker";
    if (workerPid_ > 0) {
      // A worker that is ending already keeps its own cause of death.
      kill(workerPid_, SIGKILL);
      end = DescribeEnd(Reap(workerPid_));
    }
    if (brokerPid_ > 0) {
      kill(brokerPid_, SIGKILL);
      Reap(brokerPid_);
    }
    workerPid_ = brokerPid_ = -1;
    KillDescendants();  // a subreaper: their orphans are ours
    if (!privateDir_.empty()) RemovePrivateDir(privateDir_);
    privateDir_.clear();
    return end;
  }

  CE::Parser& parser_;
  const IsolationSettings settings_;
  pid_t workerPid_ = -1;
  pid_t brokerPid_ = -1;
  std::string privateDir_;
};

void ResetSignals() {
  for (const int signal : kIgnoredSignals) ::signal(signal, SIG_IGN);
  ::signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Standard input, output and error on /dev/null, in a session of its own
// without a controlling terminal: a worker must not type into the
// terminal that started the caller.
void LeaveTerminal() {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (null != fd) dup2(null, fd);
  }
  if (null > STDERR_FILENO) close(null);
  setsid();
}

// In the new server: only the channel stays open, so that no worker
// reaches the caller's sockets, files or terminal.
void PrepareServer(int channel) {
  closelog();  // its descriptor is about to go
  if (channel != kChannelFd) {
    dup2(channel, kChannelFd);
  } else {
    fcntl(kChannelFd, F_SETFD, 0);
  }
  close_range(kChannelFd + 1, ~0U, 0);
  LeaveTerminal();
  ResetSignals();
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void LogMissingLandlockOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (LandlockAbi() == 0) ZOLT_LOG("Landlock is not available: workers run without file-system rules");
  });
}

}  // namespace

struct IsolatedParser::Impl {
  IsolationSettings settings;
  pid_t server = -1;
  int channel = -1;  // to the server; -1 once it is lost
  int worker = -1;   // to the current worker
  int cancel = -1;   // an eventfd: readable once Cancel() was called
  std::atomic<bool> cancelled{false};  // the same, without a system call
  Identity workerIdentity;
  unsigned workerFiles = 0;

  ~Impl() {
    if (cancel >= 0) close(cancel);
    if (worker >= 0) close(worker);
    if (channel < 0) return;
    close(channel);  // the server stops its worker and ends
    Reap(server);
  }

  // One command to the server and its answer; false when the server is lost.
  bool Ask(const ServerCommand& command, int passFd, std::string& answer) {
    if (channel < 0) return false;  // lost and reaped already
    std::string frame;
    const bool asked = WriteFrame(channel, EncodeCommand(command)) && (passFd < 0 || SendDescriptor(channel, passFd));
    if (asked && ReadFrame(channel, kMaxRequestBytes, Clock::now() + kServerDeadline, frame) == FrameStatus::kOk &&
        FromTextFrame(frame, answer)) {
      return true;
    }
    ZOLT_LOG("Fork server lost");
    kill(server, SIGKILL);
    close(channel);
    Reap(server);
    channel = -1;
    return false;
  }

  // "" or why there is no worker for `identity`.
  std::string StartWorker(const Identity& identity) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return "socketpair failed";
    ServerCommand command;
    command.op = ServerCommand::kStart;
    command.hasPeer = identity.hasPeer;
    command.peer = identity.peer;
    std::string error;
    const bool asked = Ask(command, fds[1], error);
    close(fds[1]);
    if (!asked || !error.empty()) {
      close(fds[0]);
      return asked ? error : "isolation unavailable";
    }
    worker = fds[0];
    workerIdentity = identity;
    workerFiles = 0;
    return "";
  }

  // How the worker ended.
  std::string StopWorker() {
    close(worker);
    worker = -1;
    std::string end;
    ServerCommand command;
    command.op = ServerCommand::kStop;
    return Ask(command, -1, end) ? end : "isolation unavailable";
  }

  // The answer for a worker that did not answer: it is killed, and `reason`
  // or how it ended says why.
  ParseOutcome GiveUp(const std::string& path, const std::string& reason) {
    const std::string end = StopWorker();
    const std::string error = reason.empty() ? end : reason;
    ZOLT_LOG("Worker failed on %s: %s", path.c_str(), error.c_str());
    return Failure(error);
  }

  ParseOutcome Parse(const std::string& path, const Json::Value& cfg, const Identity& identity, const FileId* seen,
                     bool keepJson) {
    if (cancelled) return Failure("cancelled");
    const std::string request = EncodeRequest(path, cfg, seen);
    if (request.size() > kMaxRequestBytes) return Failure("request too large");
    if (worker >= 0 && (identity != workerIdentity || workerFiles >= settings.filesPerWorker)) StopWorker();
    if (worker < 0) {
      const std::string error = StartWorker(identity);
      if (!error.empty()) return Failure(error);
    }
    // From here the file is the worker's: whatever becomes of the worker is
    // this file's answer, and the file is not handed to another worker.
    ++workerFiles;
    if (!WriteFrame(worker, request)) return GiveUp(path, "");
    std::string answer;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(settings.timeoutSeconds);
    switch (ReadFrame(worker, kMaxResultBytes + 1, deadline, answer, cancel)) {
      case FrameStatus::kOk:
        break;
      case FrameStatus::kCancelled:
        return GiveUp(path, "cancelled");
      case FrameStatus::kTimedOut:
        return GiveUp(path, "timed out");
      case FrameStatus::kTooLarge:
        return GiveUp(path, "result too large");
      case FrameStatus::kClosed:
      case FrameStatus::kBroken:
        return GiveUp(path, "");
    }
    const bool keep = !answer.empty() && answer[0] == kKeepWorker;
    if (!keep) StopWorker();
    if (answer.empty()) return Failure("bad answer from worker");
    answer.erase(0, 1);
    ParseOutcome outcome;
    bool complete = false;
    if (!DecodeOutcome(answer, outcome, &complete)) return Failure("bad answer from worker");
    if (keepJson && complete) outcome.json = std::move(answer);
    return outcome;
  }
};

IsolatedParser::IsolatedParser(CE::Parser& parser, const IsolationSettings& settings) : impl_(new Impl) {
  impl_->settings = settings;
  impl_->cancel = eventfd(0, EFD_CLOEXEC);
  if (settings.confine) LogMissingLandlockOnce();
  const int threads = ThreadCount();
  if (threads > 1) ZOLT_LOG("Fork server started from %d threads: start it before any thread", threads);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    ZOLT_LOG("socketpair failed: %m");
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    PrepareServer(fds[1]);
    ForkServer(parser, settings).Run();
  }
  close(fds[1]);
  if (pid < 0) {
    ZOLT_LOG("fork failed: %m");
    close(fds[0]);
    return;
  }
  impl_->server = pid;
  impl_->channel = fds[0];
}

IsolatedParser::~IsolatedParser() = default;

void IsolatedParser::Cancel() {
  impl_->cancelled = true;
  const std::uint64_t one = 1;
  if (impl_->cancel >= 0 && write(impl_->cancel, &one, sizeof one) < 0) ZOLT_LOG("Cancel failed: %m");
}

namespace {

Identity IdentityOf(const Peer* peer) {
  Identity identity;
  identity.hasPeer = peer != nullptr;
  if (peer != nullptr) identity.peer = *peer;
  return identity;
}

}  // namespace

ParseOutcome IsolatedParser::Parse(const std::string& path, const Json::Value& cfg, const Peer* peer,
                                   const FileId* seen) {
  if (impl_->channel < 0) return Failure("isolation unavailable");
  return impl_->Parse(path, cfg, IdentityOf(peer), seen, false);
}

ParseOutcome IsolatedParser::ParseKeepingJson(const std::string& path, const Json::Value& cfg, const Peer* peer,
                                              const FileId* seen) {
  if (impl_->channel < 0) return Failure("isolation unavailable");
  return impl_->Parse(path, cfg, IdentityOf(peer), seen, true);
}

}  // namespace zoltce
