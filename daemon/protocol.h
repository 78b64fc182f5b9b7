#ifndef ZOLTCE_DAEMON_PROTOCOL_H_
#define ZOLTCE_DAEMON_PROTOCOL_H_

// The daemon's side of the socket protocol: one request frame in, exactly one
// answer frame out, per connection. Frames are those of zoltce/client.h.
//
// Answer: {"success": bool, "data": object} with what the parse produced;
// plus "error": a one-line reason when the request failed before or instead
// of a complete parse (bad request, time-out, crashed worker). "success" is
// then false.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <json/value.h>

#include "isolation.h"

namespace zoltce {

// The largest request body the daemon reads: a path and its options need far
// less. A longer announced request is refused before any of it is read.
constexpr std::uint32_t kMaxRequestFrameBytes = 1u << 20;

// The "error" texts of refused requests.
extern const char kErrorFrameTooLarge[];
extern const char kErrorTruncatedFrame[];
extern const char kErrorNotObject[];
extern const char kErrorUnknownAction[];
extern const char kErrorBadPath[];
extern const char kErrorAnswerTooLarge[];
extern const char kErrorRequestTimedOut[];
extern const char kErrorStopping[];

struct Request {
  std::string path;
  Json::Value cfg;  // whatever the client sent, null when absent
};

// Checks a request body (JSON text, one trailing NUL allowed). False with
// the reason in `error` when it is no parse request for an absolute path.
bool DecodeRequest(const std::string& body, Request& request, std::string& error);

// Takes one request frame off a socket in as many reads as it arrives in,
// never reading past the frame.
class RequestReader {
 public:
  enum class Status {
    kPending,   // more is to come: read again when the socket is readable
    kComplete,  // body() is the whole body
    kRefused,   // error() says why: too large, or cut short
  };

  // Reads what the socket has now, without waiting; with `waitOnce`, the
  // first read waits for data as long as the socket's receive time-out.
  Status ReadFrom(int fd, bool waitOnce = false);
  std::string TakeBody() { return std::move(bytes_); }
  const std::string& error() const { return error_; }

 private:
  std::string bytes_;  // the header, until it is complete; then the body
  std::uint32_t length_ = 0;
  bool haveHeader_ = false;
  std::string error_;
};

Json::Value MakeAnswer(const ParseOutcome& outcome);
Json::Value MakeErrorAnswer(const std::string& error);
// The answer's text; an outcome with `json` is answered with that text.
std::string AnswerText(ParseOutcome outcome);

// An answer on its way to the client: its frame and how much of it is out.
class AnswerFrame {
 public:
  enum class Status { kSent, kPending, kFailed };

  AnswerFrame() = default;
  // An answer too large for the client is replaced by an error answer.
  explicit AnswerFrame(std::string text);

  // Sends what the socket takes now, without waiting. kFailed when the
  // peer is gone, then and every time after; kPending when the rest must
  // wait for room.
  Status SendSome(int fd);
  bool sent() const { return sent_ == 4 + body_.size(); }
  std::size_t size() const { return body_.size(); }

 private:
  char header_[4] = {};
  std::string body_;
  std::size_t sent_ = 0;  // header bytes first
  bool failed_ = false;
};

// A parse for a request.
using ParseFunction = std::function<ParseOutcome(const Request&)>;

// The answer for a request body: refused with one error answer, or parsed.
std::string AnswerRequest(const std::string& body, const ParseFunction& parse);

// One connection that the caller has to itself, from request to answer,
// waiting as long as the peer takes: exactly one answer is written,
// whatever arrived. False when the answer could not be delivered.
bool ServeConnection(int fd, const ParseFunction& parse);

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_PROTOCOL_H_
