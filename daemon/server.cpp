#include "server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/scoped_fd.h"
#include "slot.h"

namespace zoltce {

namespace {

constexpr char kLogUnit[] = "daemon";
// Each slot holds its server's channel, its worker's socket and its cancel
// event; besides the connections there are the socket, the front's own,
// the factory's channel, the log and the standard ones.
constexpr rlim_t kDescriptorsPerSlot = 3;
constexpr rlim_t kDescriptorsBesides = 16;

using zoltce_internal::ScopedFd;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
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

// Makes an eventfd readable for good.
void Signal(int event) {
  const std::uint64_t one = 1;
  if (write(event, &one, sizeof one) < 0) ZOLT_LOG("Cannot wake the slots, %m");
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

// The front's settings. The total of connections is what the descriptors
// allow once the soft limit is raised as far as needed and allowed.
FrontSettings Server::Limits() const {
  FrontSettings limits{std::chrono::seconds(settings_.requestTimeoutSeconds),
                       std::chrono::seconds(settings_.answerTimeoutSeconds),
                       std::chrono::seconds(settings_.stopTimeoutSeconds), settings_.connectionsPerUser,
                       settings_.connections};
  const rlim_t reserve = kDescriptorsBesides + kDescriptorsPerSlot * settings_.workers;
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return limits;
  if (files.rlim_cur < limits.total + reserve && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min<rlim_t>(limits.total + reserve, files.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) getrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < limits.total + reserve) {
    limits.total = files.rlim_cur > reserve + 1 ? static_cast<unsigned>(files.rlim_cur - reserve) : 1;
    ZOLT_LOG("Descriptors allow %u connections at once", limits.total);
  }
  return limits;
}

bool Server::Run() {
  const sigset_t set = StopSignals();
  ScopedFd signals(signalfd(-1, &set, SFD_CLOEXEC));
  if (signals.get() < 0) {
    ZOLT_LOG("Cannot set up the stop signal, %m");
    return false;
  }
  // Every fork server comes from the factory, which starts while this is
  // the only thread: a fork copies no other thread, and none may hold a
  // lock the copy would need.
  ForkServerFactory factory(parser_, settings_.isolation);
  std::vector<std::unique_ptr<IsolatedParser>> parsers;
  for (unsigned i = 0; i < settings_.workers; ++i) parsers.push_back(std::make_unique<IsolatedParser>(factory));
  const FrontSettings limits = Limits();
  RequestQueue queue;
  ScopedFd endSlots(eventfd(0, EFD_CLOEXEC));
  ScopedFd cancelSlots(eventfd(0, EFD_CLOEXEC));
  ScopedFd frontSet(epoll_create1(EPOLL_CLOEXEC));
  SlotSets sets(settings_.workers, listenFd_, queue.fd(), endSlots.get(), frontSet.get());
  FrontInbox inbox;
  if (queue.fd() < 0 || endSlots.get() < 0 || cancelSlots.get() < 0 || !sets.ok() || inbox.fd() < 0) {
    ZOLT_LOG("Cannot set up the slots, %m");
    return false;
  }
  Admission admission(limits.perUser, limits.total, [&sets](bool listen) { sets.SetListening(listen); });
  std::atomic<bool> cancelled{false};
  const auto cancel = [&] {
    if (cancelled.exchange(true)) return;
    for (auto& parser : parsers) parser->Cancel();
    Signal(cancelSlots.get());
  };
  Front front(limits, selfUid_, listenFd_, frontSet.get(), queue, admission, inbox,
              FrontHooks{[this] { UnlinkSocket(); }, cancel});
  const SlotContext context{selfUid_, listenFd_, sets,      queue,             admission,
                            inbox,    factory,   cancelled, cancelSlots.get(), endSlots.get()};
  std::vector<std::thread> slots;
  for (unsigned i = 0; i < settings_.workers; ++i) {
    slots.emplace_back([&context, i, &parsers] { Slot(context, i, *parsers[i]).Run(); });
  }
  ZOLT_LOG("Listening on %s with %u workers", settings_.socketPath.c_str(), settings_.workers);
  const bool served = front.Run(signals.get());
  cancel();  // nothing is in hand any more, unless the front failed
  Signal(endSlots.get());
  for (std::thread& slot : slots) slot.join();
  CloseListener();
  ZOLT_LOG("Stopped");
  return served;
}

}  // namespace zoltce
