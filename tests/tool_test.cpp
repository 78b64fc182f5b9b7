#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

struct ToolRun {
  int status;
  std::string out;
};

ToolRun Zoltce(const std::string& args) {
  const std::string command = std::string(ZOLTCE_TOOL) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{-1, ""};
  if (pipe == nullptr) return run;
  char chunk[4096];
  std::size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ZoltceKeys, TableAndJsonListTheCatalogue) {
  const ToolRun table = Zoltce("keys");
  ASSERT_EQ(table.status, 0);
  std::istringstream lines(table.out);
  std::string line;
  int count = -1;  // the heading
  while (std::getline(lines, line)) ++count;
  EXPECT_EQ(count, 129);
  EXPECT_NE(table.out.find("ZOLTMDIsDir"), std::string::npos);

  const ToolRun json = Zoltce("keys --json");
  ASSERT_EQ(json.status, 0);
  Json::Value keys;
  ASSERT_TRUE(CE::fromString(keys, json.out.substr(0, json.out.find_last_not_of('\n') + 1)));
  ASSERT_EQ(keys.size(), 129u);
  const Json::Value& isDir = keys["ZOLTMDIsDir"];
  EXPECT_EQ(isDir["value_type"].asInt(), 3);
  EXPECT_EQ(isDir["flag3"].asInt(), 1);
  EXPECT_EQ(keys["ZOLTMDSearchFileName"]["flag2"].asInt(), 1);
}

TEST(ZoltceKeys, BadUsageExitsWithTwo) {
  EXPECT_EQ(Zoltce("keys --bogus").status, 2);
  EXPECT_EQ(Zoltce("no-such-verb").status, 2);
  EXPECT_EQ(Zoltce("").status, 2);
  EXPECT_EQ(Zoltce("--help").status, 0);
}

}  // namespace
