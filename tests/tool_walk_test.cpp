// The scan's walk on deep trees that change while it walks them.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process_state.h"
#include "temp_dir.h"
#include "walk.h"

namespace {

// Levels of a chain "top/dd/dd/...", and beside the chain's fifth level a
// directory the walk comes to only after climbing back from the bottom.
class Chain {
 public:
  Chain(const std::string& top, int depth) : top_(top), depth_(depth) {
    for (int level = 1; level <= depth; ++level) mkdir(Level(level).c_str(), 0755);
    mkdir((Level(5) + "/zz").c_str(), 0755);
    std::FILE* file = std::fopen(Late().c_str(), "w");
    if (file != nullptr) std::fclose(file);
  }
  std::string Level(int level) const {
    std::string path = top_;
    for (int i = 0; i < level; ++i) path += "/dd";
    return path;
  }
  std::string Late() const { return Level(5) + "/zz/late.txt"; }
  int Depth() const { return depth_; }

 private:
  std::string top_;
  int depth_;
};

// Around the shallowest level still open at the bottom, one level at a time
// is renamed away while the walk is there. Climbing back through its ".."
// leads elsewhere; the walk must find its way by name and walk the rest.
TEST(Walk, DeepTreesCostFewDescriptorsAndARenameBelowDoesNotLoseTheRest) {
  const int depth = 3 * static_cast<int>(zoltce_tool::kWalkOpenDirectories);
  const int shallowestOpen = depth - static_cast<int>(zoltce_tool::kWalkOpenDirectories);
  for (int moved = shallowestOpen - 2; moved <= shallowestOpen + 2; ++moved) {
    SCOPED_TRACE("level " + std::to_string(moved) + " renamed");
    zoltce_test::TempDir dir;
    const Chain chain(dir.path(), depth);
    const int before = zoltce_test::OpenDescriptorCount();
    int openAtBottom = 0;
    bool lateSeen = false;
    std::vector<std::string> problems;
    const zoltce_tool::WalkVisit visit = [&](const std::string& path, const struct stat&) {
      lateSeen |= path == chain.Late();
      if (path != chain.Level(chain.Depth())) return;
      openAtBottom = zoltce_test::OpenDescriptorCount() - before;
      ASSERT_EQ(std::rename(chain.Level(moved).c_str(), dir.Child("moved").c_str()), 0);
    };
    const zoltce_tool::WalkProblem problem = [&](const std::string& path, const std::string& why) {
      problems.push_back(path + ": " + why);
    };

    EXPECT_TRUE(zoltce_tool::Walk(dir.path(), zoltce_tool::WalkOptions(), visit, problem));
    EXPECT_TRUE(lateSeen);
    EXPECT_EQ(problems, std::vector<std::string>());
    EXPECT_GT(openAtBottom, 0);
    EXPECT_LE(openAtBottom, static_cast<int>(zoltce_tool::kWalkOpenDirectories) + 2);
  }
}

}  // namespace
