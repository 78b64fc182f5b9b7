#ifndef ZOLTCE_DAEMON_CONNECTION_H_
#define ZOLTCE_DAEMON_CONNECTION_H_

// One client, from accept to close. The slot that accepts a client serves
// it alone as long as nothing makes it wait; otherwise the front adopts it
// in the phase it reached (front.h). A request read in full goes to a slot
// with its connection (request_queue.h).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "isolation.h"
#include "protocol.h"

namespace zoltce {

struct Connection {
  enum class Phase {
    kWaiting,    // for its user's turn, nothing read yet
    kReading,    // its request
    kAnswering,  // the answer is on its way
  };

  explicit Connection(int socket) : fd(socket) {}

  const int fd;
  uid_t uid = static_cast<uid_t>(-1);
  Peer peer{0, 0, {}};
  bool asPeer = false;            // the parse takes the peer's identity
  const char* refusal = nullptr;  // the error its request is answered with instead
  Phase phase = Phase::kWaiting;
  RequestReader reader;
  AnswerFrame answer;
  // The front's: the events it is watched for, and when its phase ends.
  std::uint32_t watched = 0;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Who is on the other end: `uid` and, when the daemon runs as root, the
// peer to parse as; `refusal` for a peer that is not served or not known.
// Its request is still read first: a client answered before it has written
// would find the connection closed.
void Identify(Connection& connection, uid_t selfUid);

AnswerFrame ErrorFrame(const char* error);

// Called once a connection and its answer of `answerBytes` are gone. glibc
// keeps freed memory in its arenas for later allocations: a burst of large
// answers would stay in the daemon if it were not given back.
void ReleaseFreedMemory(std::size_t answerBytes);

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_CONNECTION_H_
