// The check that lets the daemon pass a worker's complete outcome on as its
// text: whatever it passes, the JSON reader reads as a complete outcome with
// the same "success"; whatever that reader might take otherwise, it leaves
// to the reader.
#include <string>

#include <gtest/gtest.h>

#include "worker_protocol.h"
#include "zoltce/json.h"

namespace {

using zoltce::CheckCompleteOutcome;
using zoltce::DecodeOutcome;
using zoltce::ParseOutcome;

// Nested(2) is "[[]]". In the cases below the text sits inside two more levels, the outer object
// and "data", so 60 makes 62 levels and 70 makes 72; the limit lies between.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// What a worker writes for `data` with every kind of value in it.
std::string WorkerText() {
  ParseOutcome outcome;
  outcome.success = true;
  // A reference to the outcome's own member, so what is added below is what gets encoded.
  Json::Value& data = outcome.data = Json::Value(Json::objectValue);
  data["text"] = "caf\xC3\xA9 \"quoted\" back\\slash\ttab\nline \x01 \xF0\x9F\x98\x80";
  // The smallest 64-bit integer is written as a subtraction because its magnitude alone does not
  // fit a signed literal.
  data["big"] = Json::Int64(-9223372036854775807LL - 1);
  data["bigger"] = Json::UInt64(18446744073709551615ULL);
  data["real"] = 6.02214076e23;
  data["small"] = 1.5e-200;
  data["list"] = Json::Value(Json::arrayValue);
  data["list"].append(Json::Value());
  data["list"].append(false);
  data["list"].append(Json::Value(Json::objectValue));
  return zoltce::EncodeOutcome(outcome);
}

// A refusal does not mean the text is bad. An escaped member name, a surrogate pair or an added
// "error" is valid JSON, only not plain enough to pass on unread. With "success" twice, which one
// counts is the reader's decision.
TEST(CheckCompleteOutcomeTest, PassesOnlyWhatTheReaderReadsAsComplete) {
  const struct {
    const char* name;
    std::string text;
    bool passed;
  } cases[] = {
      {"as a worker writes it", WorkerText(), true},
      {"failed parse", R"({"success":false,"data":{}})", true},
      {"members swapped, white space", " {\n \"data\" : { \"a\" : [ 1 , -0.5E+3 , \"\\u00e9\\/\" ] } ,\t\"success\":true }\r\n",
       true},
      {"nested", R"({"success":true,"data":{"a":)" + Nested(60) + "}}", true},
      {"nested too deep", R"({"success":true,"data":{"a":)" + Nested(70) + "}}", false},
      {"an error besides", R"({"success":false,"data":{},"error":"timed out"})", false},
      {"success twice", R"({"success":true,"data":{},"success":false})", false},
      {"no data", R"({"success":true})", false},
      {"data not an object", R"({"success":true,"data":[]})", false},
      {"success not a bool", R"({"success":1,"data":{}})", false},
      {"escaped member name", R"({"succ\u0065ss":true,"data":{}})", false},
      {"comment", R"({"success":true,"data":{}} /* more */)", false},
      {"raw control character", "{\"success\":true,\"data\":{\"a\":\"x\x01y\"}}", false},
      {"surrogate pair", R"({"success":true,"data":{"a":"\ud83d\ude00"}})", false},
      {"bad escape", R"({"success":true,"data":{"a":"\x41"}})", false},
      {"leading zero", R"({"success":true,"data":{"a":012}})", false},
      {"huge exponent", R"({"success":true,"data":{"a":1e400}})", false},
      {"tiny exponent", R"({"success":true,"data":{"a":1e-400}})", false},
      {"too many digits", R"({"success":true,"data":{"a":1234567890123456789012345678901234567890}})", false},
      {"bare word", R"({"success":true,"data":{"a":nul}})", false},
      {"trailing comma", R"({"success":true,"data":{"a":1,}})", false},
      {"something after", R"({"success":true,"data":{}}x)", false},
      {"cut short", R"({"success":true,"data":{"a":"b)", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool checkedSuccess = false;
    EXPECT_EQ(CheckCompleteOutcome(c.text, checkedSuccess), c.passed);
    // For refused text nothing more is promised: the reader may accept it or not.
    if (!c.passed) continue;
    ParseOutcome read;
    bool complete = false;
    // The full reader is the measure: it must take each passed text, call it complete and find the
    // same "success", or the shortcut would change an answer.
    ASSERT_TRUE(DecodeOutcome(c.text, read, &complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(checkedSuccess, read.success);
  }
}

}  // namespace
