/*
 * Runs a document through a real parser, records what was logged meanwhile, and tests the
 * resulting JSON in layers. PluginParser::Parse gathers result, fields and log formats into one
 * ParseOutcome, and whether the plug-in failed is read from those formats, not from the return
 * value. FollowsCatalogue and HasCommonFields hold for any outcome; MatchesExpect adds the demands
 * of a single expected-JSON file. The parameterized test applies all three, while
 * PluginTest::Parse applies the first two and leaves the rest to the calling test. The writers and
 * generators at the end make hostile input that is the same on every run.
 */
#include "plugin_expect.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <glib.h>

#include "plugin_files.h"
#include "syslog_capture.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {

namespace {

// Compared with the logged format string before its arguments are filled in, so "%s" stays
// literal. The text must equal the engine's own message exactly, or PluginFailed returns false for
// every outcome.
const char kPluginFailed[] = "Plugin process failed, ext=%s";

// The shipped configuration, but each plug-in opened only when a file needs
// it: a test binary then holds the libraries of its own formats alone, and
// the sanitizer's leak check at exit sees only theirs.
std::string ConfWithoutPreload(const TempDir& dir) {
  Json::Value conf = ShippedConf();
  // Bound by reference: a copy of each tool would leave conf unchanged.
  for (Json::Value& tool : conf[CE::CONF_KEY_TOOL]) tool[CE::CONF_KEY_PRELOAD] = false;
  return dir.WriteFile("defaults", CE::toString(conf));
}

CE::Layout ShippedLayout(const TempDir& dir) {
  CE::Layout layout;
  layout.defaultsConf = ConfWithoutPreload(dir);
  // Made fresh inside the temporary directory, so it holds no extension configuration that could
  // alter the shipped one.
  mkdir(dir.Child("extension").c_str(), 0755);
  layout.extensionConfDir = dir.Child("extension/");
  layout.pluginDir = std::string(ZOLTCE_PLUGIN_BUILD_DIR) + "/";
  return layout;
}

// Compares the stored type because JsonCpp's isIntegral also accepts a real with a whole value,
// such as 5.0.
bool IsInteger(const Json::Value& v) { return v.type() == Json::intValue || v.type() == Json::uintValue; }

// The JSON type a value_type asks for. Durations may be fractional.
bool HasCatalogueType(const Json::Value& v, int valueType) {
  // A value_type without a case here fails the check, so a new one in the catalogue needs its JSON
  // type added.
  switch (valueType) {
    case 0:
    case 4: return v.isString();
    case 1: return IsInteger(v);
    case 2: return IsInteger(v) || v.type() == Json::realValue;
    case 3: return v.isBool();
    default: return false;
  }
}

// Passing the length makes a NUL byte inside the string count as invalid instead of ending the
// check there.
bool IsValidUTF8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

bool SameValue(const Json::Value& a, const Json::Value& b) {
  if (IsInteger(a) && IsInteger(b)) return a.asLargestInt() == b.asLargestInt();
  return a == b;
}

std::string Show(const Json::Value& v) { return CE::toString(v); }

// Keeps failure messages short. The cut counts bytes, so it may split a multi-byte character.
std::string Head(const std::string& s) { return s.size() <= 200 ? s : s.substr(0, 200) + "..."; }

}  // namespace

bool ParseOutcome::PluginFailed() const {
  for (const std::string& format : formats) {
    if (format == kPluginFailed) return true;
  }
  return false;
}

// dir_ is declared before parser_, so it exists when the layout is written into it and is removed
// only after the parser is gone. Swapping the members would break both.
PluginParser::PluginParser() : parser_(ShippedLayout(dir_)) {}

ParseOutcome PluginParser::Parse(const std::string& path, const Json::Value& cfg) {
  ParseOutcome outcome;
  // Must be constructed before the parser runs, and read before it goes out of scope.
  SyslogCapture capture;
  outcome.result = parser_.Parse(outcome.out, path, cfg);
  outcome.formats = capture.Formats();
  return outcome;
}

::testing::AssertionResult FollowsCatalogue(const Json::Value& out) {
  if (!out.isObject()) return ::testing::AssertionFailure() << "not an object: " << Show(out);
  const CE::MetaMap& catalogue = *CE::GetMetaMap();
  for (const std::string& key : out.getMemberNames()) {
    const auto entry = catalogue.find(key);
    if (entry == catalogue.end()) return ::testing::AssertionFailure() << "not a catalogue key: " << key;
    const Json::Value& value = out[key];
    if (!HasCatalogueType(value, entry->second->value_type)) {
      return ::testing::AssertionFailure() << key << " (value_type " << entry->second->value_type
                                           << ") holds " << Show(value);
    }
    if (value.isString() && !IsValidUTF8(value.asString())) {
      return ::testing::AssertionFailure() << key << " is not valid UTF-8: " << Head(value.asString());
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult HasCommonFields(const Json::Value& out, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << "cannot stat " << path;
  // For a path without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the
  // name.
  const std::string name = path.substr(path.rfind('/') + 1);
  const std::pair<const std::string&, Json::Value> wanted[] = {
      {CE::MD_PATH, path},
      {CE::MD_FS_NAME, name},
      {CE::MD_FS_SIZE, Json::Int64(st.st_size)},
      {CE::MD_IS_DIR, false},
  };
  for (const auto& [key, value] : wanted) {
    if (!out.isMember(key) || !SameValue(out[key], value)) {
      return ::testing::AssertionFailure() << key << " is " << Show(out.get(key, Json::Value())) << ", not "
                                           << Show(value);
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult MatchesExpect(const Json::Value& out, const Json::Value& expect) {
  // Reading a missing member of a const value gives null, and null has no member names, so a
  // section left out of the file checks nothing. The same holds for the sections below.
  const Json::Value& equals = expect["equals"];
  for (const std::string& key : equals.getMemberNames()) {
    if (!out.isMember(key)) return ::testing::AssertionFailure() << key << " is missing";
    if (!SameValue(out[key], equals[key])) {
      return ::testing::AssertionFailure() << key << " is " << Show(out[key]) << ", not " << Show(equals[key]);
    }
  }
  const Json::Value& contains = expect["contains"];
  for (const std::string& key : contains.getMemberNames()) {
    // A missing field reads as null and fails here too, so "contains" also requires the field to
    // be present.
    if (!out[key].isString()) return ::testing::AssertionFailure() << key << " is not a string: " << Show(out[key]);
    const std::string text = out[key].asString();
    for (const Json::Value& part : contains[key]) {
      if (text.find(part.asString()) == std::string::npos) {
        return ::testing::AssertionFailure() << key << " lacks \"" << part.asString() << "\": " << Head(text);
      }
    }
  }
  for (const Json::Value& key : expect["present"]) {
    if (!out.isMember(key.asString())) return ::testing::AssertionFailure() << key.asString() << " is missing";
  }
  for (const Json::Value& key : expect["absent"]) {
    if (out.isMember(key.asString())) {
      return ::testing::AssertionFailure() << key.asString() << " should be absent: " << Show(out[key.asString()]);
    }
  }
  const Json::Value& maxBytes = expect["max_bytes"];
  for (const std::string& key : maxBytes.getMemberNames()) {
    // The limit is inclusive: with 100, a text of 100 bytes passes and one of 101 fails. A field
    // that is missing or not a string passes; "present" or "contains" must demand it.
    if (out[key].isString() && out[key].asString().size() > maxBytes[key].asUInt64()) {
      return ::testing::AssertionFailure() << key << " has " << out[key].asString().size() << " bytes, more than "
                                           << maxBytes[key].asUInt64();
    }
  }
  return ::testing::AssertionSuccess();
}

std::string WriteTruncated(const TempDir& dir, const std::string& source, std::size_t bytes,
                           const std::string& name) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + source);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A count at or past the end leaves the content whole; 0 gives an empty file.
  if (bytes < content.size()) content.resize(bytes);
  return dir.WriteFile(name, content);
}

std::string WriteRandomBytes(const TempDir& dir, std::size_t size, const std::string& name) {
  // A fixed xorshift sequence: the same bytes on every run.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::string content(size, '\0');
  for (char& c : content) {
    // Each step is reversible, so a state that starts nonzero never becomes zero, where the
    // sequence would stick.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state >> 56);
  }
  return dir.WriteFile(name, content);
}

TEST_P(PluginExpectTest, YieldsExpectedFields) {
  const Json::Value expect = LoadExpect(GetParam());
  const std::string path = SourcePath(expect["file"].asString());
  PluginParser parser;
  const ParseOutcome outcome = parser.Parse(path, expect["cfg"]);
  SCOPED_TRACE(path);
  EXPECT_TRUE(outcome.result);
  // Without "plugin_fails" in the file, a logged failure fails the test, even if the fields match.
  EXPECT_EQ(outcome.PluginFailed(), expect.get("plugin_fails", false).asBool());
  EXPECT_TRUE(FollowsCatalogue(outcome.out));
  EXPECT_TRUE(HasCommonFields(outcome.out, path));
  EXPECT_TRUE(MatchesExpect(outcome.out, expect));
}

// A test name may hold letters, digits and '_' only.
std::string ExpectTestName(const ::testing::TestParamInfo<std::string>& info) {
  // "ebook/many-chapters" becomes "ebook_many_chapters". Names differing only in such characters
  // would collide, and GoogleTest rejects duplicates.
  std::string name = info.param;
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Expect, PluginExpectTest, ::testing::ValuesIn(ExpectNamesFor(ZOLTCE_TEST_PLUGIN)),
                         ExpectTestName);
// With no expected file for the plug-in the list is empty, which GoogleTest would otherwise report
// as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PluginExpectTest);

ParseOutcome PluginTest::Parse(const std::string& path, const Json::Value& cfg) {
  // The checks below are EXPECTs, so the caller gets the outcome even when one fails. The result
  // must be true for a failed plug-in as well; callers test PluginFailed themselves.
  ParseOutcome outcome = parser_.Parse(path, cfg);
  EXPECT_TRUE(outcome.result) << path;
  EXPECT_TRUE(FollowsCatalogue(outcome.out)) << path;
  EXPECT_TRUE(HasCommonFields(outcome.out, path)) << path;
  return outcome;
}

void PluginTest::ExpectRandomBytesFailCleanly(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    for (const std::size_t size : {64, 100000}) {
      SCOPED_TRACE(name + " of " + std::to_string(size));
      const ParseOutcome outcome = Parse(WriteRandomBytes(dir_, size, name));
      EXPECT_TRUE(outcome.PluginFailed());
      EXPECT_FALSE(outcome.out.isMember(ZOLT::CONTENT_EXTRACT::MD_TITLE));
      EXPECT_FALSE(outcome.out.isMember(ZOLT::CONTENT_EXTRACT::MD_TEXT_CONTENT));
    }
  }
}

std::string Repeat(const std::string& unit, std::size_t count) {
  std::string repeated;
  repeated.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) repeated += unit;
  return repeated;
}

std::string BillionLaughsDoctype(const std::string& root) {
  std::string doctype = "<!DOCTYPE " + root + " [<!ENTITY lol \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    // Each level names the one before it ten times: lol1 stands for 10 "lol"s, lol2 for 100, lol9
    // for 10^9, about 3 GB of text from a declaration of under 1 KB.
    const std::string prev = i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
    std::string value;
    for (int k = 0; k < 10; ++k) value += prev;
    doctype += "<!ENTITY lol" + std::to_string(i) + " \"" + value + "\">";
  }
  return doctype + "]>";
}

}  // namespace zoltce_test
