// zoltce scan, run as a user runs it, over real trees with hostile files.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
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

// Lines of JSON Lines output, by path.
std::map<std::string, Json::Value> LinesByPath(const std::string& text) {
  std::map<std::string, Json::Value> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Json::Value value;
    EXPECT_TRUE(CE::fromString(value, line)) << line;
    const std::string path = value[CE::MD_PATH].asString();
    EXPECT_EQ(lines.count(path), 0u) << "two lines for " << path;
    lines[path] = value;
  }
  return lines;
}

int CountTempDirs() {
  int count = 0;
  if (DIR* dir = opendir("/tmp")) {
    while (const dirent* entry = readdir(dir)) count += std::string(entry->d_name).rfind("zolt_ce.", 0) == 0;
    closedir(dir);
  }
  return count;
}

// A tree and a configuration: .txt to the example plug-in, .crash to one
// that segfaults, .hang to one that never returns.
class ZoltceScan : public ::testing::Test {
 protected:
  ZoltceScan() {
    mkdir(conf_.Child("plugins").c_str(), 0755);
    Link("example.so", ZOLTCE_EXAMPLE_PLUGIN);
    Link("segv.so", ZOLTCE_TEST_PLUGIN_DIR "segv.so");
    Link("hang.so", ZOLTCE_TEST_PLUGIN_DIR "hang.so");
    defaults_ = conf_.WriteFile("defaults", R"({"tool": [
        {"lib": "example.so", "ext": ["txt"], "preload": true},
        {"lib": "segv.so", "ext": ["crash"], "preload": true},
        {"lib": "hang.so", "ext": ["hang"], "preload": true}],
      "type": {"document": ["txt", "crash", "hang"]}})");
    root_ = tree_.path();
  }

  void Link(const std::string& name, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), conf_.Child("plugins/" + name).c_str()), 0);
  }

  std::string Make(const std::string& relative, const std::string& content = "text\n") {
    const std::string path = root_ + "/" + relative;
    const std::size_t slash = relative.rfind('/');
    if (slash != std::string::npos) {
      std::string dir = root_;
      std::istringstream parts(relative.substr(0, slash));
      std::string part;
      while (std::getline(parts, part, '/')) mkdir((dir += "/" + part).c_str(), 0755);
    }
    std::ofstream(path) << content;
    return path;
  }

  std::vector<std::string> Args(std::vector<std::string> more) {
    std::vector<std::string> args = {"scan", "--conf", defaults_, "--extensions", conf_.Child("none"),
                                     "--plugins", conf_.Child("plugins"), "--timeout", "2"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  zoltce_test::ToolRun Scan(std::vector<std::string> more, const std::string& input = std::string()) {
    return zoltce_test::RunTool(ZOLTCE_TOOL, Args(std::move(more)), input);
  }

  zoltce_test::TempDir conf_;
  zoltce_test::TempDir tree_;
  std::string defaults_;
  std::string root_;
};

TEST_F(ZoltceScan, WritesOneLinePerFileAndDirectoryAndFollowsNoLinks) {
  const std::string note = Make("docs/note.txt", "Minutes\nof the meeting\n");
  const std::string deep = Make("docs/old/deep.txt");
  ASSERT_EQ(symlink("/etc", (root_ + "/etc-link").c_str()), 0);
  ASSERT_EQ(symlink(note.c_str(), (root_ + "/note-link.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((root_ + "/pipe.txt").c_str(), 0644), 0);

  const zoltce_test::ToolRun run = Scan({"--jobs", "2", root_});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<std::string, Json::Value> lines = LinesByPath(run.out);
  const std::set<std::string> expected = {root_, root_ + "/docs", root_ + "/docs/old", note, deep};
  std::set<std::string> got;
  for (const auto& line : lines) got.insert(line.first);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(lines.at(note)[CE::MD_TITLE], "Minutes");
  EXPECT_EQ(lines.at(root_ + "/docs")[CE::MD_IS_DIR], true);
}

// A file system mounted inside the tree is left out unless asked for.
TEST_F(ZoltceScan, StaysOnOneFileSystemUnlessAsked) {
  const std::string outer = Make("outer.txt");
  const std::string mountPoint = root_ + "/mounted";
  mkdir(mountPoint.c_str(), 0755);
  if (mount("zoltce-test", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  const std::string inner = mountPoint + "/inner.txt";
  std::ofstream(inner) << "inside\n";

  const zoltce_test::ToolRun one = Scan({root_});
  const zoltce_test::ToolRun all = Scan({"--all-filesystems", root_});
  umount(mountPoint.c_str());

  ASSERT_EQ(one.status, 0) << one.err;
  const std::map<std::string, Json::Value> oneLines = LinesByPath(one.out);
  EXPECT_EQ(oneLines.count(outer), 1u);
  EXPECT_EQ(oneLines.count(mountPoint), 1u) << "the mount point itself is listed";
  EXPECT_EQ(oneLines.count(inner), 0u);
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(LinesByPath(all.out).count(inner), 1u);
}

TEST_F(ZoltceScan, HostileFilesBecomeErrorLinesAndTheScanGoesOn) {
  std::set<std::string> good;
  for (int i = 0; i < 1000; ++i) good.insert(Make("many/" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt"));
  const std::string crash = Make("many/bad.crash");
  const std::string hang = Make("many/bad.hang");
  const int tempDirs = CountTempDirs();
  const std::string output = conf_.Child("out.jsonl");

  const zoltce_test::ToolRun run = Scan({"--jobs", "3", "--output", output, root_ + "/many"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<std::string, Json::Value> lines = LinesByPath(zoltce_test::ReadFile(output));
  EXPECT_EQ(lines.size(), 1000u + 2 + 10 + 1);  // files, hostile files, directories, the root
  for (const std::string& path : good) {
    ASSERT_EQ(lines.count(path), 1u) << path;
    EXPECT_FALSE(lines.at(path).isMember("error")) << path;
  }
  // A sanitized build ends the worker its own way: exit status, not signal.
  EXPECT_NE(lines.at(crash)["error"].asString().find("worker"), std::string::npos);
  EXPECT_NE(lines.at(hang)["error"].asString(), "");
  EXPECT_EQ(lines.at(crash)[CE::MD_PATH], crash);
  EXPECT_EQ(CountTempDirs(), tempDirs);
}

TEST_F(ZoltceScan, ReadsPathsFromAListAsLinesOrNulSeparated) {
  const std::string a = Make("a.txt");
  const std::string b = Make("b\nwith newline.txt");
  const zoltce_test::ToolRun lines = Scan({"--files-from", "-"}, a + "\n" + root_ + "\n");
  ASSERT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(LinesByPath(lines.out).size(), 2u);  // the root itself, not below it

  const zoltce_test::ToolRun nul = Scan({"--files-from", "-", "-0"}, a + std::string(1, '\0') + b + std::string(1, '\0'));
  ASSERT_EQ(nul.status, 0) << nul.err;
  const std::map<std::string, Json::Value> byPath = LinesByPath(nul.out);
  EXPECT_EQ(byPath.size(), 2u);
  EXPECT_EQ(byPath.count(b), 1u);
}

TEST_F(ZoltceScan, ResumeSkipsWhatIsDoneAndAFileInHandAtTwoDeaths) {
  const std::string done = Make("done.txt");
  const std::string killer = Make("killer.txt");
  const std::string bystander = Make("bystander.txt");
  const std::string fresh = Make("fresh.txt");
  const std::string state = conf_.Child("state");
  const auto event = [](char kind, const std::string& path) { return kind + CE::toString(Json::Value(path)) + "\n"; };
  // Two runs died: the first with `killer` and `bystander` in hand, the
  // second, which tried them again, with `killer` in hand; cut mid-line.
  std::ofstream(state) << "zoltce scan journal 1\n"
                       << event('+', root_) << event('=', root_) << event('+', done) << event('=', done)
                       << event('+', killer) << event('+', bystander) << event('+', killer) << "+\"cut sh";

  const zoltce_test::ToolRun run = Scan({"--resume", state, root_});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<std::string, Json::Value> lines = LinesByPath(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_FALSE(lines.at(fresh).isMember("error"));
  EXPECT_FALSE(lines.at(bystander).isMember("error")) << "in hand at one death: tried again";
  EXPECT_NE(lines.at(killer)["error"].asString().find("earlier scan stopped"), std::string::npos);

  // Everything is done now: a second resume has nothing left.
  const zoltce_test::ToolRun again = Scan({"--resume", state, root_});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");

  std::ofstream(conf_.Child("not-a-journal")) << "hello\n";
  EXPECT_EQ(Scan({"--resume", conf_.Child("not-a-journal"), root_}).status, 1);
}

// What the common fields cannot read is a line with an "error" member and
// what they found; a name that is not UTF-8 still makes valid JSON.
TEST_F(ZoltceScan, PartialCommonFieldsAndLegacyNamesStillMakeValidLines) {
  const std::string tagged = Make("tagged.txt");
  const std::string damaged = "\x01garbage, not a property list";
  ASSERT_EQ(setxattr(tagged.c_str(), "user.com.apple.metadata:_kMDItemUserTags", damaged.data(), damaged.size(), 0), 0);
  Make("caf\xe9.txt");  // a Latin-1 name

  const zoltce_test::ToolRun run = Scan({root_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(g_utf8_validate(run.out.data(), static_cast<gssize>(run.out.size()), nullptr));
  const std::map<std::string, Json::Value> lines = LinesByPath(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  ASSERT_EQ(lines.count(tagged), 1u);
  EXPECT_NE(lines.at(tagged)["error"].asString(), "");
  EXPECT_EQ(lines.at(tagged)[CE::MD_FS_NAME], "tagged.txt");
  EXPECT_EQ(lines.count(root_ + "/caf\xef\xbf\xbd.txt"), 1u);
}

TEST_F(ZoltceScan, InterruptStopsWithoutChildrenOrTemporaryDirectoriesLeft) {
  for (int i = 0; i < 4; ++i) Make("h" + std::to_string(i) + ".hang");
  const int tempDirs = CountTempDirs();
  // Orphans of the scan come to this process, so that none can hide.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string state = conf_.Child("state");
  std::vector<std::string> args = Args({"--jobs", "2", "--timeout", "60", "--resume", state, root_});
  args.insert(args.begin(), ZOLTCE_TOOL);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(ZOLTCE_TOOL, argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  sleep(1);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  // Every descendant is gone: nothing left to reap.
  for (int tries = 0; tries < 50 && waitpid(-1, nullptr, WNOHANG) >= 0; ++tries) usleep(100 * 1000);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(CountTempDirs(), tempDirs);

  // The files cut short were given back: the next run tries them again.
  const std::string journal = zoltce_test::ReadFile(state);
  EXPECT_NE(journal.find("\n-"), std::string::npos) << journal;
}

}  // namespace
