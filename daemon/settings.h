#ifndef ZOLTCE_DAEMON_SETTINGS_H_
#define ZOLTCE_DAEMON_SETTINGS_H_

// What the daemon is told on its command line. Every default is the
// appliance's fixed location or a limit that suits a storage server.

#include <string>

#include "isolation.h"
#include "zoltce/parser.h"

namespace zoltce {

struct DaemonSettings {
  std::string socketPath;  // CE_SOCK_FILE
  std::string pidFile;     // CE_PID_FILE
  ZOLT::CONTENT_EXTRACT::Layout layout;
  unsigned workers;                // concurrent requests; the number of cores
  unsigned requestTimeoutSeconds;  // to receive a whole request
  unsigned answerTimeoutSeconds;   // for a client to take its whole answer
  unsigned stopTimeoutSeconds;     // from the stop signal to cancelling the parses in hand
  unsigned connectionsPerUser;     // one user's connections served at once; more wait their turn
  unsigned connections;            // connections open at once; more wait in the backlog
  IsolationSettings isolation;

  DaemonSettings();
};

// Fills `settings` from the arguments (argv[0] is the program). False with a
// message in `error` for an unknown flag or a bad value.
bool ParseCommandLine(int argc, const char* const* argv, DaemonSettings& settings, std::string& error);

// The flags with their meanings, for "--help".
std::string Usage();

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_SETTINGS_H_
