// The daemon client on the wire: what it sends, how it treats every kind of
// answer, and its framing helpers. The peer is a scripted server on a socket
// in a temporary directory.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"
#include "socket_test_util.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "utils/request_frame.h"
#include "zoltce/client.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/json.h"

namespace {

// The client waits up to 630 s in any one call, too long for a test: while
// this is set, the binary's setsockopt cuts the time-outs the client sets to
// a quarter of a second on their way to the real socket.
bool g_shortTimeouts = false;

}  // namespace

// A definition in the executable comes ahead of the C library's when the dynamic linker looks the
// name up, so the client's calls land here. Default visibility keeps the symbol exported even in a
// build that hides symbols.
extern "C" __attribute__((visibility("default"))) int setsockopt(int fd, int level, int name, const void* value,
                                                                socklen_t len) noexcept {
  using Real = int (*)(int, int, int, const void*, socklen_t);
  // RTLD_NEXT searches past this binary for the next definition; a plain call to setsockopt would
  // come straight back here and recurse without end. The static makes the lookup happen once.
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setsockopt"));
  const timeval quarterSecond = {0, 250000};
  // Nothing but the two socket time-outs is replaced, and only while the flag is set. Any other
  // option passes through with its own value and length.
  if (g_shortTimeouts && level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO)) {
    return real(fd, level, name, &quarterSecond, sizeof quarterSecond);
  }
  return real(fd, level, name, value, len);
}

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_test::FrameOf;
using zoltce_test::HeaderOf;
using zoltce_test::LengthOf;

namespace {

// The tests compare ParseFile's result with this whole object, so the "success" member is expected
// in the result beside "data".
const char kValidAnswer[] = R"({"success": true, "data": {"ZOLTMDTitle": "t"}})";

// For literals written in the tests: a malformed one ends the run instead of turning into a null
// value that a comparison might accept.
Json::Value JsonOf(const std::string& text) {
  Json::Value value;
  if (!CE::fromString(value, text)) std::abort();
  return value;
}

// Answers the i-th connection with the i-th script entry (the last repeats)
// after reading the client's whole request, then hangs up.
class ScriptedServer {
 public:
  // The socket is bound and listening before the constructor returns, so a client may connect at
  // once. bind refuses a name that already exists, which is why tests that reuse a path unlink it
  // between rounds. The script needs at least one entry, since Serve indexes up to the last one.
  ScriptedServer(const std::string& path, std::vector<std::string> answers)
      : answers_(std::move(answers)), listenFd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_un addr = zoltce_test::AddressOf(path);
    if (bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 8) != 0 ||
        pipe2(stopPipe_, O_CLOEXEC) != 0) {
      std::abort();
    }
    // Started last, because Serve polls both the listening socket and the stop pipe from its first
    // step.
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    (void)!write(stopPipe_[1], "x", 1);
    // The byte in the stop pipe wakes the poll. The descriptors are closed only after the join, so
    // the thread can't poll a number that is already closed or has been reused.
    thread_.join();
    close(listenFd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
  }

  // Atomic, so a test may read it while the server still runs. Serve counts a connection before it
  // answers, so a client that has its answer is already in the count.
  int connections() const { return connections_; }
  // Hands out a copy made under the lock; the thread may append to the original at any time. A
  // request is stored before its answer goes out, so it is present once ParseFile has returned.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      // The stop pipe is tested before the listening socket, so a stop wins over a connection that
      // is waiting at the same moment. The poll has no time-out of its own.
      if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const std::string header = zoltce_test::ReadSome(fd, 4);
      // The body's length comes from the client's own header. If the client hangs up before four
      // bytes, what came is still recorded, with an empty body.
      const std::string body = header.size() == 4 ? zoltce_test::ReadSome(fd, LengthOf(header)) : std::string();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(header + body);
      }
      // With two answers, connections 0 and 1 take entries 0 and 1, and a third takes min(2, 1) =
      // 1, the last one again.
      const std::size_t i = static_cast<std::size_t>(connections_++);
      zoltce_test::WriteAll(fd, answers_[std::min(i, answers_.size() - 1)]);
      // Closing gives the client its end of stream. The short answers depend on it: a client still
      // waiting for promised bytes would otherwise sit until its time-out.
      close(fd);
    }
  }

  const std::vector<std::string> answers_;
  int listenFd_;
  int stopPipe_[2];
  std::atomic<int> connections_{0};
  // Guards requests_ alone; connections_ is atomic and answers_ never changes after construction.
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Takes every connection and holds it without a word, or, with `accepting`
// false, lets its backlog fill so that a further connect has to wait.
class SilentServer {
 public:
  // A backlog of 1 fills after very few connects. The stop pipe is made in both modes, so the
  // destructor can treat them alike.
  SilentServer(const std::string& path, bool accepting)
      : listenFd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_un addr = zoltce_test::AddressOf(path);
    if (bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 1) != 0 ||
        pipe2(stopPipe_, O_CLOEXEC) != 0) {
      std::abort();
    }
    if (accepting) {
      thread_ = std::thread([this] { HoldConnections(); });
    } else {
      FillBacklog(addr);
    }
  }
  ~SilentServer() {
    (void)!write(stopPipe_[1], "x", 1);
    // Without accepting there is no thread, and joining one that was never started would throw.
    // After the join nothing else touches held_, so it needs no lock.
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) close(fd);
    close(listenFd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
  }

 private:
  void HoldConnections() {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Kept open on purpose: closing the connection would give the client an end of stream at
      // once, and its receive time-out would never be put to the test.
      if (fd >= 0) held_.push_back(fd);
    }
  }

  // Connects until the kernel refuses. On a non-blocking Unix socket a full queue makes connect
  // fail at once instead of waiting, so the first failure marks the backlog as full. The
  // successful sockets stay in held_ to keep their places taken; 64 is merely a bound, and
  // reaching it aborts.
  void FillBacklog(const sockaddr_un& addr) {
    for (int i = 0; i < 64; ++i) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return;
      }
      held_.push_back(fd);
    }
    std::abort();
  }

  int listenFd_;
  int stopPipe_[2];
  std::vector<int> held_;
  std::thread thread_;
};

class ClientTest : public ::testing::Test {
 protected:
  // Clears the recorded error, so that a code left by an earlier test can't pass for the result of
  // this one.
  void SetUp() override { CE::SetError(CE::ZOLT_CE_ERROR_NONE); }
  std::string SocketPath() const { return dir_.Child("d.sock"); }

  zoltce_test::TempDir dir_;
  zoltce_test::SyslogCapture log_;
};

// Nothing listens on the path, so connect fails both times. The three log entries show the order:
// failure, retry notice, failure, with no second notice after the last attempt.
TEST_F(ClientTest, NoDaemonRetriesOnceAfterThePauseThenRecordsCode3) {
  Json::Value result("untouched");
  // The last argument is the pause between the attempts in seconds, as "sleep[1]" in the log
  // shows. Tests that don't check the pause pass 0 and so don't wait.
  EXPECT_FALSE(CE::ParseFile("/some/file.txt", Json::Value(), result, SocketPath(), 1));
  EXPECT_EQ(CE::ZOLT_CE_ERROR_DAEMON, CE::GetError());
  EXPECT_EQ(Json::Value("untouched"), result);
  const std::vector<std::string> expected = {"Connect domain socket failed, %m",
                                             "TalkWithDaemon failed, retry[%d], sleep[%u]",
                                             "Connect domain socket failed, %m"};
  EXPECT_EQ(expected, log_.Formats());
  ASSERT_EQ(3u, log_.Entries().size());
  EXPECT_NE(std::string::npos, log_.Entries()[1].message.find("retry[1], sleep[1]"));
}

TEST_F(ClientTest, RequestFrameCountsTheTerminatingNulAndCarriesTheOptionsOfAnyType) {
  // A path of several kilobytes makes the body span many 1024-byte pieces.
  const std::string longPath = "/share/" + std::string(3000, 'p') + ".txt";
  // Null, an array, a string and a number stand beside the usual object: the request must carry
  // whatever the caller passed, unchanged.
  const Json::Value options[] = {Json::Value(), JsonOf(R"({"type_need": {"text": true}, "ext": "txt"})"), Json::Value(Json::arrayValue),
                                 Json::Value("plain"), Json::Value(7)};
  for (const Json::Value& cfg : options) {
    SCOPED_TRACE(CE::toString(cfg));
    const std::string sock = dir_.Child("r.sock");
    ScriptedServer server(sock, {FrameOf(kValidAnswer)});
    Json::Value result;
    ASSERT_TRUE(CE::ParseFile(longPath, cfg, result, sock, 0));
    EXPECT_EQ(JsonOf(kValidAnswer), result);

    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(1u, requests.size());
    const std::string& frame = requests[0];
    ASSERT_GT(frame.size(), 1024u + 4u);
    // The header counts all that follows its own four bytes, the closing NUL included.
    EXPECT_EQ(frame.size() - 4, LengthOf(frame));
    EXPECT_EQ('\0', frame.back());
    // Drops four header bytes and the NUL: a frame of 10 bytes would leave the 5 at offsets 4 to
    // 8.
    const std::string text = frame.substr(4, frame.size() - 5);
    EXPECT_EQ(std::string::npos, text.find('\0'));
    Json::Value request;
    ASSERT_TRUE(CE::fromString(request, text));
    ASSERT_TRUE(request.isObject());
    // Must come before the lookups below: operator[] on a non-const Json::Value adds a missing key
    // as null, so an absent cfg would otherwise look equal to the null option.
    EXPECT_EQ(3u, request.size());
    EXPECT_EQ(Json::Value("parse"), request[CE::REQ_KEY_ACTION]);
    EXPECT_EQ(Json::Value(longPath), request[CE::REQ_KEY_PATH]);
    EXPECT_EQ(cfg, request[CE::REQ_KEY_CFG]);
    unlink(sock.c_str());
  }
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> answers;  // per connection; the last repeats
  bool success;
  int connections;
  const char* logged;  // a message format the failed attempt leaves
};

std::vector<AnswerCase> AnswerCases() {
  // Thirty bytes are the 4 of the header and 26 of the body, which ends just before the value of
  // "data". The early end of stream isn't a receive failure to BufferRead, so this row expects the
  // parse message and not the one about the body.
  const std::string cut = FrameOf(kValidAnswer).substr(0, 30);
  return {
      {"not JSON, then good", {FrameOf("<html>busy</html>"), FrameOf(kValidAnswer)}, true, 2,
       "Failed to parse json from: %s"},
      {"not JSON twice", {FrameOf("<html>busy</html>")}, false, 2, "Failed to parse json from: %s"},
      {"header cut short, then good", {std::string("\0\0", 2), FrameOf(kValidAnswer)}, true, 2,
       "Receive response header failed"},
      {"header cut short twice", {std::string("\0\0\0", 3)}, false, 2, "Receive response header failed"},
      {"nothing at all", {""}, false, 2, "Receive response header failed"},
      {"length with the top bit set", {HeaderOf(0x80000010u) + kValidAnswer}, false, 2,
       "Receive response body failed"},
      {"length above the answer limit", {HeaderOf(CE::kMaxAnswerBytes + 1) + kValidAnswer}, false, 2,
       "Receive response body failed"},
      {"body cut short", {cut}, false, 2, "Failed to parse json from: %s"},
      {"empty body", {HeaderOf(0)}, false, 2, "Failed to parse json from: %s"},
  };
}

// Each row expects two connections: the first answer is bad, one retry follows, and a second bad
// answer ends the call. The error is recorded only when both attempts fail.
TEST_F(ClientTest, EveryBadAnswerCostsOneAttempt) {
  for (const AnswerCase& c : AnswerCases()) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test and not once per row, so the error and the log are reset here.
    CE::SetError(CE::ZOLT_CE_ERROR_NONE);
    log_.Clear();
    const std::string sock = dir_.Child("a.sock");
    Json::Value result("untouched");
    {
      // The inner scope joins the server's thread before the name is unlinked for the next row.
      ScriptedServer server(sock, c.answers);
      EXPECT_EQ(c.success, CE::ParseFile("/f.txt", Json::Value(), result, sock, 0));
      EXPECT_EQ(c.connections, server.connections());
    }
    unlink(sock.c_str());
    // Holds for the successful rows too: their first attempt failed and left its message.
    EXPECT_TRUE(log_.HasFormat(c.logged));
    if (c.success) {
      EXPECT_EQ(JsonOf(kValidAnswer), result);
      EXPECT_EQ(CE::ZOLT_CE_ERROR_NONE, CE::GetError());
    } else {
      EXPECT_EQ(Json::Value("untouched"), result);
      EXPECT_EQ(CE::ZOLT_CE_ERROR_DAEMON, CE::GetError());
    }
  }
}

// A daemon that never answers costs the client its time-outs, not more. They
// are in place before connect: a daemon whose backlog is full would hold a
// connect for ever otherwise.
TEST_F(ClientTest, SilentDaemonCostsNoMoreThanTheTimeouts) {
  // The rows differ in the call that has to wait: the first hangs in receiving the header, the
  // second already in connect.
  const struct {
    const char* name;
    bool accepting;
    const char* logged;  // twice, once an attempt
  } cases[] = {
      {"accepts and never answers", true, "Receive response header failed"},
      {"backlog full, never accepts", false, "Connect domain socket failed, %m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sock = dir_.Child("silent.sock");
    {
      SilentServer server(sock, c.accepting);
      // The client runs in a child so that a hang can be killed and the shortened time-outs stay
      // out of this process. fork copies only the calling thread; the server's thread goes on
      // serving from the parent.
      const pid_t client = fork();
      ASSERT_GE(client, 0);
      if (client == 0) {
        g_shortTimeouts = true;
        Json::Value result;
        const bool failed = !CE::ParseFile("/f.txt", Json::Value(), result, sock, 0);
        // The verdict travels in the exit status, as a failed expectation in the child wouldn't
        // reach the parent's test result. _exit skips the destructors, which would otherwise write
        // to the shared stop pipe and stop the parent's server.
        _exit(failed && CE::GetError() == CE::ZOLT_CE_ERROR_DAEMON && log_.CountFormat(c.logged) == 2 ? 0 : 1);
      }
      int status = 0;
      const bool returned = zoltce_test::Eventually([&] { return waitpid(client, &status, WNOHANG) == client; },
                                                    std::chrono::seconds(60));
      // A child that overran is killed and then reaped with a blocking wait, so none is left
      // behind for the next row.
      if (!returned) {
        kill(client, SIGKILL);
        waitpid(client, &status, 0);
      }
      EXPECT_TRUE(returned) << "the client still waits, long after its time-outs";
      EXPECT_TRUE(returned && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    unlink(sock.c_str());
  }
}

// BufferWrite counts in an int: a request body past INT_MAX is refused before
// a byte goes out, never sent as a header alone. Only the size matters; the
// bytes are not read.
TEST(FramingTest, RequestBodyPastIntMaxIsRefusedBeforeSending) {
  const char body[16] = "{}";
  // Each size would be mangled by a narrower type: INT_MAX + 1 doesn't fit an int, and UINT_MAX +
  // 5 cut to 32 bits is 4, which would pass for a small body.
  const std::size_t sizes[] = {std::size_t{INT_MAX} + 1, std::size_t{UINT_MAX}, std::size_t{UINT_MAX} + 5, SIZE_MAX};
  for (std::size_t size : sizes) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds));
    zoltce_test::SyslogCapture log;
    EXPECT_FALSE(CE::SendRequestFrame(fds[0], body, size)) << size;
    EXPECT_EQ(log.Formats(), std::vector<std::string>{"Send query body failed"}) << size;
    char c;
    // The socket is non-blocking and its peer still open, so EAGAIN means that not even the header
    // was sent.
    EXPECT_EQ(-1, read(fds[1], &c, 1)) << size;
    EXPECT_EQ(EAGAIN, errno) << size;
    close(fds[0]);
    close(fds[1]);
  }
}

// The daemon reads a request at one wake when it comes in one write: on a
// packet socket every write is one packet.
TEST(FramingTest, RequestFrameGoesOutInOneWrite) {
  // The expected packets are 4, 64 and 3004 bytes long. The last shows that a frame isn't split
  // into the 1024-byte pieces that BufferWrite makes.
  for (const std::size_t size : {std::size_t{0}, std::size_t{60}, std::size_t{3000}}) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds));
    const std::string body(size, 'b');
    ASSERT_TRUE(CE::SendRequestFrame(fds[0], body.data(), body.size())) << size;
    // Closed before reading, so that the loop drains the queued packets and then ends on a read of
    // 0 instead of blocking.
    close(fds[0]);
    std::vector<std::string> packets;
    char buf[8192];
    for (ssize_t n; (n = read(fds[1], buf, sizeof buf)) > 0;) packets.emplace_back(buf, static_cast<std::size_t>(n));
    close(fds[1]);
    EXPECT_EQ(std::vector<std::string>{HeaderOf(static_cast<unsigned int>(size)) + body}, packets) << size;
  }
}

TEST(FramingTest, HeaderIsMostSignificantByteFirst) {
  // 1025 is 0x401 and must give the bytes 0, 0, 4, 1. The values from 0x80000000 up have the top
  // bit set and must survive the way back through BytesToInt.
  const unsigned int values[] = {0u, 1u, 0x01020304u, 1025u, 0x7fffffffu, 0x80000000u, 0xffffffffu};
  for (unsigned int n : values) {
    char* bytes = CE::IntToBytes(n);
    ASSERT_NE(nullptr, bytes);
    EXPECT_EQ(HeaderOf(n), std::string(bytes, 4)) << n;
    EXPECT_EQ(n, static_cast<unsigned int>(CE::BytesToInt(bytes))) << n;
    // The four bytes are a heap block that belongs to the caller, to be released with free and not
    // delete.
    std::free(bytes);
  }
}

// On a packet socket every write is one packet, so the pieces show.
TEST(FramingTest, WriteGoesOutInPiecesOfAtMost1024Bytes) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds));
  std::string data(3000, '\0');
  // As 7 is odd, any 256 consecutive indexes give all 256 byte values, so zero bytes are among the
  // data and mustn't end the write.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(CE::BufferWrite(fds[0], static_cast<int>(data.size()), data.data()));
  close(fds[0]);
  std::vector<std::size_t> pieces;
  std::string received;
  // Larger than a piece, so the lengths seen are those of the writer's packets and not of this
  // buffer.
  char buf[4096];
  for (ssize_t n; (n = read(fds[1], buf, sizeof buf)) > 0;) {
    pieces.push_back(static_cast<std::size_t>(n));
    received.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[1]);
  EXPECT_EQ((std::vector<std::size_t>{1024, 1024, 952}), pieces);
  EXPECT_EQ(data, received);
}

TEST(FramingTest, ReadTakesEveryByteAndStopsAtTheEndOfStream) {
  struct Case {
    std::string sent;
    int len;
    std::string expected;
  };
  // 2005 bytes with zeros inside and a 'z' at the end, which is lost if any zero is taken for a
  // terminator.
  const std::string binary = std::string("a\0b\0", 4) + std::string(2000, '\0') + "z";
  const Case cases[] = {
      {binary, static_cast<int>(binary.size()), binary},
      {binary, 3, binary.substr(0, 3)},
      {"short", 100, "short"},  // the stream ends first: success with what came
      {"ignored", 0, ""},
      {"ignored", -5, ""},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    ASSERT_TRUE(zoltce_test::WriteAll(fds[0], c.sent));
    close(fds[0]);
    // BufferRead replaces what the string held. The rows with length 0 and -5 show that it is
    // emptied even when nothing is to be read.
    std::string out = "previous content";
    EXPECT_TRUE(CE::BufferRead(fds[1], c.len, out));
    EXPECT_EQ(c.expected, out) << c.len;
    close(fds[1]);
  }
}

TEST(FramingTest, WriteOfNothingWritesNothingAndAClosedPeerFailsQuietly) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds));
  zoltce_test::SyslogCapture log;
  EXPECT_TRUE(CE::BufferWrite(fds[0], 0, "abc"));
  char c;
  EXPECT_EQ(-1, read(fds[1], &c, 1));
  EXPECT_EQ(EAGAIN, errno);
  close(fds[1]);
  // Writing to a closed peer raises SIGPIPE, which by default kills the process; ignored, the
  // write fails with an error instead. The setting stays for the rest of the run.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(CE::BufferWrite(fds[0], 3, "abc"));
  // BufferWrite itself logs nothing; a message such as "Send query body failed" belongs to the
  // frame level above it.
  EXPECT_TRUE(log.Entries().empty());
  close(fds[0]);
}

}  // namespace
