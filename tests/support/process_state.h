#ifndef ZOLTCE_TESTS_SUPPORT_PROCESS_STATE_H_
#define ZOLTCE_TESTS_SUPPORT_PROCESS_STATE_H_

// What a test checks was left behind: descriptors and processes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zoltce_test {

// The entries of /proc/self/fd: compare two counts, not the number itself.
int OpenDescriptorCount();

// True when this process has no child, running or unreaped.
bool NoChildren();

// The children of every thread of `pid`.
std::vector<pid_t> ChildrenOf(pid_t pid);

// The processes below `pid`, at any depth.
int CountDescendants(pid_t pid);

// True while `pid` names a process, a zombie included.
bool ProcessExists(pid_t pid);

// The processes, other than zombies, whose name (/proc/PID/comm) is `name`:
// a way to find a process whatever its pid namespace.
std::vector<pid_t> LiveProcessesNamed(const std::string& name);

// Makes this process adopt whatever its descendants leave behind, so that a
// stray process shows as a child of the test.
class Subreaper {
 public:
  Subreaper();
  ~Subreaper();
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;

  // Reaps the children that end within a generous while, then kills and
  // reaps the rest: how many had to be killed (0 when none outlived).
  static int KillLeftovers();
};

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_SUPPORT_PROCESS_STATE_H_
