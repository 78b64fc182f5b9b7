// One request frame and one answer frame for each call:
//   {"op": "start", "program": P, "argv": [...], "stdout": bool,
//    "stderrToNull": bool, "file": I}, then the standard output descriptor
//    when "stdout", then the file that argument I names when "file" is
//    there -> {"pid": N} or {"errno": E}
//   {"op": "wait", "pid": N} -> {"status": S} or {"errno": E}
//   {"op": "end"}: the file is done, whatever it started dies -> {}
#include "tool_broker.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "common/log.h"
#include "sandbox.h"
#include "worker_protocol.h"
#include "zoltce/json.h"
#include "zoltplatform.h"

namespace zoltce {
namespace {

namespace CE = ZOLT::CONTENT_EXTRACT;

constexpr char kLogUnit[] = "broker";
constexpr char kOp[] = "op";
constexpr char kStart[] = "start";
constexpr char kWait[] = "wait";
constexpr char kEnd[] = "end";
constexpr char kProgram[] = "program";
constexpr char kArgv[] = "argv";
constexpr char kStdout[] = "stdout";
constexpr char kStderrToNull[] = "stderrToNull";
constexpr char kFile[] = "file";
// Where a tool finds the file passed to it: its descriptor 3.
constexpr char kPassedFile[] = "/proc/self/fd/3";
constexpr char kPid[] = "pid";
constexpr char kStatus[] = "status";
constexpr char kErrno[] = "errno";

Json::Value ErrnoAnswer(int err) {
  Json::Value answer(Json::objectValue);
  answer[kErrno] = err;
  return answer;
}

// ---- Broker -----------------------------------------------------------------

class Broker {
 public:
  Broker(int fd, const std::vector<std::string>& tools) : fd_(fd), tools_(tools) {}

  // False when the worker broke the protocol: the broker then ends.
  bool Serve(const Json::Value& request, Json::Value& answer) {
    // `request` is const, so looking up an absent member gives a null value, which fails the type
    // check and ends the broker.
    if (!request.isObject() || !request[kOp].isString()) return false;
    const std::string op = request[kOp].asString();
    if (op == kStart) return Start(request, answer);
    if (op == kWait && request[kPid].isInt()) return answer = Wait(request[kPid].asInt()), true;
    if (op == kEnd) return KillAll(), answer = Json::Value(Json::objectValue), true;
    return false;
  }

  // Signals every started tool before waiting for the first, so that they die side by side. Pids
  // in `started_` have not been reaped, so the kernel can't have given them to other processes.
  // What the tools started themselves is not in the set and is left to KillDescendants.
  void KillAll() {
    for (const pid_t pid : started_) kill(pid, SIGKILL);
    for (const pid_t pid : started_) Reap(pid);
    started_.clear();
    KillDescendants();
  }

 private:
  // Takes the promised descriptors off the socket before the request is checked, in the order Ask
  // sends them. A request that Spawn refuses thus still leaves the socket at the start of the next
  // frame. False means that a descriptor did not arrive. The broker's copies are closed on either
  // result, since a started tool has its own.
  bool Start(const Json::Value& request, Json::Value& answer) {
    int out = -1;
    int file = -1;
    const bool received = (!request[kStdout].asBool() || (out = ReceiveDescriptor(fd_)) >= 0) &&
                          (!request.isMember(kFile) || (file = ReceiveDescriptor(fd_)) >= 0);
    if (received) answer = Spawn(request, out, file);
    if (out >= 0) close(out);
    if (file >= 0) close(file);
    return received;
  }

  Json::Value Spawn(const Json::Value& request, int out, int file) {
    if (!request[kProgram].isString() || !request[kArgv].isArray() || request[kArgv].empty()) {
      return ErrnoAnswer(EINVAL);
    }
    const std::string program = request[kProgram].asString();
    // Compares the whole string: a tool listed by its full path is refused under its bare name.
    if (std::find(tools_.begin(), tools_.end(), program) == tools_.end()) {
      ZOLT_LOG("Refused to run %s: not a configured tool", program.c_str());
      return ErrnoAnswer(EACCES);
    }
    std::vector<std::string> args;
    for (const Json::Value& arg : request[kArgv]) {
      if (!arg.isString()) return ErrnoAnswer(EINVAL);
      args.push_back(arg.asString());
    }
    if (file >= 0) {
      const Json::Value& index = request[kFile];
      // The index counts from argv[0]: with three arguments, 0 to 2 are valid.
      if (!index.isUInt() || index.asUInt() >= args.size()) return ErrnoAnswer(EINVAL);
      args[index.asUInt()] = kPassedFile;
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change until the spawn call
    // returns.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int err = OMRICSpawnDirect(program.c_str(), argv.data(), out, request[kStderrToNull].asBool(), file, &pid);
    if (err != 0) return ErrnoAnswer(err);
    started_.insert(pid);
    Json::Value answer(Json::objectValue);
    answer[kPid] = pid;
    return answer;
  }

  Json::Value Wait(pid_t pid) {
    // Only a pid started here and not yet waited for is accepted, so a second wait for it gets
    // ECHILD. Reap blocks, and the broker serves no other request until the tool ends.
    if (started_.erase(pid) == 0) return ErrnoAnswer(ECHILD);
    Json::Value answer(Json::objectValue);
    answer[kStatus] = Reap(pid);
    return answer;
  }

  static int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return status;
  }

  const int fd_;
  const std::vector<std::string>& tools_;
  std::set<pid_t> started_;
};

// ---- Worker's side ----------------------------------------------------------

// The file that tools get as a descriptor instead of by its name.
struct SharedFile {
  std::string path;
  int fd = -1;
};
SharedFile g_shared;
int g_brokerFd = -1;
bool g_startedForFile = false;  // since the last EndToolsOfFile

// The broker's answer to `request`, or null when the broker is gone.
Json::Value Ask(int fd, const Json::Value& request, int stdoutFd, int fileFd) {
  std::string frame;
  if (!WriteFrame(fd, CE::toString(request)) || (stdoutFd >= 0 && !SendDescriptor(fd, stdoutFd)) ||
      (fileFd >= 0 && !SendDescriptor(fd, fileFd)) ||
      ReadFrame(fd, kMaxRequestBytes, kNoDeadline, frame) != FrameStatus::kOk) {
    return Json::Value();
  }
  Json::Value answer;
  if (!CE::fromString(answer, frame) || !answer.isObject()) return Json::Value();
  return answer;
}

int BrokerFd(void* context) { return *static_cast<int*>(context); }

int StartThroughBroker(void* context, const char* program, char* const argv[], int stdoutFd, int stderrToNull,
                       pid_t* pid) {
  Json::Value request(Json::objectValue);
  request[kOp] = kStart;
  request[kProgram] = program;
  // Stays valid while members are added to `request` below, as jsoncpp keeps them in a map.
  Json::Value& args = request[kArgv] = Json::Value(Json::arrayValue);
  int fileFd = -1;
  for (char* const* arg = argv; *arg != nullptr; ++arg) {
    // Shares the first matching argument only, since the request holds one index. size() is read
    // before the append, so for {"t", "-x", "/a/f"} with "/a/f" shared, "file" is 2.
    if (fileFd < 0 && g_shared.fd >= 0 && g_shared.path == *arg) {
      fileFd = g_shared.fd;
      request[kFile] = args.size();
    }
    args.append(*arg);
  }
  request[kStdout] = stdoutFd >= 0;
  request[kStderrToNull] = stderrToNull != 0;
  // Set before asking, so that EndToolsOfFile still sends its request when the answer to this
  // start is lost.
  g_startedForFile = true;
  const Json::Value answer = Ask(BrokerFd(context), request, stdoutFd, fileFd);
  if (answer[kPid].isInt()) {
    *pid = answer[kPid].asInt();
    return 0;
  }
  return answer[kErrno].isInt() ? answer[kErrno].asInt() : EIO;
}

int WaitThroughBroker(void* context, pid_t pid) {
  Json::Value request(Json::objectValue);
  request[kOp] = kWait;
  request[kPid] = pid;
  const Json::Value answer = Ask(BrokerFd(context), request, -1, -1);
  // A failed Reap arrives as status -1 without an errno, and a lost broker as a null answer; both
  // become EIO.
  if (answer[kStatus].isInt() && answer[kStatus].asInt() >= 0) return answer[kStatus].asInt();
  errno = answer[kErrno].isInt() ? answer[kErrno].asInt() : EIO;
  return -1;
}

}  // namespace

// A closed socket, a broken frame or a protocol error ends the loop, and each way out passes
// through KillAll. _exit skips the exit handlers and static destructors.
void RunToolBroker(int fd, const std::vector<std::string>& tools) {
  Broker broker(fd, tools);
  std::string frame;
  while (ReadFrame(fd, kMaxRequestBytes, kNoDeadline, frame) == FrameStatus::kOk) {
    Json::Value request, answer;
    if (!CE::fromString(request, frame) || !broker.Serve(request, answer)) break;
    if (!WriteFrame(fd, CE::toString(answer))) break;
  }
  broker.KillAll();
  _exit(0);
}

void EndToolsOfFile() {
  // Saves the round trip for a file that started no tool. Otherwise Ask waits for the answer,
  // which the broker sends after KillAll.
  if (!g_startedForFile) return;
  g_startedForFile = false;
  Json::Value request(Json::objectValue);
  request[kOp] = kEnd;
  Ask(g_brokerFd, request, -1, -1);
}

// Keeps the number of `fd` without duplicating or closing it, so the caller must hold it open
// while it is shared.
void ShareWithTools(const std::string& path, int fd) {
  g_shared.path = path;
  g_shared.fd = fd;
}

void UseToolBroker(int fd) {
  g_brokerFd = fd;
  // The context points to the global, so it stays valid after this function returns.
  const OMRIC_SPAWNER spawner{StartThroughBroker, WaitThroughBroker, &g_brokerFd};
  OMRICSetSpawner(&spawner);
}

}  // namespace zoltce
