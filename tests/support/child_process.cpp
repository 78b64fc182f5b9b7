/*
 * Forks a child, gives it a terminal and then another identity where asked, and executes the
 * program. Daemon keeps such a child's pid and wait status: a process can be reaped only once, so
 * WaitExit and HasExited set exited_ when they collect it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "temp_dir.h"

namespace zoltce_test {

namespace {

// A child ended by SIGKILL, signal 9, gives 137.
int StatusCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

bool TakeTerminal(const std::string& device) {
  // TIOCSCTTY needs a session leader without a controlling terminal, which setsid makes of the
  // forked child.
  if (setsid() < 0) return false;
  const int fd = open(device.c_str(), O_RDWR);
  if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) return false;
  for (int standard = 0; standard <= 2; ++standard) {
    if (dup2(fd, standard) < 0) return false;
  }
  // With a standard descriptor closed beforehand, open may return 0, 1 or 2, which must stay open.
  if (fd > 2) close(fd);
  return true;
}

pid_t Spawn(const Launch& launch) {
  std::vector<std::string> argv = {launch.program};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> raw;
  // Pointers are taken only once argv is complete, as growth could move the strings.
  for (std::string& arg : argv) raw.push_back(&arg[0]);
  raw.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The terminal comes first, while the child still has the test's rights to open the device.
    if (!launch.terminal.empty() && !TakeTerminal(launch.terminal)) _exit(122);
    if (launch.user && !BecomeUser(*launch.user)) _exit(120);
    execv(raw[0], raw.data());
    _exit(121);
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return StatusCode(status);
}

Daemon::Daemon(const Launch& launch, const std::string& pidFile) : pidFile_(pidFile), pid_(Spawn(launch)) {}

Daemon::~Daemon() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Daemon::WaitUntilListening() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // The newline is compared too, so a partly written pid does not match.
    if (ReadFile(pidFile_) == std::to_string(pid_) + "\n") return true;
    if (HasExited()) return false;
    usleep(10 * 1000);
  }
  return false;
}

int Daemon::Stop() {
  kill(pid_, SIGTERM);
  return WaitExit();
}

int Daemon::WaitExit() {
  if (!exited_) waitpid(pid_, &status_, 0);
  exited_ = true;
  return StatusCode(status_);
}

bool Daemon::HasExited() {
  if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
  exited_ = true;
  return true;
}

}  // namespace zoltce_test
