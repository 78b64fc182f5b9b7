#include "front.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "common/log.h"

namespace zoltce {

namespace {

constexpr char kLogUnit[] = "daemon";
// How long accepting rests when the process is out of descriptors.
constexpr int kBusyPauseMs = 50;
constexpr int kMaxEvents = 64;
// How long a client waits in the backlog for a slot that is about to be
// free before the front takes it: at full load the slots come back to wait
// every few microseconds.
constexpr auto kSlotMoment = std::chrono::milliseconds(1);

}  // namespace

// ---- FrontInbox -------------------------------------------------------------

FrontInbox::FrontInbox() : event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (event_ < 0) ZOLT_LOG("eventfd failed, %m");
}

FrontInbox::~FrontInbox() {
  for (const auto& connection : mail_) close(connection->fd);
  if (event_ >= 0) close(event_);
}

void FrontInbox::Adopt(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mail_.push_back(std::move(connection));
  }
  Wake();
}

void FrontInbox::Wake() {
  const std::uint64_t one = 1;
  if (write(event_, &one, sizeof one) < 0) ZOLT_LOG("Cannot wake the front, %m");
}

void FrontInbox::Fail() {
  failed_ = true;
  Wake();
}

FrontInbox::Mail FrontInbox::TakeAll() {
  Mail mail;
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(mail, mail_);
  return mail;
}

// ---- Front: the loop --------------------------------------------------------

Front::Front(const FrontSettings& settings, uid_t selfUid, int listenFd, int epoll, RequestQueue& queue,
             Admission& admission, FrontInbox& inbox, FrontHooks hooks)
    : settings_(settings),
      selfUid_(selfUid),
      listenFd_(listenFd),
      queue_(queue),
      admission_(admission),
      inbox_(inbox),
      hooks_(std::move(hooks)),
      epoll_(epoll) {}

Front::~Front() {
  for (const auto& entry : connections_) close(entry.first);
}

bool Front::Run(int signalFd) {
  signalFd_ = signalFd;
  epoll_event signal{};
  signal.events = EPOLLIN;
  signal.data.fd = signalFd;
  epoll_event mail{};
  mail.events = EPOLLIN;
  mail.data.fd = inbox_.fd();
  if (epoll_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, signalFd, &signal) != 0 ||
      epoll_ctl(epoll_, EPOLL_CTL_ADD, inbox_.fd(), &mail) != 0) {
    ZOLT_LOG("Cannot set up waiting for clients, %m");
    return false;
  }
  epoll_event events[kMaxEvents];
  while (!Done()) {
    const int count = epoll_wait(epoll_, events, kMaxEvents, WaitMilliseconds());
    if (count < 0 && errno != EINTR) {
      ZOLT_LOG("epoll_wait() failed, %m");
      return false;
    }
    for (int i = 0; i < count; ++i) Dispatch(events[i].data.fd);
    if (Clock::now() >= acceptAt_ || (stopping_ && !drained_)) {
      acceptAt_ = Clock::time_point::max();
      AcceptAll();
    }
    ExpireDeadlines();
    TakeTurns();
  }
  return !failed_;
}

void Front::Dispatch(int fd) {
  if (fd == listenFd_) {
    // No slot waited for this client: unless one is free in a moment, the
    // front takes it, so that its request waits its turn read in full.
    if (acceptAt_ == Clock::time_point::max()) acceptAt_ = Clock::now() + kSlotMoment;
  } else if (fd == signalFd_) {
    signalfd_siginfo info;
    while (read(signalFd_, &info, sizeof info) < 0 && errno == EINTR) {
    }
    BeginStop();
  } else if (fd == inbox_.fd()) {
    TakeMail();
  } else if (Connection* connection = Find(fd)) {
    // A stale event for a number reused meanwhile finds nothing to do.
    if (connection->phase == Phase::kReading) {
      Read(*connection);
    } else if (connection->phase == Phase::kAnswering) {
      Write(*connection);
    }
  }
}

// Every connection is counted until it closes, whoever has it.
bool Front::Done() const { return stopping_ && drained_ && admission_.Open() == 0; }

Connection* Front::Find(int fd) {
  const auto it = connections_.find(fd);
  return it == connections_.end() ? nullptr : it->second.get();
}

int Front::WaitMilliseconds() const {
  auto next = Clock::time_point::max();
  if (!deadlines_.empty()) next = deadlines_.begin()->first;
  if (stopping_ && !final_) next = std::min(next, stopAt_);
  next = std::min(next, acceptAt_);
  if (next == Clock::time_point::max()) return -1;
  // Rounded up: waking just before the deadline would find it not passed.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

void Front::TakeMail() {
  std::uint64_t count;
  if (read(inbox_.fd(), &count, sizeof count) < 0 && errno != EAGAIN) ZOLT_LOG("Cannot read the front's wake, %m");
  for (std::unique_ptr<Connection>& connection : inbox_.TakeAll()) Adopt(std::move(connection));
  if (inbox_.failed() && !failed_) {
    ZOLT_LOG("A lost fork server cannot be replaced: stopping");
    failed_ = true;
    BeginStop();
  }
}

// ---- Front: admission -------------------------------------------------------

Connection& Front::Insert(std::unique_ptr<Connection> connection) {
  Connection& inserted = *connection;
  connections_.emplace(inserted.fd, std::move(connection));
  return inserted;
}

// A connection that leaves the front open, out of its epoll set and
// without a deadline.
std::unique_ptr<Connection> Front::Release(Connection& connection) {
  SetWatch(connection, 0);
  SetDeadline(connection, Clock::time_point::max());
  const auto it = connections_.find(connection.fd);
  std::unique_ptr<Connection> released = std::move(it->second);
  connections_.erase(it);
  return released;
}

void Front::Adopt(std::unique_ptr<Connection> owned) {
  Connection& connection = Insert(std::move(owned));
  switch (connection.phase) {
    case Phase::kWaiting:
      waiting_[connection.uid].push_back(connection.fd);
      break;
    case Phase::kReading:
      if (final_) {
        StartAnswer(connection, ErrorFrame(kErrorStopping));
        break;
      }
      SetDeadline(connection, Clock::now() + settings_.requestTimeout);
      Read(connection);
      break;
    case Phase::kAnswering:
      SetDeadline(connection, Clock::now() + settings_.answerTimeout);
      Write(connection);
      break;
  }
}

bool Front::AcceptClient() {
  if (admission_.Full()) return false;
  admission_.Accepting();
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  const int acceptErrno = errno;
  admission_.Accepted(fd >= 0);
  if (fd < 0) {
    if (acceptErrno == EINTR || acceptErrno == ECONNABORTED) return true;
    if (acceptErrno == EAGAIN || acceptErrno == EWOULDBLOCK) {
      drained_ = stopping_;  // and nobody can join the backlog: the socket is gone
    } else {
      errno = acceptErrno;
      ZOLT_LOG("accept() failed, %m");
      poll(nullptr, 0, kBusyPauseMs);
    }
    return false;
  }
  auto connection = std::make_unique<Connection>(fd);
  Identify(*connection, selfUid_);
  const bool served = admission_.Enter(connection->uid);
  Connection& inserted = Insert(std::move(connection));
  if (served) {
    Activate(inserted);
  } else {
    waiting_[inserted.uid].push_back(fd);
  }
  return true;
}

// The clients no slot took, and once the stop began, what is left of the
// backlog: nobody listens then.
void Front::AcceptAll() {
  while (AcceptClient()) {
  }
}

void Front::Activate(Connection& connection) {
  if (final_) {
    StartAnswer(connection, ErrorFrame(kErrorStopping));
    return;
  }
  connection.phase = Phase::kReading;
  SetDeadline(connection, Clock::now() + settings_.requestTimeout);
  Read(connection);
}

void Front::TakeTurns() {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    std::deque<int>& fds = it->second;
    while (!fds.empty() && admission_.TakeTurn(it->first, final_)) {
      const int fd = fds.front();
      fds.pop_front();
      Activate(*Find(fd));
    }
    it = fds.empty() ? waiting_.erase(it) : std::next(it);
  }
}

// ---- Front: one connection --------------------------------------------------

void Front::SetWatch(Connection& connection, std::uint32_t events) {
  if (events == connection.watched) return;
  epoll_event event{};
  event.events = events;
  event.data.fd = connection.fd;
  const int op = events == 0 ? EPOLL_CTL_DEL : connection.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (epoll_ctl(epoll_, op, connection.fd, &event) != 0) ZOLT_LOG("Cannot watch a client, %m");
  connection.watched = events;
}

void Front::SetDeadline(Connection& connection, Clock::time_point deadline) {
  if (connection.deadline != Clock::time_point::max()) deadlines_.erase({connection.deadline, connection.fd});
  connection.deadline = deadline;
  if (deadline != Clock::time_point::max()) deadlines_.insert({deadline, connection.fd});
}

void Front::Read(Connection& connection) {
  switch (connection.reader.ReadFrom(connection.fd)) {
    case RequestReader::Status::kPending:
      SetWatch(connection, EPOLLIN);
      return;
    case RequestReader::Status::kRefused:
      ZOLT_LOG("Refused request: %s", connection.reader.error().c_str());
      StartAnswer(connection, ErrorFrame(connection.reader.error().c_str()));
      return;
    case RequestReader::Status::kComplete:
      break;
  }
  if (connection.refusal != nullptr) {
    StartAnswer(connection, ErrorFrame(connection.refusal));
  } else {
    queue_.Put(Job(Release(connection)));
  }
}

void Front::StartAnswer(Connection& connection, AnswerFrame frame) {
  connection.phase = Phase::kAnswering;
  connection.answer = std::move(frame);
  SetDeadline(connection, Clock::now() + settings_.answerTimeout);
  Write(connection);
}

void Front::Write(Connection& connection) {
  if (connection.answer.SendSome(connection.fd) == AnswerFrame::Status::kPending) {
    if (!final_) {
      SetWatch(connection, EPOLLOUT);
      return;
    }
    ZOLT_LOG("Answer cut short: %s", kErrorStopping);
  }
  Close(connection);
}

void Front::Close(Connection& connection) {
  SetDeadline(connection, Clock::time_point::max());
  close(connection.fd);  // out of the epoll set with it
  const uid_t uid = connection.uid;
  const std::size_t answerBytes = connection.answer.size();
  connections_.erase(connection.fd);
  admission_.Leave(uid);  // waiting connections get their turn in TakeTurns
  ReleaseFreedMemory(answerBytes);
}

void Front::ExpireDeadlines() {
  const Clock::time_point now = Clock::now();
  if (stopping_ && !final_ && now >= stopAt_) StopNow();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    Connection& connection = *Find(deadlines_.begin()->second);
    if (connection.phase == Phase::kReading) {
      ZOLT_LOG("Refused request: %s", kErrorRequestTimedOut);
      StartAnswer(connection, ErrorFrame(kErrorRequestTimedOut));
    } else {
      ZOLT_LOG("A client did not take its answer in time");
      Close(connection);
    }
  }
}

// ---- Front: stopping --------------------------------------------------------

void Front::BeginStop() {
  if (stopping_) return;
  stopping_ = true;
  stopAt_ = Clock::now() + settings_.stopTimeout;
  ZOLT_LOG("Stopping: answering the requests in hand");
  // New clients find no socket; those already in the backlog are still served.
  hooks_.unlinkSocket();
  admission_.Stop();
}

// Past the stop deadline: the parses end as cancelled, and every connection
// of the front's gets one try at an answer.
void Front::StopNow() {
  final_ = true;
  drained_ = true;
  ZOLT_LOG("Stop deadline passed: cancelling the requests still in hand");
  hooks_.cancelParses();
  std::vector<int> fds;
  for (const auto& entry : connections_) fds.push_back(entry.first);
  for (const int fd : fds) {
    Connection& connection = *Find(fd);
    if (connection.phase == Phase::kReading) {
      StartAnswer(connection, ErrorFrame(kErrorStopping));
    } else if (connection.phase == Phase::kAnswering) {
      Write(connection);
    }
    // Waiting ones take their turn in TakeTurns.
  }
}

}  // namespace zoltce
