/*
 * Defines the syslog functions so that each message goes through Record into one shared list. The
 * list exists only between a SyslogCapture's constructor and destructor; with no capture alive, a
 * message is formatted and dropped. Both the pointer and the list are guarded by one mutex, as
 * logging may come from several threads.
 */
#include "syslog_capture.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace zoltce_test {

namespace {

std::mutex g_mutex;
std::vector<LogEntry>* g_entries = nullptr;

void Record(int priority, const char* format, va_list args) {
  // vsnprintf cuts a longer message to 8191 bytes and its NUL.
  char text[8192];
  vsnprintf(text, sizeof text, format, args);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_entries != nullptr) g_entries->push_back({priority, format, text});
}

const char kPrefix[] = "%s:%d ";

}  // namespace

SyslogCapture::SyslogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_entries = new std::vector<LogEntry>();
}

SyslogCapture::~SyslogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_entries;
  g_entries = nullptr;
}

// Refers to the live list, so later messages and Clear() change what the caller sees.
const std::vector<LogEntry>& SyslogCapture::Entries() const { return *g_entries; }

std::vector<std::string> SyslogCapture::Formats() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> formats;
  for (const LogEntry& entry : *g_entries) {
    const std::string& f = entry.format;
    // The size less the NUL is 6, so "%s:%d Cannot bind %s" becomes "Cannot bind %s"; a format
    // without the prefix is kept whole.
    formats.push_back(f.compare(0, sizeof kPrefix - 1, kPrefix) == 0 ? f.substr(sizeof kPrefix - 1) : f);
  }
  return formats;
}

bool SyslogCapture::HasFormat(const std::string& format) const { return CountFormat(format) > 0; }

int SyslogCapture::CountFormat(const std::string& format) const {
  int count = 0;
  // Formats() takes g_mutex itself, so it must not be held here: std::mutex cannot be locked twice
  // by one thread.
  for (const std::string& f : Formats()) count += f == format;
  return count;
}

void SyslogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_entries->clear();
}

}  // namespace zoltce_test

extern "C" {

void vsyslog(int priority, const char* format, va_list args) {
  zoltce_test::Record(priority, format, args);
}

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zoltce_test::Record(priority, format, args);
  va_end(args);
}

// The fortified entry points, for code built with _FORTIFY_SOURCE.
void __vsyslog_chk(int priority, int, const char* format, va_list args) {
  zoltce_test::Record(priority, format, args);
}

void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zoltce_test::Record(priority, format, args);
  va_end(args);
}

}  // extern "C"
