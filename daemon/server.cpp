#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/scoped_fd.h"
#include "isolation.h"
#include "protocol.h"

namespace zoltce {

namespace {

constexpr char kLogUnit[] = "daemon";
constexpr char kErrorPeerUnknown[] = "peer credentials unavailable";
constexpr char kErrorPeerRefused[] = "peer not served by this daemon";
constexpr char kErrorInternal[] = "internal error";
// How long a worker rests when it cannot take more connections.
constexpr int kBusyPollMs = 50;

using zoltce_internal::ScopedFd;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// The supplementary groups the peer holds now; the group database would
// give back a group the peer dropped.
bool PeerGroups(int fd, std::vector<gid_t>& groups) {
  groups.resize(64);
  for (;;) {
    socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
      groups.resize(len / sizeof(gid_t));
      return true;
    }
    // ERANGE tells how much room the list needs.
    if (errno != ERANGE || len / sizeof(gid_t) <= groups.size() || len / sizeof(gid_t) > NGROUPS_MAX) return false;
    groups.resize(len / sizeof(gid_t));
  }
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

// A socket file nobody answers on is left over from a daemon that died; a
// live daemon, or anything that is not a socket, is left alone.
bool ClearSocketPath(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    ZOLT_LOG("Cannot examine %s, %m", path.c_str());
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    ZOLT_LOG("%s exists and is not a socket", path.c_str());
    return false;
  }
  sockaddr_un addr;
  FillAddress(path, addr);
  // Non-blocking, so a live daemon with a full backlog answers EAGAIN at once.
  ScopedFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) {
    ZOLT_LOG("socket() failed, %m");
    return false;
  }
  if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN) {
    ZOLT_LOG("Another daemon answers on %s", path.c_str());
    return false;
  }
  if (errno != ECONNREFUSED) {
    ZOLT_LOG("Cannot check %s, %m", path.c_str());
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    ZOLT_LOG("Cannot remove stale socket %s, %m", path.c_str());
    return false;
  }
  return true;
}

bool WritePidFile(const std::string& path) {
  ScopedFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  const std::string text = std::to_string(getpid()) + "\n";
  if (fd.get() < 0 || write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ZOLT_LOG("Cannot write pid file %s, %m", path.c_str());
    return false;
  }
  return true;
}

bool SetIoTimeouts(int fd, unsigned seconds) {
  const timeval tv = {static_cast<time_t>(seconds), 0};
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace

bool BlockStopSignals() {
  const sigset_t set = StopSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

Server::Server(const DaemonSettings& settings, ZOLT::CONTENT_EXTRACT::Parser& parser)
    : settings_(settings), parser_(parser), selfUid_(geteuid()) {}

Server::~Server() {
  CloseListener();
  if (pidFileWritten_) unlink(settings_.pidFile.c_str());
}

bool Server::Start() {
  sockaddr_un addr;
  if (!FillAddress(settings_.socketPath, addr)) {
    ZOLT_LOG("Socket path too long: %s", settings_.socketPath.c_str());
    return false;
  }
  if (!ClearSocketPath(settings_.socketPath)) return false;
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ZOLT_LOG("Cannot bind %s, %m", settings_.socketPath.c_str());
    return false;
  }
  struct stat st;
  if (lstat(settings_.socketPath.c_str(), &st) == 0) socketInode_ = st.st_ino;
  // Any local user may ask; what each may learn is checked per request.
  if (chmod(settings_.socketPath.c_str(), 0666) != 0 || listen(listenFd_, SOMAXCONN) != 0) {
    ZOLT_LOG("Cannot listen on %s, %m", settings_.socketPath.c_str());
    return false;
  }
  pidFileWritten_ = WritePidFile(settings_.pidFile);
  return pidFileWritten_;
}

void Server::UnlinkSocket() {
  struct stat st;
  if (socketInode_ != 0 && lstat(settings_.socketPath.c_str(), &st) == 0 && st.st_ino == socketInode_) {
    unlink(settings_.socketPath.c_str());
  }
  socketInode_ = 0;
}

void Server::CloseListener() {
  UnlinkSocket();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

bool Server::Run() {
  const sigset_t set = StopSignals();
  ScopedFd signals(signalfd(-1, &set, SFD_CLOEXEC));
  int stopPipe[2];
  if (signals.get() < 0 || pipe2(stopPipe, O_CLOEXEC) != 0) {
    ZOLT_LOG("Cannot set up the stop signal, %m");
    return false;
  }
  ScopedFd stopRead(stopPipe[0]);
  ScopedFd stopWrite(stopPipe[1]);
  // Every fork server starts while this is the only thread: a fork copies
  // no other thread, and none may hold a lock the copy would need.
  std::vector<std::unique_ptr<IsolatedParser>> slots;
  for (unsigned i = 0; i < settings_.workers; ++i) {
    slots.push_back(std::make_unique<IsolatedParser>(parser_, settings_.isolation));
  }
  std::vector<std::unique_ptr<ScopedFd>> waitSets;
  for (unsigned i = 0; i < settings_.workers; ++i) {
    waitSets.push_back(std::make_unique<ScopedFd>(MakeWaitSet(stopRead.get())));
    if (waitSets.back()->get() < 0) return false;
  }
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < settings_.workers; ++i) {
    workers.emplace_back(&Server::Work, this, std::ref(*slots[i]), waitSets[i]->get());
  }
  ZOLT_LOG("Listening on %s with %u workers", settings_.socketPath.c_str(), settings_.workers);

  signalfd_siginfo info;
  while (read(signals.get(), &info, sizeof info) < 0 && errno == EINTR) {
  }
  ZOLT_LOG("Stopping: answering the requests in hand");
  // New clients find no socket; those already in the backlog are still served.
  UnlinkSocket();
  if (write(stopWrite.get(), "x", 1) != 1) ZOLT_LOG("Cannot stop the workers, %m");
  for (std::thread& worker : workers) worker.join();
  CloseListener();
  ZOLT_LOG("Stopped");
  return true;
}

// Each worker accepts for itself: no hand-over between threads on the way
// of a request. Each waits in its own epoll set, where the listener is
// exclusive: a new client wakes one idle worker, not all of them.
void Server::Work(IsolatedParser& isolated, int waitFd) {
  for (;;) {
    epoll_event ready[2];
    const int count = epoll_wait(waitFd, ready, 2, -1);
    if (count < 0) {
      if (errno != EINTR) ZOLT_LOG("epoll_wait() failed, %m");
      continue;
    }
    bool stop = false;
    for (int i = 0; i < count; ++i) stop = stop || ready[i].data.fd != listenFd_;
    if (stop) break;
    AcceptAndServe(isolated);
  }
  while (AcceptAndServe(isolated)) {
  }
}

// The set a worker waits in: the listener, exclusive, and the stop pipe.
int Server::MakeWaitSet(int stopFd) const {
  const int set = epoll_create1(EPOLL_CLOEXEC);
  epoll_event listener{};
  listener.events = EPOLLIN | EPOLLEXCLUSIVE;
  listener.data.fd = listenFd_;
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.fd = stopFd;
  if (set >= 0 && epoll_ctl(set, EPOLL_CTL_ADD, listenFd_, &listener) == 0 &&
      epoll_ctl(set, EPOLL_CTL_ADD, stopFd, &stop) == 0) {
    return set;
  }
  ZOLT_LOG("Cannot set up waiting for clients, %m");
  if (set >= 0) close(set);
  return -1;
}

bool Server::AcceptAndServe(IsolatedParser& isolated) {
  // The listener does not block: another worker may have taken the client.
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    ServeOne(isolated, fd);
    return true;
  }
  if (errno == EMFILE || errno == ENFILE) {
    ZOLT_LOG("accept() failed, %m");
    poll(nullptr, 0, kBusyPollMs);
  }
  return false;
}

void Server::ServeOne(IsolatedParser& isolated, int fd) {
  ScopedFd connection(fd);
  SetIoTimeouts(fd, settings_.ioTimeoutSeconds);
  ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    ZOLT_LOG("SO_PEERCRED failed, %m");
    WriteAnswer(fd, MakeErrorAnswer(kErrorPeerUnknown));
    return;
  }
  const uid_t self = selfUid_;
  // Unprivileged, the daemon reads with its own rights: handing that to
  // another user would show them files they may not read.
  if (self != 0 && cred.uid != self && cred.uid != 0) {
    ZOLT_LOG("Refused peer uid %u", static_cast<unsigned>(cred.uid));
    WriteAnswer(fd, MakeErrorAnswer(kErrorPeerRefused));
    return;
  }
  Peer peer{cred.uid, cred.gid, {}};
  if (self == 0 && !PeerGroups(fd, peer.groups)) {
    ZOLT_LOG("SO_PEERGROUPS failed, %m");
    WriteAnswer(fd, MakeErrorAnswer(kErrorPeerUnknown));
    return;
  }
  const Peer* asPeer = self == 0 ? &peer : nullptr;
  ServeConnection(fd, [&](const Request& request) {
    try {
      return isolated.ParseKeepingJson(request.path, request.cfg, asPeer);
    } catch (const std::exception& e) {
      ZOLT_LOG("Parsing %s threw: %s", request.path.c_str(), e.what());
      ParseOutcome outcome;
      outcome.error = kErrorInternal;
      return outcome;
    }
  });
}

}  // namespace zoltce
