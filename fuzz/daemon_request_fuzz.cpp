// Bytes as everything a client sends on one connection to the daemon: the
// frame is read and checked, a stand-in parse echoes the request, and the
// daemon's side must have written exactly one well-formed answer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol.h"
#include "zoltce/client.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// The input and its answer fit in the socket buffers, so nothing blocks.
const size_t kMaxInput = 16 << 10;

void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) abort();
    data += n;
    size -= static_cast<size_t>(n);
  }
}

std::string ReadToEnd(int fd) {
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  return bytes;
}

zoltce::ParseOutcome Echo(const zoltce::Request& request) {
  if (request.path.empty() || request.path[0] != '/') abort();
  zoltce::ParseOutcome outcome;
  outcome.success = true;
  outcome.data = Json::Value(Json::objectValue);
  outcome.data[CE::MD_PATH] = request.path;
  outcome.data[CE::MD_COMMENT] = request.cfg;
  return outcome;
}

void CheckOneAnswer(const std::string& reply) {
  if (reply.size() < 4) abort();
  const uint32_t length = static_cast<uint32_t>(CE::BytesToInt(reply.data()));
  if (reply.size() != 4 + static_cast<size_t>(length)) abort();
  Json::Value answer;
  if (!CE::fromString(answer, reply.substr(4)) || !answer.isObject()) abort();
  if (!answer[CE::RESP_KEY_SUCCESS].isBool() || !answer[CE::RESP_KEY_DATA].isObject()) abort();
  // Either a parse result or a refusal, never both.
  if (answer[CE::RESP_KEY_SUCCESS].asBool() == answer.isMember("error")) abort();
}

}  // namespace

// Refused requests are logged; the system log is no place for millions.
extern "C" __attribute__((visibility("default"))) void syslog(int, const char*, ...) {}
extern "C" __attribute__((visibility("default"))) void __syslog_chk(int, int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
  WriteAll(fds[0], data, size);
  shutdown(fds[0], SHUT_WR);
  if (!zoltce::ServeConnection(fds[1], Echo)) abort();
  close(fds[1]);
  CheckOneAnswer(ReadToEnd(fds[0]));
  close(fds[0]);
  return 0;
}
