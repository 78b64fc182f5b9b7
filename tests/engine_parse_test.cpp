/*
 * Runs real files through the parser with small test plug-ins and compares the return value, the
 * output fields and the logged messages for each row of a table. The fixture writes the files and
 * the configuration before a Parser is built from the layout, and the log capture starts only
 * after that. The expected output begins with the common fields of the same path, to which the
 * fields of the plug-in are added. The other tests cover the metadata catalogue, the rule for type
 * options, a throwing plug-in and the example plug-in.
 */
#include <sys/stat.h>

#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_util.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "zoltce/common.h"
#include "zoltce/field.h"
#include "zoltce/parser.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_test::JsonOf;
using zoltce_test::ParserMessages;
using zoltce_test::SyslogCapture;

namespace {

// Every way through the parse flow: echo.so adds fields, fail.so fails after
// adding one, missing.so does not exist, noentry.so has no entry point.
const char kStandardConf[] = R"({
  "tool": [
    {"lib": "echo.so", "ext": ["txt", "jpg", ""], "preload": false},
    {"lib": "fail.so", "ext": ["bad"], "preload": false},
    {"lib": "missing.so", "ext": ["gone"], "preload": false},
    {"lib": "noentry.so", "ext": ["noe"], "preload": false}
  ],
  "type": {"document": ["txt", "bad", "gone", "noe", ""], "image": ["jpg"]}
})";

// An extension file that breaks off inside a tool entry: "orph" is
// configured, its plug-in never created.
const char kBrokenExtension[] = R"({
  "tool": [{"lib": "orphan.so", "ext": ["orph", 5], "preload": false}],
  "type": {}
})";

enum class Conf { kStandard, kWithOrphan };

// What `out` holds afterwards.
enum class Out {
  kEmpty,    // nothing: the common fields failed before adding any
  kCommon,   // the common fields alone
  kEcho,     // the common fields and what echo.so records
  kPartial,  // the common fields and fail.so's field
};

struct ParseCase {
  const char* name;
  Conf conf;
  const char* cfg;   // JSON text
  const char* file;  // below the test directory
  bool result;
  Out out;
  // The engine's messages in order; "{path}" stands for the full path, a
  // trailing "*" for any rest.
  std::vector<std::string> messages;
};

// Both strings are built at run time in the order of definition, so they must stay above kCases,
// which copies them while it is initialized.
const std::string kParsing = "Parsing: {path}";
const std::string kParseMeta = "Parse meta: {path}";

// A row expects false only where the common fields fail or type_need refuses the file; a plug-in
// that fails, is missing or has no entry point still gives true. "Parse meta" is logged before the
// plug-in is looked up, so rows without it ended earlier. In type_need_applies_first, a.txt is a
// document: type would accept it, but type_need asks for image and the result is false.
const ParseCase kCases[] = {
    {"configured", Conf::kStandard, "null", "a.txt", true, Out::kEcho, {kParsing, kParseMeta}},
    {"upper_case_name", Conf::kStandard, "null", "UPPER.TXT", true, Out::kEcho, {kParsing, kParseMeta}},
    {"no_dot_matches_empty_ext", Conf::kStandard, "null", "noext", true, Out::kEcho, {kParsing, kParseMeta}},
    {"ext_override", Conf::kStandard, R"({"ext": "xyz"})", "a.txt", true, Out::kCommon,
     {kParsing, "[{path}] has unknown ext: [xyz]"}},
    {"common_fields_fail", Conf::kStandard, "null", "missing.txt", false, Out::kEmpty,
     {kParsing, "Failed to add common field, path={path}"}},
    {"directory_ignores_options", Conf::kStandard, R"({"type_need": {}})", "dir.txt", true, Out::kCommon,
     {kParsing}},
    {"unknown_ext_ignores_type_need", Conf::kStandard, R"({"type_need": {}})", "f.xyz", true, Out::kCommon,
     {kParsing, "[{path}] has unknown ext: [xyz]"}},
    {"type_need_rejects_other_type", Conf::kStandard, R"({"type_need": {"document": true}})", "b.jpg", false,
     Out::kCommon, {kParsing}},
    {"type_need_wants_only_true", Conf::kStandard, R"({"type_need": {"document": 1}})", "a.txt", false,
     Out::kCommon, {kParsing}},
    {"type_need_null_rejects", Conf::kStandard, R"({"type_need": null})", "a.txt", false, Out::kCommon,
     {kParsing}},
    {"type_need_accepts", Conf::kStandard, R"({"type_need": {"document": true}})", "a.txt", true, Out::kEcho,
     {kParsing, kParseMeta}},
    {"type_empty_skips_plugin", Conf::kStandard, R"({"type": {}})", "a.txt", true, Out::kCommon, {kParsing}},
    {"type_other_skips_plugin", Conf::kStandard, R"({"type": {"document": true}})", "b.jpg", true, Out::kCommon,
     {kParsing}},
    {"type_need_applies_first", Conf::kStandard, R"({"type_need": {"image": true}, "type": {"document": true}})",
     "a.txt", false, Out::kCommon, {kParsing}},
    {"both_options_accept", Conf::kStandard, R"({"type_need": {"document": true}, "type": {"document": true}})",
     "a.txt", true, Out::kEcho, {kParsing, kParseMeta}},
    {"cfg_array_is_no_options", Conf::kStandard, R"([{"type_need": {}}])", "a.txt", true, Out::kEcho,
     {kParsing, kParseMeta}},
    {"cfg_string_is_no_options", Conf::kStandard, R"("type_need")", "a.txt", true, Out::kEcho,
     {kParsing, kParseMeta}},
    {"cfg_number_is_no_options", Conf::kStandard, "42", "a.txt", true, Out::kEcho, {kParsing, kParseMeta}},
    {"plugin_fails", Conf::kStandard, "null", "c.bad", true, Out::kPartial,
     {kParsing, kParseMeta, "Plugin process failed, ext=bad"}},
    {"plugin_missing", Conf::kStandard, "null", "d.gone", true, Out::kCommon,
     {kParsing, kParseMeta, "dlopen failed, path=missing.so, error=*", "plugin[missing.so] is not good",
      "Plugin process failed, ext=gone"}},
    {"plugin_without_entry", Conf::kStandard, "null", "e.noe", true, Out::kCommon,
     {kParsing, kParseMeta, "dlsym failed, error=*", "plugin[noentry.so] is not good",
      "Plugin process failed, ext=noe"}},
    {"no_plugin_of_lib", Conf::kWithOrphan, "null", "x.orph", true, Out::kCommon,
     {kParsing, kParseMeta, "Cannot find [orphan.so] in plugin map", "GetPlugin failed, ext=orph"}},
};

bool MessageMatches(const std::string& expected, const std::string& actual) {
  if (!expected.empty() && expected.back() == '*') {
    // compare clips the range to what actual holds, so a message shorter than the text before the
    // star counts as different and nothing is read past its end. With "dlsym failed, error=*" the
    // first 20 characters must agree.
    return actual.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
  }
  return actual == expected;
}

// Only the first placeholder is replaced, which is enough because no message in the table has two.
// With path /d/f.xyz, "[{path}] has unknown ext: [xyz]" becomes "[/d/f.xyz] has unknown ext:
// [xyz]".
std::string WithPath(std::string text, const std::string& path) {
  const std::string placeholder = "{path}";
  const std::size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), path);
  return text;
}

// The files of the table, and a parser for each configuration.
class ParseFlow : public ::testing::TestWithParam<ParseCase> {
 protected:
  void SetUp() override {
    // missing.txt is not created, so the row that names it reaches the failure of the common
    // fields.
    for (const char* name : {"a.txt", "UPPER.TXT", "noext", "b.jpg", "c.bad", "d.gone", "e.noe", "f.xyz", "x.orph"}) {
      files_.WriteFile(name, "some text\n");
    }
    // A directory whose name ends in a configured extension: its row shows that neither the
    // extension nor type_need is applied to directories.
    ASSERT_EQ(mkdir(files_.Child("dir.txt").c_str(), 0755), 0);
    conf_.WriteDefaults(kStandardConf);
  }

  CE::Layout LayoutFor(Conf conf) const {
    if (conf == Conf::kWithOrphan) conf_.WriteExtension("broken", kBrokenExtension);
    return conf_.WithTestPlugins();
  }

  // Owner and dates depend on the run, so they are read from the file and not written in the
  // table. The comparison holds only while the file's status stays the same between Parse and this
  // call.
  static Json::Value CommonFields(const std::string& path) {
    Json::Value common(Json::objectValue);
    CE::CommonFieldMgr().Process(common, path);
    return common;
  }

  zoltce_test::TempDir files_;
  zoltce_test::ConfTree conf_;
};

TEST_P(ParseFlow, ResultFieldsAndMessages) {
  const ParseCase& c = GetParam();
  CE::Parser parser(LayoutFor(c.conf));
  const std::string path = files_.Child(c.file);
  const Json::Value cfg = JsonOf(c.cfg);

  // Started after the constructor, so whatever that logs is not counted against the row.
  SyslogCapture cap;
  Json::Value out = JsonOf(R"({"left over": true})");
  EXPECT_EQ(parser.Parse(out, path, cfg), c.result);

  const std::vector<std::string> messages = ParserMessages(cap);
  ASSERT_EQ(messages.size(), c.messages.size()) << ::testing::PrintToString(messages);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_TRUE(MessageMatches(WithPath(c.messages[i], path), messages[i])) << messages[i];
  }

  EXPECT_FALSE(out.isMember("left over")) << "what out held before is gone";
  // An empty object and not null: JsonCpp compares the types too, so Parse has to leave an object
  // even when it fails before adding a field.
  Json::Value expected = c.out == Out::kEmpty ? Json::Value(Json::objectValue) : CommonFields(path);
  if (c.out == Out::kEcho) {
    expected[CE::MD_COMMENT] = cfg;  // the plug-in gets cfg unchanged, whatever its type
    expected[CE::MD_DESCRIPTION] = path;
    expected[CE::MD_HEADLINE] = true;
  } else if (c.out == Out::kPartial) {
    expected[CE::MD_TITLE] = "partial";
  }
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseFlow, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The catalogue's types let a caller change it; the library never does.
TEST_F(ParseFlow, ParsesLeaveTheCatalogueAsItWas) {
  using Record = std::tuple<const CE::_tag_meta_map_*, int, int, int, int>;
  // Stores the numbers beside the record's address, because comparing addresses alone would miss a
  // record changed in place. A null record becomes a tuple of null and zeros.
  const auto snapshot = [] {
    std::map<std::string, Record> records;
    for (const auto& [key, r] : *CE::GetMetaMap()) {
      records[key] = r == nullptr ? Record() : Record(r, r->value_type, r->flag1, r->flag2, r->flag3);
    }
    return records;
  };
  // Taken before the Parser exists, so changes made by its construction would show as well as
  // those made by parsing.
  const std::map<std::string, Record> before = snapshot();
  CE::Parser parser(LayoutFor(Conf::kWithOrphan));
  for (const ParseCase& c : kCases) {
    Json::Value out;
    SyslogCapture quiet;
    parser.Parse(out, files_.Child(c.file), JsonOf(c.cfg));
  }
  EXPECT_EQ(snapshot(), before);
}

// The option rule that both lookups share.
TEST(ParserOptions, TypeIsWantedOnlyByAnExplicitTrue) {
  // Only an object with the exact key "document" set to boolean true says yes: 1, the string
  // "true" and the key "Document" do not. Other keys beside it do no harm. A null option is
  // refused here, while a cfg without type_need accepts the file in the table, so a missing option
  // and a null one must stay distinct.
  const struct {
    const char* need;
    bool wanted;
  } cases[] = {
      {"null", false},
      {"[\"document\"]", false},
      {"\"document\"", false},
      {"true", false},
      {"{}", false},
      {R"({"document": true})", true},
      {R"({"document": false})", false},
      {R"({"document": 1})", false},
      {R"({"document": "true"})", false},
      {R"({"document": null})", false},
      {R"({"Document": true})", false},
      {R"({"image": true, "document": true})", true},
  };
  zoltce_test::ConfTree conf;
  conf.WriteDefaults(R"({"tool": [], "type": {}})");
  CE::Parser parser(conf.WithTestPlugins());
  // Made by hand: the configuration has no tools or types, so the answers rest on this format and
  // the option alone.
  const CE::FileFormat format{"echo.so", "document"};
  for (const auto& c : cases) {
    const Json::Value need = JsonOf(c.need);
    EXPECT_EQ(parser.IsFileNeeded(&format, need), c.wanted) << c.need;
    EXPECT_EQ(parser.IsDetailNeeded(&format, need), c.wanted) << c.need;
  }
}

TEST(ParserThrow, PluginExceptionPassesAndNothingStaysOpen) {
  zoltce_test::TempDir files;
  const std::string path = files.WriteFile("a.txt", "text");
  {
    zoltce_test::ConfTree conf;
    conf.WriteDefaults(R"({"tool": [{"lib": "throw.so", "ext": ["txt"], "preload": false}],
                           "type": {"document": ["txt"]}})");
    CE::Parser parser(conf.WithTestPlugins());
    Json::Value out;
    EXPECT_THROW(parser.Parse(out, path, Json::Value()), std::runtime_error);
    // Nothing is rolled back on an exception: the common fields and what the plug-in added before
    // throwing stay in out.
    EXPECT_EQ(out[CE::MD_TITLE], "before the throw");
    EXPECT_EQ(out[CE::MD_PATH], path);
    EXPECT_TRUE(zoltce_test::IsLoaded("throw.so"));
  }
  EXPECT_FALSE(zoltce_test::IsLoaded("throw.so")) << "the parser closes what it opened";
}

TEST(ParserExample, ExamplePluginAddsTitleAndText) {
  zoltce_test::TempDir files;
  const std::string path = files.WriteFile("notes.txt", "\n   Shopping list  \nmilk\n");
  zoltce_test::ConfTree conf;
  conf.LinkPlugin("example.so", ZOLTCE_EXAMPLE_PLUGIN);
  conf.WriteDefaults(R"({"tool": [{"lib": "example.so", "ext": ["txt"], "preload": false}],
                         "type": {"document": ["txt"]}})");
  CE::Parser parser(conf.WithOwnPlugins());
  Json::Value out;
  ASSERT_TRUE(parser.Parse(out, path, JsonOf("[]")));
  // The blank first line is skipped and the spaces around the title are dropped, while the text
  // content below keeps both.
  EXPECT_EQ(out[CE::MD_TITLE], "Shopping list");
  EXPECT_EQ(out[CE::MD_TEXT_CONTENT], "\n   Shopping list  \nmilk\n");
  EXPECT_EQ(out[CE::MD_FS_NAME], "notes.txt");

  // The text is cut at 64 KiB, never inside a UTF-8 sequence.
  const std::string head(64 * 1024 - 1, 'a');
  // head has 65535 bytes and the two-byte character would fill bytes 65536 and 65537. The limit
  // falls between them, so the whole character is left out and head alone remains. The space after
  // \xa9 also ends the escape, which would otherwise take in a following a.
  const std::string longPath = files.WriteFile("long.txt", head + "\xc3\xa9 and more");
  ASSERT_TRUE(parser.Parse(out, longPath, Json::Value()));
  EXPECT_EQ(out[CE::MD_TEXT_CONTENT], head);
}

}  // namespace
