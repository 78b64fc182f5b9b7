#ifndef ZOLTCE_DAEMON_SERVER_H_
#define ZOLTCE_DAEMON_SERVER_H_

// The daemon's listening socket, its slots and its front. Each slot thread
// owns one IsolatedParser and serves the clients it takes itself (slot.h);
// the thread that calls Run is the front, which takes over every client
// that would make a slot wait, and runs the stop (front.h).

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "front.h"
#include "settings.h"
#include "zoltce/parser.h"

namespace zoltce {

// Blocks the signals that stop the daemon (SIGTERM, SIGINT) in the calling
// thread and every thread it starts later; Server::Run takes them from a
// signalfd. Call before any thread exists.
bool BlockStopSignals();

class Server {
 public:
  // `parser` is set up and outlives the server.
  Server(const DaemonSettings& settings, ZOLT::CONTENT_EXTRACT::Parser& parser);
  // Removes the socket and the pid file if this server made them.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on the socket path, replacing a socket there only when nothing
  // answers on it, and writes the pid file. False, logged, when it cannot.
  bool Start();

  // Serves until a stop signal arrives; every connection accepted until
  // then, and every one already waiting in the backlog, gets its answer,
  // within the deadlines of the settings. False when it could not run at
  // all, or stopped because a fork server could not be replaced.
  bool Run();

 private:
  FrontSettings Limits() const;
  void UnlinkSocket();
  void CloseListener();

  const DaemonSettings settings_;
  ZOLT::CONTENT_EXTRACT::Parser& parser_;
  const uid_t selfUid_;
  int listenFd_ = -1;
  ino_t socketInode_ = 0;  // so that only our own socket is removed
  bool pidFileWritten_ = false;
};

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_SERVER_H_
