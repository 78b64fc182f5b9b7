#include "slot.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <utility>

#include "common/log.h"

namespace zoltce {

namespace {

constexpr char kLogUnit[] = "daemon";
constexpr char kErrorInternal[] = "internal error";
// How long a slot without a fork server rests before it asks again.
constexpr int kRetryPauseMs = 1000;
// How long accepting rests when the process is out of descriptors.
constexpr int kBusyPauseMs = 50;
// How long a slot waits for a request that is not there in full at once,
// and for each piece of it. The sockets a slot accepts block, for this
// wait; every other read and write passes MSG_DONTWAIT.
constexpr auto kMoment = std::chrono::milliseconds(2);
constexpr timeval kReadWait = {0, 1000};

bool Watch(int epoll, int fd, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

// ---- SlotSets ---------------------------------------------------------------

SlotSets::SlotSets(unsigned count, int listenFd, int queueFd, int endFd, int frontSet)
    : listenFd_(listenFd), frontSet_(frontSet) {
  for (unsigned i = 0; i < count && ok_; ++i) {
    sets_.push_back(epoll_create1(EPOLL_CLOEXEC));
    ok_ = sets_.back() >= 0 && Listen(sets_.back(), true) && Watch(sets_.back(), queueFd, EPOLLIN | EPOLLEXCLUSIVE) &&
          Watch(sets_.back(), endFd, EPOLLIN);
  }
  ok_ = ok_ && Listen(frontSet_, true);
  if (!ok_) ZOLT_LOG("Cannot set up waiting for clients, %m");
}

SlotSets::~SlotSets() {
  for (const int set : sets_) {
    if (set >= 0) close(set);
  }
}

int SlotSets::Wait(unsigned slot) {
  epoll_event event;
  if (epoll_wait(sets_[slot], &event, 1, -1) == 1) return event.data.fd;
  if (errno != EINTR) ZOLT_LOG("epoll_wait() failed, %m");
  return -1;
}

bool SlotSets::Listen(int set, bool listening) {
  // The front hears of each client that no slot waited for, once.
  const std::uint32_t events = EPOLLIN | EPOLLEXCLUSIVE | (set == frontSet_ ? std::uint32_t(EPOLLET) : 0);
  return listening ? Watch(set, listenFd_, events) : epoll_ctl(set, EPOLL_CTL_DEL, listenFd_, nullptr) == 0;
}

void SlotSets::SetListening(bool listening) {
  bool done = true;
  for (const int set : sets_) done = Listen(set, listening) && done;
  // The front last, so that it stays behind the slots.
  if (!(Listen(frontSet_, listening) && done)) ZOLT_LOG("Cannot change waiting for clients, %m");
}

// ---- Slot -------------------------------------------------------------------

void Slot::Run() {
  while (AwaitServer()) {
    const int fd = context_.sets.Wait(index_);
    if (fd == context_.listenFd) {
      AcceptClient();
    } else if (fd == context_.queue.fd()) {
      TakeJob();
    } else if (fd == context_.endFd) {
      return;
    }
  }
}

// Until the slot has a fork server, or the parses are cancelled and need
// none; false once the slots end.
bool Slot::AwaitServer() {
  while (!ready_ && !context_.cancelled) {
    ready_ = isolated_.Ready();
    if (ready_) break;
    if (context_.factory.Lost()) context_.front.Fail();
    pollfd wake[] = {{context_.endFd, POLLIN, 0}, {context_.cancelFd, POLLIN, 0}};
    if (poll(wake, 2, kRetryPauseMs) > 0 && wake[0].revents != 0) return false;
  }
  return true;
}

// Whether the server is still there: it may have been lost while the slot
// waited.
bool Slot::StillReady() {
  ready_ = context_.cancelled || isolated_.Ready();
  return ready_;
}

void Slot::AcceptClient() {
  context_.admission.Accepting();
  const int fd = accept4(context_.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0 && errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
    ZOLT_LOG("accept() failed, %m");
    poll(nullptr, 0, kBusyPauseMs);
  }
  context_.admission.Accepted(fd >= 0);
  if (fd < 0) return;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReadWait, sizeof kReadWait);
  auto connection = std::make_unique<Connection>(fd);
  Identify(*connection, context_.selfUid);
  if (!context_.admission.Enter(connection->uid)) {
    context_.front.Adopt(std::move(connection));  // to wait for its turn
    return;
  }
  connection->phase = Connection::Phase::kReading;
  switch (ReadAtOnce(*connection)) {
    case RequestReader::Status::kPending:
      context_.front.Adopt(std::move(connection));  // to read the rest
      return;
    case RequestReader::Status::kRefused: {
      ZOLT_LOG("Refused request: %s", connection->reader.error().c_str());
      AnswerFrame frame = ErrorFrame(connection->reader.error().c_str());
      Finish(std::move(connection), std::move(frame));
      return;
    }
    case RequestReader::Status::kComplete:
      if (connection->refusal != nullptr) {
        const char* refusal = connection->refusal;
        Finish(std::move(connection), ErrorFrame(refusal));
      } else {
        ServeAlone(std::move(connection));
      }
      return;
  }
}

// A client writes its request right after it connects, in pieces: the
// slot waits a moment for them before it hands the client to the front,
// which would cost two more hand-overs. Each wait is a read that blocks
// for at most kReadWait, the cheapest way to wait for a piece.
RequestReader::Status Slot::ReadAtOnce(Connection& connection) {
  const auto end = std::chrono::steady_clock::now() + kMoment;
  RequestReader::Status status;
  do {
    status = connection.reader.ReadFrom(connection.fd, true);
  } while (status == RequestReader::Status::kPending && std::chrono::steady_clock::now() < end);
  return status;
}

// A request read in full at once: parsed here, unless other requests wait
// for a slot or this one cannot parse; then it waits its turn in the queue.
void Slot::ServeAlone(std::unique_ptr<Connection> connection) {
  Job job(std::move(connection));
  if (!StillReady() || !context_.queue.TakeDirect(job.uid())) {
    context_.queue.Put(std::move(job));
    return;
  }
  Serve(std::move(job));
}

void Slot::TakeJob() {
  Job job;
  if (!context_.queue.Take(job)) return;  // another slot took it
  if (!StillReady()) {
    context_.queue.PutBack(std::move(job));
    return;
  }
  Serve(std::move(job));
}

// A job taken: parsed and answered.
void Slot::Serve(Job job) {
  AnswerFrame frame(AnswerFor(job));
  context_.queue.Finished(job.uid());
  Finish(std::move(job.connection), std::move(frame));
}

std::string Slot::AnswerFor(const Job& job) {
  return AnswerRequest(job.body, [&](const Request& request) {
    try {
      return isolated_.ParseForAnswer(request.path, request.cfg, job.peer());
    } catch (const std::exception& e) {
      ZOLT_LOG("Parsing %s threw: %s", request.path.c_str(), e.what());
      ParseOutcome outcome;
      outcome.error = kErrorInternal;
      return outcome;
    }
  });
}

// Answers the client and closes, or leaves the rest of the answer to the
// front.
void Slot::Finish(std::unique_ptr<Connection> connection, AnswerFrame frame) {
  if (frame.SendSome(connection->fd) == AnswerFrame::Status::kPending) {
    connection->phase = Connection::Phase::kAnswering;
    connection->answer = std::move(frame);
    context_.front.Adopt(std::move(connection));
    return;
  }
  const uid_t uid = connection->uid;
  const std::size_t answerBytes = frame.size();
  close(connection->fd);
  connection.reset();
  frame = AnswerFrame();
  if (context_.admission.Leave(uid)) context_.front.Wake();
  ReleaseFreedMemory(answerBytes);
}

}  // namespace zoltce
