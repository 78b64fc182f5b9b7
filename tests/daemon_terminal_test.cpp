// The real zoltcontentextractd in the foreground on a pseudo-terminal, where
// it echoes what it logs: a requested path with an escape sequence and a
// line end in it reaches the operator's screen escaped, as one line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "syslog_capture.h"
#include "temp_dir.h"
#include "zoltce/client.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// The daemon with a pseudo-terminal as its controlling terminal and its
// standard streams; what it writes there is collected from the master side.
class TerminalDaemon {
 public:
  explicit TerminalDaemon(const std::vector<std::string>& args) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slave = ptsname(master_);
    std::vector<std::string> argv = {ZOLTCE_DAEMON};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(&arg[0]);
    raw.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int fd = open(slave.c_str(), O_RDWR);
      if (fd < 0) _exit(120);
      for (int stream = 0; stream <= 2; ++stream) dup2(fd, stream);
      execv(raw[0], raw.data());
      _exit(121);
    }
  }
  ~TerminalDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  TerminalDaemon(const TerminalDaemon&) = delete;
  TerminalDaemon& operator=(const TerminalDaemon&) = delete;

  // Reads the terminal until `text` has appeared in it; false when the
  // terminal closes or a generous deadline passes first.
  bool WaitFor(const std::string& text) {
    return ReadUntil([&] { return screen_.find(text) != std::string::npos; });
  }

  // SIGTERM, then what it prints until it is gone; the exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    ReadUntil([] { return false; });
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& screen() const { return screen_; }

 private:
  bool ReadUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      pollfd ready = {master_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;  // EIO: the last writer has closed it
      screen_.append(buf, static_cast<std::size_t>(n));
    }
    return done();
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
};

TEST(DaemonTerminal, RequestedPathIsEscapedOnTheOperatorsTerminal) {
  // The daemon itself logs a path when a root worker cannot open it; its
  // workers log to syslog only.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  zoltce_test::SyslogCapture log;  // the test's own client logs here, not to the system
  zoltce_test::TempDir dir;
  dir.WriteFile("defaults", R"({"tool": [{"lib": "echo.so", "ext": ["txt"], "preload": true}],
                               "type": {"text": ["txt"]}})");
  const std::string forged = "zoltcontentextractd[1]: daemon:1 Stopped";
  const std::string missing = dir.path() + "/red\x1b[31m\n" + forged + "\xc2\x9b" "2J/file.txt";
  const std::string sock = dir.Child("d.sock");
  TerminalDaemon daemon({"--socket", sock, "--pid-file", dir.Child("d.pid"), "--conf", dir.Child("defaults"),
                         "--extensions", dir.Child("none"), "--plugins", ZOLTCE_TEST_PLUGIN_DIR, "--workers", "1"});
  ASSERT_TRUE(daemon.WaitFor("Listening on")) << daemon.screen();

  Json::Value result;
  ASSERT_TRUE(CE::ParseFile(missing, Json::Value(), result, sock, 0));
  EXPECT_EQ(Json::Value(false), result[CE::RESP_KEY_SUCCESS]);
  const std::string escaped = dir.path() + "/red\\x1b[31m\\x0a" + forged + "\\xc2\\x9b" "2J/file.txt";
  EXPECT_TRUE(daemon.WaitFor("Parsing " + escaped + ": ")) << daemon.screen();
  EXPECT_EQ(daemon.Stop(), 0);

  const std::string& screen = daemon.screen();
  EXPECT_EQ(screen.find('\x1b'), std::string::npos);
  EXPECT_EQ(screen.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(screen.find("\n" + forged), std::string::npos);
}

}  // namespace
