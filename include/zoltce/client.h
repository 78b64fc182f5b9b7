#ifndef ZOLTCE_CLIENT_H_
#define ZOLTCE_CLIENT_H_

// The client of the extraction daemon, and the framing helpers both sides
// share.
//
// Wire format, both directions: a 4-byte length, unsigned and most
// significant byte first, then that many bytes of body. A request body is the
// JSON text of {"action": "parse", "path": ..., "cfg": ...} followed by one
// NUL byte, which the length counts; an answer body is JSON text. One
// connection carries one request and its answer.

#include <cstdint>
#include <string>

#include <json/value.h>

#include "zoltce/export.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

// The largest answer body the client accepts. A longer announced answer
// fails the attempt before anything is allocated for it; the daemon refuses
// to send one.
constexpr std::uint32_t kMaxAnswerBytes = 256u << 20;

// The pause before the second attempt, in seconds.
constexpr unsigned int kFirstRetryDelaySeconds = 5;

// Asks the daemon at CE_SOCK_FILE to parse `path` with the options `cfg`.
// True with the whole answer in `result`; false after two failed attempts,
// with error code 3 recorded and `result` as it was.
ZOLTCE_EXPORT bool ParseFile(const std::string& path, const Json::Value& cfg, Json::Value& result);

// The same with the daemon's socket and the pause before the retry given.
ZOLTCE_EXPORT bool ParseFile(const std::string& path, const Json::Value& cfg, Json::Value& result,
                             const std::string& sockPath, unsigned int firstRetryDelaySeconds);

// A new 4-byte buffer from calloc holding `n`, most significant byte first;
// null when the allocation fails. The caller frees it.
ZOLTCE_EXPORT char* IntToBytes(unsigned int n);

// The value of the four bytes at `b`, most significant first. A header with
// the top bit set comes out negative: read it as unsigned.
ZOLTCE_EXPORT int BytesToInt(const char* b);

// Writes `len` bytes of `buf` to `fd` in pieces of at most 1024 bytes; true
// at once when `len` is less than 1.
ZOLTCE_EXPORT bool BufferWrite(int fd, int len, const char* buf);

// Empties `out`, then reads up to `len` bytes from `fd` into it; an end of
// stream before that is success with the bytes that came.
ZOLTCE_EXPORT bool BufferRead(int fd, int len, std::string& out);

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_CLIENT_H_
