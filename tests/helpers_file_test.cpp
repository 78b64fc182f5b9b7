// Reading files, feeding markup to a GLib parser and reading time strings.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "syslog_capture.h"
#include "temp_dir.h"
#include "zoltce/error.h"
#include "zoltce/helpers.h"
#include "zoltplatform.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// What the status call below reports, for the cases that a real file
// cannot show on demand: a file that shrinks after its status was taken, and
// failure values the real call does not give.
struct StatOverride {
  bool active = false;
  int result = 0;
  std::uint64_t size = 0;
};
StatOverride g_stat;

class ScopedStatOverride {
 public:
  ScopedStatOverride(int result, std::uint64_t size) { g_stat = {true, result, size}; }
  ~ScopedStatOverride() { g_stat = StatOverride(); }
};

}  // namespace

// Interposes the platform's status call; without an override it is the real one.
extern "C" __attribute__((visibility("default"))) int OMRICFileStat(const char* path, int request,
                                                                     OMRIC_FILE_STAT* rec) {
  using StatFn = int (*)(const char*, int, OMRIC_FILE_STAT*);
  static const StatFn real = reinterpret_cast<StatFn>(dlsym(RTLD_NEXT, "OMRICFileStat"));
  const int result = real(path, request, rec);
  if (!g_stat.active) return result;
  rec->size = g_stat.size;
  return g_stat.result;
}

namespace {

// A file's content as GetFileContent gives it; the buffer is freed here.
struct Content {
  bool ok = false;
  std::string bytes;
  bool terminated = false;  // a zero byte follows the bytes read
  CE::ZOLT_CE_ERROR_CODE error = CE::ZOLT_CE_ERROR_NONE;
  bool bufferLeft = false;  // a buffer was handed back
};

Content Read(const std::string& path, unsigned int maxSize) {
  CE::SetError(CE::ZOLT_CE_ERROR_NONE);
  char* buf = nullptr;
  unsigned int size = 12345;
  Content c;
  c.ok = CE::GetFileContent(path, &buf, &size, maxSize);
  c.error = CE::GetError();
  c.bufferLeft = buf != nullptr;
  if (c.ok && buf != nullptr) {
    c.bytes.assign(buf, size);
    c.terminated = buf[size] == '\0';
  }
  std::free(buf);
  return c;
}

TEST(GetFileContent, ReadsUpToTheLimit) {
  zoltce_test::TempDir dir;
  const std::string path = dir.WriteFile("f", std::string("0123456789\0abc", 14));
  struct Case {
    unsigned int maxSize;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, ""},
      {5, "01234"},
      {14, std::string("0123456789\0abc", 14)},
      {1000, std::string("0123456789\0abc", 14)},
  };
  for (const Case& c : cases) {
    const Content content = Read(path, c.maxSize);
    ASSERT_TRUE(content.ok) << c.maxSize;
    EXPECT_EQ(content.bytes, c.expected) << c.maxSize;
    EXPECT_TRUE(content.terminated) << c.maxSize;
  }
  const Content empty = Read(dir.WriteFile("empty", ""), 100);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.bytes, "");
  EXPECT_TRUE(empty.terminated);
}

TEST(GetFileContent, SizeAbove4GiBIsNotNarrowed) {
  zoltce_test::TempDir dir;
  // Sparse: 4 GiB + 10 bytes and 8 GiB - 1 (all low 32 bits set) of zeros.
  for (const std::uint64_t size : {(std::uint64_t{1} << 32) + 10, (std::uint64_t{1} << 33) - 1}) {
    const std::string path = dir.Child("sparse");
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    const Content content = Read(path, 100);
    ASSERT_TRUE(content.ok) << size;
    EXPECT_EQ(content.bytes, std::string(100, '\0')) << size;
  }
}

TEST(GetFileContent, FileThatShrankGivesWhatIsLeft) {
  zoltce_test::TempDir dir;
  const std::string path = dir.WriteFile("f", "short");
  const ScopedStatOverride grown(0, 1000);  // the size it had at its status query
  const Content content = Read(path, 4096);
  ASSERT_TRUE(content.ok);
  EXPECT_EQ(content.bytes, "short");
  EXPECT_TRUE(content.terminated);
}

TEST(GetFileContent, Failures) {
  zoltce_test::TempDir dir;
  const Content missing = Read(dir.Child("missing"), 100);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, CE::ZOLT_CE_ERROR_FILE);
  EXPECT_FALSE(missing.bufferLeft);

  // Any non-zero status result is a failure, negative ones too.
  const std::string path = dir.WriteFile("f", "text");
  for (const int result : {-1, 2}) {
    const ScopedStatOverride failing(result, 4);
    const Content content = Read(path, 100);
    EXPECT_FALSE(content.ok) << result;
    EXPECT_EQ(content.error, CE::ZOLT_CE_ERROR_FILE) << result;
    EXPECT_FALSE(content.bufferLeft) << result;
  }

  // A socket has a status but cannot be opened: the buffer is the caller's.
  const std::string socketPath = dir.Child("sock");
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  CE::SetError(CE::ZOLT_CE_ERROR_NONE);
  char* buf = nullptr;
  unsigned int size = 0;
  EXPECT_FALSE(CE::GetFileContent(socketPath, &buf, &size, 100));
  close(fd);
  EXPECT_EQ(CE::GetError(), CE::ZOLT_CE_ERROR_FILE);
  EXPECT_NE(buf, nullptr);
  std::free(buf);
}

TEST(GetFileContent, LargestLimitAndSizeDoNotWrap) {
  zoltce_test::TempDir dir;
  const std::string path = dir.WriteFile("f", "short");
  // n + 1 for n = UINT_MAX must not become a zero-byte buffer.
  const ScopedStatOverride allLowBitsSet(0, UINT32_MAX);
  const Content content = Read(path, UINT32_MAX);
  ASSERT_TRUE(content.ok);
  EXPECT_EQ(content.bytes, "short");
  EXPECT_TRUE(content.terminated);
}

// Counts the elements that the parser reports.
struct ElementCounter {
  static void Start(GMarkupParseContext*, const gchar*, const gchar**, const gchar**, gpointer data, GError**) {
    ++*static_cast<int*>(data);
  }
};

// Parses `path` with a fresh counting context: the result and the count.
std::pair<bool, int> ParseCounting(const std::string& path) {
  const GMarkupParser parser = {ElementCounter::Start, nullptr, nullptr, nullptr, nullptr};
  int count = 0;
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &count, nullptr);
  const bool ok = CE::ParseXMLFromFile(path, context);
  g_markup_parse_context_free(context);
  return {ok, count};
}

TEST(ParseXMLFromFile, FeedsTheDecodedText) {
  zoltce_test::TempDir dir;
  const std::string xml = "<?xml version=\"1.0\"?><doc><title>Zażółć</title><p>a</p><p>b</p></doc>";
  EXPECT_EQ(ParseCounting(dir.WriteFile("utf8.xml", xml)), std::make_pair(true, 4));
  // UTF-16 with its mark is decoded before the parser sees it.
  std::string utf16 = "\xFF\xFE";
  for (const char ch : std::string("<a><b/></a>")) {
    utf16 += ch;
    utf16 += '\0';
  }
  EXPECT_EQ(ParseCounting(dir.WriteFile("utf16.xml", utf16)), std::make_pair(true, 2));
}

TEST(ParseXMLFromFile, Failures) {
  zoltce_test::TempDir dir;
  zoltce_test::SyslogCapture log;
  EXPECT_FALSE(ParseCounting(dir.WriteFile("bad.xml", "<a><b></a>")).first);
  EXPECT_TRUE(log.HasFormat("g_markup_parse_context_parse failed, reason=[%s]"));
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_NE(log.Entries().back().message.find("reason=[Error on line 1"), std::string::npos)
      << log.Entries().back().message;

  log.Clear();
  EXPECT_FALSE(ParseCounting(dir.Child("missing.xml")).first);
  EXPECT_EQ(log.Formats(), (std::vector<std::string>{"GetFileContent failed, path=%s",
                                                     "GetUTF8FromFile failed, path=%s"}));
}

// Sets the process's time zone for one test and puts the old one back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// Seconds since the epoch of a UTC date.
long Utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<long>(timegm(&tm));
}

TEST(GetTimeFromString, EachDateUnderItsOwnDaylightSavingRule) {
  // Central European time, written out so that no zone database is needed:
  // UTC+1 in winter, UTC+2 from the last Sunday of March to that of October.
  const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    std::string text;
    long expected;
  };
  const std::vector<Case> cases = {
      {"2023-07-01 12:30:00", Utc(2023, 7, 1, 10, 30, 0)},
      {"2023-07-01 12:30:00 CEST", Utc(2023, 7, 1, 10, 30, 0)},  // the rest is ignored
      {"2023-01-15 12:30:00", Utc(2023, 1, 15, 11, 30, 0)},
      {"2023-01-15 12:30:00Z trailing", Utc(2023, 1, 15, 11, 30, 0)},
  };
  for (const Case& c : cases) {
    long t = 0;
    ASSERT_TRUE(CE::GetTimeFromString(&t, c.text)) << c.text;
    EXPECT_EQ(t, c.expected) << c.text;
  }
}

TEST(GetTimeFromString, TextThatIsNoDateAndTime) {
  zoltce_test::SyslogCapture log;
  for (const std::string text : {"2023-07-01", "", "12:30:00", "yesterday"}) {
    long t = 42;
    EXPECT_FALSE(CE::GetTimeFromString(&t, text)) << text;
    EXPECT_EQ(t, 42) << text;
  }
  EXPECT_EQ(log.CountFormat("strptime failed, time=%s"), 4);
  EXPECT_EQ(log.Entries().front().message.substr(log.Entries().front().message.find(' ') + 1),
            "strptime failed, time=2023-07-01");
}

}  // namespace
