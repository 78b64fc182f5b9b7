#ifndef ZOLTCE_DAEMON_ADMISSION_H_
#define ZOLTCE_DAEMON_ADMISSION_H_

// How many connections are open, and how many of each user are served:
// beyond a user's number, that user's further connections wait their turn,
// oldest first; at the total, nobody listens and new clients wait in the
// backlog. Shared by the slots and the front; thread-safe.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace zoltce {

class Admission {
 public:
  // `listen` has the slots listen, or not; they listen at first.
  Admission(unsigned perUser, unsigned total, std::function<void(bool)> listen);

  // Around each accept: Accepting when the listener fired, Accepted with
  // whether it gave a connection.
  void Accepting();
  void Accepted(bool opened);
  // Whether a new connection of `uid` is served now; otherwise it waits
  // for TakeTurn.
  bool Enter(uid_t uid);
  // Whether the oldest waiting connection of `uid` is served now; with
  // `force`, whatever the number.
  bool TakeTurn(uid_t uid, bool force);
  // A served connection closed. True when the front has to look again: a
  // connection of `uid` waits, or the daemon is stopping.
  bool Leave(uid_t uid);
  // Nobody listens any more.
  void Stop();
  bool Full() const;
  // Open connections, and accepts under way that may give one.
  unsigned Open() const;

 private:
  struct User {
    unsigned served = 0;
    unsigned waiting = 0;
  };

  void Listen(bool listen);

  const unsigned perUser_;
  const unsigned total_;
  const std::function<void(bool)> listen_;
  mutable std::mutex mutex_;
  std::map<uid_t, User> users_;
  unsigned open_ = 0;
  // Without the lock: every idle slot may wake for a client, and all but
  // one find nobody to accept.
  std::atomic<unsigned> accepting_{0};
  bool listening_ = true;
  bool stopping_ = false;
};

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_ADMISSION_H_
