#ifndef ZOLTCE_DAEMON_SERVER_H_
#define ZOLTCE_DAEMON_SERVER_H_

// The daemon's listening socket and its workers. Each worker thread owns one
// IsolatedParser, accepts its own connections and serves one at a time; the
// main thread waits for the stop signal.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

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
  // then, and every one already waiting in the backlog, is answered before
  // it returns. False when it could not run at all.
  bool Run();

 private:
  void Work(IsolatedParser& isolated, int waitFd);
  int MakeWaitSet(int stopFd) const;
  // False when no client was waiting.
  bool AcceptAndServe(IsolatedParser& isolated);
  void ServeOne(IsolatedParser& isolated, int fd);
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
