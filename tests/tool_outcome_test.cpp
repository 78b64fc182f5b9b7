// What became of each file, as a user reads it from the command and the
// daemon: the outcome members of every line and answer, the message on
// stderr, the exit status, and the scan's summary. Real plug-ins on real
// kinds of damage, the hostile test plug-ins for crashes and time-outs.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "as_user.h"
#include "child_process.h"
#include "run_tool.h"
#include "temp_dir.h"
#include "text_pdf.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

constexpr uid_t kNobody = 65534;

// How a file is asked for.
enum class Channel { kExtract, kDaemon, kScan };

const char* NameOf(Channel channel) {
  return channel == Channel::kExtract ? "extract" : channel == Channel::kDaemon ? "extract --daemon" : "scan";
}

// One file of the tree and what is expected of it. The message is searched for as a part of
// stderr, so it may stop early, as "crashed (worker " does.
struct Case {
  const char* file;
  const char* outcome;
  const char* reason;  // "" for none
  const char* plugin;  // "" for none
  const char* message;  // what extract says on stderr; "" for nothing
  bool inProcess;       // extract parses it in its own process too (not a crash)
};

// The summary that the scan test expects is counted from these rows: 1 read, 2 partly read, 5
// failed and 1 skipped, plus the root directory as a second one read, make 10. A new row needs its
// file in the fixture's constructor and new numbers there.
const Case kCases[] = {
    {"report.pdf", "read", "", "pdf", "", true},
    {"random.pdf", "failed", "damaged", "pdf", "the pdf plug-in failed: damaged", true},
    {"cut.docx", "failed", "damaged", "office", "the office plug-in failed: damaged", true},
    {"notes.xyz", "skipped", "no plug-in", "", "", true},
    {"encrypted.epub", "partly read", "encrypted", "ebook", "partly read by the ebook plug-in: encrypted", true},
    {"locked.doc", "partly read", "encrypted", "legacy", "partly read by the legacy plug-in: encrypted", true},
    {"locked.pdf", "failed", "encrypted", "pdf", "the pdf plug-in failed: encrypted", true},
    {"boom.crash", "failed", "crashed", "segv", "the segv plug-in failed: crashed (worker ", false},
    {"stuck.hang", "failed", "timed out", "hang", "the hang plug-in failed: timed out", false},
};

// Builds a fresh set of directories for each test: conf_ holds the configuration and plug-ins,
// tree_ the files to parse, run_ the daemon's socket and pid file.
class ToolOutcome : public ::testing::Test {
 protected:
  ToolOutcome() {
    // "none" stays empty: it is what Engine() passes as the directory of extensions.
    for (const char* dir : {"plugins", "none"}) mkdir(conf_.Child(dir).c_str(), 0755);
    const std::map<std::string, std::string> plugins = {
        {"pdf.so", ZOLTCE_PDF_PLUGIN},       {"office.so", ZOLTCE_OFFICE_PLUGIN},
        {"ebook.so", ZOLTCE_EBOOK_PLUGIN},   {"legacy.so", ZOLTCE_LEGACY_PLUGIN},
        {"segv.so", ZOLTCE_TEST_PLUGIN_DIR "segv.so"}, {"hang.so", ZOLTCE_TEST_PLUGIN_DIR "hang.so"},
    };
    for (const auto& plugin : plugins) {
      // The links give each built library the name that the "lib" entries below use.
      EXPECT_EQ(symlink(plugin.second.c_str(), conf_.Child("plugins/" + plugin.first).c_str()), 0);
    }
    // No entry takes "xyz", which is what makes notes.xyz the skipped case.
    defaults_ = conf_.WriteFile("defaults", R"({"tool": [
        {"lib": "pdf.so", "ext": ["pdf"], "preload": false}, {"lib": "office.so", "ext": ["docx"], "preload": false},
        {"lib": "ebook.so", "ext": ["epub"], "preload": false}, {"lib": "legacy.so", "ext": ["doc"], "preload": false},
        {"lib": "segv.so", "ext": ["crash"], "preload": false}, {"lib": "hang.so", "ext": ["hang"], "preload": false}],
      "type": {"document": ["pdf", "docx", "epub", "doc", "crash", "hang"]}})");
    // Others walk the tree too.
    chmod(tree_.path().c_str(), 0755);
    // mkdtemp makes directories with mode 0700. Another user has to pass through conf_ to the
    // plug-ins and through run_ to the socket.
    chmod(conf_.path().c_str(), 0755);
    chmod(run_.path().c_str(), 0755);
    tree_.WriteFile("report.pdf", zoltce_test::MakeTextPdf({{"Quarterly report"}}));
    // Has no "%PDF" header anywhere, so only the file's extension leads to the pdf plug-in. The
    // length is given because the text is meant as bytes: 22 of them, then the filler.
    tree_.WriteFile("random.pdf", std::string("\x8f\x01 not a PDF at all \x02\x7f", 22) + std::string(3000, 'q'));
    // A local header promising more than the file holds.
    tree_.WriteFile("cut.docx", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + std::string(40, '\x11'));
    tree_.WriteFile("notes.xyz", "nothing reads this\n");
    tree_.WriteFile("encrypted.epub", zoltce_test::ReadFile(zoltce_test::DataDir() + "/plugins/ebook/encrypted.epub"));
    tree_.WriteFile("locked.doc", zoltce_test::ReadFile(zoltce_test::DataDir() + "/plugins/legacy/locked.doc"));
    tree_.WriteFile("locked.pdf", zoltce_test::ReadFile(zoltce_test::DataDir() + "/plugins/pdf/user_password.pdf"));
    tree_.WriteFile("boom.crash", "x");
    tree_.WriteFile("stuck.hang", "x");
  }

  // The options that decide how files are parsed. Extract, Scan and StartDaemon share them, so
  // that the same table of cases holds for all three.
  std::vector<std::string> Engine() const {
    return {"--conf", defaults_, "--extensions", conf_.Child("none"), "--plugins", conf_.Child("plugins")};
  }

  zoltce_test::ToolRun Zoltce(std::vector<std::string> args) const {
    return zoltce_test::RunTool(ZOLTCE_TOOL, args);
  }

  // Through the daemon the command gets only the socket, since StartDaemon already gave the daemon
  // the engine options. StartDaemon must therefore come first for kDaemon.
  zoltce_test::ToolRun Extract(const std::string& file, Channel channel) const {
    std::vector<std::string> args = {"extract"};
    if (channel == Channel::kDaemon) {
      args.insert(args.end(), {"--daemon", "--socket", Socket()});
    } else {
      const std::vector<std::string> engine = Engine();
      args.insert(args.end(), engine.begin(), engine.end());
    }
    args.push_back(tree_.Child(file));
    return Zoltce(args);
  }

  zoltce_test::ToolRun Scan(std::vector<std::string> more) const {
    // The time-out is what ends stuck.hang, whose plug-in does not return by itself.
    std::vector<std::string> args = {"scan", "--timeout", "2", "--jobs", "4"};
    const std::vector<std::string> engine = Engine();
    args.insert(args.end(), engine.begin(), engine.end());
    args.insert(args.end(), more.begin(), more.end());
    return Zoltce(args);
  }

  std::string Socket() const { return run_.Child("d.sock"); }

  // Returns once the daemon listens, so that the first request does not come before the socket is
  // there. The caller holds the result for as long as it sends requests.
  std::unique_ptr<zoltce_test::Daemon> StartDaemon() const {
    std::vector<std::string> args = {"--socket", Socket(), "--pid-file", run_.Child("d.pid"), "--workers", "2",
                                     "--timeout", "2"};
    const std::vector<std::string> engine = Engine();
    args.insert(args.end(), engine.begin(), engine.end());
    auto daemon = std::make_unique<zoltce_test::Daemon>(zoltce_test::Launch{ZOLTCE_DAEMON, args, {}, ""},
                                                        run_.Child("d.pid"));
    // Not fatal: the daemon is returned even when the wait fails, and the requests that follow
    // then fail as well.
    EXPECT_TRUE(daemon->WaitUntilListening());
    return daemon;
  }

  zoltce_test::TempDir conf_;
  zoltce_test::TempDir tree_;
  zoltce_test::TempDir run_;
  std::string defaults_;
};

// Parses the text up to its first newline, or all of it when there is none, so anything may follow
// the line. Text that is not JSON fails the test but still returns a value.
Json::Value OneLine(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(CE::fromString(value, text.substr(0, text.find('\n')))) << text;
  return value;
}

// A member that is absent reads as null, and null as the string "": a case with an empty reason or
// plugin accepts both an absent and an empty member.
void ExpectOutcome(const Json::Value& line, const Case& c) {
  EXPECT_EQ(line["outcome"].asString(), c.outcome);
  EXPECT_EQ(line["reason"].asString(), c.reason);
  EXPECT_EQ(line["plugin"].asString(), c.plugin);
  // Nothing lost: whatever happened, the file's common fields are there.
  EXPECT_EQ(line[CE::MD_FS_NAME].asString(), c.file);
  // A missing size is null, which is not integral, so this also checks that the member is there.
  EXPECT_TRUE(line[CE::MD_FS_SIZE].isIntegral());
}

TEST_F(ToolOutcome, ExtractSaysWhatBecameOfEachFileInProcessAndThroughTheDaemon) {
  const auto daemon = StartDaemon();
  for (const Channel channel : {Channel::kExtract, Channel::kDaemon}) {
    for (const Case& c : kCases) {
      // Skips boom.crash and stuck.hang, which would take the command down or hold it up. Seven
      // cases run in process and all nine through the daemon.
      if (channel == Channel::kExtract && !c.inProcess) continue;
      SCOPED_TRACE(std::string(NameOf(channel)) + " " + c.file);
      const zoltce_test::ToolRun run = Extract(c.file, channel);
      ExpectOutcome(OneLine(run.out), c);
      // Only "failed" gives 1; a file skipped or partly read still ends with 0.
      EXPECT_EQ(run.status, std::string(c.outcome) == "failed" ? 1 : 0);
      if (*c.message == '\0') {
        // For a file read whole or skipped, stderr must be entirely empty, not merely lack a known
        // message.
        EXPECT_EQ(run.err, "");
      } else {
        EXPECT_NE(run.err.find(std::string(tree_.Child(c.file)) + ": " + c.message), std::string::npos) << run.err;
      }
    }
  }
}

TEST_F(ToolOutcome, AFileTheUserCannotReadIsUnreadableNotDamaged) {
  // A build tree below a private directory (a clone made in mktemp -d, say)
  // is out of that user's reach: there is no command it could run.
  if (zoltce_test::AsUser(kNobody, [] { return access(ZOLTCE_TOOL, X_OK) == 0 ? 0 : 1; }) != 0) {
    GTEST_SKIP() << "uid " << kNobody << " cannot run " << ZOLTCE_TOOL;
  }
  const std::string locked = tree_.WriteFile("private.pdf", zoltce_test::MakeTextPdf({{"mine"}}));
  // The directories above stay open to others, so it is the file's own mode that keeps kNobody
  // out.
  ASSERT_EQ(chmod(locked.c_str(), 0600), 0);
  // Started outside the callback below: there, only the asking command is run as kNobody.
  const auto daemon = StartDaemon();
  for (const Channel channel : {Channel::kExtract, Channel::kDaemon}) {
    SCOPED_TRACE(NameOf(channel));
    // The callback packs the run into one string: the status and a newline, then stdout, then
    // stderr.
    const std::string out = zoltce_test::OutputAsUser(zoltce_test::UserOnly(kNobody), [&] {
      const zoltce_test::ToolRun run = Extract("private.pdf", channel);
      return std::to_string(run.status) + "\n" + run.out + run.err;
    });
    ASSERT_FALSE(out.empty());
    // Taking the newline along compares the whole status: 127 would give "12" here.
    EXPECT_EQ(out.substr(0, 2), "1\n");
    // Skips the status and its newline; OneLine stops at the end of the JSON line, so the stderr
    // text behind it is not parsed.
    const Json::Value line = OneLine(out.substr(2));
    EXPECT_EQ(line["outcome"].asString(), "failed");
    EXPECT_EQ(line["reason"].asString(), "unreadable");
    EXPECT_NE(out.find("the pdf plug-in failed: unreadable"), std::string::npos) << out;
  }
}

TEST_F(ToolOutcome, ScanGivesEveryLineItsOutcomeAndEndsWithTheSummary) {
  const zoltce_test::ToolRun run = Scan({tree_.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, Json::Value> lines;
  std::istringstream in(run.out);
  std::string text;
  while (std::getline(in, text)) {
    const Json::Value line = OneLine(text);
    // The file name is enough as a key because the tree has no subdirectories with files of the
    // same name.
    lines[line[CE::MD_FS_NAME].asString()] = line;
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    // A file without a line gets a null value from the map, and its empty outcome then fails the
    // comparison.
    ExpectOutcome(lines[c.file], c);
  }
  // The cases and the tree's own directory, which is read.
  EXPECT_NE(run.err.find("zoltce scan: 10 files: 2 read, 2 partly read, 5 failed, 1 skipped"), std::string::npos)
      << run.err;
}

// The list holds one file that fails (random.pdf) and one partly read (locked.doc). So "skipped"
// matches neither and gives 0, while "skipped,failed" gives 1 through its second name.
TEST_F(ToolOutcome, ScanFailsOnlyOnTheOutcomesItIsToldTo) {
  const struct {
    const char* failOn;
    int status;
  } cases[] = {
      {nullptr, 0}, {"failed", 1}, {"partly read", 1}, {"skipped", 0}, {"skipped,failed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failOn ? c.failOn : "(none)");
    std::vector<std::string> args = {"--files-from", "-"};
    if (c.failOn) args.insert(args.end(), {"--fail-on", c.failOn});
    // Put together here because Scan() passes no standard input, and "--files-from -" reads the
    // paths from it.
    std::vector<std::string> all = {"scan", "--timeout", "2"};
    const std::vector<std::string> engine = Engine();
    all.insert(all.end(), engine.begin(), engine.end());
    all.insert(all.end(), args.begin(), args.end());
    const zoltce_test::ToolRun run =
        zoltce_test::RunTool(ZOLTCE_TOOL, all, tree_.Child("random.pdf") + "\n" + tree_.Child("locked.doc") + "\n");
    EXPECT_EQ(run.status, c.status) << run.err;
  }
  // An empty list, a name cut short, an empty name between commas and a wrong capital: each must
  // be refused with status 2 before a line is written.
  for (const char* bad : {"", "fail", "read,,failed", "Failed"}) {
    SCOPED_TRACE(bad);
    const zoltce_test::ToolRun run = Scan({"--fail-on", bad, tree_.path()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--fail-on takes"), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
}

TEST(DaemonStart, AFailedStartIsSaidOnStderrAlsoWhenNotOnATerminal) {
  zoltce_test::TempDir run;
  // The directory "missing" is never made, so the socket cannot be bound. RunTool waits for the
  // daemon to exit, and its pipes make sure that stderr is no terminal.
  const zoltce_test::ToolRun start = zoltce_test::RunTool(
      ZOLTCE_DAEMON, {"--socket", run.Child("missing/d.sock"), "--pid-file", run.Child("d.pid"), "--workers", "1"});
  EXPECT_EQ(start.status, 1);
  EXPECT_NE(start.err.find("Cannot bind " + run.Child("missing/d.sock")), std::string::npos) << start.err;
}

TEST(DaemonStart, HelpGivesEveryFlagWithItsDefaultAndVersionTheRelease) {
  for (const char* ask : {"-h", "--help"}) {
    const zoltce_test::ToolRun help = zoltce_test::RunTool(ZOLTCE_DAEMON, {ask});
    EXPECT_EQ(help.status, 0);
    for (const char* flag : {"--socket", "--workers", "--timeout", "--memory", "--connections-per-user"}) {
      // The two spaces before and the one after make the match a whole flag in the list, not the
      // start of a longer one.
      const std::size_t at = help.out.find(std::string("  ") + flag + " ");
      ASSERT_NE(at, std::string::npos) << flag;
      // Looks no further than the end of the flag's own line, so that a default given for the next
      // flag does not count.
      EXPECT_NE(help.out.substr(at, help.out.find('\n', at) - at).find("(default: "), std::string::npos) << flag;
    }
  }
  const zoltce_test::ToolRun version = zoltce_test::RunTool(ZOLTCE_DAEMON, {"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind from position 0 can match only at the very start, which makes this a test for a prefix.
  EXPECT_EQ(version.out.rfind("zoltcontentextractd ", 0), 0u);
}

}  // namespace
