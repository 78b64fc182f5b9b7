// zoltcontentextractd: answers parse requests on a UNIX socket, each file
// parsed in a confined worker process by the one Parser built at start.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/log.h"
#include "server.h"
#include "settings.h"
#include "zoltce/parser.h"

namespace {
constexpr char kLogUnit[] = "daemon";
// Answers and the texts they are made of, from this size on, get memory of
// their own from the system and give it back when freed. Left to itself,
// glibc raises this bound up to 32 MiB as large blocks are freed, and keeps
// what each thread freed below it in that thread's arena for good.
constexpr int kOwnMappingBytes = 1 << 20;
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(zoltce::Usage().c_str(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("zoltcontentextractd %s\n", ZOLTCE_VERSION);
      return 0;
    }
  }
  zoltce::DaemonSettings settings;
  std::string error;
  if (!zoltce::ParseCommandLine(argc, argv, settings, error)) {
    std::fprintf(stderr, "zoltcontentextractd: %s\n", error.c_str());
    return 2;
  }
  // Until it serves, the daemon says on stderr too what it logs, so that a
  // failed start is never silent, also under a service manager; then it
  // only logs, but in the foreground.
  const bool onTerminal = isatty(STDERR_FILENO);
  openlog("zoltcontentextractd", LOG_PID | LOG_PERROR, LOG_DAEMON);
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  // A client that hangs up costs its own answer, not the daemon.
  signal(SIGPIPE, SIG_IGN);
  if (!zoltce::BlockStopSignals()) {
    ZOLT_LOG("Cannot block the stop signals, %m");
    return 1;
  }
  ZOLT::CONTENT_EXTRACT::Parser parser(settings.layout);
  // The common fields are still worth serving without the format plug-ins.
  if (!parser.loaded) ZOLT_LOG("The format configuration did not load completely");
  zoltce::Server server(settings, parser);
  if (!server.Start()) return 1;
  if (!onTerminal) openlog("zoltcontentextractd", LOG_PID, LOG_DAEMON);
  return server.Run() ? 0 : 1;
}
