#include "log.h"

#include <dlfcn.h>
#include <paths.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace zoltce_tool {

namespace {

std::atomic<bool> g_verbose{false};
std::atomic<bool> g_logListening{false};

// Whether a log daemon takes connections on its socket, tried as the C
// library would: a datagram socket, else a stream one.
bool LogListening() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, _PATH_LOG, sizeof address.sun_path - 1);
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (connected) return true;
  }
  return false;
}

using SyslogFunction = void (*)(int, const char*, ...);

// The C library's own syslog, which the definitions below hide.
SyslogFunction RealSyslog() {
  static const SyslogFunction real = reinterpret_cast<SyslogFunction>(dlsym(RTLD_NEXT, "syslog"));
  return real;
}

void Sink(int priority, const char* format, va_list args) {
  const bool verbose = g_verbose.load();
  const bool listening = g_logListening.load();
  if (!verbose && !listening) return;
  char text[4096];
  std::vsnprintf(text, sizeof text, format, args);
  if (verbose) {
    const std::string line = std::string("zoltce: ") + text + "\n";
    const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    static_cast<void>(ignored);
  }
  if (listening && RealSyslog() != nullptr) RealSyslog()(priority, "%s", text);
}

}  // namespace

void OpenLog(bool verbose) {
  g_verbose.store(verbose);
  g_logListening.store(LogListening());
  // Connected now, once; the C library keeps the connection.
  if (g_logListening.load()) openlog("zoltce", LOG_PID | LOG_NDELAY, LOG_USER);
}

}  // namespace zoltce_tool

// The library's (and the isolation's) calls of syslog come here: this
// program's definitions come before the C library's, once exported.
#define ZOLTCE_EXPORTED __attribute__((visibility("default")))
extern "C" {

ZOLTCE_EXPORTED void vsyslog(int priority, const char* format, va_list args) { zoltce_tool::Sink(priority, format, args); }

ZOLTCE_EXPORTED void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zoltce_tool::Sink(priority, format, args);
  va_end(args);
}

// The fortified entry points, for code built with _FORTIFY_SOURCE.
ZOLTCE_EXPORTED void __vsyslog_chk(int priority, int, const char* format, va_list args) { zoltce_tool::Sink(priority, format, args); }

ZOLTCE_EXPORTED void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zoltce_tool::Sink(priority, format, args);
  va_end(args);
}

}  // extern "C"
