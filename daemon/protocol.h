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

struct Request {
  std::string path;
  Json::Value cfg;  // whatever the client sent, null when absent
};

// Checks a request body (JSON text, one trailing NUL allowed). False with
// the reason in `error` when it is no parse request for an absolute path.
bool DecodeRequest(const std::string& body, Request& request, std::string& error);

// Reads one request frame from `fd` and decodes it; false with the reason in
// `error` for a frame that is too large, cut short or not a parse request.
bool ReadRequest(int fd, Request& request, std::string& error);

Json::Value MakeAnswer(const ParseOutcome& outcome);
Json::Value MakeErrorAnswer(const std::string& error);

// Writes `answer` as one frame; an answer too large for the client is
// replaced by an error answer. False when the peer could not be written to.
bool WriteAnswer(int fd, const Json::Value& answer);
// The same for an answer that is JSON text already.
bool WriteAnswerText(int fd, const std::string& text);

// A parse for a request; an outcome with `json` is answered with that text.
using ParseFunction = std::function<ParseOutcome(const Request&)>;

// One connection from request to answer: exactly one answer is written,
// whatever arrived. False when the answer could not be delivered.
bool ServeConnection(int fd, const ParseFunction& parse);

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_PROTOCOL_H_
