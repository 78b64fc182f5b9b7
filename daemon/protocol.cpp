#include "protocol.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/log.h"
#include "zoltce/client.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace zoltce {

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {
constexpr char kLogUnit[] = "daemon";
constexpr int kHeaderBytes = 4;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

bool IsAbsolutePath(const Json::Value& path) {
  if (!path.isString()) return false;
  const std::string text = path.asString();
  // A NUL inside would make the parse open another file than was asked for.
  return !text.empty() && text[0] == '/' && text.find('\0') == std::string::npos;
}

// Reads exactly `len` bytes; anything less (end of stream, time-out) fails.
bool ReadExactly(int fd, std::uint32_t len, std::string& out) {
  return CE::BufferRead(fd, static_cast<int>(len), out) && out.size() == len;
}

// Header and body in as few calls as the socket allows, so that the client
// is woken once for a small answer.
bool WriteFrame(int fd, const std::string& body) {
  std::unique_ptr<char, FreeDeleter> header(CE::IntToBytes(static_cast<unsigned int>(body.size())));
  if (header == nullptr) return false;
  iovec parts[] = {{header.get(), kHeaderBytes}, {const_cast<char*>(body.data()), body.size()}};
  iovec* part = parts;
  std::size_t count = 2;
  while (count > 0) {
    msghdr message{};
    message.msg_iov = part;
    message.msg_iovlen = count;
    const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      // A client that hung up has given up on its answer; anything else is ours.
      if (sent < 0 && errno != EPIPE && errno != ECONNRESET) ZOLT_LOG("Cannot write an answer, %m");
      return false;
    }
    auto left = static_cast<std::size_t>(sent);
    for (; count > 0 && left >= part->iov_len; ++part, --count) left -= part->iov_len;
    if (count > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + left;
      part->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

const char kErrorFrameTooLarge[] = "request frame too large";
const char kErrorTruncatedFrame[] = "request frame cut short";
const char kErrorNotObject[] = "request is not a JSON object";
const char kErrorUnknownAction[] = "unknown action";
const char kErrorBadPath[] = "path is not an absolute path";
const char kErrorAnswerTooLarge[] = "answer too large";

bool DecodeRequest(const std::string& body, Request& request, std::string& error) {
  Json::Value value;
  // fromString takes the terminating NUL of the client's text as the end.
  if (!CE::fromString(value, body) || !value.isObject()) {
    error = kErrorNotObject;
    return false;
  }
  const Json::Value& action = value[CE::REQ_KEY_ACTION];
  if (!action.isString() || action.asString() != CE::ACTION_PARSE) {
    error = kErrorUnknownAction;
    return false;
  }
  const Json::Value& path = value[CE::REQ_KEY_PATH];
  if (!IsAbsolutePath(path)) {
    error = kErrorBadPath;
    return false;
  }
  request.path = path.asString();
  request.cfg = value[CE::REQ_KEY_CFG];
  return true;
}

bool ReadRequest(int fd, Request& request, std::string& error) {
  std::string bytes;
  if (!ReadExactly(fd, kHeaderBytes, bytes)) {
    error = kErrorTruncatedFrame;
    return false;
  }
  const std::uint32_t length = static_cast<std::uint32_t>(CE::BytesToInt(bytes.data()));
  if (length > kMaxRequestFrameBytes) {
    error = kErrorFrameTooLarge;
    return false;
  }
  if (!ReadExactly(fd, length, bytes)) {
    error = kErrorTruncatedFrame;
    return false;
  }
  return DecodeRequest(bytes, request, error);
}

Json::Value MakeAnswer(const ParseOutcome& outcome) {
  Json::Value answer(Json::objectValue);
  answer[CE::RESP_KEY_SUCCESS] = outcome.success && outcome.error.empty();
  answer[CE::RESP_KEY_DATA] = outcome.data.isObject() ? outcome.data : Json::Value(Json::objectValue);
  if (!outcome.error.empty()) answer["error"] = outcome.error;
  return answer;
}

Json::Value MakeErrorAnswer(const std::string& error) {
  ParseOutcome outcome;
  outcome.error = error;
  return MakeAnswer(outcome);
}

bool WriteAnswer(int fd, const Json::Value& answer) { return WriteAnswerText(fd, CE::toString(answer)); }

bool WriteAnswerText(int fd, const std::string& text) {
  if (text.size() > CE::kMaxAnswerBytes) {
    ZOLT_LOG("Answer of %zu bytes replaced by an error", text.size());
    return WriteFrame(fd, CE::toString(MakeErrorAnswer(kErrorAnswerTooLarge)));
  }
  return WriteFrame(fd, text);
}

bool ServeConnection(int fd, const ParseFunction& parse) {
  Request request;
  std::string error;
  if (!ReadRequest(fd, request, error)) {
    ZOLT_LOG("Refused request: %s", error.c_str());
    return WriteAnswer(fd, MakeErrorAnswer(error));
  }
  const ParseOutcome outcome = parse(request);
  if (!outcome.error.empty()) ZOLT_LOG("Parsing %s: %s", request.path.c_str(), outcome.error.c_str());
  // A complete outcome kept as text is its answer already.
  return outcome.json.empty() ? WriteAnswer(fd, MakeAnswer(outcome)) : WriteAnswerText(fd, outcome.json);
}

}  // namespace zoltce
