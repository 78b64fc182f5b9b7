// The real zoltcontentextractd on a socket in a temporary directory, asked by
// the real client and by raw frames: answers, refusals, load, slow and
// silent clients, lost fork servers, memory, users' turns, shutdown, and
// whose rights a parse runs with.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol.h"
#include "socket_test_util.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "zoltce/client.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_test::FrameOf;
using zoltce_test::HeaderOf;

namespace {

const uid_t kNobody = 65534;
const uid_t kSomeoneElse = 65533;
const int kWorkers = 4;

// Drops every right of root for `uid` (gid alike). For forked children.
bool BecomeUser(uid_t uid) { return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0; }

// One daemon process; killed and reaped at the latest on destruction.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& args, const std::string& pidFile, uid_t runAs = 0) : pidFile_(pidFile) {
    std::vector<std::string> argv = {ZOLTCE_DAEMON};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      if (runAs != 0 && !BecomeUser(runAs)) _exit(120);
      std::vector<char*> raw;
      for (std::string& arg : argv) raw.push_back(&arg[0]);
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(121);
    }
  }
  ~Daemon() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  pid_t pid() const { return pid_; }

  // True once the pid file names the daemon (it is written after listen);
  // false when the daemon exits first.
  bool WaitUntilListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (zoltce_test::ReadFile(pidFile_) == std::to_string(pid_) + "\n") return true;
      if (HasExited()) return false;
      usleep(10 * 1000);
    }
    return false;
  }

  // The exit status, or 128 + the signal that ended it.
  int Stop() {
    kill(pid_, SIGTERM);
    return WaitExit();
  }
  int WaitExit() {
    if (!exited_) waitpid(pid_, &status_, 0);
    exited_ = true;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  // The same, or -1 when the daemon is still running after a generous while.
  int WaitExitWithin(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!HasExited()) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      usleep(10 * 1000);
    }
    return WaitExit();
  }

 private:
  bool HasExited() {
    if (exited_) return true;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    exited_ = true;
    return true;
  }

  std::string pidFile_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// What came back on one raw connection.
struct RawAnswer {
  bool oneFrame = false;  // exactly one frame, then the end of stream
  Json::Value value;
};

RawAnswer AnswerIn(const std::string& reply) {
  RawAnswer answer;
  if (reply.size() < 4) return answer;
  answer.oneFrame = reply.size() == 4 + zoltce_test::LengthOf(reply);
  if (!CE::fromString(answer.value, reply.substr(4))) answer.value = Json::Value();
  return answer;
}

RawAnswer Ask(const std::string& sock, const std::string& bytes, bool endInput) {
  const int fd = zoltce_test::ConnectTo(sock);
  if (fd < 0) return RawAnswer();
  zoltce_test::WriteAll(fd, bytes);
  if (endInput) shutdown(fd, SHUT_WR);
  const std::string reply = zoltce_test::ReadToEnd(fd);
  close(fd);
  return AnswerIn(reply);
}

// Reads `fd` to its end; false when it has not ended after `seconds`, as
// when the daemon does not answer at all.
bool ReadToEndWithin(int fd, int seconds, std::string& bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[1 << 16];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd ready = {fd, POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return true;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// The answer on `fd`, as far as it came within a generous while.
RawAnswer AnswerWithin(int fd) {
  std::string reply;
  return ReadToEndWithin(fd, 20, reply) ? AnswerIn(reply) : RawAnswer();
}

// Whether the daemon has not said anything on `fd` yet, nor closed it.
bool Unanswered(int fd) {
  pollfd ready = {fd, POLLIN, 0};
  return poll(&ready, 1, 0) == 0;
}

std::string RequestText(const Json::Value& path, const Json::Value& cfg = Json::Value()) {
  Json::Value request(Json::objectValue);
  request[CE::REQ_KEY_ACTION] = CE::ACTION_PARSE;
  request[CE::REQ_KEY_PATH] = path;
  request[CE::REQ_KEY_CFG] = cfg;
  return CE::toString(request) + std::string(1, '\0');
}

// A connection with a whole request sent and nothing read yet; -1 when it
// could not connect.
int SendRequest(const std::string& sock, const std::string& path, const Json::Value& cfg = Json::Value()) {
  const int fd = zoltce_test::ConnectTo(sock);
  if (fd >= 0 && !zoltce_test::WriteAll(fd, FrameOf(RequestText(path, cfg)))) {
    close(fd);
    return -1;
  }
  return fd;
}

// 0 when the daemon answered a request for `path` with success within a
// generous while; 1 for another answer, 2 for none.
int AskWithin(const std::string& sock, const std::string& path) {
  const int fd = SendRequest(sock, path);
  const RawAnswer answer = AnswerWithin(fd);
  if (fd >= 0) close(fd);
  if (!answer.oneFrame) return 2;
  return answer.value[CE::RESP_KEY_SUCCESS].asBool() ? 0 : 1;
}

// Runs `ask` in a child that has become `uid`; its exit code is the result.
int AsUser(uid_t uid, const std::function<int()>& ask) {
  const pid_t pid = fork();
  if (pid == 0) _exit(BecomeUser(uid) ? ask() : 100);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 0 when the daemon answered `success` for `path`; 1 for the other answer,
// 2 for an error answer, 3 when there was no answer.
int AskSuccess(const std::string& sock, const std::string& path) {
  Json::Value result;
  if (!CE::ParseFile(path, Json::Value(), result, sock, 0)) return 3;
  if (result.isMember("error")) return 2;
  return result[CE::RESP_KEY_SUCCESS].asBool() ? 0 : 1;
}

class DaemonTest : public ::testing::Test {
 protected:
  DaemonTest() {
    // Other users must reach the socket and the public files.
    chmod(dir_.path().c_str(), 0755);
    mkdir(dir_.Child("extension").c_str(), 0755);
    dir_.WriteFile("defaults", R"({"tool": [{"lib": "echo.so", "ext": ["txt"], "preload": true},
                                            {"lib": "slow.so", "ext": ["slow"], "preload": true},
                                            {"lib": "probe.so", "ext": ["probe"], "preload": true},
                                            {"lib": "segv.so", "ext": ["segv"], "preload": true},
                                            {"lib": "hang.so", "ext": ["hang"], "preload": true},
                                            {"lib": "hog.so", "ext": ["hog"], "preload": true},
                                            {"lib": "big.so", "ext": ["big"], "preload": true}],
                                   "type": {"text": ["txt", "slow", "probe", "segv", "hang", "hog", "big"]}})");
  }

  std::vector<std::string> Args(const std::string& runDir) const {
    return {"--socket",          runDir + "/d.sock",
            "--pid-file",        runDir + "/d.pid",
            "--conf",            dir_.Child("defaults"),
            "--extensions",      dir_.Child("extension"),
            "--plugins",         ZOLTCE_TEST_PLUGIN_DIR,
            "--workers",         std::to_string(kWorkers),
            "--timeout",         "3",
            "--request-timeout", "2"};
  }
  std::string Sock() const { return dir_.Child("d.sock"); }
  std::string PidFile() const { return dir_.Child("d.pid"); }

  // `more` after the usual arguments, which it overrides.
  std::unique_ptr<Daemon> StartDaemon(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = Args(dir_.path());
    args.insert(args.end(), more.begin(), more.end());
    auto daemon = std::make_unique<Daemon>(args, PidFile());
    EXPECT_TRUE(daemon->WaitUntilListening());
    return daemon;
  }

  zoltce_test::TempDir dir_;
  zoltce_test::SyslogCapture log_;
};

TEST_F(DaemonTest, AnswersWithWhatTheParserProduced) {
  auto daemon = StartDaemon();
  const std::string file = dir_.WriteFile("note.txt", "hello\n");
  Json::Value cfg(Json::objectValue);
  cfg["lang"] = "en";
  Json::Value result;
  ASSERT_TRUE(CE::ParseFile(file, cfg, result, Sock(), 0));
  EXPECT_EQ(Json::Value(true), result[CE::RESP_KEY_SUCCESS]);
  EXPECT_FALSE(result.isMember("error"));
  const Json::Value& data = result[CE::RESP_KEY_DATA];
  EXPECT_EQ(Json::Value(file), data[CE::MD_PATH]);
  // A root worker hands the plug-in the file it opened, under its own name.
  EXPECT_TRUE(zoltce_test::SameFileName(data[CE::MD_DESCRIPTION].asString(), file));
  EXPECT_EQ(cfg, data[CE::MD_COMMENT]);
  EXPECT_EQ(Json::Value(6), data[CE::MD_FS_SIZE]);

  // A file that is not there fails in Parse itself: no "error" member.
  ASSERT_TRUE(CE::ParseFile(dir_.Child("missing.txt"), Json::Value(), result, Sock(), 0));
  EXPECT_EQ(Json::Value(false), result[CE::RESP_KEY_SUCCESS]);
  EXPECT_FALSE(result.isMember("error"));

  // An answer far larger than the socket buffers arrives whole.
  Json::Value large(Json::objectValue);
  large["bytes"] = 4 << 20;
  ASSERT_TRUE(CE::ParseFile(dir_.WriteFile("large.big", "x"), large, result, Sock(), 0));
  EXPECT_EQ(Json::Value(true), result[CE::RESP_KEY_SUCCESS]);
  EXPECT_EQ(std::size_t(4) << 20, result[CE::RESP_KEY_DATA][CE::MD_TEXT_CONTENT].asString().size());
  EXPECT_EQ(0, daemon->Stop());
}

TEST_F(DaemonTest, EveryBadRequestGetsOneErrorAnswerAndTheDaemonGoesOn) {
  struct Case {
    const char* name;
    std::string bytes;
    bool endInput;  // the client shuts its side after sending
    const char* error;
  };
  const Case cases[] = {
      {"frame above the limit", HeaderOf(zoltce::kMaxRequestFrameBytes + 1) + "{}", false,
       zoltce::kErrorFrameTooLarge},
      {"length with the top bit set", HeaderOf(0x80000004u) + "{}", false, zoltce::kErrorFrameTooLarge},
      {"header cut short", std::string("\0\0", 2), true, zoltce::kErrorTruncatedFrame},
      {"nothing at all", "", true, zoltce::kErrorTruncatedFrame},
      {"body cut short", HeaderOf(100) + RequestText("/etc/hosts").substr(0, 10), true,
       zoltce::kErrorTruncatedFrame},
      {"empty body", HeaderOf(0), false, zoltce::kErrorNotObject},
      {"not JSON", FrameOf(std::string("parse /etc/hosts\0", 17)), false, zoltce::kErrorNotObject},
      {"array", FrameOf(std::string("[\"parse\"]\0", 10)), false, zoltce::kErrorNotObject},
      {"no action", FrameOf(R"({"path": "/etc/hosts"})"), false, zoltce::kErrorUnknownAction},
      {"other action", FrameOf(R"({"action": "delete", "path": "/etc/hosts"})"), false,
       zoltce::kErrorUnknownAction},
      {"action not a string", FrameOf(R"({"action": 1, "path": "/etc/hosts"})"), false,
       zoltce::kErrorUnknownAction},
      {"no path", FrameOf(R"({"action": "parse"})"), false, zoltce::kErrorBadPath},
      {"path a number", FrameOf(RequestText(5)), false, zoltce::kErrorBadPath},
      {"relative path", FrameOf(RequestText("etc/hosts")), false, zoltce::kErrorBadPath},
      {"empty path", FrameOf(RequestText("")), false, zoltce::kErrorBadPath},
      {"NUL inside the path", FrameOf(RequestText(std::string("/etc/hosts\0.txt", 15))), false,
       zoltce::kErrorBadPath},
  };
  auto daemon = StartDaemon();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawAnswer answer = Ask(Sock(), c.bytes, c.endInput);
    EXPECT_TRUE(answer.oneFrame);
    EXPECT_EQ(Json::Value(false), answer.value[CE::RESP_KEY_SUCCESS]);
    EXPECT_EQ(Json::Value(Json::objectValue), answer.value[CE::RESP_KEY_DATA]);
    EXPECT_EQ(Json::Value(c.error), answer.value["error"]);
  }
  const std::string file = dir_.WriteFile("after.txt", "x");
  const RawAnswer good = Ask(Sock(), FrameOf(RequestText(file)), false);
  EXPECT_TRUE(good.oneFrame);
  EXPECT_EQ(Json::Value(true), good.value[CE::RESP_KEY_SUCCESS]);
  EXPECT_EQ(0, daemon->Stop());
}

TEST_F(DaemonTest, HundredConcurrentClientsEachGetTheirOwnAnswer) {
  const int kClients = 100;
  std::vector<std::string> files;
  for (int i = 0; i < kClients; ++i) files.push_back(dir_.WriteFile("f" + std::to_string(i) + ".txt", "x"));
  auto daemon = StartDaemon();
  std::vector<Json::Value> results(kClients);
  std::vector<char> ok(kClients, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] { ok[i] = CE::ParseFile(files[i], Json::Value(i), results[i], Sock(), 0); });
  }
  for (std::thread& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) {
    ASSERT_TRUE(ok[i]) << i;
    EXPECT_EQ(Json::Value(true), results[i][CE::RESP_KEY_SUCCESS]) << i;
    EXPECT_EQ(Json::Value(files[i]), results[i][CE::RESP_KEY_DATA][CE::MD_PATH]) << i;
    EXPECT_EQ(Json::Value(i), results[i][CE::RESP_KEY_DATA][CE::MD_COMMENT]) << i;
  }
  EXPECT_EQ(0, daemon->Stop());
}

// A hostile file costs its own request an error answer, nothing more.
TEST_F(DaemonTest, HostilePluginsCostOneErrorAnswerEach) {
  const char* const kinds[] = {"segv", "hang", "hog"};
  auto daemon = StartDaemon();
  const std::string good = dir_.WriteFile("good.txt", "x");
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const std::string file = dir_.WriteFile(std::string("bad.") + kind, "x");
    Json::Value result;
    ASSERT_TRUE(CE::ParseFile(file, Json::Value(), result, Sock(), 0));
    EXPECT_EQ(Json::Value(false), result[CE::RESP_KEY_SUCCESS]);
    EXPECT_TRUE(result["error"].isString());
    EXPECT_FALSE(result["error"].asString().empty());
    ASSERT_TRUE(CE::ParseFile(good, Json::Value(), result, Sock(), 0));
    EXPECT_EQ(Json::Value(true), result[CE::RESP_KEY_SUCCESS]);
  }
  EXPECT_EQ(0, daemon->Stop());
}

// True once `condition` holds, false when it still does not after a
// generous while.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(10 * 1000);
  }
  return true;
}

int CountEntries(const std::string& dir) {
  int count = 0;
  for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it) ++count;
  return count;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

// The processes below `pid`, at any depth.
int CountDescendants(pid_t pid) {
  int count = 0;
  for (const pid_t child : ChildrenOf(pid)) count += 1 + CountDescendants(child);
  return count;
}

// Resident memory of `pid`, in KiB.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(DaemonTest, LoadWithHostileFilesLeavesNoDescriptorOrProcessBehind) {
  const int kClients = 16;
  const int kRequestsPerRound = 100;  // each client's share of a round
#ifdef __SANITIZE_ADDRESS__
  const int kRounds = 2;  // the sanitized daemon is some thirty times slower
#else
  const int kRounds = 10;
#endif
  const std::string good = dir_.WriteFile("load.txt", "x");
  const std::string bad = dir_.WriteFile("load.segv", "x");
  auto daemon = StartDaemon();
  const std::string fdDir = "/proc/" + std::to_string(daemon->pid()) + "/fd";
  // One request first, so that every worker is as warm as after the load.
  Json::Value warm;
  ASSERT_TRUE(CE::ParseFile(good, Json::Value(), warm, Sock(), 0));
  const int fdsBefore = CountEntries(fdDir);
  std::atomic<int> goodAnswers{0}, errorAnswers{0}, other{0};
  long residentAfterFirstRound = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; i < kRequestsPerRound; ++i) {
          const bool hostile = (c + i) % 6 == 0;
          Json::Value result;
          if (!CE::ParseFile(hostile ? bad : good, Json::Value(), result, Sock(), 0)) {
            ++other;
          } else if (hostile && result["error"].isString() && !result[CE::RESP_KEY_SUCCESS].asBool()) {
            ++errorAnswers;
          } else if (!hostile && result[CE::RESP_KEY_SUCCESS].asBool()) {
            ++goodAnswers;
          } else {
            ++other;
          }
        }
      });
    }
    for (std::thread& client : clients) client.join();
    if (round == 0) residentAfterFirstRound = ResidentKiB(daemon->pid());
  }
  const int requests = kClients * kRounds * kRequestsPerRound;
  EXPECT_EQ(0, other.load());
  EXPECT_EQ(requests, goodAnswers + errorAnswers);
  int hostile = 0;
  for (int c = 0; c < kClients; ++c) {
    for (int i = 0; i < kRequestsPerRound; ++i) hostile += (c + i) % 6 == 0;
  }
  EXPECT_EQ(hostile * kRounds, errorAnswers.load());
  // Flat: what the daemon holds after the first round is what it needs. The
  // sanitizer's quarantine of freed memory would hide that.
#ifdef __SANITIZE_ADDRESS__
  static_cast<void>(residentAfterFirstRound);
#else
  EXPECT_LT(ResidentKiB(daemon->pid()) - residentAfterFirstRound, 8 * 1024);
#endif
  // A client has its answer a moment before the daemon closes its end. A
  // slot may keep a descriptor for the worker it has running; a leak of one
  // per request would stand far above that.
  EXPECT_TRUE(Eventually([&] { return CountEntries(fdDir) <= fdsBefore + kWorkers; }));
  // The fork server factory; a fork server and at most one worker and its
  // tool broker per slot.
  EXPECT_LE(CountDescendants(daemon->pid()), 1 + 3 * kWorkers);
  EXPECT_EQ(0, daemon->Stop());
}

// Adopts whatever the daemon leaves behind, so that a stray child shows.
class Subreaper {
 public:
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  // False when a child of ours, alive or dead, is still there.
  static bool NoChildren() {
    int status;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
  }
};

TEST_F(DaemonTest, StopSignalLetsRequestsInHandFinishAndLeavesNothingBehind) {
  const int kRequests = 8;  // twice the workers: some wait in the queue or the backlog
  Subreaper subreaper;
  std::vector<std::string> files;
  for (int i = 0; i < kRequests; ++i) files.push_back(dir_.WriteFile("s" + std::to_string(i) + ".slow", "x"));
  auto daemon = StartDaemon();
  std::vector<int> connections;
  for (const std::string& file : files) {
    const int fd = zoltce_test::ConnectTo(Sock());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(zoltce_test::WriteAll(fd, FrameOf(RequestText(file))));
    connections.push_back(fd);
  }
  kill(daemon->pid(), SIGTERM);
  for (int i = 0; i < kRequests; ++i) {
    const std::string reply = zoltce_test::ReadToEnd(connections[i]);
    close(connections[i]);
    ASSERT_GE(reply.size(), 4u) << i;
    EXPECT_EQ(reply.size(), 4 + zoltce_test::LengthOf(reply)) << i;
    Json::Value answer;
    ASSERT_TRUE(CE::fromString(answer, reply.substr(4))) << i;
    EXPECT_EQ(Json::Value(true), answer[CE::RESP_KEY_SUCCESS]) << i;
    EXPECT_EQ(Json::Value(files[i]), answer[CE::RESP_KEY_DATA][CE::MD_PATH]) << i;
  }
  EXPECT_EQ(0, daemon->WaitExit());
  EXPECT_TRUE(Subreaper::NoChildren());
  EXPECT_NE(0, access(Sock().c_str(), F_OK));
  EXPECT_NE(0, access(PidFile().c_str(), F_OK));
}

// Connections that send their request a byte at a time, or nothing at all.
class SlowClients {
 public:
  SlowClients(const std::string& sock, int count, bool trickle) {
    for (int i = 0; i < count; ++i) fds_.push_back(zoltce_test::ConnectTo(sock));
    if (trickle) trickler_ = std::thread([this] { Trickle(); });
  }
  ~SlowClients() {
    stop_ = true;
    if (trickler_.joinable()) trickler_.join();
    for (const int fd : fds_) close(fd);
  }

  const std::vector<int>& fds() const { return fds_; }
  bool AllUnanswered() const {
    for (const int fd : fds_) {
      if (!Unanswered(fd)) return false;
    }
    return true;
  }

 private:
  // A request of 1,000 bytes, one byte per 100 ms: done in 100 s.
  void Trickle() {
    const std::string bytes = HeaderOf(1000) + std::string(1000, ' ');
    for (std::size_t sent = 0; !stop_ && sent < bytes.size(); ++sent) {
      for (const int fd : fds_) send(fd, &bytes[sent], 1, MSG_NOSIGNAL);
      usleep(100 * 1000);
    }
  }

  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread trickler_;
};

// Slow clients hold up nobody: another client is answered while they still
// have no answer, they get an error answer at the request deadline, and a
// stop is not theirs to delay.
TEST_F(DaemonTest, SlowAndIdleClientsHoldUpNobody) {
  const int kSlowClients = 15;
  struct Case {
    const char* name;
    bool trickle;
  };
  const Case cases[] = {{"a byte at a time", true}, {"nothing at all", false}};
  const std::string file = dir_.WriteFile("quick.txt", "x");
  const auto check = [&](const Case& c) {
    // The stop deadline comes before the request deadline.
    auto daemon = StartDaemon({"--request-timeout", "2", "--stop-timeout", "1"});
    {
      SlowClients slow(Sock(), kSlowClients, c.trickle);
      usleep(300 * 1000);  // they are there first
      ASSERT_EQ(0, AskWithin(Sock(), file));
      EXPECT_TRUE(slow.AllUnanswered());
      for (const int fd : slow.fds()) {
        const RawAnswer answer = AnswerWithin(fd);
        EXPECT_TRUE(answer.oneFrame);
        EXPECT_EQ(zoltce::kErrorRequestTimedOut, answer.value["error"].asString());
      }
    }
    SlowClients slow(Sock(), kSlowClients, c.trickle);
    usleep(300 * 1000);
    kill(daemon->pid(), SIGTERM);
    ASSERT_EQ(0, daemon->WaitExitWithin(20));
    for (const int fd : slow.fds()) {
      const RawAnswer answer = AnswerWithin(fd);
      EXPECT_TRUE(answer.oneFrame);
      EXPECT_EQ(zoltce::kErrorStopping, answer.value["error"].asString());
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// Whether `pid` runs: neither gone nor a zombie.
bool Runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

// The running fork servers below the daemon: the children of the process
// there with the most children (a server has a worker and its broker).
std::vector<pid_t> ForkServers(pid_t daemon) {
  std::vector<pid_t> parents = {daemon}, servers;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    const std::vector<pid_t> children = ChildrenOf(parents[i]);
    if (children.size() > servers.size()) servers = children;
    parents.insert(parents.end(), children.begin(), children.end());
  }
  servers.erase(std::remove_if(servers.begin(), servers.end(), [](pid_t pid) { return !Runs(pid); }), servers.end());
  return servers;
}

TEST_F(DaemonTest, KilledForkServersAreReplaced) {
  const int kSequential = 100;
  const int kClients = 16, kRequestsEach = 10;
  const std::string file = dir_.WriteFile("k.txt", "x");
  auto daemon = StartDaemon();
  // One slot has a worker now, which dies with its server.
  ASSERT_EQ(0, AskSuccess(Sock(), file));
  const std::vector<pid_t> servers = ForkServers(daemon->pid());
  ASSERT_EQ(std::size_t(kWorkers), servers.size());
  for (const pid_t server : servers) kill(server, SIGKILL);
  for (const pid_t server : servers) ASSERT_TRUE(Eventually([&] { return !Runs(server); }));
  // One at a time, then all at once, so that every slot takes requests.
  std::atomic<int> failures{0};
  for (int i = 0; i < kSequential; ++i) failures += AskSuccess(Sock(), file) != 0;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < kRequestsEach; ++i) failures += AskSuccess(Sock(), file) != 0;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_TRUE(Eventually([&] { return ForkServers(daemon->pid()).size() == std::size_t(kWorkers); }));
  EXPECT_EQ(0, daemon->Stop());
}

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t end = text.rfind(')');
  return end == std::string::npos ? -1 : std::atoi(text.c_str() + end + 4);
}

// Without the process that makes fork servers, a slot that lost its server
// cannot get another: the daemon answers what it has in hand and stops with
// a failure, for the service manager to start it afresh.
TEST_F(DaemonTest, DaemonStopsWhenNoForkServerCanBeMadeAnyMore) {
  const std::string file = dir_.WriteFile("last.txt", "x");
  auto daemon = StartDaemon({"--stop-timeout", "1"});
  ASSERT_EQ(0, AskSuccess(Sock(), file));  // the slots are there
  const std::vector<pid_t> servers = ForkServers(daemon->pid());
  ASSERT_EQ(std::size_t(kWorkers), servers.size());
  const pid_t factory = ParentOf(servers.front());
  ASSERT_NE(daemon->pid(), factory);
  kill(factory, SIGKILL);
  for (const pid_t server : servers) kill(server, SIGKILL);
  for (const pid_t server : servers) ASSERT_TRUE(Eventually([&] { return !Runs(server); }));
  const int fd = SendRequest(Sock(), file);
  const RawAnswer answer = AnswerWithin(fd);
  close(fd);
  EXPECT_TRUE(answer.oneFrame);
  EXPECT_TRUE(answer.value["error"].isString());
  EXPECT_EQ(1, daemon->WaitExitWithin(20));
}

// Whether the daemon closed its end of `fd`.
bool HungUp(int fd) {
  pollfd ready = {fd, POLLIN, 0};
  return poll(&ready, 1, 0) == 1 && (ready.revents & POLLHUP) != 0;
}

// Large answers that their clients never read are dropped at the answer
// deadline, and the memory they took goes back to the system.
TEST_F(DaemonTest, AnswersNobodyReadsLeaveNoMemoryBehind) {
  const int kClients = 15;
#ifdef __SANITIZE_ADDRESS__
  const std::uint64_t kAnswerBytes = std::uint64_t(8) << 20;  // as much as the sanitized worker makes in time
#else
  // Below 32 MiB, which glibc would take from the arenas of the threads.
  const std::uint64_t kAnswerBytes = std::uint64_t(24) << 20;
#endif
  const std::string file = dir_.WriteFile("huge.big", "x");
  Json::Value cfg(Json::objectValue);
  cfg["bytes"] = Json::UInt64(kAnswerBytes);
  auto daemon = StartDaemon({"--answer-timeout", "2", "--timeout", "60"});
  // One answer taken in full first: what the daemon holds after it is what
  // it needs.
  Json::Value result;
  ASSERT_TRUE(CE::ParseFile(file, cfg, result, Sock(), 0));
  ASSERT_EQ(kAnswerBytes, result[CE::RESP_KEY_DATA][CE::MD_TEXT_CONTENT].asString().size());
  const long residentBefore = ResidentKiB(daemon->pid());
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(SendRequest(Sock(), file, cfg));
  for (const int fd : clients) {
    EXPECT_TRUE(Eventually([&] { return HungUp(fd); }));
    close(fd);
  }
#ifdef __SANITIZE_ADDRESS__
  static_cast<void>(residentBefore);  // the sanitizer keeps freed memory in quarantine
#else
  EXPECT_TRUE(Eventually([&] { return ResidentKiB(daemon->pid()) < residentBefore + 32 * 1024; }))
      << ResidentKiB(daemon->pid()) << " KiB resident, " << residentBefore << " KiB before";
#endif
  EXPECT_EQ(0, AskSuccess(Sock(), dir_.WriteFile("after.txt", "x")));
  EXPECT_EQ(0, daemon->Stop());
}

TEST_F(DaemonTest, SocketPathIsTakenOverOnlyFromADeadDaemon) {
  enum class Occupant { kStaleSocket, kLiveListener, kRegularFile };
  struct Case {
    const char* name;
    Occupant occupant;
    bool starts;
  };
  const Case cases[] = {
      {"stale socket", Occupant::kStaleSocket, true},
      {"live listener", Occupant::kLiveListener, false},
      {"regular file", Occupant::kRegularFile, false},
  };
  const std::string file = dir_.WriteFile("t.txt", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(Sock().c_str());
    int listener = -1;
    if (c.occupant == Occupant::kRegularFile) {
      dir_.WriteFile("d.sock", "keep me");
    } else {
      listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un addr = zoltce_test::AddressOf(Sock());
      ASSERT_EQ(0, bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
      ASSERT_EQ(0, listen(listener, 4));
      if (c.occupant == Occupant::kStaleSocket) {
        close(listener);
        listener = -1;
      }
    }
    Daemon daemon(Args(dir_.path()), PidFile());
    EXPECT_EQ(c.starts, daemon.WaitUntilListening());
    if (c.starts) {
      Json::Value result;
      EXPECT_TRUE(CE::ParseFile(file, Json::Value(), result, Sock(), 0));
      EXPECT_EQ(Json::Value(true), result[CE::RESP_KEY_SUCCESS]);
      EXPECT_EQ(0, daemon.Stop());
    } else {
      EXPECT_EQ(1, daemon.WaitExit());
      if (c.occupant == Occupant::kRegularFile) {
        EXPECT_EQ("keep me", zoltce_test::ReadFile(Sock()));
      }
      if (listener >= 0) {
        // The other daemon still has its socket.
        const int fd = zoltce_test::ConnectTo(Sock());
        EXPECT_GE(fd, 0);
        if (fd >= 0) close(fd);
      }
    }
    if (listener >= 0) close(listener);
  }
  unlink(Sock().c_str());
}

// What the probe plug-in found when it opened `path` for the asking user:
// 0 or the errno, 126 when the parse failed before the plug-in, 127 for an
// error answer or none, 125 when the plug-in ran as somebody else.
int ProbeOpen(const std::string& sock, const std::string& path) {
  Json::Value result;
  if (!CE::ParseFile(path, Json::Value(), result, sock, 0) || result.isMember("error")) return 127;
  if (!result[CE::RESP_KEY_SUCCESS].asBool()) return 126;
  const Json::Value& report = result[CE::RESP_KEY_DATA][CE::MD_COMMENT];
  if (report["uid"].asUInt() != getuid() || report["gid"].asUInt() != getgid()) return 125;
  return report["open"].asInt();
}

TEST_F(DaemonTest, RootDaemonParsesWithThePeersRights) {
  const std::string secret = dir_.WriteFile("secret.probe", "root only");
  const std::string shared = dir_.WriteFile("shared.probe", "for all");
  ASSERT_EQ(0, mkdir(dir_.Child("private").c_str(), 0700));
  const std::string hidden = dir_.WriteFile("private/hidden.probe", "root only");
  chmod(secret.c_str(), 0600);
  chmod(shared.c_str(), 0644);
  auto daemon = StartDaemon();
  struct Case {
    const std::string& path;
    int asNobody;
    int asRoot;
  };
  const Case cases[] = {
      {secret, EACCES, 0},
      {shared, 0, 0},
      {hidden, 126, 0},  // not even its common fields
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.asNobody, AsUser(kNobody, [&] { return ProbeOpen(Sock(), c.path); }));
    EXPECT_EQ(c.asRoot, ProbeOpen(Sock(), c.path));
  }
  EXPECT_EQ(0, daemon->Stop());
}

TEST_F(DaemonTest, UnprivilegedDaemonServesOnlyItsOwnUser) {
  // A build tree below a private directory (a clone made in mktemp -d, say)
  // is out of that user's reach: there is no daemon it could run.
  if (AsUser(kNobody, [] { return access(ZOLTCE_DAEMON, X_OK) == 0 ? 0 : 1; }) != 0) {
    GTEST_SKIP() << "uid " << kNobody << " cannot run " << ZOLTCE_DAEMON;
  }
  const std::string runDir = dir_.Child("run");
  ASSERT_EQ(0, mkdir(runDir.c_str(), 0755));
  ASSERT_EQ(0, chown(runDir.c_str(), kNobody, kNobody));
  const std::string shared = dir_.WriteFile("shared.txt", "for all");
  Daemon daemon(Args(runDir), runDir + "/d.pid", kNobody);
  ASSERT_TRUE(daemon.WaitUntilListening());
  const std::string sock = runDir + "/d.sock";
  EXPECT_EQ(0, AsUser(kNobody, [&] { return AskSuccess(sock, shared); }));
  EXPECT_EQ(2, AsUser(kSomeoneElse, [&] { return AskSuccess(sock, shared); }));
  EXPECT_EQ(0, AskSuccess(sock, shared));
  EXPECT_EQ(0, daemon.Stop());
}

// One user's connections beyond that user's number wait their turn, unread:
// another user's request finds a slot at once. At the stop, each of them
// still gets its one answer.
TEST_F(DaemonTest, ConnectionsBeyondAUsersNumberWaitTheirTurn) {
  const int kHanging = 8;  // twice the slots
  const std::string hang = dir_.WriteFile("held.hang", "x");
  const std::string quick = dir_.WriteFile("other.txt", "x");
  auto daemon = StartDaemon({"--connections-per-user", "2", "--timeout", "60", "--stop-timeout", "1"});
  std::vector<int> hanging;
  for (int i = 0; i < kHanging; ++i) hanging.push_back(SendRequest(Sock(), hang));
  EXPECT_EQ(0, AsUser(kNobody, [&] { return AskWithin(Sock(), quick); }));
  for (const int fd : hanging) EXPECT_TRUE(Unanswered(fd));
  kill(daemon->pid(), SIGTERM);
  for (const int fd : hanging) {
    const RawAnswer answer = AnswerWithin(fd);
    EXPECT_TRUE(answer.oneFrame);
    EXPECT_EQ(Json::Value(false), answer.value[CE::RESP_KEY_SUCCESS]);
    EXPECT_TRUE(answer.value["error"].isString());
    close(fd);
  }
  EXPECT_EQ(0, daemon->WaitExitWithin(20));
}

// A free slot serves the user it has served least: one user's requests
// waiting for the slot do not keep another user's request behind them all.
TEST_F(DaemonTest, AFreeSlotServesTheUserItServedLeast) {
  const int kQueued = 4;
  const std::string hang = dir_.WriteFile("queued.hang", "x");
  const std::string quick = dir_.WriteFile("next.txt", "x");
  auto daemon = StartDaemon({"--workers", "1", "--timeout", "2", "--stop-timeout", "1"});
  std::vector<int> queued;
  for (int i = 0; i < kQueued; ++i) queued.push_back(SendRequest(Sock(), hang));
  EXPECT_EQ(0, AsUser(kNobody, [&] { return AskWithin(Sock(), quick); }));
  // The first one's time-out freed the slot, and the other user came next.
  int answered = 0;
  for (const int fd : queued) answered += !Unanswered(fd);
  EXPECT_EQ(1, answered);
  EXPECT_EQ(0, daemon->Stop());
  for (const int fd : queued) close(fd);
}

}  // namespace
