#ifndef ZOLTCE_DAEMON_WORKER_PROTOCOL_H_
#define ZOLTCE_DAEMON_WORKER_PROTOCOL_H_

// What an isolated parse sends between the caller, its fork server and the
// worker: frames of a 4-byte big-endian length and a JSON text, over stream
// sockets. The caller sends files to the worker and gets the answers from it
// directly; it asks the server only to start and to stop workers.

#include <chrono>
#include <cstddef>
#include <string>

#include <json/value.h>

#include "isolation.h"

namespace zoltce {

// A path and its options; a larger request is refused before it is sent.
constexpr std::size_t kMaxRequestBytes = std::size_t(1) << 20;
// The largest answer of one parse, as JSON text; a worker whose answer is
// larger answers "result too large" instead.
constexpr std::size_t kMaxResultBytes = std::size_t(64) << 20;

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

enum class FrameStatus {
  kOk,
  kClosed,     // the peer closed before the first length byte
  kTimedOut,   // the deadline passed
  kTooLarge,   // the length is above the limit
  kBroken,     // a read error, or the peer closed inside a frame
  kCancelled,  // the wake descriptor became readable
};

// The whole frame, in one call where the socket allows. False, with errno,
// when the peer is gone or the socket's send time-out passed. Never raises
// SIGPIPE.
bool WriteFrame(int fd, const std::string& body);
// Reads one frame of at most `limit` bytes before `deadline`; gives up with
// kCancelled as soon as `wakeFd` (when not -1) is readable.
FrameStatus ReadFrame(int fd, std::size_t limit, Clock::time_point deadline, std::string& body, int wakeFd = -1);

// Passes a descriptor over a UNIX socket, as one byte with SCM_RIGHTS.
bool SendDescriptor(int socket, int fd);
// The descriptor passed, close-on-exec, or -1.
int ReceiveDescriptor(int socket);

// One file for a worker, which took its identity when it started.
struct WorkerRequest {
  std::string path;
  Json::Value cfg;
  bool hasSeen = false;  // the file must be the one a walk saw
  FileId seen{0, 0};
};

std::string EncodeRequest(const std::string& path, const Json::Value& cfg, const FileId* seen = nullptr);
bool DecodeRequest(const std::string& text, WorkerRequest& request);

// What the caller asks of its fork server. kStart comes with the worker's
// end of a socket pair (SendDescriptor) right after the frame; the answer is
// "" or why no worker started. kStop answers how the worker ended.
struct ServerCommand {
  enum Op { kStart, kStop } op = kStop;
  bool hasPeer = false;
  Peer peer{0, 0, {}};
};

std::string EncodeCommand(const ServerCommand& command);
bool DecodeCommand(const std::string& text, ServerCommand& command);

// The outcome's JSON text: {"success": bool, "data": ..., "error": text},
// without "error" when it is empty. Takes the outcome, to spare a copy of
// its data.
std::string EncodeOutcome(ParseOutcome outcome);
// `complete`, when not null, tells whether the text is a complete outcome
// and nothing more: exactly {"success": bool, "data": object}.
bool DecodeOutcome(const std::string& text, ParseOutcome& outcome, bool* complete = nullptr);

// Whether the text is a complete outcome, with its "success", told without
// reading it into values: a strict check of JSON (RFC 8259) that refuses
// whatever the JSON reader might take otherwise (comments, raw control
// characters, escaped surrogates, deep nesting, numbers near the ends of a
// double), so that a text it passes reads the same everywhere. A text it
// refuses may still be complete: DecodeOutcome tells.
bool CheckCompleteOutcome(const std::string& text, bool& success);

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_WORKER_PROTOCOL_H_
