#ifndef ZOLTCE_DAEMON_FRONT_H_
#define ZOLTCE_DAEMON_FRONT_H_

// The daemon's front: one thread that takes over every connection that
// would make a slot wait (slot.h): a request that has not arrived in full,
// an answer the socket does not take at once, a user's connection that
// waits its turn. It also takes the new clients that no slot is free for.
// It reads and writes without waiting on any one client, each within its
// deadline, hands requests read in full to the slots with their
// connections (RequestQueue), and runs the stop.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "admission.h"
#include "connection.h"
#include "protocol.h"
#include "request_queue.h"

namespace zoltce {

// What the slots hand to the front; it wakes on fd().
class FrontInbox {
 public:
  using Mail = std::vector<std::unique_ptr<Connection>>;

  FrontInbox();
  ~FrontInbox();
  FrontInbox(const FrontInbox&) = delete;
  FrontInbox& operator=(const FrontInbox&) = delete;

  void Adopt(std::unique_ptr<Connection> connection);
  // Something else changed: a user's turn came, a connection ended.
  void Wake();
  // A slot needs a fork server that nobody can make any more.
  void Fail();

  int fd() const { return event_; }
  Mail TakeAll();
  bool failed() const { return failed_; }

 private:
  const int event_;
  std::mutex mutex_;
  Mail mail_;
  std::atomic<bool> failed_{false};
};

struct FrontSettings {
  std::chrono::seconds requestTimeout;  // to receive a whole request
  std::chrono::seconds answerTimeout;   // for the client to take its whole answer
  std::chrono::seconds stopTimeout;     // from the stop signal to cancelling the parses
  unsigned perUser;                     // connections of one user served at once
  unsigned total;                       // connections open at once
};

// The steps of a stop that belong to the socket's and the slots' owner.
struct FrontHooks {
  std::function<void()> unlinkSocket;  // new clients find no socket
  std::function<void()> cancelParses;  // the slots answer "cancelled" from now on
};

class Front {
 public:
  // `listenFd` is non-blocking; `selfUid` is the daemon's effective uid.
  // `epoll` is the front's set, where SlotSets puts the listener.
  Front(const FrontSettings& settings, uid_t selfUid, int listenFd, int epoll, RequestQueue& queue,
        Admission& admission, FrontInbox& inbox, FrontHooks hooks);
  ~Front();
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  // Serves until a stop signal arrives on `signalFd` (or a slot fails),
  // then until every connection, the backlog's too, has its answer or its
  // deadline passed; at the stop deadline the parses still running are
  // cancelled. False when stopped by a failure, or not run.
  bool Run(int signalFd);

 private:
  using Clock = std::chrono::steady_clock;
  using Phase = Connection::Phase;

  void Dispatch(int fd);
  void TakeMail();
  // False when nobody was waiting to be accepted.
  bool AcceptClient();
  void AcceptAll();
  Connection& Insert(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> Release(Connection& connection);
  void Adopt(std::unique_ptr<Connection> connection);
  void Activate(Connection& connection);
  void TakeTurns();
  void Read(Connection& connection);
  void StartAnswer(Connection& connection, AnswerFrame frame);
  void Write(Connection& connection);
  void Close(Connection& connection);
  void SetWatch(Connection& connection, std::uint32_t events);
  void SetDeadline(Connection& connection, Clock::time_point deadline);
  void ExpireDeadlines();
  void BeginStop();
  void StopNow();
  int WaitMilliseconds() const;
  bool Done() const;
  Connection* Find(int fd);

  const FrontSettings settings_;
  const uid_t selfUid_;
  const int listenFd_;
  RequestQueue& queue_;
  Admission& admission_;
  FrontInbox& inbox_;
  const FrontHooks hooks_;
  const int epoll_;
  int signalFd_ = -1;
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::map<uid_t, std::deque<int>> waiting_;  // for their turn, oldest first
  std::set<std::pair<Clock::time_point, int>> deadlines_;
  bool stopping_ = false;
  bool drained_ = false;  // the backlog is empty since the stop
  bool final_ = false;    // past the stop deadline: one try per answer
  bool failed_ = false;
  Clock::time_point stopAt_ = Clock::time_point::max();
  Clock::time_point acceptAt_ = Clock::time_point::max();  // for the clients no slot took
};

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_FRONT_H_
