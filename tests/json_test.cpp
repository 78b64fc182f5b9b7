/*
 * Checks the JSON helpers from text to value and back: strings that must parse, strings that must
 * be refused, then a value written to a temporary file and read again. The failure cases expect a
 * false return, not an exception.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// Nested(2) gives "[[]]". The brackets always balance, so depth alone decides: 900 levels must
// parse, 5000 must be refused.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, FromStringAcceptsOneValue) {
  // Texts holding a NUL pass their length, 19 for the 18 characters of the request plus its NUL,
  // because a plain literal would be cut at the first NUL.
  const std::vector<std::string> valid = {
      "{}", " {\"a\": 1} ", "[1, 2]", "42", "\"text\"", "null",
      std::string("{\"action\":\"parse\"}\0", 19),  // a request body ends with its NUL
      std::string("{}\0\0", 4), Nested(900),
  };
  for (const std::string& text : valid) {
    Json::Value v;
    EXPECT_TRUE(CE::fromString(v, text)) << text.substr(0, 40);
  }
}

TEST(Json, FromStringRejectsEverythingElseWithoutThrowing) {
  const std::vector<std::string> invalid = {
      "", "{} x", "{}{}", "{", "{\"a\":}", "[1,]x", "nul",
      std::string("{}\0x", 4),  // more after the terminating NUL
      std::string("{\"a\0\":1}", 8), Nested(5000),
  };
  for (const std::string& text : invalid) {
    // Starts at 7, not null, so that a failed parse that cleared or half filled the value would
    // show.
    Json::Value v(7);
    EXPECT_NO_THROW(EXPECT_FALSE(CE::fromString(v, text)) << text.substr(0, 40));
    EXPECT_EQ(v, Json::Value(7)) << "a failed parse leaves the value alone";
  }
}

TEST(Json, FromFileAndToStringRoundTrip) {
  zoltce_test::TempDir dir;
  Json::Value value(Json::objectValue);
  value["name"] = "Grüße";
  // 5 * 2^30 does not fit in 32 bits, so a narrowed integer would fail the comparison after
  // reading back.
  value["size"] = static_cast<Json::Int64>(5368709120LL);
  value["list"].append(true);
  const std::string text = CE::toString(value);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("Grüße"), std::string::npos) << "UTF-8 is written as is";

  Json::Value back;
  ASSERT_TRUE(CE::fromFile(back, dir.WriteFile("v.json", text)));
  EXPECT_EQ(back, value);
  EXPECT_EQ(back["size"].asInt64(), 5368709120LL);

  EXPECT_FALSE(CE::fromFile(back, dir.Child("missing.json")));
  EXPECT_FALSE(CE::fromFile(back, dir.path())) << "a directory cannot be read";
  EXPECT_FALSE(CE::fromFile(back, dir.WriteFile("bad.json", "{} trailing")));
}

}  // namespace
