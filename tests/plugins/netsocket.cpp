// Tries to open sockets of several families, and to trace a process of its
// own; reports each errno (0: it worked) in "ZOLTMDComment".
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "zoltce/common.h"
#include "zoltce/plugin.h"

namespace {

struct Attempt {
  const char* name;
  int family;
  int type;
};

// The last entry adds SOCK_CLOEXEC to its type, so the type argument also carries a flag bit
// there.
const Attempt kAttempts[] = {
    {"inet", AF_INET, SOCK_STREAM},     {"inet6", AF_INET6, SOCK_DGRAM},
    {"packet", AF_PACKET, SOCK_RAW},    {"netlink", AF_NETLINK, SOCK_RAW},
    {"unix_stream", AF_UNIX, SOCK_STREAM}, {"unix_dgram", AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC},
};

int OpenSocket(const Attempt& attempt) {
  const int fd = socket(attempt.family, attempt.type, 0);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

int TraceAChild() {
  const pid_t child = fork();
  if (child == 0) {
    // Keeps the child alive as a target until the parent kills it.
    pause();
    _exit(0);
  }
  // The errno is saved here because kill and waitpid below may overwrite it.
  const int err = ptrace(PTRACE_ATTACH, child, nullptr, nullptr) == 0 ? 0 : errno;
  // SIGKILL ends the child whether or not the attach stopped it.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return err;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string&, const Json::Value&) {
  // A reference into out, so the assignments below fill the field in place, one key for each
  // attempt plus "ptrace".
  Json::Value& report = out[ZOLT::CONTENT_EXTRACT::MD_COMMENT];
  for (const Attempt& attempt : kAttempts) report[attempt.name] = OpenSocket(attempt);
  report["ptrace"] = TraceAChild();
  return true;
}
