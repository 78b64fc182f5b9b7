/*
 * Runs a program as a child process with its three standard streams on pipes, and gives back its
 * status and what it wrote. RunTool makes the pipes, forks and execs; the parent drops the child's
 * ends, lets Exchange move the bytes until both outputs reach their end, and reaps the child only
 * after that.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace zoltce_test {

namespace {

// Feeds `input` and drains both pipes together, so that neither side can
// block the other on a full pipe.
void Exchange(int in, int out, int err, const std::string& input, ToolRun& run) {
  std::size_t fed = 0;
  if (input.empty()) {
    close(in);
    in = -1;
  }
  while (out >= 0 || err >= 0) {
    // poll() ignores an entry with a negative descriptor and sets its revents to 0, so a closed
    // stream can keep its place.
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char chunk[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(chunk, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        (i == 0 ? out : err) = -1;
      }
    }
    if (in >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(in, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      // Closing is how the tool sees the end of its input; a failed write, as after the tool has
      // gone, ends the feeding too.
      if (n <= 0 || fed == input.size()) {
        close(in);
        in = -1;
      }
    }
  }
  if (in >= 0) close(in);
}

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
  ToolRun run;
  // A tool that exits before reading all its input must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of the tool; the copies that dup2 makes on 0, 1 and 2 do
  // not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return run;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  // While the parent held a write end, its reads would never come to end of file.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return run;
  }
  Exchange(in[1], out[0], err[0], input, run);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool killed by SIGSEGV (11) gives 139.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace zoltce_test
