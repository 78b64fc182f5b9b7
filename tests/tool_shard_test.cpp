// zoltce scan --shard: the split on its own, and N runs of the real command
// over a tree and a list, with their journals.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_tool.h"
#include "shard.h"
#include "temp_dir.h"
#include "zoltce/zoltce.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_tool::PathHash;
using zoltce_tool::ReadShard;
using zoltce_tool::Shard;

namespace {

Shard MakeShard(std::uint64_t index, std::uint64_t count) {
  Shard shard;
  shard.index = index;
  shard.count = count;
  return shard;
}

std::uint64_t ShardOf(const std::string& path, std::uint64_t count) {
  for (std::uint64_t k = 0; k < count; ++k) {
    if (MakeShard(k, count).Holds(path)) return k;
  }
  ADD_FAILURE() << path << " is in no shard of " << count;
  return count;
}

// The split is documented, so that other tools can compute it (these
// values come from a Python rendering of shard.h's formula): FNV-1a 64 over
// the bytes (one above 0x7f too, whatever the signedness of char), mixed,
// then the high 64 bits of the product with N.
TEST(ShardSplit, IsTheDocumentedHashOfThePathBytes) {
  EXPECT_EQ(PathHash(""), 0xefd01f60ba992926ull);
  EXPECT_EQ(PathHash("a"), 0x82a2a958a9bece5bull);
  EXPECT_EQ(PathHash("foobar"), 0x2c22194922d1672bull);
  EXPECT_EQ(PathHash("/srv/caf\xc3\xa9/\xff.txt"), 0x3e09f34df65f3c28ull);
  EXPECT_EQ(ShardOf("/srv/share/a.txt", 4), 2u);
  EXPECT_EQ(ShardOf("/srv/share/a.txt", 1000), 633u);
  EXPECT_EQ(ShardOf("/srv/caf\xc3\xa9/\xff.txt", 7), 1u);
}

// Sequential names, and names whose bytes differ in their high bits only
// (on which FNV-1a's low bits do not depend), spread evenly.
TEST(ShardSplit, SimilarNamesSpreadEvenly) {
  const std::string sameLowBits = "08@HPX`hpx";  // all 0 in their low three bits
  std::vector<std::string> sequential;
  std::vector<std::string> highBitsOnly;
  for (int f = 0; f < 4000; ++f) {
    sequential.push_back("/srv/share/d" + std::to_string(f % 40) + "/f" + std::to_string(f) + ".txt");
    std::string name;
    for (int n = f; name.size() < 4; n /= 10) name += sameLowBits[n % 10];
    highBitsOnly.push_back("/srv/share/" + name);
  }
  for (const std::vector<std::string>* names : {&sequential, &highBitsOnly}) {
    for (const std::uint64_t count : {2u, 3u, 4u, 8u}) {
      SCOPED_TRACE(names->front() + ", " + std::to_string(count) + " shards");
      std::map<std::uint64_t, int> sizes;
      for (const std::string& name : *names) ++sizes[ShardOf(name, count)];
      const int even = static_cast<int>(names->size() / count);
      EXPECT_EQ(sizes.size(), count);
      for (const auto& size : sizes) {
        EXPECT_GT(size.second, even * 8 / 10) << "shard " << size.first;
        EXPECT_LT(size.second, even * 12 / 10) << "shard " << size.first;
      }
    }
  }
}

TEST(ShardSplit, ReadsKOfNCountedFromZero) {
  Shard shard;
  EXPECT_EQ(ReadShard("2/5", shard), "");
  EXPECT_EQ(shard.Name(), "2/5");
  Shard whole;
  EXPECT_EQ(ReadShard("0/1", whole), "");
  EXPECT_EQ(whole.Name(), "") << "one shard of one is the whole scan";
}

std::set<std::string> Paths(const std::string& jsonLines) {
  std::set<std::string> paths;
  std::istringstream in(jsonLines);
  std::string line;
  while (std::getline(in, line)) {
    Json::Value value;
    EXPECT_TRUE(CE::fromString(value, line)) << line;
    EXPECT_TRUE(paths.insert(value[CE::MD_PATH].asString()).second) << "two lines for " << line;
  }
  return paths;
}

// The command from the build tree, with its own configuration and plug-ins.
class ZoltceShard : public ::testing::Test {
 protected:
  ZoltceShard() {
    everything_.insert(tree_.path());
    for (int d = 0; d < 4; ++d) {
      const std::string dir = tree_.Child("d" + std::to_string(d));
      mkdir(dir.c_str(), 0755);
      everything_.insert(dir);
      for (int f = 0; f < 50; ++f) {
        const std::string file = dir + "/f" + std::to_string(f) + ".txt";
        std::ofstream(file) << "Title " << f << "\n";
        everything_.insert(file);
      }
    }
  }

  zoltce_test::ToolRun Scan(std::vector<std::string> args, const std::string& input = std::string()) {
    args.insert(args.begin(), {"scan", "--no-progress", "--jobs", "2"});
    return zoltce_test::RunTool(ZOLTCE_TOOL, args, input);
  }

  // The paths each of `count` shards gives, with `more` (a root or a list).
  std::vector<std::set<std::string>> Shards(int count, const std::vector<std::string>& more,
                                            const std::string& input = std::string()) {
    std::vector<std::set<std::string>> shards;
    for (int k = 0; k < count; ++k) {
      std::vector<std::string> args = {"--shard", std::to_string(k) + "/" + std::to_string(count)};
      args.insert(args.end(), more.begin(), more.end());
      const zoltce_test::ToolRun run = Scan(args, input);
      EXPECT_LE(run.status, 1) << run.err;
      shards.push_back(Paths(run.out));
    }
    return shards;
  }

  zoltce_test::TempDir tree_;
  zoltce_test::TempDir state_;
  std::set<std::string> everything_;  // what a scan of the tree lists
};

TEST_F(ZoltceShard, RunsOverATreeOrItsListCoverEveryFileOnce) {
  std::string list;
  for (const std::string& path : everything_) list += path + "\n";
  const std::string gone = tree_.Child("gone.txt");
  for (const int count : {1, 3, 7}) {
    SCOPED_TRACE(count);
    const std::vector<std::set<std::string>> walked = Shards(count, {tree_.path()});
    // The list names a file that is not there: its error line comes from
    // its own shard alone.
    const std::vector<std::set<std::string>> listed = Shards(count, {"--files-from", "-"}, list + gone + "\n");
    std::multiset<std::string> all;
    for (int k = 0; k < count; ++k) {
      all.insert(walked[k].begin(), walked[k].end());
      std::set<std::string> fromList = listed[k];
      fromList.erase(gone);
      EXPECT_EQ(fromList, walked[k]) << "shard " << k << " differs between the walk and the list";
      EXPECT_EQ(listed[k].count(gone), static_cast<std::size_t>(MakeShard(k, count).Holds(gone)));
      if (count > 1) {
        EXPECT_LT(walked[k].size(), everything_.size());
      }
    }
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), everything_);
    EXPECT_EQ(all.size(), everything_.size()) << "a file in two shards";
  }
}

TEST_F(ZoltceShard, BadValuesStopAtTheStartWithOneLine) {
  const std::string output = state_.Child("out.jsonl");
  const std::string cases[] = {"3/3", "0/0", "x", "1/", "/3", "-1/3", "1/3/4", "0x1/3", " 1/3", "1/99999999999999999999"};
  for (const std::string& value : cases) {
    SCOPED_TRACE(value);
    const zoltce_test::ToolRun run = Scan({"--output", output, "--shard", value, tree_.path()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("zoltce scan: --shard " + value + ": ", 0), 0u) << run.err;
    EXPECT_EQ(access(output.c_str(), F_OK), -1) << "nothing written";
  }
}

// Each shard resumes its own journal, and only its own.
TEST_F(ZoltceShard, AJournalIsForItsShardAndOneScanAtATime) {
  const std::string journal = state_.Child("state");
  const std::string output = state_.Child("out.jsonl");
  const zoltce_test::ToolRun first = Scan({"--shard", "1/3", "--output", output, "--resume", journal, tree_.path()});
  ASSERT_EQ(first.status, 0) << first.err;

  struct Case {
    std::vector<std::string> shard;
    std::string message;
  };
  const Case others[] = {
      {{"--shard", "2/3"}, "the journal of shard 1/3, not of shard 2/3; refused"},
      {{"--shard", "1/4"}, "the journal of shard 1/3, not of shard 1/4; refused"},
      {{}, "the journal of shard 1/3, not of the whole scan; refused"},
  };
  const std::string lines = zoltce_test::ReadFile(output);
  for (const Case& c : others) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.shard;
    args.insert(args.end(), {"--output", output, "--resume", journal, tree_.path()});
    const zoltce_test::ToolRun run = Scan(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(journal + ": " + c.message), std::string::npos) << run.err;
    EXPECT_EQ(zoltce_test::ReadFile(output), lines) << "the output is left alone";
  }

  // Held by a scan still running (here, this test's lock): refused too.
  const int held = open(journal.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
  const zoltce_test::ToolRun busy = Scan({"--shard", "1/3", "--output", output, "--resume", journal, tree_.path()});
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.err.find(journal + ": in use by another scan; refused"), std::string::npos) << busy.err;
  close(held);

  // A journal of the whole scan is not a shard's either.
  const std::string wholeJournal = state_.Child("whole-state");
  ASSERT_EQ(Scan({"--resume", wholeJournal, tree_.path()}).status, 0);
  const zoltce_test::ToolRun whole = Scan({"--shard", "0/3", "--resume", wholeJournal, tree_.path()});
  EXPECT_EQ(whole.status, 1);
  EXPECT_NE(whole.err.find("the journal of the whole scan, not of shard 0/3; refused"), std::string::npos) << whole.err;

  // Its own shard goes on, with nothing left to do.
  const zoltce_test::ToolRun again = Scan({"--shard", "1/3", "--output", output, "--resume", journal, tree_.path()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(zoltce_test::ReadFile(output), lines);
}

}  // namespace
