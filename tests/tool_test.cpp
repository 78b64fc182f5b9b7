// The zoltce command, run as a user runs it.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_tool.h"
#include "temp_dir.h"
#include "zoltce/zoltce.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

zoltce_test::ToolRun Zoltce(const std::vector<std::string>& args, const std::string& input = std::string()) {
  return zoltce_test::RunTool(ZOLTCE_TOOL, args, input);
}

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
  int count = -1;  // the heading
  while (std::getline(lines, line)) ++count;
  EXPECT_EQ(count, 129);
  EXPECT_NE(table.out.find("ZOLTMDIsDir"), std::string::npos);

  const zoltce_test::ToolRun json = Zoltce({"keys", "--json"});
  ASSERT_EQ(json.status, 0);
  Json::Value keys;
  ASSERT_TRUE(CE::fromString(keys, json.out.substr(0, json.out.find_last_not_of('\n') + 1)));
  ASSERT_EQ(keys.size(), 129u);
  const Json::Value& isDir = keys["ZOLTMDIsDir"];
  EXPECT_EQ(isDir["value_type"].asInt(), 3);
  EXPECT_EQ(isDir["flag3"].asInt(), 1);
  EXPECT_EQ(keys["ZOLTMDSearchFileName"]["flag2"].asInt(), 1);
}

TEST(ZoltceUsage, BadUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> bad = {
      {"keys", "--bogus"}, {"no-such-verb"}, {}, {"extract"}, {"extract", "--cfg", "{oops", "x"},
      {"extract", "--bogus", "x"}, {"extract", "--conf"},
  };
  for (const auto& args : bad) {
    const zoltce_test::ToolRun run = Zoltce(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "(none)" : args[0] + " " + args.back());
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("usage"), std::string::npos);
  }
  EXPECT_EQ(Zoltce({"--help"}).status, 0);
}

// A configuration that hands .txt files to the example plug-in of the build.
class ZoltceExtract : public ::testing::Test {
 protected:
  ZoltceExtract() {
    conf_ = dir_.WriteFile("defaults", R"({"tool": [{"lib": "example.so", "ext": ["txt"], "preload": true}],
                                           "type": {"document": ["txt"]}})");
    note_ = dir_.WriteFile("note.txt", "Groceries\nmilk\n");
  }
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
  EXPECT_EQ(value, lines[0]);
  EXPECT_GT(std::count(pretty.out.begin(), pretty.out.end(), '\n'), 10);
}

TEST_F(ZoltceExtract, SeveralFilesAreJsonLinesAndAFailureSaysWhy) {
  const std::string missing = dir_.Child("gone.txt");
  const zoltce_test::ToolRun run = Extract({note_, missing, dir_.path()});
  EXPECT_EQ(run.status, 1);
  const std::vector<Json::Value> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][CE::MD_PATH], note_);
  EXPECT_EQ(lines[1][CE::MD_IS_DIR], true);
  EXPECT_EQ(run.err, "zoltce extract: " + missing + ": No such file or directory\n");
}

TEST_F(ZoltceExtract, OptionsReachTheEngine) {
  // "type" without the file's type: the common fields only.
  const zoltce_test::ToolRun run = Extract({"--cfg", R"({"type": {"audio": true}})", note_});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json::Value> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].isMember(CE::MD_TITLE));
  EXPECT_EQ(lines[0][CE::MD_FS_NAME], "note.txt");
}

TEST_F(ZoltceExtract, RelativePathsAreMadeAbsolute) {
  const zoltce_test::ToolRun run =
      zoltce_test::RunTool("/bin/sh", {"-c", std::string("cd '") + dir_.path() + "' && exec '" + ZOLTCE_TOOL +
                                                 "' extract --conf '" + conf_ + "' ./note.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json::Value> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][CE::MD_PATH], note_);
}

}  // namespace
