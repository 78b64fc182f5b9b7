// A long document shared among isolated workers answers as one worker does,
// byte for byte: real PDFs from Debian packages and a real text file, the
// text limit anywhere in the joined text, and ranges whose worker dies.
// Then the same through the real command.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_util.h"
#include "isolation.h"
#include "run_tool.h"
#include "split_document.h"
#include "temp_dir.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace {

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce::IsolatedParser;
using zoltce::ParseOutcome;
using zoltce_test::JsonOf;
using zoltce_test::TempDir;
using zoltce_tool::DocumentSplitter;
using zoltce_tool::SplitCounts;

// Installed by scripts/install-deps.
const char kUserGuide[] = "/usr/share/doc/python-reportlab-doc/reportlab-userguide.pdf";  // 134 pages
const char kMieSpec[] = "/usr/share/doc/libimage-exiftool-perl/html/MIE1.1-20070121.pdf";  // 22 pages
const char kLicence[] = "/usr/share/common-licenses/GPL-3";

constexpr unsigned kWorkers = 4;

// Access time now, modification a day before: reading a file whose access
// time is later than its modification and recent does not move it, so that
// two parses of it can be compared byte for byte.
void SteadyTimes(const std::string& path) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[1] = times[0];
  times[1].tv_sec -= 24 * 3600;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string SteadyCopy(const TempDir& dir, const std::string& source, const std::string& name) {
  const std::string content = zoltce_test::ReadFile(source);
  EXPECT_FALSE(content.empty()) << source << " is missing: scripts/install-deps installs it";
  const std::string path = dir.WriteFile(name, content);
  SteadyTimes(path);
  return path;
}

std::string ToText(const ParseOutcome& outcome) {
  Json::Value whole(Json::objectValue);
  whole["success"] = outcome.success;
  whole["error"] = outcome.error;
  whole["data"] = outcome.data;
  return CE::toString(whole);
}

// The real pdf and text plug-ins, and the paged one of the tests.
class SplitDocument : public ::testing::Test {
 protected:
  SplitDocument() {
    conf_.LinkPlugin("pdf.so", ZOLTCE_PLUGIN_BUILD_DIR "/pdf.so");
    conf_.LinkPlugin("text.so", ZOLTCE_PLUGIN_BUILD_DIR "/text.so");
    conf_.LinkPlugin("paged.so", ZOLTCE_TEST_PLUGIN_DIR "paged.so");
    conf_.WriteDefaults(R"({"tool": [
        {"lib": "pdf.so", "ext": ["pdf"], "preload": true},
        {"lib": "text.so", "ext": ["txt"], "preload": true},
        {"lib": "paged.so", "ext": ["paged"], "preload": true}],
      "type": {"document": ["pdf", "paged"], "text": ["txt"]}})");
    parser_.reset(new CE::Parser(conf_.WithOwnPlugins()));
    // Every slot before any thread: each forks its server.
    for (unsigned i = 0; i < kWorkers; ++i) slots_.emplace_back(new IsolatedParser(*parser_, settings_));
    single_.reset(new IsolatedParser(*parser_, settings_));
  }

  // `path` through a splitter whose other workers have no files of their
  // own: they help from the start.
  ParseOutcome Shared(const std::string& path, const Json::Value& cfg) {
    DocumentSplitter split(cfg, kWorkers, true, stop_);
    ParseOutcome outcome;
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
      outcome = split.Parse(*slots_[0], path, nullptr);
      split.Help(*slots_[0]);
    });
    for (unsigned i = 1; i < kWorkers; ++i) workers.emplace_back([&, i] { split.Help(*slots_[i]); });
    for (std::thread& worker : workers) worker.join();
    counts_ = split.Counts();
    return outcome;
  }

  ParseOutcome Single(const std::string& path, const Json::Value& cfg) { return single_->Parse(path, cfg); }

  zoltce_test::ConfTree conf_;
  TempDir files_;
  std::unique_ptr<CE::Parser> parser_;
  zoltce::IsolationSettings settings_;
  std::vector<std::unique_ptr<IsolatedParser>> slots_;
  std::unique_ptr<IsolatedParser> single_;
  std::atomic<bool> stop_{false};
  SplitCounts counts_;
};

TEST_F(SplitDocument, RealDocumentsAnswerAsOneWorkerDoes) {
  const std::string guide = SteadyCopy(files_, kUserGuide, "guide.pdf");
  const std::string mie = SteadyCopy(files_, kMieSpec, "mie.pdf");
  const std::string licence = SteadyCopy(files_, kLicence, "licence.txt");
  struct Case {
    std::string path;
    const char* cfg;
    bool shared;  // whether pages are left after the head's
  };
  const Case cases[] = {
      {guide, "null", true},
      {guide, R"({"text_limit": 60001})", true},   // inside a later range: 280 kB in all
      {guide, R"({"text_limit": 16777216})", true},
      {guide, R"({"text_limit": 5000})", false},   // inside the head
      {guide, R"({"text_limit": 0})", false},      // no text, nothing to share
      {guide, R"({"type": {"document": false}})", false},
      {mie, "null", true},
      {mie, R"({"text_limit": 30000})", true},
      {licence, "null", false},                    // not read by pages
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.path + " " + each.cfg);
    const Json::Value cfg = JsonOf(each.cfg);
    const ParseOutcome single = Single(each.path, cfg);
    const ParseOutcome shared = Shared(each.path, cfg);
    EXPECT_EQ(ToText(shared), ToText(single));
    EXPECT_EQ(counts_.shared, each.shared ? 1u : 0u);
    EXPECT_EQ(counts_.readWhole, 0u);
    EXPECT_EQ(counts_.ranges >= 1, each.shared);
  }
}

// Every cut of the text limit, within a page, between pages, on a
// separator and inside a character of several bytes.
TEST_F(SplitDocument, TheTextLimitCutsTheJoinedTextAsItCutsOneWorkersText) {
  const std::string path = files_.WriteFile("book.paged", "");
  SteadyTimes(path);
  const std::size_t whole = Single(path, JsonOf("null")).data[CE::MD_TEXT_CONTENT].asString().size();
  ASSERT_GT(whole, 1000u);
  // Past the head's text, about a fifth of the whole.
  for (const std::size_t limit : {whole / 3, whole / 2 - 1, whole / 2, whole / 2 + 1, whole / 2 + 2, whole - 1,
                                  whole, whole + 1}) {
    SCOPED_TRACE(limit);
    Json::Value cfg(Json::objectValue);
    cfg["text_limit"] = Json::UInt64(limit);
    const ParseOutcome single = Single(path, cfg);
    EXPECT_EQ(ToText(Shared(path, cfg)), ToText(single));
    EXPECT_EQ(counts_.shared, 1u);
  }
}

// Its worker killed, a range is not left out: the file is read whole again.
TEST_F(SplitDocument, ARangeWhoseWorkerDiesIsReadWholeAgain) {
  const std::string path = files_.WriteFile("book.paged", "");
  SteadyTimes(path);
  Json::Value cfg(Json::objectValue);
  cfg["die_in_ranges"] = true;
  const ParseOutcome single = Single(path, cfg);
  ASSERT_TRUE(single.error.empty()) << single.error;
  const ParseOutcome shared = Shared(path, cfg);
  EXPECT_EQ(ToText(shared), ToText(single));
  EXPECT_NE(shared.data[CE::MD_TEXT_CONTENT].asString().find("Page 39:"), std::string::npos);
  EXPECT_EQ(counts_.readWhole, 1u);
}

// A page that kills any worker fails the file as it fails one worker, not
// with the text of the pages before it.
TEST_F(SplitDocument, APageThatKillsItsWorkerFailsTheFileAsOneWorkerWould) {
  const std::string path = files_.WriteFile("book.paged", "");
  SteadyTimes(path);
  for (const int page : {3, 30}) {  // in the head, in a later range
    SCOPED_TRACE(page);
    Json::Value cfg(Json::objectValue);
    cfg["die_on_page"] = page;
    const ParseOutcome single = Single(path, cfg);
    ASSERT_FALSE(single.error.empty());
    const ParseOutcome shared = Shared(path, cfg);
    EXPECT_EQ(ToText(shared), ToText(single));
    EXPECT_FALSE(shared.data.isMember(CE::MD_TEXT_CONTENT));
    EXPECT_EQ(counts_.readWhole, page > 8 ? 1u : 0u);
  }
}

// Helpers that never get a range still end, and a stop ends them at once.
TEST_F(SplitDocument, HelpersEndWithTheLastWorkerAndAtAStop) {
  {
    DocumentSplitter split(JsonOf("null"), kWorkers, true, stop_);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < kWorkers; ++i) workers.emplace_back([&, i] { split.Help(*slots_[i]); });
    for (std::thread& worker : workers) worker.join();
  }
  stop_ = true;
  DocumentSplitter split(JsonOf("null"), kWorkers, true, stop_);
  split.Help(*slots_[0]);  // the other workers are still taking files
}

// The sorted lines of a scan's output.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The command with the build tree's configuration and plug-ins: as many
// workers give the lines that one gives.
TEST(SplitScan, ManyWorkersWriteTheLinesOfOne) {
  TempDir tree;
  TempDir out;
  SteadyCopy(tree, kUserGuide, "guide.pdf");
  SteadyCopy(tree, kMieSpec, "mie.pdf");
  SteadyCopy(tree, kLicence, "licence.txt");
  SteadyTimes(tree.path());  // listing it must not move its access time either
  struct Run {
    std::vector<std::string> options;
    bool shares;
  };
  const Run runs[] = {
      {{"--jobs", "1"}, false}, {{"--jobs", "4"}, true}, {{"--jobs", "4", "--one-worker-per-file"}, false}};
  for (const char* cfg : {"{}", R"({"text_limit": 60001})"}) {
    SCOPED_TRACE(cfg);
    std::vector<std::vector<std::string>> lines;
    for (const Run& each : runs) {
      const std::string output = out.Child("run" + std::to_string(lines.size()) + cfg);
      std::vector<std::string> args = {"scan", "-v", "--no-progress", "--cfg", cfg, "--output", output};
      args.insert(args.end(), each.options.begin(), each.options.end());
      args.push_back(tree.path());
      const zoltce_test::ToolRun run = zoltce_test::RunTool(ZOLTCE_TOOL, args);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err.find("Shared ") != std::string::npos, each.shares) << run.err;
      lines.push_back(SortedLines(zoltce_test::ReadFile(output)));
    }
    EXPECT_EQ(lines[0].size(), 4u);  // the root and its three files
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[2], lines[0]);
  }
}

}  // namespace

