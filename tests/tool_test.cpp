// The zoltce command, run as a user runs it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "run_tool.h"
#include "temp_dir.h"
#include "zoltce/zoltce.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// The args leave out the program name, so an empty list runs the bare command. Status, stdout and
// stderr come back apart, which lets a test check that a message went to the right stream.
zoltce_test::ToolRun Zoltce(const std::vector<std::string>& args, const std::string& input = std::string()) {
  return zoltce_test::RunTool(ZOLTCE_TOOL, args, input);
}

// Each output line must be a JSON text of its own. A line that does not parse fails the test but
// is still appended, so the size of the result is the number of lines printed; empty output gives
// an empty vector. Callers assert the size before they index.
std::vector<Json::Value> JsonLines(const std::string& text) {
  std::vector<Json::Value> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Json::Value value;
    EXPECT_TRUE(CE::fromString(value, line)) << line;
    lines.push_back(value);
  }
  return lines;
}

TEST(ZoltceKeys, TableAndJsonListTheCatalogue) {
  const zoltce_test::ToolRun table = Zoltce({"keys"});
  ASSERT_EQ(table.status, 0);
  std::istringstream lines(table.out);
  std::string line;
  // Starting one below zero takes the heading out of the count: 130 lines of output end at 129.
  int count = -1;  // the heading
  while (std::getline(lines, line)) ++count;
  EXPECT_EQ(count, 129);
  EXPECT_NE(table.out.find("ZOLTMDIsDir"), std::string::npos);

  const zoltce_test::ToolRun json = Zoltce({"keys", "--json"});
  ASSERT_EQ(json.status, 0);
  Json::Value keys;
  // Cuts the newlines off the end. If the output held nothing else, npos + 1 wraps round to 0 and
  // the substring is empty.
  ASSERT_TRUE(CE::fromString(keys, json.out.substr(0, json.out.find_last_not_of('\n') + 1)));
  // The same number as the lines of the table, since both forms list one catalogue; a key added to
  // it changes both expectations.
  ASSERT_EQ(keys.size(), 129u);
  const Json::Value& isDir = keys["ZOLTMDIsDir"];
  EXPECT_EQ(isDir["value_type"].asInt(), 3);
  EXPECT_EQ(isDir["flag3"].asInt(), 1);
  EXPECT_EQ(keys["ZOLTMDSearchFileName"]["flag2"].asInt(), 1);
}

// Wrong usage has status 2, keeps stdout empty for whoever reads it as data, and explains itself
// on stderr. The list covers an unknown option, an unknown verb, no verb, no file, malformed JSON
// and an option without its value.
TEST(ZoltceUsage, BadUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> bad = {
      {"keys", "--bogus"}, {"no-such-verb"}, {}, {"extract"}, {"extract", "--cfg", "{oops", "x"},
      {"extract", "--bogus", "x"}, {"extract", "--conf"},
  };
  for (const auto& args : bad) {
    const zoltce_test::ToolRun run = Zoltce(args);
    // The label tests for the empty list first, because args[0] and back() need at least one
    // element. For the last case it reads "extract --conf".
    EXPECT_EQ(run.status, 2) << (args.empty() ? "(none)" : args[0] + " " + args.back());
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("usage"), std::string::npos);
  }
  EXPECT_EQ(Zoltce({"--help"}).status, 0);
}

TEST(ZoltceUsage, EveryVerbHelpsWithItsDefaultsAndTheCommandTellsItsVersion) {
  const std::vector<std::vector<std::string>> asks = {
      {"extract", "--help"}, {"extract", "-h"}, {"scan", "--help"}, {"scan", "-h"}, {"keys", "--help"}, {"keys", "-h"},
  };
  for (const auto& args : asks) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const zoltce_test::ToolRun run = Zoltce(args);
    EXPECT_EQ(run.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: for "scan" the output must begin with "usage: zoltce scan".
    EXPECT_EQ(run.out.rfind("usage: zoltce " + args[0], 0), 0u) << run.out;
    EXPECT_NE(run.out.find("default"), std::string::npos);
    // Help that was asked for is a result and belongs on stdout, unlike the usage message after a
    // mistake.
    EXPECT_EQ(run.err, "");
  }
  EXPECT_NE(Zoltce({"keys", "-h"}).out.find("VALUE_TYPE  0 string"), std::string::npos);
  const zoltce_test::ToolRun version = Zoltce({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zoltce ", 0), 0u);
}

// A configuration that hands .txt files to the example plug-in of the build.
class ZoltceExtract : public ::testing::Test {
 protected:
  // Makes the files the tests share. The configuration defines one type, "document", with one
  // extension, so a test can tell a known type or extension from an unknown one. The empty
  // directory keeps extension files installed on the machine from changing the results.
  ZoltceExtract() {
    conf_ = dir_.WriteFile("defaults", R"({"tool": [{"lib": "example.so", "ext": ["txt"], "preload": true}],
                                           "type": {"document": ["txt"]}})");
    // The plug-in takes the first line as the title, which is why the tests look for "Groceries".
    note_ = dir_.WriteFile("note.txt", "Groceries\nmilk\n");
    mkdir(dir_.Child("none").c_str(), 0755);  // no extension files
  }
  // Takes the list by value because it puts the verb and the fixture's settings in front. What the
  // test passes follows them, so its own options come after the shared ones and its files stay
  // last.
  zoltce_test::ToolRun Extract(std::vector<std::string> args) {
    args.insert(args.begin(), {"extract", "--conf", conf_, "--extensions", dir_.Child("none")});
    return Zoltce(args);
  }
  zoltce_test::TempDir dir_;
  std::string conf_;
  std::string note_;
};

TEST_F(ZoltceExtract, OneFileIsOneObjectWithCommonAndPluginFields) {
  const zoltce_test::ToolRun run = Extract({note_});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json::Value> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][CE::MD_PATH], note_);
  EXPECT_EQ(lines[0][CE::MD_FS_NAME], "note.txt");
  EXPECT_EQ(lines[0][CE::MD_TITLE], "Groceries");

  const zoltce_test::ToolRun pretty = Extract({"--pretty", note_});
  ASSERT_EQ(pretty.status, 0);
  Json::Value value;
  ASSERT_TRUE(CE::fromString(value, pretty.out));
  // Both forms must carry the same value; only the layout may differ.
  EXPECT_EQ(value, lines[0]);
  // Compact output would pass the comparison above as well, so the number of line breaks shows
  // that the text is really spread out.
  EXPECT_GT(std::count(pretty.out.begin(), pretty.out.end(), '\n'), 10);
}

// The missing file stands between two good operands to show that a failure does not stop the run:
// three operands give two lines, in the order they were named, and the status is 1.
TEST_F(ZoltceExtract, SeveralFilesAreJsonLinesAndAFailureSaysWhy) {
  const std::string missing = dir_.Child("gone.txt");
  const zoltce_test::ToolRun run = Extract({note_, missing, dir_.path()});
  EXPECT_EQ(run.status, 1);
  const std::vector<Json::Value> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][CE::MD_PATH], note_);
  EXPECT_EQ(lines[1][CE::MD_IS_DIR], true);
  // Compares all of stderr, so the failure is told once and the two good operands add nothing.
  EXPECT_EQ(run.err, "zoltce extract: " + missing + ": No such file or directory\n");
}

// Names from outside reach the terminal escaped, on stderr as \xNN and in
// the JSON on stdout as the writer escapes them; text in any script stays.
TEST_F(ZoltceExtract, ControlBytesInNamesNeverReachTheTerminal) {
  // Holds an escape sequence, a newline that would begin a forged line, U+009B as the two bytes C2
  // 9B, a lone E9 that is not UTF-8, and a printable character outside ASCII. The literal is split
  // before "2J" because a hex escape takes in every hex digit that follows, and 2 is one.
  const std::string hostile = "red\x1b[31m\nforged\xc2\x9b" "2J caf\xe9 \u6771";
  // Bytes are escaped one by one, so the newline becomes \x0a and U+009B becomes \xc2\x9b, while
  // the valid printable character stays.
  const std::string printable = "red\\x1b[31m\\x0aforged\\xc2\\x9b" "2J caf\\xe9 \u6771";
  // Looks for the two control sequences only. A newline cannot be tested this way, since a message
  // ends with one; the exact text expected in each case covers it.
  auto holdsControls = [](const std::string& text) {
    return text.find('\x1b') != std::string::npos || text.find("\xc2\x9b") != std::string::npos;
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;  // stderr holds this
  };
  // The name arrives by each way it can be echoed: as a file, as an option of two different verbs,
  // and as the verb itself.
  const Case cases[] = {
      {{"extract", "--conf", conf_, dir_.Child(hostile)}, dir_.Child(printable) + ": No such file or directory\n"},
      {{"extract", "--" + hostile, note_}, "unknown option '--" + printable + "'"},
      {{"keys", "--" + hostile}, "unknown option '--" + printable + "'"},
      {{hostile}, "unknown verb '" + printable + "'"},
  };
  for (const Case& c : cases) {
    const zoltce_test::ToolRun run = Zoltce(c.args);
    SCOPED_TRACE(run.err);
    // Only non-zero is asked for, because a missing file and wrong usage end with different codes.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.err), std::string::npos);
    EXPECT_FALSE(holdsControls(run.err));
  }

  // This file exists, so its name goes out through the JSON instead of an error message. The name
  // is valid UTF-8, so the path is not altered by a repair and can be compared exactly below.
  const std::string file = dir_.WriteFile("note\x1b[2J\xc2\x9b.txt", "Groceries\n");
  const zoltce_test::ToolRun run = Extract({file});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(holdsControls(run.out)) << run.out;
  EXPECT_NE(run.out.find("note\\u001b[2J\\u009b.txt"), std::string::npos) << run.out;
  const std::vector<Json::Value> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  // Reading the line back gives the original name, so the escaping loses nothing.
  EXPECT_EQ(lines[0][CE::MD_PATH], file);
}

TEST_F(ZoltceExtract, OptionsReachTheEngine) {
  // "type" not asking for the file's type: the common fields only.
  const zoltce_test::ToolRun run = Extract({"--cfg", R"({"type": {"document": false}})", note_});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json::Value> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  // The title comes from the plug-in, so its absence shows that the option kept the plug-in from
  // running, while the file name below is still filled in.
  EXPECT_FALSE(lines[0].isMember(CE::MD_TITLE));
  EXPECT_EQ(lines[0][CE::MD_FS_NAME], "note.txt");
}

// A setting that would leave every file with its common fields only stops
// the command before anything is parsed, in one line naming it.
TEST_F(ZoltceExtract, BadSettingsStopAtTheStart) {
  const std::string unreadable = dir_.WriteFile("unreadable", "{}");
  chmod(unreadable.c_str(), 0);
  // The library is named with "preload" false, yet its absence must be reported at the start and
  // not when the first .txt file comes up.
  const std::string missingPlugin = dir_.WriteFile("missing-plugin", R"({"tool": [{"lib": "nowhere.so", "ext": ["txt"], "preload": false}],
                                                                       "type": {"document": ["txt"]}})");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case pairs the arguments added to a good command line with the part of the message that
  // names the culprit. Several settings are one letter away from a valid one, such as "documents"
  // and "text_limt", because a typing error must not pass silently.
  const Case cases[] = {
      {{"--conf", dir_.Child("gone")}, "--conf " + dir_.Child("gone") + ": No such file or directory"},
      {{"--conf", dir_.path()}, "--conf " + dir_.path() + ": not a regular file"},
      {{"--extensions", dir_.Child("gone")}, "--extensions " + dir_.Child("gone") + "/: No such file or directory"},
      {{"--plugins", dir_.Child("gone")}, "--plugins " + dir_.Child("gone") + "/: No such file or directory"},
      {{"--conf", missingPlugin}, "the plug-in nowhere.so does not load"},
      {{"--cfg", R"({"type": {"documents": true}})"}, "\"type\" names \"documents\", a type no configuration defines (document)"},
      {{"--cfg", R"({"type_need": {"document": "yes"}})"}, "\"type_need\" must be an object of types and true or false"},
      {{"--cfg", R"({"text_limt": 10})"}, "no part of zoltce reads the member \"text_limt\""},
      {{"--cfg", "[1]"}, "--cfg: not a JSON object"},
      {{"--socket", dir_.Child("s")}, "--socket is only for --daemon"},
  };
  for (const Case& c : cases) {
    // The good settings come first and the case's own after them. Where --conf or --extensions is
    // then given twice, the expected message names the second value.
    std::vector<std::string> args = {"extract", "--conf", conf_, "--extensions", dir_.Child("none")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The file is a good one, so only the setting can be the cause of the failure.
    args.push_back(note_);
    const zoltce_test::ToolRun run = Zoltce(args);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run.status, 2);
    // Nothing on stdout shows that the run stopped before the file's line was written.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // The members the engine and the plug-ins read pass.
  const zoltce_test::ToolRun good = Extract({"--cfg", R"({"type": {"document": true}, "text_limit": 3, "ext": "txt"})", note_});
  // "document" and "text_limit" pass here, while their misspelt forms are refused above.
  EXPECT_EQ(good.status, 0) << good.err;
}

// The library logs every file; -v shows it on stderr, without it stderr
// stays quiet.
TEST_F(ZoltceExtract, VerboseShowsTheLibrarysMessages) {
  const zoltce_test::ToolRun quiet = Extract({note_});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // Other tests compare stderr as a whole and rely on this silence.
  EXPECT_EQ(quiet.err, "");
  const zoltce_test::ToolRun verbose = Extract({"-v", note_});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.err.find("zoltce: parser:"), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find("Parse meta: " + note_), std::string::npos) << verbose.err;
}

// A name in a legacy encoding is readable in "ZOLTMDPath" and exact in
// "path_bytes"; a link named on the command line is followed.
TEST_F(ZoltceExtract, NamesAreLosslessAndANamedLinkIsFollowed) {
  // E9 is "é" in Latin-1 but not valid UTF-8 when a dot follows it.
  const std::string latin1 = dir_.WriteFile("caf\xe9.txt", "Menu\n");
  const std::string link = dir_.Child("link.txt");
  ASSERT_EQ(symlink(note_.c_str(), link.c_str()), 0);
  const zoltce_test::ToolRun run = Extract({latin1, link, note_});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json::Value> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 3u);
  // EF BF BD is U+FFFD, the replacement character, standing in for the byte E9.
  EXPECT_EQ(lines[0][CE::MD_PATH], dir_.Child("caf\xef\xbf\xbd.txt"));
  gsize size = 0;
  guchar* bytes = g_base64_decode(lines[0]["path_bytes"].asString().c_str(), &size);
  // The decoded buffer is taken with its size and must equal the whole path, directory included,
  // not just the file's name.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), latin1);
  // The decoder allocates the buffer and the caller owns it.
  g_free(bytes);
  EXPECT_EQ(lines[1][CE::MD_PATH], note_) << "the resolved path";
  EXPECT_EQ(lines[1][CE::MD_TITLE], "Groceries");
  EXPECT_FALSE(lines[2].isMember("path_bytes")) << "only where the path is not UTF-8";
}

TEST_F(ZoltceExtract, RelativePathsAreMadeAbsolute) {
  // The shell is there to set the working directory for the command alone, leaving the test
  // process where it is. With exec the command replaces the shell, so the status is its own; the
  // quotes keep paths with spaces in one piece.
  const zoltce_test::ToolRun run =
      zoltce_test::RunTool("/bin/sh", {"-c", std::string("cd '") + dir_.path() + "' && exec '" + ZOLTCE_TOOL +
                                                 "' extract --conf '" + conf_ + "' ./note.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json::Value> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][CE::MD_PATH], note_);
}

// The same through a real daemon on a socket of the test's own.
TEST_F(ZoltceExtract, DaemonAnswersTheSameAsTheEngine) {
  const std::string socket = dir_.Child("d.sock");
  // The configuration names only "example.so", so the daemon is told the directory: everything
  // before the last slash of the plug-in's path.
  const std::string pluginDir = std::string(ZOLTCE_EXAMPLE_PLUGIN).substr(0, std::string(ZOLTCE_EXAMPLE_PLUGIN).rfind('/'));
  const pid_t daemon = fork();
  if (daemon == 0) {
    execl(ZOLTCE_DAEMON, ZOLTCE_DAEMON, "--socket", socket.c_str(), "--pid-file", dir_.Child("d.pid").c_str(),
          "--conf", conf_.c_str(), "--extensions", dir_.Child("none").c_str(), "--plugins", pluginDir.c_str(),
          "--workers", "1", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child at once, without running the exit handlers
    // and buffers it inherited from the test process.
    _exit(127);
  }
  ASSERT_GT(daemon, 0);
  struct stat st;
  // Waits for the socket to appear, at most 100 times 50 ms, or five seconds. After that the test
  // goes on either way and leaves the verdict to the assertions below.
  for (int i = 0; i < 100 && stat(socket.c_str(), &st) != 0; ++i) usleep(50 * 1000);

  const zoltce_test::ToolRun here = Extract({note_});
  const zoltce_test::ToolRun there = Extract({"--daemon", "--socket", socket, note_});
  const zoltce_test::ToolRun missing = Extract({"--daemon", "--socket", socket, dir_.Child("gone.txt")});
  // The daemon is stopped and reaped before the first assertion on the results, because a failing
  // ASSERT returns from the test and would leave it running.
  kill(daemon, SIGTERM);
  int status = 0;
  waitpid(daemon, &status, 0);

  ASSERT_EQ(there.status, 0) << there.err;
  const std::vector<Json::Value> a = JsonLines(here.out);
  const std::vector<Json::Value> b = JsonLines(there.out);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0][CE::MD_TITLE], "Groceries");
  // Reading the file may move its access time between the two runs.
  Json::Value here0 = a[0], there0 = b[0];
  // getMemberNames returns a list of its own, so members can be removed during the loop. A date
  // that only the daemon reported would stay in there0 and fail the comparison.
  for (const std::string& key : here0.getMemberNames()) {
    if (key.find("Date") != std::string::npos) {
      here0.removeMember(key);
      there0.removeMember(key);
    }
  }
  EXPECT_EQ(there0, here0);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("gone.txt"), std::string::npos);
}

}  // namespace
