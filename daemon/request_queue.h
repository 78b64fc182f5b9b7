#ifndef ZOLTCE_DAEMON_REQUEST_QUEUE_H_
#define ZOLTCE_DAEMON_REQUEST_QUEUE_H_

// The requests read in full that wait for a slot, one line per user. A free
// slot serves the user with the fewest requests in slots, and among those
// the one it served least recently: a user with many requests waiting does
// not keep another's first one waiting behind them all.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "connection.h"
#include "isolation.h"

namespace zoltce {

// A request read in full, with its connection: the slot that takes it
// answers the client.
struct Job {
  Job() = default;
  // Takes the body off the connection's reader.
  explicit Job(std::unique_ptr<Connection> from);

  uid_t uid() const { return connection->uid; }  // whose line it waits in
  // Whose rights the parse runs with; null for the daemon's own.
  const Peer* peer() const { return connection->asPeer ? &connection->peer : nullptr; }

  std::unique_ptr<Connection> connection;
  std::string body;
};

class RequestQueue {
 public:
  RequestQueue();
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Readable while a job waits: one unit per job (an eventfd semaphore).
  int fd() const { return event_; }

  void Put(Job job);
  // A job a slot took and could not serve: first in its line again.
  void PutBack(Job job);
  // The next job, without waiting; false when none waits.
  bool Take(Job& job);
  // Whether a slot may serve a job of `uid` that never waited: only when
  // no other job waits. It then counts as taken.
  bool TakeDirect(uid_t uid);
  // A slot is done with a job it took of `uid`.
  void Finished(uid_t uid);

 private:
  struct Line {
    std::deque<Job> jobs;
    unsigned inSlots = 0;
    std::uint64_t lastServed = 0;  // 0: not served since it had a line
  };

  void Append(Job job, bool atFront);
  std::map<uid_t, Line>::iterator NextLine();
  void Serve(Line& line);

  const int event_;
  std::mutex mutex_;
  std::map<uid_t, Line> lines_;
  std::size_t waiting_ = 0;
  std::uint64_t served_ = 0;
};

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_REQUEST_QUEUE_H_
