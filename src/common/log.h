#ifndef ZOLTCE_SRC_COMMON_LOG_H_
#define ZOLTCE_SRC_COMMON_LOG_H_

// Every message of the library goes to syslog at LOG_ERR, prefixed with the
// logging unit's name and line. A unit defines `kLogUnit` before using it.
//
// The strings filled in are made printable first (PrintableText): a path
// with a line end or an escape sequence in it can neither forge a line of
// the log nor drive the terminal of a daemon that echoes its log there.
// syslog still gets the format itself, and the compiler checks the
// arguments against it as it would for syslog.

#include <syslog.h>

#include <cerrno>
#include <string>
#include <tuple>
#include <type_traits>

#include "common/printable.h"

namespace zoltce_internal {

// Never called: its declaration lets the compiler check a message's format.
int CheckLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline std::string LogArgument(const char* text) { return PrintableText(text == nullptr ? "(null)" : text); }
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
T LogArgument(T value) {
  return value;
}

inline const char* LogPassed(const std::string& text) { return text.c_str(); }
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
T LogPassed(T value) {
  return value;
}

template <typename... Args>
void LogPrintable(const char* format, Args... args) {
  // A "%m" tells the errno of the place that logs, not of the escaping.
  const int error = errno;
  const std::tuple<decltype(LogArgument(args))...> printable(LogArgument(args)...);
  errno = error;
  std::apply([format](const auto&... each) { syslog(LOG_ERR, format, LogPassed(each)...); }, printable);
}

}  // namespace zoltce_internal

#define ZOLT_LOG(fmt, ...)                                                                                      \
  (static_cast<void>(sizeof(::zoltce_internal::CheckLogFormat("%s:%d " fmt, kLogUnit, __LINE__, ##__VA_ARGS__))), \
   ::zoltce_internal::LogPrintable("%s:%d " fmt, kLogUnit, __LINE__, ##__VA_ARGS__))

#endif  // ZOLTCE_SRC_COMMON_LOG_H_
