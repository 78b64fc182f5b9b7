#include "protocol.h"

#include <cerrno>

#include "common/log.h"
#include "worker_protocol.h"
#include "zoltce/client.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace zoltce {

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {
constexpr char kLogUnit[] = "daemon";
constexpr int kHeaderBytes = 4;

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
  const bool tooLarge = text.size() > CE::kMaxAnswerBytes;
  if (tooLarge) ZOLT_LOG("Answer of %zu bytes replaced by an error", text.size());
  // One frame in one call where the socket allows: the client wakes once.
  if (WriteFrame(fd, tooLarge ? CE::toString(MakeErrorAnswer(kErrorAnswerTooLarge)) : text)) return true;
  // A client that hung up has given up on its answer; anything else is ours.
  if (errno != EPIPE && errno != ECONNRESET) ZOLT_LOG("Cannot write an answer, %m");
  return false;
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
