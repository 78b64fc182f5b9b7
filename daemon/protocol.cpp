/*
 * Reads one length-prefixed JSON request off a socket, hands it to a parse function and sends back
 * one length-prefixed answer. ServeConnection drives the whole path: RequestReader gathers the
 * frame, AnswerRequest decodes it and runs the parse, AnswerFrame sends the text. Reader and frame
 * keep their progress between calls and return kPending when the socket has no data or no room, so
 * the caller decides how to wait. A refused request leaves by the same route, as an error answer.
 */
#include "protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/log.h"
#include "zoltce/client.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace zoltce {

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {
constexpr char kLogUnit[] = "daemon";
// AnswerFrame's header_ and sent() in protocol.h spell this size as a plain 4: change them
// together.
constexpr std::size_t kHeaderBytes = 4;
// What one read takes at most: a request is mostly far smaller.
constexpr std::size_t kReadPieceBytes = 64 << 10;

bool IsAbsolutePath(const Json::Value& path) {
  if (!path.isString()) return false;
  const std::string text = path.asString();
  // A NUL inside would make the parse open another file than was asked for.
  return !text.empty() && text[0] == '/' && text.find('\0') == std::string::npos;
}

// Waits, as long as it takes, until `fd` has `events`.
void Await(int fd, short events) {
  // poll reports a hang-up or socket error whatever `events` holds, so a dead peer ends the wait
  // too and the next read or send finds out.
  pollfd ready = {fd, events, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

const char kErrorFrameTooLarge[] = "request frame too large";
const char kErrorTruncatedFrame[] = "request frame cut short";
const char kErrorNotObject[] = "request is not a JSON object";
const char kErrorUnknownAction[] = "unknown action";
const char kErrorBadPath[] = "path is not an absolute path";
const char kErrorAnswerTooLarge[] = "answer too large";
const char kErrorRequestTimedOut[] = "request not complete in time";
const char kErrorStopping[] = "the daemon is stopping";

// `request` is written only after every check has passed; a refusal leaves it as it was.
bool DecodeRequest(const std::string& body, Request& request, std::string& error) {
  Json::Value value;
  // fromString takes the terminating NUL of the client's text as the end.
  if (!CE::fromString(value, body) || !value.isObject()) {
    error = kErrorNotObject;
    return false;
  }
  const Json::Value& action = value[CE::REQ_KEY_ACTION];
  // A missing key yields null, which isString turns away before asString could throw on an array
  // or object.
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

RequestReader::Status RequestReader::ReadFrom(int fd, bool waitOnce) {
  char piece[kReadPieceBytes];
  // Only the first pass may block: `continue` also runs the loop's step, which sets MSG_DONTWAIT
  // for the rest.
  for (int flags = waitOnce ? 0 : MSG_DONTWAIT;; flags = MSG_DONTWAIT) {
    // bytes_ holds either header or body, so the same subtraction serves both. Asking for no more
    // than is missing keeps the read inside the frame; an announced length of 0 completes without
    // another recv.
    const std::size_t wanted = haveHeader_ ? length_ - bytes_.size() : kHeaderBytes - bytes_.size();
    if (haveHeader_ && wanted == 0) return Status::kComplete;
    const ssize_t got = recv(fd, piece, std::min(wanted, sizeof piece), flags);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Status::kPending;
    // 0 means the peer closed its side before the frame was whole, even if nothing had arrived.
    if (got <= 0) {
      error_ = kErrorTruncatedFrame;
      return Status::kRefused;
    }
    bytes_.append(piece, static_cast<std::size_t>(got));
    if (haveHeader_ || bytes_.size() < kHeaderBytes) continue;
    // Taken as unsigned, so a header with its top bit set is a huge length and is refused, not a
    // negative one that passes the limit.
    length_ = static_cast<std::uint32_t>(CE::BytesToInt(bytes_.data()));
    if (length_ > kMaxRequestFrameBytes) {
      error_ = kErrorFrameTooLarge;
      return Status::kRefused;
    }
    haveHeader_ = true;
    // From here the size of bytes_ counts body bytes only, which `wanted` relies on.
    bytes_.clear();
  }
}

Json::Value MakeAnswer(const ParseOutcome& outcome) {
  Json::Value answer(Json::objectValue);
  // An error overrides a success flag, and `data` is an object even when the parse left none, so a
  // client finds both keys.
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

std::string AnswerText(ParseOutcome outcome) {
  // A complete outcome kept as text is its answer already.
  return outcome.json.empty() ? CE::toString(MakeAnswer(outcome)) : std::move(outcome.json);
}

AnswerFrame::AnswerFrame(std::string text) : body_(std::move(text)) {
  // Done before the header is built, so that the length sent is that of the replacement.
  if (body_.size() > CE::kMaxAnswerBytes) {
    ZOLT_LOG("Answer of %zu bytes replaced by an error", body_.size());
    body_ = CE::toString(MakeErrorAnswer(kErrorAnswerTooLarge));
  }
  const auto size = static_cast<std::uint32_t>(body_.size());
  // Highest byte first: a body of 300 bytes gives 0, 0, 1, 44.
  for (std::size_t i = 0; i < kHeaderBytes; ++i) header_[i] = static_cast<char>(size >> (8 * (kHeaderBytes - 1 - i)));
}

AnswerFrame::Status AnswerFrame::SendSome(int fd) {
  if (failed_) return Status::kFailed;
  while (!sent()) {
    // Header and body in one call where the socket allows: the client wakes once.
    iovec parts[2];
    int count = 0;
    // sent_ counts across header and body. At 2, the last two header bytes go out with the whole
    // body; at 10, only the body from its byte 6 on.
    if (sent_ < kHeaderBytes) parts[count++] = {header_ + sent_, kHeaderBytes - sent_};
    const std::size_t bodySent = sent_ < kHeaderBytes ? 0 : sent_ - kHeaderBytes;
    parts[count++] = {const_cast<char*>(body_.data()) + bodySent, body_.size() - bodySent};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    // MSG_NOSIGNAL turns a vanished client into EPIPE here; otherwise SIGPIPE could end the
    // process.
    const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Status::kPending;
    if (n <= 0) {
      // A client that hung up has given up on its answer; anything else is ours.
      if (errno != EPIPE && errno != ECONNRESET) ZOLT_LOG("Cannot write an answer, %m");
      failed_ = true;
      return Status::kFailed;
    }
    sent_ += static_cast<std::size_t>(n);
  }
  return Status::kSent;
}

std::string AnswerRequest(const std::string& body, const ParseFunction& parse) {
  Request request;
  std::string error;
  if (!DecodeRequest(body, request, error)) {
    ZOLT_LOG("Refused request: %s", error.c_str());
    return CE::toString(MakeErrorAnswer(error));
  }
  // A parse that fails is logged but still answered, with its error in the answer.
  ParseOutcome outcome = parse(request);
  if (!outcome.error.empty()) ZOLT_LOG("Parsing %s: %s", request.path.c_str(), outcome.error.c_str());
  return AnswerText(std::move(outcome));
}

bool ServeConnection(int fd, const ParseFunction& parse) {
  RequestReader reader;
  RequestReader::Status status;
  while ((status = reader.ReadFrom(fd)) == RequestReader::Status::kPending) Await(fd, POLLIN);
  std::string text;
  if (status == RequestReader::Status::kRefused) {
    ZOLT_LOG("Refused request: %s", reader.error().c_str());
    text = CE::toString(MakeErrorAnswer(reader.error()));
  } else {
    text = AnswerRequest(reader.TakeBody(), parse);
  }
  AnswerFrame answer(std::move(text));
  AnswerFrame::Status sent;
  while ((sent = answer.SendSome(fd)) == AnswerFrame::Status::kPending) Await(fd, POLLOUT);
  return sent == AnswerFrame::Status::kSent;
}

}  // namespace zoltce
