#ifndef ZOLTCE_TESTS_PLUGIN_EXPECT_H_
#define ZOLTCE_TESTS_PLUGIN_EXPECT_H_

// What the format plug-ins' tests share: a real Parser on the shipped format
// configuration and the plug-ins of this build tree, checks that a result
// keeps to the catalogue, and expected-JSON files that say which fields a
// document must yield.
//
// An expected-JSON file, tests/data/plugins/NAME.expect.json (NAME may have
// a folder: a plug-in's fixtures go in tests/data/plugins/<plugin>/):
//
//   {
//     "file": "samples/sample.pdf",        document, relative to the source tree
//     "cfg": {"text_limit": 100},           options for Parse (default null)
//     "plugin_fails": false,                the plug-in must report failure
//     "equals": {"ZOLTMDTitle": "A title"}, exact values (and JSON types)
//     "contains": {"ZOLTMDTextContent": ["some words", "more words"]},
//     "present": ["ZOLTMDPageWidth"],       any value
//     "absent": ["ZOLTMDKeywords"],
//     "max_bytes": {"ZOLTMDTextContent": 100}
//   }
//
// Every member is optional but "file". Whatever the file says, the result must
// also hold the common fields, and each of its members must be a catalogue key
// stored in the JSON type of its value_type, strings in valid UTF-8.
//
// A test binary built with zoltce_add_plugin_test(NAME ... PLUGINS plugin)
// runs every expected file whose document the shipped configuration gives
// to that plug-in: a new fixture needs no line in the test.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "plugin_files.h"
#include "temp_dir.h"
#include "zoltce/parser.h"

namespace zoltce_test {

struct ParseOutcome {
  bool result = false;
  Json::Value out;
  std::vector<std::string> formats;  // what was logged, without "%s:%d "
  bool PluginFailed() const;         // the engine logged the plug-in's failure
};

// The shipped configuration (conf/defaults, no extension files) with the
// plug-ins of this build tree.
class PluginParser {
 public:
  PluginParser();
  ParseOutcome Parse(const std::string& path, const Json::Value& cfg = Json::Value());

 private:
  TempDir dir_;
  ZOLT::CONTENT_EXTRACT::Parser parser_;
};

// Each member a catalogue key in its JSON type; every string valid UTF-8.
::testing::AssertionResult FollowsCatalogue(const Json::Value& out);
// The file-system fields that every file gets, for `path`.
::testing::AssertionResult HasCommonFields(const Json::Value& out, const std::string& path);
// The "equals", "contains", "present", "absent" and "max_bytes" of `expect`.
::testing::AssertionResult MatchesExpect(const Json::Value& out, const Json::Value& expect);

// Hostile variants of a document: its first `bytes` bytes; or `size` bytes
// of a fixed pseudo-random sequence. Both written to `dir` as `name`.
std::string WriteTruncated(const TempDir& dir, const std::string& source, std::size_t bytes,
                           const std::string& name);
std::string WriteRandomBytes(const TempDir& dir, std::size_t size, const std::string& name);

// A real parser over the shipped configuration, each answer checked for what
// every answer must hold: a result, catalogue types, the common fields.
class PluginTest : public ::testing::Test {
 protected:
  ParseOutcome Parse(const std::string& path, const Json::Value& cfg = Json::Value());
  // Random bytes named each of `names`, short and long: the plug-in fails,
  // the common fields stay, no title and no text.
  void ExpectRandomBytesFailCleanly(const std::vector<std::string>& names);

  TempDir dir_;
  PluginParser parser_;
};

// `unit` `count` times over.
std::string Repeat(const std::string& unit, std::size_t count);

// A document type declaration for `root` whose entity "&lol9;" expands to a
// billion "lol"s: what a parser must never expand.
std::string BillionLaughsDoctype(const std::string& root);

// Parameter: the NAME of an expected-JSON file. Parses its document and
// checks the result against it, the catalogue and the common fields.
class PluginExpectTest : public ::testing::TestWithParam<std::string> {};

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_PLUGIN_EXPECT_H_
