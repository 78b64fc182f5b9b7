// Program runs without a shell. Children start clean: standard input from
// /dev/null, no descriptor of ours but the ones named, default signal
// handling and an empty signal mask (a caller that ignores SIGPIPE must not
// leave a tool writing into a closed pipe forever).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "internal.h"
#include "zoltplatform.h"

extern char** environ;

namespace {

// Where a child finds the descriptor passed to it.
constexpr int kPassedFd = 3;

// The child behind each stream of OMRICPopenv.
std::mutex g_childrenMutex;
std::unordered_map<FILE*, pid_t> g_children;

// Owns the spawn attributes and file actions of one run.
class SpawnPlan {
 public:
  SpawnPlan() {
    attrOk_ = posix_spawnattr_init(&attr_) == 0;
    actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnPlan() {
    if (actionsOk_) posix_spawn_file_actions_destroy(&actions_);
    if (attrOk_) posix_spawnattr_destroy(&attr_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  // `stdoutFd` becomes the child's standard output (-1: /dev/null);
  // `stderrToNull` sends standard error to /dev/null, else it is inherited;
  // `passFd`, unless -1, becomes the child's descriptor 3. 0 or an errno
  // value.
  int Prepare(int stdoutFd, bool stderrToNull, int passFd) {
    if (!attrOk_ || !actionsOk_) return ENOMEM;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    int err = posix_spawnattr_setsigdefault(&attr_, &all);
    if (err == 0) err = posix_spawnattr_setsigmask(&attr_, &none);
    if (err == 0) err = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // The duplication comes first: the pipe may sit on descriptor 0 when the
    // caller has closed its standard input.
    if (err == 0 && stdoutFd >= 0) err = posix_spawn_file_actions_adddup2(&actions_, stdoutFd, STDOUT_FILENO);
    if (err == 0) err = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (err == 0 && stdoutFd < 0) {
      err = posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (err == 0 && stderrToNull) {
      err = posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (err == 0 && passFd >= 0) err = posix_spawn_file_actions_adddup2(&actions_, passFd, kPassedFd);
    if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&actions_, passFd >= 0 ? kPassedFd + 1 : kPassedFd);
    return err;
  }

  // 0 with `pid` set, or an errno value.
  int Spawn(const char* program, char* const argv[], pid_t* pid) {
    return posix_spawn(pid, program, &actions_, &attr_, argv, environ);
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attrOk_;
  bool actionsOk_;
};

// Null unless the process hands its program starts to someone else.
OMRIC_SPAWNER g_spawner{};

// Starts `program` with the given standard output; 0 with `pid` set, or an
// errno value.
int SpawnChild(const char* program, char* const argv[], int stdoutFd, bool stderrToNull, pid_t* pid) {
  if (program == nullptr || argv == nullptr || argv[0] == nullptr) return EINVAL;
  if (g_spawner.start != nullptr) return g_spawner.start(g_spawner.context, program, argv, stdoutFd, stderrToNull, pid);
  return OMRICSpawnDirect(program, argv, stdoutFd, stderrToNull, -1, pid);
}

// The wait status of `pid`, or -1.
int Reap(pid_t pid) {
  if (g_spawner.wait != nullptr) return g_spawner.wait(g_spawner.context, pid);
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid ? status : -1;
}

int Fail(int err) {
  zoltplatform::SetLastError(err);
  return -1;
}

}  // namespace

extern "C" {

int OMRICSpawnDirect(const char* program, char* const argv[], int stdoutFd, int stderrToNull, int passFd,
                     pid_t* pid) {
  if (program == nullptr || argv == nullptr || argv[0] == nullptr) return EINVAL;
  SpawnPlan plan;
  const int err = plan.Prepare(stdoutFd, stderrToNull != 0, passFd);
  return err != 0 ? err : plan.Spawn(program, argv, pid);
}

void OMRICSetSpawner(const OMRIC_SPAWNER* spawner) { g_spawner = spawner != nullptr ? *spawner : OMRIC_SPAWNER{}; }

FILE* OMRICPopenv(const char* program, const char* mode, char* const argv[]) {
  if (mode == nullptr || (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "re") != 0)) {
    Fail(EINVAL);
    return nullptr;
  }
  int fds[2];
  // Close-on-exec from the start, so no other child started meanwhile by
  // another thread inherits either end.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    Fail(errno);
    return nullptr;
  }
  pid_t pid = -1;
  const int err = SpawnChild(program, argv, fds[1], false, &pid);
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    Fail(err);
    return nullptr;
  }
  if (std::strcmp(mode, "r") == 0) fcntl(fds[0], F_SETFD, 0);
  FILE* stream = fdopen(fds[0], "r");
  if (stream == nullptr) {
    const int openErr = errno;
    close(fds[0]);  // the child sees a broken pipe and ends
    Reap(pid);
    Fail(openErr);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_childrenMutex);
  g_children[stream] = pid;
  return stream;
}

int OMRICPclose(FILE* stream) {
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(g_childrenMutex);
    const auto it = g_children.find(stream);
    if (it == g_children.end()) return Fail(EINVAL);
    pid = it->second;
    g_children.erase(it);
  }
  // Closing first lets a child still writing end on SIGPIPE.
  fclose(stream);
  const int status = Reap(pid);
  if (status < 0) Fail(errno);
  return status;
}

int OMRICExecv(const char* program, char* const argv[], int wait) {
  pid_t pid = -1;
  const int err = SpawnChild(program, argv, -1, true, &pid);
  if (err != 0) return Fail(err);
  if (!wait) return pid;
  const int status = Reap(pid);
  if (status < 0) return Fail(errno);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

}  // extern "C"
