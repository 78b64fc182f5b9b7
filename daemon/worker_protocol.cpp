#include "worker_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "zoltce/json.h"

namespace zoltce {
namespace {

namespace CE = ZOLT::CONTENT_EXTRACT;

constexpr std::size_t kHeaderBytes = 4;

const char kPath[] = "path";
const char kCfg[] = "cfg";
const char kUid[] = "uid";
const char kGid[] = "gid";
const char kGroups[] = "groups";
const char kDev[] = "dev";
const char kIno[] = "ino";
const char kSuccess[] = "success";
const char kData[] = "data";
const char kError[] = "error";
const char kOp[] = "op";
const char kStart[] = "start";
const char kStop[] = "stop";

// Milliseconds left until `deadline` for poll: -1 for none, at least 0.
int PollTimeout(Clock::time_point deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits until `fd` is readable: kOk, kTimedOut, kCancelled or kBroken.
FrameStatus AwaitInput(int fd, Clock::time_point deadline, int wakeFd) {
  pollfd ready[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    const int count = poll(ready, wakeFd < 0 ? 1 : 2, PollTimeout(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return FrameStatus::kBroken;
    if (count == 0) return FrameStatus::kTimedOut;
    return wakeFd >= 0 && ready[1].revents != 0 ? FrameStatus::kCancelled : FrameStatus::kOk;
  }
}

// Reads exactly `size` bytes: kOk, kClosed when the peer closed before the
// first, kBroken when it closed later, or a wait status. With neither a
// deadline nor a wake descriptor to watch, a blocking read does the
// waiting. Otherwise poll waits whenever nothing is there yet, and before
// the first read when `waitFirst`: a frame's start is seldom there at
// once, its rest mostly is.
FrameStatus ReadExactly(int fd, char* data, std::size_t size, Clock::time_point deadline, int wakeFd,
                        bool waitFirst) {
  const bool watch = deadline != kNoDeadline || wakeFd >= 0;
  bool wait = watch && waitFirst;
  std::size_t done = 0;
  while (done < size) {
    if (wait) {
      const FrameStatus status = AwaitInput(fd, deadline, wakeFd);
      if (status != FrameStatus::kOk) return status;
    }
    const ssize_t got = recv(fd, data + done, size - done, watch ? MSG_DONTWAIT : 0);
    if (got < 0 && errno == EINTR) continue;
    wait = watch && got < 0 && errno == EAGAIN;
    if (wait) continue;
    if (got < 0) return FrameStatus::kBroken;
    if (got == 0) return done == 0 ? FrameStatus::kClosed : FrameStatus::kBroken;
    done += static_cast<std::size_t>(got);
  }
  return FrameStatus::kOk;
}

// Sends every byte of `parts` in as few calls as the socket allows, so that
// a frame wakes its reader once.
bool WriteAll(int fd, iovec* parts, std::size_t count) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    auto left = static_cast<std::size_t>(sent);
    for (; count > 0 && left >= parts->iov_len; ++parts, --count) left -= parts->iov_len;
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

bool WriteFrame(int fd, const std::string& body) {
  if (body.size() > UINT32_MAX) return false;
  const auto size = static_cast<std::uint32_t>(body.size());
  const char header[kHeaderBytes] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                     static_cast<char>(size >> 8), static_cast<char>(size)};
  iovec parts[] = {{const_cast<char*>(header), kHeaderBytes}, {const_cast<char*>(body.data()), body.size()}};
  return WriteAll(fd, parts, 2);
}

FrameStatus ReadFrame(int fd, std::size_t limit, Clock::time_point deadline, std::string& body, int wakeFd) {
  unsigned char header[kHeaderBytes];
  FrameStatus status = ReadExactly(fd, reinterpret_cast<char*>(header), kHeaderBytes, deadline, wakeFd, true);
  if (status != FrameStatus::kOk) return status;
  const std::size_t size = (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) |
                           (std::size_t(header[2]) << 8) | std::size_t(header[3]);
  if (size > limit) return FrameStatus::kTooLarge;
  body.resize(size);
  status = ReadExactly(fd, &body[0], size, deadline, wakeFd, false);
  return status == FrameStatus::kClosed ? FrameStatus::kBroken : status;
}

std::string EncodeRequest(const std::string& path, const Json::Value& cfg, const FileId* seen) {
  Json::Value request(Json::objectValue);
  request[kPath] = path;
  request[kCfg] = cfg;
  if (seen != nullptr) {
    request[kDev] = Json::UInt64(seen->dev);
    request[kIno] = Json::UInt64(seen->ino);
  }
  return CE::toString(request);
}

bool DecodeRequest(const std::string& text, WorkerRequest& request) {
  Json::Value value;
  if (!CE::fromString(value, text) || !value.isObject() || !value[kPath].isString()) return false;
  request.path = value[kPath].asString();
  request.cfg = value[kCfg];
  request.hasSeen = value.isMember(kDev);
  if (!request.hasSeen) return true;
  if (!value[kDev].isUInt64() || !value[kIno].isUInt64()) return false;
  request.seen = FileId{static_cast<dev_t>(value[kDev].asUInt64()), static_cast<ino_t>(value[kIno].asUInt64())};
  return true;
}

bool SendDescriptor(int socket, int fd) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  ssize_t sent;
  while ((sent = sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == 1;
}

int ReceiveDescriptor(int socket) {
  char byte;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  while ((got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (got != 1 || header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
      header->cmsg_len != CMSG_LEN(sizeof(int))) {
    return -1;
  }
  int fd;
  std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
  return fd;
}

std::string EncodeCommand(const ServerCommand& command) {
  Json::Value value(Json::objectValue);
  value[kOp] = command.op == ServerCommand::kStart ? kStart : kStop;
  if (command.hasPeer) {
    value[kUid] = Json::UInt64(command.peer.uid);
    value[kGid] = Json::UInt64(command.peer.gid);
    Json::Value& groups = value[kGroups] = Json::Value(Json::arrayValue);
    for (const gid_t group : command.peer.groups) groups.append(Json::UInt64(group));
  }
  return CE::toString(value);
}

bool DecodeCommand(const std::string& text, ServerCommand& command) {
  Json::Value value;
  if (!CE::fromString(value, text) || !value.isObject() || !value[kOp].isString()) return false;
  const std::string op = value[kOp].asString();
  if (op != kStart && op != kStop) return false;
  command.op = op == kStart ? ServerCommand::kStart : ServerCommand::kStop;
  command.hasPeer = value.isMember(kUid);
  if (!command.hasPeer) return true;
  if (!value[kUid].isUInt() || !value[kGid].isUInt() || !value[kGroups].isArray()) return false;
  command.peer.uid = value[kUid].asUInt();
  command.peer.gid = value[kGid].asUInt();
  command.peer.groups.clear();
  for (const Json::Value& group : value[kGroups]) {
    if (!group.isUInt()) return false;
    command.peer.groups.push_back(group.asUInt());
  }
  return true;
}

std::string EncodeOutcome(ParseOutcome outcome) {
  Json::Value value(Json::objectValue);
  value[kSuccess] = outcome.success;
  value[kData] = std::move(outcome.data);
  if (!outcome.error.empty()) value[kError] = outcome.error;
  return CE::toString(value);
}

namespace {

// Deeper than any answer a parse gives, far below what the JSON reader
// allows (1000).
constexpr int kMaxCheckedDepth = 64;
// Digits of a number the reader turns into a double (a fraction or an
// exponent), and the exponent itself: well inside what a double holds, so
// that the reader takes every number passed.
constexpr int kMaxFloatDigits = 24;
constexpr int kMaxExponent = 250;
// Digits of an integer: beyond 64 bits the reader takes it as a double.
constexpr int kMaxIntegerDigits = 24;

// Strict JSON (RFC 8259) without building anything. Whatever the reader
// used elsewhere might take differently is refused: comments, raw control
// characters, escaped surrogates, leading zeros, deep nesting, numbers
// near the ends of a double.
class StrictJson {
 public:
  explicit StrictJson(const std::string& text) : at_(text.data()), end_(text.data() + text.size()) {}

  // Consumes `c` after any white space.
  bool Take(char c) {
    SkipSpace();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  bool AtEnd() {
    SkipSpace();
    return at_ == end_;
  }

  bool Value(int depth) {
    SkipSpace();
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return Object(depth + 1);
      case '[':
        return Array(depth + 1);
      case '"':
        return String(nullptr);
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  // A member's name, without escapes.
  bool Name(std::string& name) {
    SkipSpace();
    return String(&name);
  }

  bool Bool(bool& value) {
    SkipSpace();
    value = at_ != end_ && *at_ == 't';
    return Word(value ? "true" : "false");
  }

  // An object at nesting `depth` (1: a member of the outermost one).
  bool Object(int depth) {
    if (depth > kMaxCheckedDepth || !Take('{')) return false;
    if (Take('}')) return true;
    do {
      SkipSpace();
      if (!String(nullptr) || !Take(':') || !Value(depth)) return false;
    } while (Take(','));
    return Take('}');
  }

  // A string; its text in `plain` when given, which then takes no escape.
  bool String(std::string* plain) {
    if (at_ == end_ || *at_ != '"') return false;
    const char* start = ++at_;
    while (at_ != end_ && *at_ != '"') {
      const auto c = static_cast<unsigned char>(*at_++);
      if (c < 0x20) return false;
      if (c == '\\' && (plain != nullptr || !Escape())) return false;
    }
    if (at_ == end_) return false;
    if (plain != nullptr) plain->assign(start, at_);
    ++at_;
    return true;
  }

 private:
  void SkipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  bool Word(const char* word) {
    for (; *word != '\0'; ++word, ++at_) {
      if (at_ == end_ || *at_ != *word) return false;
    }
    return true;
  }

  bool Array(int depth) {
    if (depth > kMaxCheckedDepth || !Take('[')) return false;
    if (Take(']')) return true;
    do {
      if (!Value(depth)) return false;
    } while (Take(','));
    return Take(']');
  }

  // After a backslash. A \u escape of a surrogate is refused: the reader
  // wants it paired, and a pair is rare enough to leave to it.
  bool Escape() {
    if (at_ == end_) return false;
    const char c = *at_++;
    if (c != 'u') return std::strchr("\"\\/bfnrt", c) != nullptr && c != '\0';
    unsigned code = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      if (at_ == end_ || !std::isxdigit(static_cast<unsigned char>(*at_))) return false;
      code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(*at_))
                                                   ? *at_ - '0'
                                                   : std::tolower(static_cast<unsigned char>(*at_)) - 'a' + 10);
    }
    return code < 0xD800 || code > 0xDFFF;
  }

  // How many digits follow, taken.
  int Digits() {
    int count = 0;
    for (; at_ != end_ && *at_ >= '0' && *at_ <= '9'; ++at_) ++count;
    return count;
  }

  bool Number() {
    if (at_ != end_ && *at_ == '-') ++at_;
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    const bool zero = *at_ == '0';
    int digits = Digits();
    if (zero && digits > 1) return false;
    bool floating = false;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      const int fraction = Digits();
      if (fraction == 0) return false;
      digits += fraction;
      floating = true;
    }
    int exponent = 0;
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      const char* start = at_;
      const int count = Digits();
      if (count == 0 || count > 3) return false;
      exponent = std::atoi(std::string(start, at_).c_str());
      floating = true;
    }
    return floating ? digits <= kMaxFloatDigits && exponent <= kMaxExponent : digits <= kMaxIntegerDigits;
  }

  const char* at_;
  const char* end_;
};

}  // namespace

bool CheckCompleteOutcome(const std::string& text, bool& success) {
  StrictJson json(text);
  bool sawSuccess = false, sawData = false;
  if (!json.Take('{')) return false;
  do {
    std::string name;
    if (!json.Name(name) || !json.Take(':')) return false;
    if (name == kSuccess && !sawSuccess) {
      sawSuccess = json.Bool(success);
      if (!sawSuccess) return false;
    } else if (name == kData && !sawData) {
      sawData = json.Object(1);
      if (!sawData) return false;
    } else {
      return false;
    }
  } while (json.Take(','));
  return json.Take('}') && json.AtEnd() && sawSuccess && sawData;
}

bool DecodeOutcome(const std::string& text, ParseOutcome& outcome, bool* complete) {
  Json::Value value;
  if (!CE::fromString(value, text) || !value.isObject() || !value[kSuccess].isBool()) return false;
  if (value.isMember(kError) && !value[kError].isString()) return false;
  if (complete != nullptr) *complete = value.size() == 2 && value[kData].isObject();
  outcome.success = value[kSuccess].asBool();
  outcome.data.swap(value[kData]);
  outcome.error = value[kError].asString();
  return true;
}

}  // namespace zoltce
