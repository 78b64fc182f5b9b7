/*
 * Turns FLAG VALUE pairs into fields of a DaemonSettings. One table, built by Flags, ties each
 * flag to a setter that checks the text and writes straight into the settings the table was built
 * from. Parsing and the usage text both read that table, so a flag added there appears in both.
 * The table notes the values it finds as the defaults, so it is built before a setter runs, and it
 * must not outlive its settings.
 */
#include "settings.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "common/printable.h"
#include "zoltce/common.h"

namespace zoltce {

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// strtoull skips white space and accepts a sign, turning "-1" into a huge number, so the first
// character must be a digit. With `max` 4294967295, "4294967296" is refused, and so is "10s",
// where `end` stops at the "s". A refusal leaves `value` alone.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || n > max) return false;
  value = n;
  return true;
}

// The type of `target` gives the upper bound, so the cast loses nothing, and the default `min`
// refuses 0. A refused text leaves `target` as it was.
template <typename T>
std::function<bool(const std::string&)> Number(T& target, std::uint64_t min = 1) {
  return [&target, min](const std::string& text) {
    std::uint64_t value = 0;
    if (!ParseNumber(text, std::numeric_limits<T>::max(), value) || value < min) return false;
    target = static_cast<T>(value);
    return true;
  };
}

// With `directory`, "/opt/x" is stored as "/opt/x/". Refusing the empty text also gives back() a
// character to look at.
std::function<bool(const std::string&)> Path(std::string& target, bool directory = false) {
  return [&target, directory](const std::string& text) {
    if (text.empty()) return false;
    target = text;
    // The engine joins names onto its directories as they are.
    if (directory && target.back() != '/') target.push_back('/');
    return true;
  };
}

struct Flag {
  const char* name;
  const char* value;
  const char* help;
  std::function<bool(const std::string&)> apply;
  std::string current;  // the value before the command line: the default
};

// A flag of a number or a path, showing the value `target` holds before
// the command line sets it: its default.
template <typename T>
Flag NumberFlag(const char* name, const char* value, const char* help, T& target) {
  return Flag{name, value, help, Number(target), std::to_string(target)};
}

Flag PathFlag(const char* name, const char* value, const char* help, std::string& target, bool directory = false) {
  return Flag{name, value, help, Path(target, directory), target};
}

std::vector<Flag> Flags(DaemonSettings& s) {
  return {
      PathFlag("--socket", "PATH", "the socket to listen on", s.socketPath),
      PathFlag("--pid-file", "PATH", "where the process id is written", s.pidFile),
      PathFlag("--conf", "FILE", "the format defaults", s.layout.defaultsConf),
      PathFlag("--extensions", "DIR", "the extension configuration directory", s.layout.extensionConfDir, true),
      PathFlag("--plugins", "DIR", "the plug-in directory", s.layout.pluginDir, true),
      NumberFlag("--workers", "N", "requests served at once (one a core)", s.workers),
      NumberFlag("--request-timeout", "SECONDS", "to receive a whole request", s.requestTimeoutSeconds),
      NumberFlag("--answer-timeout", "SECONDS", "for a client to take its whole answer", s.answerTimeoutSeconds),
      NumberFlag("--stop-timeout", "SECONDS", "from the stop signal until the parses in hand are cancelled",
                 s.stopTimeoutSeconds),
      NumberFlag("--connections-per-user", "N", "one user's connections served at once; more wait their turn",
                 s.connectionsPerUser),
      NumberFlag("--connections", "N", "connections open at once; more wait in the listen backlog", s.connections),
      NumberFlag("--timeout", "SECONDS", "wall clock per file", s.isolation.timeoutSeconds),
      NumberFlag("--memory", "BYTES", "address space of a worker", s.isolation.memoryBytes),
      NumberFlag("--file-size", "BYTES", "largest file a worker may write", s.isolation.fileSizeBytes),
      NumberFlag("--files-per-worker", "N", "files before a worker is replaced", s.isolation.filesPerWorker),
  };
}

std::string UsageOf(const std::vector<Flag>& flags) {
  std::string usage =
      "usage: zoltcontentextractd [FLAG VALUE]...\n"
      "       zoltcontentextractd -h|--help|--version\n";
  for (const Flag& flag : flags) {
    char line[160];
    // The longest name, --connections-per-user, fills the 22 columns exactly; a longer one would
    // shift its line.
    std::snprintf(line, sizeof line, "  %-22s %-8s %s (default: %s)\n", flag.name, flag.value, flag.help,
                  flag.current.c_str());
    usage += line;
  }
  return usage;
}

}  // namespace

// hardware_concurrency() may return 0 when the number of cores is unknown; max() then still leaves
// one worker.
DaemonSettings::DaemonSettings()
    : socketPath(CE::CE_SOCK_FILE),
      pidFile(CE::CE_PID_FILE),
      workers(std::max(1u, std::thread::hardware_concurrency())),
      requestTimeoutSeconds(5),
      answerTimeoutSeconds(10),
      // The parses in hand may run to their own time-out, and the service
      // manager's grace of 180 s still covers the stop.
      stopTimeoutSeconds(150),
      connectionsPerUser(32),
      connections(512) {}

std::string Usage() {
  // A fresh object, so the defaults shown are the built-in ones; it has to live until UsageOf
  // returns.
  DaemonSettings unused;
  return UsageOf(Flags(unused));
}

// Names must match exactly, so "--workers=4" is unknown. A repeated flag takes its last value. On
// failure, `settings` keeps what the flags before the bad one set.
bool ParseCommandLine(int argc, const char* const* argv, DaemonSettings& settings, std::string& error) {
  const std::vector<Flag> flags = Flags(settings);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const Flag* flag = nullptr;
    for (const Flag& f : flags) {
      if (arg == f.name) flag = &f;
    }
    if (flag == nullptr) {
      error = "unknown flag " + zoltce_internal::PrintableText(arg) + "\n" + UsageOf(flags);
      return false;
    }
    // Steps `i` onto the value, and the loop then steps past it; a flag at the very end has no
    // value and fails here too.
    if (i + 1 >= argc || !flag->apply(argv[++i])) {
      error = std::string("bad value for ") + flag->name + " (" + flag->value + ")";
      return false;
    }
  }
  return true;
}

}  // namespace zoltce
