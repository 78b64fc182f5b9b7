#ifndef ZOLTCE_TESTS_SUPPORT_CHILD_PROCESS_H_
#define ZOLTCE_TESTS_SUPPORT_CHILD_PROCESS_H_

// Programs of the build tree started as a user or a service manager starts
// them: as another user, or on a terminal.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "as_user.h"

namespace zoltce_test {

struct Launch {
  std::string program;
  std::vector<std::string> args;  // after the program's name
  std::optional<Credentials> user;  // by default the test's own identity
  // A terminal device: the program starts a session of its own, with that
  // terminal as controlling terminal and as descriptors 0, 1 and 2.
  std::string terminal;
};

// The child's pid (-1 when fork failed). A child that cannot take the
// identity exits with 120, one that cannot take the terminal with 122, one
// that cannot execute the program with 121.
pid_t Spawn(const Launch& launch);

// In a forked child: a session of its own whose controlling terminal, and
// descriptors 0, 1 and 2, are the terminal `device`.
bool TakeTerminal(const std::string& device);

// The exit status of `pid`, or 128 + the signal that ended it.
int WaitExit(pid_t pid);

// One daemon process; killed and reaped at the latest on destruction.
class Daemon {
 public:
  Daemon(const Launch& launch, const std::string& pidFile);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  pid_t pid() const { return pid_; }

  // True once the pid file names the daemon (it is written after listen);
  // false when the daemon exits first.
  bool WaitUntilListening();

  // The exit status, or 128 + the signal that ended it.
  int Stop();
  int WaitExit();

 private:
  bool HasExited();

  std::string pidFile_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_SUPPORT_CHILD_PROCESS_H_
