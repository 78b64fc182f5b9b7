#ifndef ZOLTCE_TESTS_SUPPORT_SYSLOG_CAPTURE_H_
#define ZOLTCE_TESTS_SUPPORT_SYSLOG_CAPTURE_H_

// Test binaries define syslog themselves (symbol interposition), so every
// message the library logs lands here instead of the system log.

#include <string>
#include <vector>

namespace zoltce_test {

struct LogEntry {
  int priority;
  std::string format;   // the format as the library passed it
  std::string message;  // the formatted text
};

// Collects the messages logged while it lives (one capture at a time).
class SyslogCapture {
 public:
  SyslogCapture();
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;

  const std::vector<LogEntry>& Entries() const;
  // The formats logged, in order, without the "%s:%d " prefix.
  std::vector<std::string> Formats() const;
  bool HasFormat(const std::string& format) const;
  int CountFormat(const std::string& format) const;
  void Clear();
};

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_SUPPORT_SYSLOG_CAPTURE_H_
