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
//
// A caller that runs threads by the time a server is lost keeps a factory
// instead: one more single-threaded child, forked before any thread, that
// forks each server and passes the caller's end of its channel back.
//
//   caller --make / kill--> factory --fork--> fork server
#include "isolation.h"

#include <fcntl.h>
#include <paths.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "common/log.h"
#include "content_type.h"
#include "outcome.h"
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

// The factory's commands, {"op": "make"} and {"op": "kill", "pid": N}, and
// its answer to "make": {"pid": N} with the channel passed right after it,
// or {"error": text}. "kill" has no answer.
const char kOp[] = "op";
const char kMake[] = "make";
const char kKill[] = "kill";
const char kPid[] = "pid";
const char kError[] = "error";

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

// Whether this process can reach a log daemon, as the C library would try
// it from a confined worker: a datagram socket.
bool LogReachable() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, _PATH_LOG, sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool reached = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return reached;
}

// Without a log to reach, the C library would try to connect again for each
// message, and a worker that is not root logs every file it parses: it
// drops its messages instead, once it has looked.
void QuietWithoutLog() {
  if (!LogReachable()) setlogmask(LOG_MASK(LOG_EMERG));
}

[[noreturn]] void RunWorker(CE::Parser& parser, const IsolationSettings& settings, const Identity& identity,
                            const Pair& pair, int fd) {
  close(pair.brokerEnd);
  CE::SetDefaultTempDirTemplate(pair.privateDir + "/zolt_ce.XXXXXX");
  UseToolBroker(pair.workerEnd);
  // The routes are read from the configuration with the caller's rights, as
  // the engine read it, not with those of the peer the worker becomes.
  PinnedParser pinned(parser, pair.privateDir + "/view");
  TypedParser typed(parser);
  const std::string setupError = Prepare(settings, identity, pair.privateDir, Role::kWorker);
  QuietWithoutLog();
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
    while (AwaitCommand() && ReadFrame(kChannelFd, kMaxRequestBytes, kNoDeadline, frame) == FrameStatus::kOk) {
      ServerCommand command;
      if (!DecodeCommand(frame, command)) break;
      const std::string answer = command.op == ServerCommand::kStart ? Start(command) : StopWorker();
      if (!WriteFrame(kChannelFd, TextFrame(answer))) break;
      // A started worker's private directory follows, for the caller to
      // remove should this server die without removing it.
      if (command.op == ServerCommand::kStart && answer.empty() && !WriteFrame(kChannelFd, TextFrame(privateDir_))) {
        break;
      }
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

  // Until the caller's next command. Meanwhile the worker's broker starts
  // when the worker first asks it for a tool: most files need none, and a
  // fork of this process costs milliseconds. False when the channel is
  // broken.
  bool AwaitCommand() {
    for (;;) {
      pollfd ready[] = {{kChannelFd, POLLIN, 0}, {brokerEnd_, POLLIN, 0}};
      const int count = poll(ready, brokerEnd_ < 0 ? 1 : 2, -1);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return false;
      if (brokerEnd_ >= 0 && ready[1].revents != 0) {
        if (WorkerCalledBroker()) {
          StartBroker();
        } else {
          DropBrokerEnd();
        }
      }
      if (ready[0].revents != 0) return true;
    }
  }

  // Whether the worker wrote to its broker; otherwise it hung up.
  bool WorkerCalledBroker() const {
    char byte;
    return recv(brokerEnd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  }

  void DropBrokerEnd() {
    close(brokerEnd_);
    brokerEnd_ = -1;
  }

  // The private directory and the worker; "" or why not. The broker's end
  // of their socket waits here for the worker's first request.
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
    workerPid_ = Fork([&] { RunWorker(parser_, settings_, identity, pair, fd); });
    const int workerErrno = errno;
    close(pair.workerEnd);
    if (workerPid_ < 0) {
      close(pair.brokerEnd);
      return std::string("fork failed: ") + std::strerror(workerErrno);
    }
    brokerEnd_ = pair.brokerEnd;
    workerIdentity_ = identity;
    return "";
  }

  // A broker that fails to start closes its end: the worker's tools then
  // fail to start.
  void StartBroker() {
    brokerPid_ = Fork([&] {
      const std::string setupError = Prepare(settings_, workerIdentity_, privateDir_, Role::kBroker);
      if (!setupError.empty()) _exit(1);
      RunToolBroker(brokerEnd_, settings_.tools);
    });
    if (brokerPid_ < 0) ZOLT_LOG("Cannot start a tool broker: %m");
    DropBrokerEnd();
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
    if (brokerEnd_ >= 0) DropBrokerEnd();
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
  int brokerEnd_ = -1;  // until the broker starts
  Identity workerIdentity_;
  std::string privateDir_;
};

// ---- Factory ----------------------------------------------------------------

pid_t ForkServerProcess(CE::Parser& parser, const IsolationSettings& settings, int& channel);

class Factory {
 public:
  Factory(CE::Parser& parser, const IsolationSettings& settings) : parser_(parser), settings_(settings) {}

  [[noreturn]] void Run() {
    std::string frame;
    while (ReadFrame(kChannelFd, kMaxRequestBytes, kNoDeadline, frame) == FrameStatus::kOk) {
      ReapEnded();
      Json::Value command;
      if (!CE::fromString(command, frame) || !command.isObject() || !command[kOp].isString()) break;
      if (command[kOp].asString() == kKill) {
        Kill(command[kPid]);
      } else if (!Make()) {
        break;
      }
    }
    // The caller is gone, and with it its ends of the servers' channels:
    // the servers end, and nothing is left to them once they are reaped.
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
    _exit(0);
  }

 private:
  bool Make() {
    int channel = -1;
    const pid_t pid = ForkServerProcess(parser_, settings_, channel);
    Json::Value answer(Json::objectValue);
    if (pid > 0) {
      answer[kPid] = pid;
      servers_.insert(pid);
    } else {
      answer[kError] = std::string("fork failed: ") + std::strerror(errno);
    }
    const bool sent = WriteFrame(kChannelFd, CE::toString(answer)) && (pid < 0 || SendDescriptor(kChannelFd, channel));
    if (channel >= 0) close(channel);
    return sent;
  }

  // Only a server not reaped yet: its pid is still its own.
  void Kill(const Json::Value& pid) {
    if (pid.isInt() && servers_.count(pid.asInt()) != 0) kill(pid.asInt(), SIGKILL);
  }

  void ReapEnded() {
    for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;) servers_.erase(pid);
  }

  CE::Parser& parser_;
  const IsolationSettings settings_;
  std::set<pid_t> servers_;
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

// In a new server or factory: only the channel stays open, so that no
// worker reaches the caller's sockets, files or terminal.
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

// A single-threaded child that runs `body` with the other end of
// `channel`; its pid, or -1 with errno.
template <typename Body>
pid_t ForkHelper(int& channel, const Body& body) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    PrepareServer(fds[1]);
    body();
    _exit(0);
  }
  const int forkErrno = errno;
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    errno = forkErrno;
    return -1;
  }
  channel = fds[0];
  return pid;
}

pid_t ForkServerProcess(CE::Parser& parser, const IsolationSettings& settings, int& channel) {
  return ForkHelper(channel, [&] { ForkServer(parser, settings).Run(); });
}

void WarnIfThreaded(const char* what) {
  const int threads = ThreadCount();
  if (threads > 1) ZOLT_LOG("%s started from %d threads: start it before any thread", what, threads);
}

// Whether the server's channel and the idle worker's socket (-1: none)
// have something to read at once. Neither sends anything unasked: for them
// it is the end.
void HaveInput(int channel, int worker, bool& channelEnded, bool& workerEnded) {
  pollfd ready[] = {{channel, POLLIN, 0}, {worker, POLLIN, 0}};
  const bool polled = poll(ready, worker < 0 ? 1 : 2, 0) > 0;
  channelEnded = polled && ready[0].revents != 0;
  workerEnded = polled && worker >= 0 && ready[1].revents != 0;
}

void LogMissingLandlockOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (LandlockAbi() == 0) ZOLT_LOG("Landlock is not available: workers run without file-system rules");
  });
}

}  // namespace

struct ForkServerFactory::Impl {
  IsolationSettings settings;
  pid_t process = -1;
  int channel = -1;  // to the factory; -1 once it is lost
  std::mutex mutex;  // one exchange at a time
  std::atomic<bool> lost{false};

  ~Impl() {
    if (channel < 0) return;
    close(channel);  // the factory waits for its servers, then ends
    Reap(process);
  }

  // A new server and the caller's end of its channel; false when none
  // could be made.
  bool Make(pid_t& server, int& serverChannel) {
    std::lock_guard<std::mutex> lock(mutex);
    if (channel < 0) return false;
    std::string frame;
    Json::Value command(Json::objectValue);
    command[kOp] = kMake;
    Json::Value answer;
    if (!WriteFrame(channel, CE::toString(command)) ||
        ReadFrame(channel, kMaxRequestBytes, Clock::now() + kServerDeadline, frame) != FrameStatus::kOk ||
        !CE::fromString(answer, frame) || !answer.isObject()) {
      Lose();
      return false;
    }
    if (!answer[kPid].isInt()) {
      ZOLT_LOG("No new fork server: %s", answer[kError].asString().c_str());
      return false;
    }
    // Without the channel, the new server finds its end closed and ends.
    serverChannel = ReceiveDescriptor(channel);
    if (serverChannel < 0) {
      ZOLT_LOG("No channel to the new fork server");
      return false;
    }
    server = answer[kPid].asInt();
    return true;
  }

  void Kill(pid_t server) {
    std::lock_guard<std::mutex> lock(mutex);
    Json::Value command(Json::objectValue);
    command[kOp] = kKill;
    command[kPid] = server;
    if (channel >= 0 && !WriteFrame(channel, CE::toString(command))) Lose();
  }

  void Lose() {
    ZOLT_LOG("Fork server factory lost");
    kill(process, SIGKILL);
    close(channel);
    Reap(process);
    channel = -1;
    lost = true;
  }
};

ForkServerFactory::ForkServerFactory(CE::Parser& parser, const IsolationSettings& settings) : impl_(new Impl) {
  impl_->settings = settings;
  if (settings.confine) LogMissingLandlockOnce();
  WarnIfThreaded("Fork server factory");
  WarmUpSniffer();  // inherited by every server and worker
  impl_->process = ForkHelper(impl_->channel, [&] { Factory(parser, settings).Run(); });
  if (impl_->process < 0) {
    ZOLT_LOG("Cannot start the fork server factory: %m");
    impl_->lost = true;
  }
}

ForkServerFactory::~ForkServerFactory() = default;

bool ForkServerFactory::Lost() const { return impl_->lost; }

struct IsolatedParser::Impl {
  IsolationSettings settings;
  ForkServerFactory::Impl* factory = nullptr;  // where a lost server is replaced from
  pid_t server = -1;
  int channel = -1;  // to the server; -1 once it is lost
  int worker = -1;   // to the current worker
  std::string workerDir;  // its private directory, the server's to remove
  int cancel = -1;   // an eventfd: readable once Cancel() was called
  std::atomic<bool> cancelled{false};  // the same, without a system call
  Identity workerIdentity;
  unsigned workerFiles = 0;

  ~Impl() {
    if (cancel >= 0) close(cancel);
    if (worker >= 0) close(worker);
    if (channel < 0) return;
    close(channel);  // the server stops its worker and ends
    if (factory == nullptr) Reap(server);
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
    LoseServer();
    return false;
  }

  void LoseServer() {
    ZOLT_LOG("Fork server lost");
    if (worker >= 0) close(worker);  // it ends with its server
    worker = -1;
    if (factory != nullptr) {
      close(channel);
      factory->Kill(server);
    } else {
      kill(server, SIGKILL);
      close(channel);
      Reap(server);
    }
    channel = -1;
    // The worker and its broker die with their server: nothing writes there.
    if (!workerDir.empty()) RemovePrivateDir(workerDir);
    workerDir.clear();
  }

  bool Ready() {
    bool channelEnded = false, workerEnded = false;
    if (channel >= 0) HaveInput(channel, worker, channelEnded, workerEnded);
    if (channelEnded) {
      LoseServer();
    } else if (workerEnded) {
      ZOLT_LOG("Idle worker ended: %s", StopWorker().c_str());
    }
    if (channel < 0 && factory != nullptr) factory->Make(server, channel);
    return channel >= 0;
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
    std::string frame;
    if (ReadFrame(channel, kMaxRequestBytes, Clock::now() + kServerDeadline, frame) != FrameStatus::kOk ||
        !FromTextFrame(frame, workerDir)) {
      close(fds[0]);
      LoseServer();
      return "isolation unavailable";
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
    workerDir.clear();  // the server removes it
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

  // What an outcome keeps of the worker's text of a complete outcome: none
  // of it, the text besides the values, or the text alone.
  enum class Keep { kValues, kJsonToo, kJsonOnly };

  // A file its worker failed on still gets its common fields, from a fresh
  // worker that runs no plug-in; every failure says what became of it.
  ParseOutcome Parse(const std::string& path, const Json::Value& cfg, const Identity& identity, const FileId* seen,
                     Keep keep) {
    ParseOutcome outcome = ParseOnce(path, cfg, identity, seen, keep);
    if (outcome.error.empty()) return outcome;
    if (WorkerFailedOn(outcome.error)) {
      ParseOutcome common = ParseOnce(path, CommonFieldsOnly(cfg), identity, seen, Keep::kValues);
      if (common.error.empty() && common.data.isObject()) outcome.data = std::move(common.data);
    }
    DescribeFailure(outcome.data, outcome.error);
    return outcome;
  }

  ParseOutcome ParseOnce(const std::string& path, const Json::Value& cfg, const Identity& identity,
                         const FileId* seen, Keep keep) {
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
    if (answer.empty() || answer[0] != kKeepWorker) StopWorker();
    if (answer.empty()) return Failure("bad answer from worker");
    answer.erase(0, 1);
    ParseOutcome outcome;
    if (keep == Keep::kJsonOnly && CheckCompleteOutcome(answer, outcome.success)) {
      outcome.json = std::move(answer);
      return outcome;
    }
    bool complete = false;
    if (!DecodeOutcome(answer, outcome, &complete)) return Failure("bad answer from worker");
    if (keep != Keep::kValues && complete) outcome.json = std::move(answer);
    return outcome;
  }
};

IsolatedParser::IsolatedParser(CE::Parser& parser, const IsolationSettings& settings) : impl_(new Impl) {
  impl_->settings = settings;
  impl_->cancel = eventfd(0, EFD_CLOEXEC);
  if (settings.confine) LogMissingLandlockOnce();
  WarnIfThreaded("Fork server");
  WarmUpSniffer();  // inherited by the server's workers
  impl_->server = ForkServerProcess(parser, settings, impl_->channel);
  if (impl_->server < 0) ZOLT_LOG("Cannot start a fork server: %m");
}

IsolatedParser::IsolatedParser(ForkServerFactory& factory) : impl_(new Impl) {
  impl_->settings = factory.impl_->settings;
  impl_->cancel = eventfd(0, EFD_CLOEXEC);
  impl_->factory = factory.impl_.get();
  impl_->factory->Make(impl_->server, impl_->channel);
}

IsolatedParser::~IsolatedParser() = default;

bool IsolatedParser::Ready() { return impl_->Ready(); }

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
  return impl_->Parse(path, cfg, IdentityOf(peer), seen, Impl::Keep::kValues);
}

ParseOutcome IsolatedParser::ParseKeepingJson(const std::string& path, const Json::Value& cfg, const Peer* peer,
                                              const FileId* seen) {
  if (impl_->channel < 0) return Failure("isolation unavailable");
  return impl_->Parse(path, cfg, IdentityOf(peer), seen, Impl::Keep::kJsonToo);
}

ParseOutcome IsolatedParser::ParseForAnswer(const std::string& path, const Json::Value& cfg, const Peer* peer,
                                            const FileId* seen) {
  if (impl_->channel < 0) return Failure("isolation unavailable");
  return impl_->Parse(path, cfg, IdentityOf(peer), seen, Impl::Keep::kJsonOnly);
}

}  // namespace zoltce
