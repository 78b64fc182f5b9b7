// Key-value files of the platform library.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "zoltplatform.h"

namespace {

TEST(OMRICFileGetKeyValue, Lookups) {
  // The first matching line wins, so "second" must not appear. Blanks around key and value and the
  // carriage return are dropped, a key must match whole, and section headers are passed over.
  // Quotes are removed only as a pair.
  const std::string content =
      "# codepage=comment\n"
      "; codepage=also a comment\n"
      "\n"
      "   \t\n"
      "[general]\n"
      "codepage2=wrong\n"
      "xcodepage=wrong\n"
      "  codepage  =  rus  \r\n"
      "codepage=second\n"
      "quoted=\"a b\"\n"
      "single='x'\n"
      "unbalanced=\"x\n"
      "empty=\n"
      "equals=a=b\n"
      "long=abcdefghijkl\n"
      "last=no newline";
  struct Case {
    std::string key;
    int result;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"codepage", 0, "rus"},      {"quoted", 0, "a b"}, {"single", 0, "x"},
      {"unbalanced", 0, "\"x"},    {"empty", 0, ""},     {"equals", 0, "a=b"},
      {"long", 0, "abcdefg"},      {"last", 0, "no newl"},  // cut to the 8-byte buffer
      {"missing", -1, ""},         {"general", -1, ""},  {"", -1, ""},
  };
  zoltce_test::TempDir dir;
  const std::string file = dir.WriteFile("info.conf", content);
  for (const Case& c : cases) {
    char buf[8];
    // The filler makes an untouched buffer visible: a key that is not found must still leave an
    // empty string.
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(OMRICFileGetKeyValue(file.c_str(), c.key.c_str(), buf, sizeof buf, 0), c.result) << c.key;
    EXPECT_EQ(std::string(buf), c.value) << c.key;
  }
}

TEST(OMRICFileGetKeyValue, MissingFileLeavesAnEmptyString) {
  char buf[8] = "junk";
  EXPECT_LT(OMRICFileGetKeyValue("/nonexistent/zoltinfo.conf", "codepage", buf, sizeof buf, 0), 0);
  EXPECT_EQ(OMRICErrGet(), ENOENT);
  EXPECT_STREQ(buf, "");
}

TEST(OMRICFileGetKeyValue, BadArguments) {
  zoltce_test::TempDir dir;
  const std::string file = dir.WriteFile("info.conf", "k=v\n");
  char buf[8] = "junk";
  // With size 0 nothing may be written, not even a terminator. The null path further down does
  // have a usable buffer, so there it is emptied.
  EXPECT_LT(OMRICFileGetKeyValue(file.c_str(), "k", buf, 0, 0), 0);
  EXPECT_STREQ(buf, "junk");  // no room to write to
  EXPECT_LT(OMRICFileGetKeyValue(file.c_str(), "k", nullptr, 8, 0), 0);
  EXPECT_LT(OMRICFileGetKeyValue(nullptr, "k", buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "");
  char one[1] = {'x'};
  // One byte has room for the terminator alone. The value "v" is cut to nothing and the result is
  // still 0, so a caller cannot tell from it that a value was cut.
  EXPECT_EQ(OMRICFileGetKeyValue(file.c_str(), "k", one, 1, 0), 0);
  EXPECT_EQ(one[0], '\0');
}

}  // namespace
