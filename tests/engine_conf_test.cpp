/*
 * Lays out configuration trees on disk, has a parser load them, and compares the resulting
 * formats, plug-ins and log messages with what the JSON should produce. The parser's constructor
 * does the loading, so a test writes its files first and starts a SyslogCapture before
 * construction when it checks those messages. One defaults file is read first, then the entries of
 * an extension directory, and later definitions replace earlier ones. Formats and PluginNames
 * flatten the parser's tables into plain containers that compare and print easily. The malformed
 * cases instead start from a loaded parser and feed it one more file through LoadConfFile.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_util.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "zoltce/common.h"
#include "zoltce/json.h"
#include "zoltce/parser.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_test::ConfTree;
using zoltce_test::IsLoaded;
using zoltce_test::JsonOf;
using zoltce_test::ParserMessages;
using zoltce_test::SyslogCapture;

namespace {

// Smallest file that loads: both members must be there, "tool" as an array and "type" as an
// object. It defines nothing, so what a test then sees comes from its other files.
const char kEmptyConf[] = R"({"tool": [], "type": {}})";

// The formats as "lib type" by extension.
std::map<std::string, std::string> Formats(const CE::Parser& parser) {
  std::map<std::string, std::string> formats;
  // A format that no type entry has named keeps an empty type, which leaves a trailing blank:
  // "office.so " in the expectations means lib set, type missing.
  for (const auto& f : parser.formats) formats[f.first] = f.second->lib + " " + f.second->type;
  return formats;
}

std::vector<std::string> PluginNames(const CE::Parser& parser) {
  std::vector<std::string> names;
  for (const auto& p : parser.plugins) names.push_back(p.first);
  return names;
}

// The extension directory's entries in the order the listing gives them.
std::vector<std::string> ListingOrder(const std::string& dirPath) {
  // readdir promises no sorting, so a test whose outcome depends on which file is read last has to
  // ask for the actual order. The directory must exist.
  std::vector<std::string> names;
  DIR* dir = opendir(dirPath.c_str());
  while (const dirent* entry = readdir(dir)) {
    // Drops "." and "..", and with them hidden files, so this list can be shorter than the set of
    // files the parser loads.
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

class ConfLoading : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no test sees files written by
  // another.
  ConfTree conf_;
};

// The defaults and one extension file, with three libraries, one preloaded.
class WorkedExample : public ConfLoading {
 protected:
  void SetUp() override {
    // The three names all lead to the same plug-in binary; the tests tell them apart by name and
    // by whether a handle is open.
    for (const char* lib : {"text.so", "pdf.so", "office.so"}) conf_.LinkPlugin(lib, ZOLTCE_EXAMPLE_PLUGIN);
    conf_.WriteDefaults(R"({
      "tool": [
        {"lib": "text.so", "ext": ["txt", "log"], "preload": false},
        {"lib": "pdf.so", "ext": ["pdf"], "preload": true}
      ],
      "type": {"document": ["pdf", "txt"], "plain": ["log"]}
    })");
  }

  // documentTypes is spliced in as raw JSON, so it must be a complete array with its brackets,
  // such as ["doc"]. The closing braces for "type" and for the root are added after it.
  void WriteOffice(const char* documentTypes) {
    conf_.WriteExtension("office", std::string(R"({
      "tool": [{"lib": "office.so", "ext": ["doc", "txt"], "preload": false}],
      "type": {"document": )") + documentTypes + "}}");
  }
};

TEST_F(WorkedExample, LoadsLineForLine) {
  // txt has to be listed again here. The office tool entry replaces the txt record from the
  // defaults, and the type given there goes with it.
  WriteOffice(R"(["doc", "txt"])");
  SyslogCapture cap;
  CE::Parser parser(conf_.WithOwnPlugins());

  EXPECT_TRUE(parser.loaded);
  // txt starts as "text.so document" from the defaults and ends with office.so, while log and pdf,
  // which the extension file does not mention, keep their first definitions.
  const std::map<std::string, std::string> expected = {
      {"doc", "office.so document"},
      {"log", "text.so plain"},
      {"pdf", "pdf.so document"},
      {"txt", "office.so document"},
  };
  EXPECT_EQ(Formats(parser), expected);
  // text.so stays although it lost txt to office.so; it still serves log.
  EXPECT_EQ(PluginNames(parser), (std::vector<std::string>{"office.so", "pdf.so", "text.so"}));
  EXPECT_TRUE(parser.plugins["pdf.so"]->good) << "preloaded while loading";
  EXPECT_EQ(parser.plugins["office.so"]->handle, nullptr);
  EXPECT_EQ(parser.plugins["text.so"]->handle, nullptr);
  // The Format lines describe the final table in extension order, after all files are merged, so
  // txt appears once, with its last library.
  EXPECT_EQ(ParserMessages(cap), (std::vector<std::string>{
                                     "Load conf extension: office",
                                     "Format[1]: [doc] -> [office.so]",
                                     "Format[2]: [log] -> [text.so]",
                                     "Format[3]: [pdf] -> [pdf.so]",
                                     "Format[4]: [txt] -> [office.so]",
                                     "Conf loaded",
                                 }));
}

TEST_F(WorkedExample, RedefinedExtensionWithoutTypeFailsValidation) {
  // doc gets its type, but txt now belongs to a new office.so record that nothing types.
  WriteOffice(R"(["doc"])");
  SyslogCapture cap;
  CE::Parser parser(conf_.WithOwnPlugins());

  EXPECT_FALSE(parser.loaded);
  EXPECT_EQ(Formats(parser)["txt"], "office.so ") << "the new record has no type";
  // doc sorts before txt and is valid, yet no Format line is logged for it: the check of the whole
  // table comes before the listing.
  EXPECT_EQ(ParserMessages(cap), (std::vector<std::string>{"Load conf extension: office", "[txt] is not good"}));
}

// One configuration file loaded into a parser that holds one tool entry: what
// is logged and what stays of the file.
struct MalformedCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and consist of
  // letters, digits and underscores.
  const char* name;
  const char* file;
  const char* message;   // the format's text before its argument
  const char* argument;  // "{path}" for the file's path
  bool argumentIsJson;   // compared as JSON values, whatever the layout
  // The complete tables expected after the failed load, including the entries that were there
  // before it.
  std::map<std::string, std::string> formats;
  std::vector<std::string> plugins;
};

// State left by the defaults that the test body writes; change the two together. These constants
// must also stand above kMalformed, which copies them, because objects in one source file are
// initialized in order of definition.
const std::map<std::string, std::string> kBefore = {{"log", "echo.so plain"}};
const std::vector<std::string> kBeforePlugins = {"echo.so"};
// txt was added by the tool entry, but the load stopped before a type reached it, hence the
// trailing blank.
const std::map<std::string, std::string> kBeforeAndTxt = {{"log", "echo.so plain"}, {"txt", "echo.so "}};

// How much survives depends on where loading stops. Broken JSON or a wrong root shape changes
// nothing, and a tool entry's members are checked before it is applied. Inside a valid entry the
// extensions are stored one at a time: with ["x", 5, "y"], x is stored for a.so, 5 stops the load,
// y is not reached, and a.so gets no plug-in because that is created after the list. Types work
// likewise: in {"a": ["txt"], "b": "txt"}, a is applied before b fails.
const MalformedCase kMalformed[] = {
    {"not_json", "{\"tool\": [", "Failed to load json from ", "{path}", false, kBefore, kBeforePlugins},
    {"breaks_off_in_a_tool", R"({"tool": [{"lib": "fail.so", "ext": ["bad"], "pre)", "Failed to load json from ",
     "{path}", false, kBefore, kBeforePlugins},
    {"root_array", "[]", "Malformed defaults: ", "[]", true, kBefore, kBeforePlugins},
    {"no_tool", R"({"type": {}})", "Malformed defaults: ", R"({"type": {}})", true, kBefore, kBeforePlugins},
    {"no_type", R"({"tool": []})", "Malformed defaults: ", R"({"tool": []})", true, kBefore, kBeforePlugins},
    {"tool_object", R"({"tool": {}, "type": {}})", "Malformed defaults: ", R"({"tool": {}, "type": {}})", true, kBefore,
     kBeforePlugins},
    {"type_array", R"({"tool": [], "type": []})", "Malformed defaults: ", R"({"tool": [], "type": []})", true, kBefore,
     kBeforePlugins},
    {"tool_not_object", R"({"tool": [3], "type": {}})", "Malformed tool: ", "3", true, kBefore, kBeforePlugins},
    {"lib_missing", R"({"tool": [{"ext": [], "preload": false}], "type": {}})", "Malformed tool: ",
     R"({"ext": [], "preload": false})", true, kBefore, kBeforePlugins},
    {"ext_missing", R"({"tool": [{"lib": "a.so", "preload": false}], "type": {}})", "Malformed tool: ",
     R"({"lib": "a.so", "preload": false})", true, kBefore, kBeforePlugins},
    {"preload_missing", R"({"tool": [{"lib": "a.so", "ext": []}], "type": {}})", "Malformed tool: ",
     R"({"lib": "a.so", "ext": []})", true, kBefore, kBeforePlugins},
    {"lib_not_string", R"({"tool": [{"lib": 1, "ext": [], "preload": false}], "type": {}})", "Malformed tool: ",
     R"({"lib": 1, "ext": [], "preload": false})", true, kBefore, kBeforePlugins},
    {"ext_not_array", R"({"tool": [{"lib": "a.so", "ext": "txt", "preload": false}], "type": {}})",
     "Malformed tool: ", R"({"lib": "a.so", "ext": "txt", "preload": false})", true, kBefore, kBeforePlugins},
    {"preload_number", R"({"tool": [{"lib": "a.so", "ext": [], "preload": 1}], "type": {}})", "Malformed tool: ",
     R"({"lib": "a.so", "ext": [], "preload": 1})", true, kBefore, kBeforePlugins},
    {"preload_string", R"({"tool": [{"lib": "a.so", "ext": [], "preload": "true"}], "type": {}})",
     "Malformed tool: ", R"({"lib": "a.so", "ext": [], "preload": "true"})", true, kBefore, kBeforePlugins},
    {"second_tool_bad_earlier_stays", R"({"tool": [{"lib": "echo.so", "ext": ["txt"], "preload": false}, []],
     "type": {}})", "Malformed tool: ", "[]", true, kBeforeAndTxt, kBeforePlugins},
    {"ext_not_string", R"({"tool": [{"lib": "a.so", "ext": ["x", 5, "y"], "preload": false}], "type": {}})",
     "Malformed ext: ", R"(["x", 5, "y"])", true, {{"log", "echo.so plain"}, {"x", "a.so "}}, kBeforePlugins},
    {"type_not_array", R"({"tool": [{"lib": "echo.so", "ext": ["txt"], "preload": false}],
     "type": {"a": ["txt"], "b": "txt"}})", "Malformed type: ", R"("txt")", true,
     {{"log", "echo.so plain"}, {"txt", "echo.so a"}}, kBeforePlugins},
    {"type_element_not_string", R"({"tool": [{"lib": "echo.so", "ext": ["txt"], "preload": false}],
     "type": {"doc": [5]}})", "Malformed ext: ", "5", true, kBeforeAndTxt, kBeforePlugins},
    {"type_names_unknown_ext", R"({"tool": [{"lib": "echo.so", "ext": ["txt"], "preload": false}],
     "type": {"doc": ["txt", "pdf"]}})", "Unknown ext: ", "pdf", false,
     {{"log", "echo.so plain"}, {"txt", "echo.so doc"}}, kBeforePlugins},
};

class MalformedFile : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedFile, IsReportedAndKeepsWhatCameBefore) {
  const MalformedCase& c = GetParam();
  ConfTree conf;
  conf.WriteDefaults(R"({"tool": [{"lib": "echo.so", "ext": ["log"], "preload": false}],
                         "type": {"plain": ["log"]}})");
  CE::Parser parser(conf.WithTestPlugins());
  ASSERT_TRUE(parser.loaded);
  // Written after the parser is built; otherwise the constructor would already load it as an
  // extension file.
  const std::string path = conf.WriteExtension("file", c.file);

  // Starts after the good load, so the one message expected below can come only from the malformed
  // file.
  SyslogCapture cap;
  EXPECT_FALSE(parser.LoadConfFile(path));
  const std::vector<std::string> messages = ParserMessages(cap);
  // Must stop the test on failure, since the next lines index messages[0].
  ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
  const std::string prefix = c.message;
  // Also guarantees that the message is at least as long as the prefix, without which substr below
  // could throw.
  ASSERT_EQ(messages[0].compare(0, prefix.size(), prefix), 0) << messages[0];
  const std::string argument = messages[0].substr(prefix.size());
  if (c.argumentIsJson) {
    // Both sides are parsed, so spacing and line breaks in the logged JSON do not matter.
    EXPECT_EQ(JsonOf(argument), JsonOf(c.argument)) << "the JSON text of the offending part";
  } else {
    // The path is known only at run time, so the table holds a marker that is swapped for it here.
    EXPECT_EQ(argument, c.argument == std::string("{path}") ? path : c.argument);
  }
  EXPECT_EQ(Formats(parser), c.formats);
  EXPECT_EQ(PluginNames(parser), c.plugins);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MalformedFile, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST_F(ConfLoading, MissingDefaultsStopsBeforeTheExtensionDirectory) {
  // A valid file that would log "Load conf extension: other" if the directory were read; the exact
  // message list below shows it is not.
  conf_.WriteExtension("other", kEmptyConf);
  SyslogCapture cap;
  CE::Parser parser(conf_.WithTestPlugins());
  EXPECT_FALSE(parser.loaded);
  EXPECT_TRUE(parser.formats.empty());
  EXPECT_TRUE(parser.plugins.empty());
  EXPECT_EQ(ParserMessages(cap), (std::vector<std::string>{"Failed to load json from " + conf_.DefaultsPath(),
                                                           "Failed to load default conf"}));
}

TEST_F(ConfLoading, MissingExtensionDirectoryIsNoError) {
  conf_.WriteDefaults(kEmptyConf);
  CE::Layout layout = conf_.WithTestPlugins();
  // Points the layout at a directory that was not created, leaving the defaults file in place so
  // that loading gets past it.
  layout.extensionConfDir = conf_.Child("no-such-dir/");
  SyslogCapture cap;
  CE::Parser parser(layout);
  EXPECT_TRUE(parser.loaded);
  EXPECT_EQ(ParserMessages(cap), std::vector<std::string>{"Conf loaded"});
}

TEST_F(ConfLoading, ExtensionDirectoryEntries) {
  conf_.WriteDefaults(kEmptyConf);
  conf_.WriteExtension(".hidden", R"({"tool": [{"lib": "echo.so", "ext": ["txt"], "preload": false}],
                                      "type": {"document": ["txt"]}})");
  // A real subdirectory is passed over without a message, and its inner file must not add the
  // extension "inner".
  ASSERT_EQ(mkdir((conf_.ExtensionDir() + "subdir").c_str(), 0755), 0);
  conf_.WriteExtension("subdir/inner", R"({"tool": [{"lib": "echo.so", "ext": ["inner"], "preload": false}],
                                           "type": {}})");
  // A link to a directory is not skipped like a real one: the parser tries to read it as a file,
  // fails and goes on.
  ASSERT_EQ(symlink(conf_.Child("").c_str(), (conf_.ExtensionDir() + "linkdir").c_str()), 0);
  // The target lies outside the configuration tree, so md can be found only by following the link.
  zoltce_test::TempDir elsewhere;
  const std::string target = elsewhere.WriteFile("md.conf", R"({"tool": [{"lib": "echo.so", "ext": ["md"],
                                                                "preload": false}], "type": {"plain": ["md"]}})");
  ASSERT_EQ(symlink(target.c_str(), (conf_.ExtensionDir() + "linkfile").c_str()), 0);
  SyslogCapture cap;
  CE::Parser parser(conf_.WithTestPlugins());

  EXPECT_TRUE(parser.loaded) << "a failed extension file does not fail the loading";
  EXPECT_EQ(Formats(parser), (std::map<std::string, std::string>{{"md", "echo.so plain"}, {"txt", "echo.so document"}}))
      << "hidden files and links to files are loaded, subdirectories skipped";
  const std::vector<std::string> messages = ParserMessages(cap);
  for (const std::string& m : {std::string("Load conf extension: .hidden"), std::string("Load conf extension: linkdir"),
                               "Failed to load json from " + conf_.ExtensionDir() + "linkdir",
                               std::string("Failed to load extension conf: linkdir")}) {
    // Counted one by one rather than compared as a list, because the directory's listing order is
    // not fixed.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), m), 1) << m;
  }
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Load conf extension: subdir"), 0);
}

TEST_F(ConfLoading, LastDefinitionWinsAcrossTwoExtensionFiles) {
  conf_.WriteDefaults(kEmptyConf);
  conf_.WriteExtension("one", R"({"tool": [{"lib": "echo.so", "ext": ["txt"], "preload": false}],
                                  "type": {"plain": ["txt"]}})");
  conf_.WriteExtension("two", R"({"tool": [{"lib": "fail.so", "ext": ["txt"], "preload": false}],
                                  "type": {"document": ["txt"]}})");
  // Read after both files are written and before the parser lists the same, unchanged directory,
  // so both should see one order.
  const std::vector<std::string> order = ListingOrder(conf_.ExtensionDir());
  ASSERT_EQ(order.size(), 2u);
  CE::Parser parser(conf_.WithTestPlugins());
  EXPECT_TRUE(parser.loaded);
  // The second file listed wins: if "two" comes last, txt is "fail.so document", otherwise
  // "echo.so plain". Both plug-ins remain either way.
  EXPECT_EQ(Formats(parser)["txt"], order[1] == "two" ? "fail.so document" : "echo.so plain");
  EXPECT_EQ(PluginNames(parser), (std::vector<std::string>{"echo.so", "fail.so"}));
}

TEST_F(ConfLoading, TypeCannotNameAnExtensionOfALaterFile) {
  // The type is resolved while the defaults are being loaded, when odt is still unknown. That
  // failure ends the loading before the office file, which would define odt, is opened.
  conf_.WriteDefaults(R"({"tool": [], "type": {"document": ["odt"]}})");
  conf_.WriteExtension("office", R"({"tool": [{"lib": "echo.so", "ext": ["odt"], "preload": false}],
                                     "type": {}})");
  SyslogCapture cap;
  CE::Parser parser(conf_.WithTestPlugins());
  EXPECT_FALSE(parser.loaded);
  EXPECT_EQ(ParserMessages(cap), (std::vector<std::string>{"Unknown ext: odt", "Failed to load default conf"}));
}

// Types are applied member by member in ascending name order, whatever order
// the file writes them in; a later file may retype what an earlier one typed.
TEST_F(ConfLoading, LastTypeByNameWinsAndLaterFilesRetype) {
  // alpha types txt and md first, then zeta retypes txt although it is written first. The
  // extension file finally moves md from alpha to markup, without needing a tool entry of its own.
  conf_.WriteDefaults(R"({"tool": [{"lib": "echo.so", "ext": ["txt", "md"], "preload": false}],
                          "type": {"zeta": ["txt"], "alpha": ["txt", "md"]}})");
  conf_.WriteExtension("retype", R"({"tool": [], "type": {"markup": ["md"]}})");
  CE::Parser parser(conf_.WithTestPlugins());
  EXPECT_TRUE(parser.loaded);
  EXPECT_EQ(Formats(parser), (std::map<std::string, std::string>{{"md", "echo.so markup"}, {"txt", "echo.so zeta"}}));
}

TEST_F(ConfLoading, EmptyExtListStillCreatesThePlugin) {
  // With no extension there is no format to validate or list, but the tool entry still creates its
  // plug-in and honours preload.
  conf_.WriteDefaults(R"({"tool": [{"lib": "echo.so", "ext": [], "preload": true}], "type": {}})");
  CE::Parser parser(conf_.WithTestPlugins());
  EXPECT_TRUE(parser.loaded);
  EXPECT_TRUE(parser.formats.empty());
  ASSERT_EQ(PluginNames(parser), std::vector<std::string>{"echo.so"});
  EXPECT_TRUE(parser.plugins["echo.so"]->good);
}

TEST_F(ConfLoading, ReplacedPluginIsClosedBeforeItsSuccessor) {
  conf_.WriteDefaults(R"({"tool": [{"lib": "echo.so", "ext": ["txt"], "preload": true}],
                          "type": {"document": ["txt"]}})");
  // Names the same library as the defaults but without preload, so the plug-in opened by the first
  // file is replaced by one that is not open. The txt format keeps its library name and type
  // through this.
  conf_.WriteExtension("again", R"({"tool": [{"lib": "echo.so", "ext": ["md"], "preload": false}],
                                    "type": {"document": ["md"]}})");
  CE::Parser parser(conf_.WithTestPlugins());
  EXPECT_TRUE(parser.loaded);
  EXPECT_EQ(Formats(parser), (std::map<std::string, std::string>{{"md", "echo.so document"},
                                                                  {"txt", "echo.so document"}}));
  EXPECT_EQ(parser.plugins["echo.so"]->handle, nullptr) << "the later entry's preload counts";
  // Checked while the parser is still alive, so its destructor cannot be what closed the library.
  EXPECT_FALSE(IsLoaded("echo.so")) << "the preloaded plug-in it replaced was closed";
}

TEST_F(ConfLoading, ReloadingTheSameFileReplacesEverything) {
  conf_.WriteDefaults(R"({"tool": [{"lib": "noentry.so", "ext": ["a", "b"], "preload": true}],
                          "type": {"x": ["a", "b"]}})");
  {
    CE::Parser parser(conf_.WithTestPlugins());
    // The constructor has loaded this file once already, so the plug-in is opened 21 times and
    // replaced 20 times.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(parser.LoadConfFile(conf_.DefaultsPath()));
    EXPECT_EQ(Formats(parser), (std::map<std::string, std::string>{{"a", "noentry.so x"}, {"b", "noentry.so x"}}));
    EXPECT_NE(parser.plugins["noentry.so"]->handle, nullptr);
  }
  // The inner scope has ended, so the last plug-in is gone too. Opens of a shared library are
  // counted by the system, so a single missed close would keep it loaded.
  EXPECT_FALSE(IsLoaded("noentry.so")) << "every replaced plug-in gave its library back";
}

TEST_F(ConfLoading, ParserClosesEveryLibraryItOpened) {
  conf_.WriteDefaults(R"({"tool": [{"lib": "noentry.so", "ext": ["a"], "preload": true},
                                   {"lib": "echo.so", "ext": ["b"], "preload": true}],
                          "type": {"x": ["a", "b"]}})");
  // The parser is a temporary, destroyed at the end of the statement, so each round opens and
  // closes both libraries before the next begins.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(CE::Parser(conf_.WithTestPlugins()).loaded);
  EXPECT_FALSE(IsLoaded("noentry.so"));
  EXPECT_FALSE(IsLoaded("echo.so"));
}

TEST_F(ConfLoading, CapitalExtensionIsStoredSoAndNeverMatches) {
  conf_.WriteDefaults(R"({"tool": [{"lib": "echo.so", "ext": ["PDF"], "preload": false}],
                          "type": {"document": ["PDF"]}})");
  CE::Parser parser(conf_.WithTestPlugins());
  // The key is kept as written in the file, not lowered on loading.
  ASSERT_EQ(parser.formats.count("PDF"), 1u);
  zoltce_test::TempDir files;
  const std::string file = files.WriteFile("x.PDF", "%PDF");
  SyslogCapture cap;
  Json::Value out;
  // The extension of x.PDF is lowered to pdf before the lookup, which misses the stored "PDF".
  // Parse still returns true for an unknown extension; the message tells what happened.
  EXPECT_TRUE(parser.Parse(out, file, Json::Value()));
  EXPECT_EQ(ParserMessages(cap).back(), "[" + file + "] has unknown ext: [pdf]");
}

TEST(ConfDefaultLocations, DefaultConstructorReadsTheFixedDefaultsFile) {
  // This test uses the real system path rather than a temporary tree, so an installed file would
  // make the load differ.
  if (access(CE::CE_DEFAULTS_CONF.c_str(), F_OK) == 0) GTEST_SKIP() << "a configuration is installed here";
  SyslogCapture cap;
  CE::Parser parser;
  EXPECT_FALSE(parser.loaded);
  // The path is spelled out instead of taken from the constant, so changing the constant's value
  // makes this test fail.
  EXPECT_EQ(ParserMessages(cap), (std::vector<std::string>{"Failed to load json from /usr/zolt/zoltce/conf/defaults",
                                                           "Failed to load default conf"}));
}

}  // namespace
