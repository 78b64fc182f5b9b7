#include "as_user.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zoltce_test {

namespace {

int WaitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Exactly `length` bytes into `bytes`; false when the stream ends first.
bool ReadExactly(int fd, std::size_t length, std::string& bytes) {
  bytes.clear();
  char chunk[4096];
  while (bytes.size() < length) {
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, length - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Credentials UserOnly(uid_t uid) { return Credentials{uid, static_cast<gid_t>(uid), {}}; }

bool BecomeUser(const Credentials& who) {
  return setgroups(who.groups.size(), who.groups.data()) == 0 && setgid(who.gid) == 0 && setuid(who.uid) == 0;
}

int AsUser(const Credentials& who, const std::function<int()>& work) {
  const pid_t pid = fork();
  if (pid == 0) _exit(BecomeUser(who) ? work() : 100);
  return pid < 0 ? -1 : WaitStatus(pid);
}

int AsUser(uid_t uid, const std::function<int()>& work) { return AsUser(UserOnly(uid), work); }

// The text goes with its length first, so that the reader needs no end of
// stream, which a process that the work left behind would hold off.
std::string OutputOfChild(const std::function<std::string()>& work) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    const std::string text = work();
    const std::uint64_t length = text.size();
    _exit(WriteAll(out[1], std::string(reinterpret_cast<const char*>(&length), sizeof length) + text) ? 0 : 100);
  }
  close(out[1]);
  std::string text;
  std::uint64_t length = 0;
  if (ReadExactly(out[0], sizeof length, text)) {
    std::memcpy(&length, text.data(), sizeof length);
    if (!ReadExactly(out[0], length, text)) text.clear();
  }
  close(out[0]);
  if (pid < 0 || WaitStatus(pid) != 0) return "";
  return text;
}

std::string OutputAsUser(const Credentials& who, const std::function<std::string()>& work) {
  // An empty text marks the failure: nothing is written when `who` fails.
  return OutputOfChild([&] { return BecomeUser(who) ? work() : std::string(); });
}

}  // namespace zoltce_test
