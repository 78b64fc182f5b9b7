// Program runs of the platform library, with real programs.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process_state.h"
#include "zoltplatform.h"

namespace {

using zoltce_test::NoChildren;
using zoltce_test::OpenDescriptorCount;

// Owns an argument vector for the C API.
class Args {
 public:
  Args(std::initializer_list<std::string> args) : strings_(args) {}
  char* const* get() {
    // Rebuilt on each call because Args is copied, into RunPopen and into the case tables, and
    // copied pointers would still refer to the source's strings. The result holds until the next
    // call or the end of this object.
    pointers_.clear();
    for (std::string& s : strings_) pointers_.push_back(&s[0]);
    // The exec family finds the end of the arguments by this null pointer.
    pointers_.push_back(nullptr);
    return pointers_.data();
  }
  const char* program() const { return strings_[0].c_str(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Stops when fread returns 0, which covers end of file and a read error alike.
std::string ReadAll(FILE* stream) {
  std::string text;
  char piece[4096];
  std::size_t n;
  while ((n = fread(piece, 1, sizeof piece, stream)) > 0) text.append(piece, n);
  return text;
}

// Output and wait status of `args` run through OMRICPopenv.
std::pair<std::string, int> RunPopen(Args args, const char* mode = "re") {
  FILE* stream = OMRICPopenv(args.program(), mode, args.get());
  if (stream == nullptr) return {"<not started>", -1};
  // The output is read to its end before closing; closing earlier could kill a child that is still
  // writing and change its status.
  std::string text = ReadAll(stream);
  return {text, OMRICPclose(stream)};
}

TEST(OMRICPopenv, ReadsOutputAndGivesTheWaitStatus) {
  auto [text, status] = RunPopen({"/bin/sh", "-c", "printf 'one\\ntwo'; exit 3"});
  EXPECT_EQ(text, "one\ntwo");
  // The result is a raw wait status, not an exit code, so it has to be taken apart with the wait
  // macros.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // Arguments reach the program as they are: no shell splits or expands them.
  std::tie(text, status) = RunPopen({"/bin/echo", "a b", "$HOME", "*"}, "r");
  EXPECT_EQ(text, "a b $HOME *\n");
  EXPECT_EQ(status, 0);
}

TEST(OMRICPopenv, ChildStartsClean) {
  // A descriptor of ours without close-on-exec, on a number we know.
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // dup2 leaves close-on-exec off on the new number, so 57 would reach the child unless the
  // library closes it.
  ASSERT_EQ(dup2(fd, 57), 57);
  close(fd);
  // A caller that ignores SIGPIPE must not pass that on. Only the standard
  // signals count: glibc keeps the two it reserves for itself apart.
  const sighandler_t old = signal(SIGPIPE, SIG_IGN);
  // SigIgn is a hexadecimal mask with signal n at bit n - 1. An inherited SIGPIPE, number 13,
  // would print 4096 instead of 0; the mask 0x7fffffff keeps signals 1 to 31.
  const auto [text, status] = RunPopen({"/bin/sh", "-c",
                                        "readlink /proc/$$/fd/0; [ -e /proc/$$/fd/57 ] && echo leaked; "
                                        "ignored=$(sed -n 's/^SigIgn:\\t*//p' /proc/$$/status); "
                                        "echo ignored $(( 0x$ignored & 0x7fffffff ))"});
  // Restored before the checks so that later tests do not run with SIGPIPE ignored.
  signal(SIGPIPE, old);
  close(57);
  EXPECT_EQ(text, "/dev/null\nignored 0\n");
  EXPECT_EQ(status, 0);
}

TEST(OMRICPopenv, CloseOnExecFollowsTheMode) {
  for (const char* mode : {"r", "re"}) {
    Args args({"/bin/true"});
    FILE* stream = OMRICPopenv(args.program(), mode, args.get());
    ASSERT_NE(stream, nullptr) << mode;
    const bool cloexec = (fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC) != 0;
    EXPECT_EQ(cloexec, std::string(mode) == "re") << mode;
    OMRICPclose(stream);
  }
}

TEST(OMRICPopenv, Failures) {
  Args missing({"/nonexistent/program"});
  EXPECT_EQ(OMRICPopenv(missing.program(), "re", missing.get()), nullptr);
  EXPECT_EQ(OMRICErrGet(), ENOENT);
  Args echo({"/bin/echo"});
  for (const char* mode : {"w", "r+", ""}) {
    EXPECT_EQ(OMRICPopenv(echo.program(), mode, echo.get()), nullptr) << mode;
    EXPECT_EQ(OMRICErrGet(), EINVAL);
  }
  EXPECT_EQ(OMRICPopenv(echo.program(), nullptr, echo.get()), nullptr);
  EXPECT_EQ(OMRICPopenv(echo.program(), "re", nullptr), nullptr);
  // A start that failed must not leave a child behind to be waited for.
  EXPECT_TRUE(NoChildren());
}

TEST(OMRICPclose, LeavesStreamsItDidNotOpen) {
  EXPECT_EQ(OMRICPclose(nullptr), -1);
  FILE* other = fopen("/dev/null", "r");
  ASSERT_NE(other, nullptr);
  // A stream from elsewhere is refused and stays open, which the successful fclose then confirms.
  EXPECT_EQ(OMRICPclose(other), -1);
  EXPECT_EQ(fclose(other), 0);
}

TEST(OMRICPclose, ReapsAChildThatIsStillWriting) {
  Args yes({"/usr/bin/yes"});
  FILE* stream = OMRICPopenv(yes.program(), "re", yes.get());
  ASSERT_NE(stream, nullptr);
  char piece[16];
  ASSERT_EQ(fread(piece, 1, sizeof piece, stream), sizeof piece);
  // This program never ends by itself. The read end has to be closed before the wait, so that its
  // next write raises SIGPIPE; waiting first would hang once the pipe was full.
  const int status = OMRICPclose(stream);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_TRUE(NoChildren());
}

TEST(OMRICPopenv, ManyRunsLeaveNothingBehind) {
  // Counted before the first run, so one descriptor lost per run would show as a difference of
  // 200.
  const int descriptors = OpenDescriptorCount();
  for (int i = 0; i < 200; ++i) {
    const auto [text, status] = RunPopen({"/bin/echo", std::to_string(i)});
    ASSERT_EQ(text, std::to_string(i) + "\n");
    ASSERT_EQ(status, 0);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_TRUE(NoChildren());
}

TEST(OMRICExecv, WaitsAndTellsSuccessFromFailure) {
  struct Case {
    const char* label;
    Args args;
    int expected;
  };
  // A non-zero exit, a death by signal and a program that cannot be started all come back as -1.
  // The last case has the shell itself check its descriptors and report through its exit code.
  std::vector<Case> cases = {
      {"exit 0", {"/bin/true"}, 0},
      {"exit 1", {"/bin/false"}, -1},
      {"killed", {"/bin/sh", "-c", "kill -9 $$"}, -1},
      {"missing", {"/nonexistent/program"}, -1},
      {"stdio to /dev/null, nothing else open",
       {"/bin/sh", "-c",
        "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 1; done; "
        "[ ! -e /proc/$$/fd/3 ]"},
       0},
  };
  for (Case& c : cases) EXPECT_EQ(OMRICExecv(c.args.program(), c.args.get(), 1), c.expected) << c.label;
  EXPECT_TRUE(NoChildren());
}

TEST(OMRICExecv, WithoutWaitGivesThePid) {
  Args args({"/bin/sh", "-c", "exit 7"});
  const int pid = OMRICExecv(args.program(), args.get(), 0);
  ASSERT_GT(pid, 0);
  int status = 0;
  // Without waiting, the child is left to the caller, who has to reap it by the returned pid.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  Args missing({"/nonexistent/program"});
  // A program that cannot be started is reported even when no wait was asked for, as -1 and not as
  // the pid of a child that failed.
  EXPECT_EQ(OMRICExecv(missing.program(), missing.get(), 0), -1);
  EXPECT_EQ(OMRICErrGet(), ENOENT);
}

}  // namespace
