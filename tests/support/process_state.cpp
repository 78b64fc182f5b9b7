/*
 * Inspects processes through /proc, signals and waitpid, so that tests can find what was left
 * running. Subreaper makes this process inherit orphaned descendants, which KillLeftovers then
 * finds with ChildrenOf and reaps. Waits on pid -1 collect any child, including one that other
 * code still means to wait for.
 */
#include "process_state.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <string>

namespace zoltce_test {

int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  // Counts ".", ".." and the descriptor of this listing as well, so the result serves for
  // comparing two calls.
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

bool NoChildren() {
  int status;
  // A running child gives 0; an exited one is reaped here and still gives false.
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return children;
  while (const dirent* task = readdir(dir)) {
    if (task->d_name[0] == '.') continue;
    // The kernel lists children under the thread that forked them, so each task is read.
    std::ifstream list(tasks + "/" + task->d_name + "/children");
    for (pid_t child; list >> child;) children.push_back(child);
  }
  closedir(dir);
  return children;
}

int CountDescendants(pid_t pid) {
  int count = 0;
  // A child with two children of its own adds 3.
  for (const pid_t child : ChildrenOf(pid)) count += 1 + CountDescendants(child);
  return count;
}

// EPERM also means that the process exists; so does a zombie.
bool ProcessExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

std::vector<pid_t> LiveProcessesNamed(const std::string& name) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    // Names that are not numbers, such as "self", become 0.
    if (pid <= 0) continue;
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
    // "PID (COMM) STATE ...": the state follows the last parenthesis.
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    const std::size_t close = stat.rfind(')');
    // A process that vanished during the listing leaves stat empty and is passed over like a
    // zombie.
    const bool zombie = close == std::string::npos || stat.compare(close + 1, 2, " Z") == 0;
    if (comm == name && !zombie) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

Subreaper::Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

Subreaper::~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }

int Subreaper::KillLeftovers() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Leftovers get five seconds to end by themselves; those that do are reaped and not counted.
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped < 0) return 0;            // no child at all
    if (reaped == 0) usleep(20 * 1000);  // one still runs
  }
  // Killing one hands its own children to us: round after round.
  int killed = 0;
  // If A is the parent of B, the first round kills A, the second B, and the result is 2.
  for (std::vector<pid_t> children = ChildrenOf(getpid()); !children.empty(); children = ChildrenOf(getpid())) {
    for (const pid_t child : children) killed += kill(child, SIGKILL) == 0;
    for (const pid_t child : children) {
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  return killed;
}

}  // namespace zoltce_test
