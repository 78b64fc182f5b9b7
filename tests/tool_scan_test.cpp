// zoltce scan, run as a user runs it, over real trees with hostile files.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "run_tool.h"
#include "eventually.h"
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

// The same for a file the scan wrote, which must end with a whole line.
std::map<std::string, Json::Value> FileLines(const std::string& path) {
  const std::string text = zoltce_test::ReadFile(path);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line of " << path << " is cut short";
  return LinesByPath(text);
}

std::set<std::string> Paths(const std::map<std::string, Json::Value>& lines) {
  std::set<std::string> paths;
  for (const auto& line : lines) paths.insert(line.first);
  return paths;
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A tmpfs of its own, unmounted however the test ends.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, const std::string& size) : path_(path) {
    mkdir(path.c_str(), 0755);
    mounted_ = mount("zoltce-test", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount(path_.c_str());
  }
  bool Mounted() const { return mounted_; }
  bool Grow(const std::string& size) {
    return mount("zoltce-test", path_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The helpers' temporary directories and the workers' private ones in /tmp.
std::set<std::string> TempDirs() {
  std::set<std::string> names;
  if (DIR* dir = opendir("/tmp")) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("zolt_ce.", 0) == 0 || name.rfind("zoltce-worker.", 0) == 0) names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

// Whether every such directory made since `before` is gone: the workers of
// tests running beside this one come and go meanwhile, for as long as such
// a test lasts.
bool NoTempDirsLeftSince(const std::set<std::string>& before) {
  return zoltce_test::Eventually(
      [&] {
        for (const std::string& name : TempDirs()) {
          if (before.count(name) == 0) return false;
        }
        return true;
      },
      std::chrono::seconds(90));
}

// A tree and a configuration: .txt to the example plug-in, .crash to one
// that segfaults, .hang to one that never returns.
class ZoltceScan : public ::testing::Test {
 protected:
  ZoltceScan() {
    mkdir(conf_.Child("plugins").c_str(), 0755);
    mkdir(conf_.Child("none").c_str(), 0755);  // no extension files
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

  // A scan running in the background, its output streams discarded.
  pid_t Start(std::vector<std::string> more) {
    std::vector<std::string> args = Args(std::move(more));
    args.insert(args.begin(), ZOLTCE_TOOL);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execv(ZOLTCE_TOOL, argv.data());
      _exit(127);
    }
    return pid;
  }

  // `dirs` directories of `files` files each; every path the scan should
  // give a line, the root's and the directories' included.
  std::set<std::string> MakeTree(int dirs, int files) {
    std::set<std::string> paths = {root_};
    for (int d = 0; d < dirs; ++d) {
      paths.insert(root_ + "/d" + std::to_string(d));
      for (int f = 0; f < files; ++f) {
        paths.insert(Make("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", "Title " + std::to_string(f) + "\n"));
      }
    }
    return paths;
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

// What other systems keep beside a file is no file of its own; an orphan
// "._NAME" describes nothing here and is listed. --metadata-files lists all.
TEST_F(ZoltceScan, SidecarMetadataIsSkippedUnlessAsked) {
  const std::string photo = Make("album/photo.txt");
  const std::string sidecar = Make("album/._photo.txt");
  const std::string orphan = Make("album/._gone.txt");
  const std::string store = Make("album/.DS_Store");
  const std::string folderSidecar = Make("._album");
  std::set<std::string> metadataDirs;
  for (const char* folder : {".AppleDouble", ".AppleDB", ".AppleDesktop", "@eaDir"}) {
    metadataDirs.insert(root_ + "/album/" + folder);
    metadataDirs.insert(Make(std::string("album/") + folder + "/inner.txt"));
  }
  const std::set<std::string> kept = {root_, root_ + "/album", photo, orphan};

  const zoltce_test::ToolRun skipping = Scan({root_});
  ASSERT_EQ(skipping.status, 0) << skipping.err;
  EXPECT_EQ(Paths(LinesByPath(skipping.out)), kept);

  const zoltce_test::ToolRun listing = Scan({"--metadata-files", root_});
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::set<std::string> all = kept;
  all.insert({sidecar, store, folderSidecar});
  all.insert(metadataDirs.begin(), metadataDirs.end());
  EXPECT_EQ(Paths(LinesByPath(listing.out)), all);
}

// A root named through a link is walked where the link leads, as find -H
// does; links inside the walk still are not followed.
TEST_F(ZoltceScan, ANamedLinkIsFollowedOnceAndLinesGiveTheResolvedPath) {
  const std::string note = Make("real/note.txt");
  ASSERT_EQ(symlink((root_ + "/real").c_str(), (root_ + "/alias").c_str()), 0);
  ASSERT_EQ(symlink(note.c_str(), (root_ + "/real/inner-link.txt").c_str()), 0);
  const zoltce_test::ToolRun run = Scan({root_ + "/alias"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::set<std::string> expected = {root_ + "/real", note};
  EXPECT_EQ(Paths(LinesByPath(run.out)), expected);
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
  const std::set<std::string> tempDirs = TempDirs();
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
  EXPECT_TRUE(NoTempDirsLeftSince(tempDirs));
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

  // The same list without -0: refused before anything is parsed.
  const zoltce_test::ToolRun refused = Scan({"--files-from", "-"}, a + std::string(1, '\0') + b + std::string(1, '\0'));
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "zoltce scan: --files-from -: holds a NUL byte: for a NUL-separated list add -0\n");
  // One further down stops the scan there, with the same status.
  const zoltce_test::ToolRun later = Scan({"--jobs", "1", "--files-from", "-"}, a + "\n" + b + std::string(1, '\0') + "\n");
  EXPECT_EQ(later.status, 2);
  EXPECT_NE(later.err.find("holds a NUL byte"), std::string::npos) << later.err;
}

TEST_F(ZoltceScan, BadSettingsStopAtTheStartAndWriteNothing) {
  Make("a.txt");
  const std::string output = conf_.Child("out.jsonl");
  const std::string missingPlugin = conf_.WriteFile("missing-plugin", R"({"tool": [
      {"lib": "nowhere.so", "ext": ["txt"], "preload": false}], "type": {"document": ["txt"]}})");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--memory", "4096", root_}, "--memory 4096: too small to start a worker"},
      {{"-0", root_}, "-0 is only for --files-from"},
      {{"--files-from", conf_.Child("gone")}, "--files-from " + conf_.Child("gone") + ": No such file or directory"},
      {{"--plugins", conf_.Child("gone"), root_}, "--plugins " + conf_.Child("gone") + "/: No such file or directory"},
      {{"--conf", missingPlugin, root_}, "the plug-in nowhere.so does not load"},
      {{"--cfg", R"({"type_need": {"documnet": true}})", root_}, "names \"documnet\", a type no configuration defines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"--output", output};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const zoltce_test::ToolRun run = Scan(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(output)) << "nothing written";
  }
}

// The bar is for whoever watches standard error, also when the lines go to
// a file or a pipe.
TEST_F(ZoltceScan, TheProgressBarShowsWheneverStandardErrorIsATerminal) {
  MakeTree(2, 20);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  std::vector<std::string> args = Args({"--jobs", "2", "--output", conf_.Child("out.jsonl"), root_});
  args.insert(args.begin(), ZOLTCE_TOOL);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int slave = open(terminal.c_str(), O_RDWR);
    dup2(slave, STDERR_FILENO);
    execv(ZOLTCE_TOOL, argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string shown;
  char buffer[4096];
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
  close(master);
  EXPECT_NE(shown.find("43/43 files"), std::string::npos) << shown;
  EXPECT_NE(shown.find("files/s"), std::string::npos) << shown;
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
  const std::string readable = root_ + "/caf\xef\xbf\xbd.txt";
  ASSERT_EQ(lines.count(readable), 1u);
  gsize size = 0;
  guchar* bytes = g_base64_decode(lines.at(readable)["path_bytes"].asString().c_str(), &size);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), root_ + "/caf\xe9.txt") << "the exact bytes";
  g_free(bytes);
  EXPECT_FALSE(lines.at(tagged).isMember("path_bytes"));
}

TEST_F(ZoltceScan, InterruptStopsWithoutChildrenOrTemporaryDirectoriesLeft) {
  for (int i = 0; i < 4; ++i) Make("h" + std::to_string(i) + ".hang");
  const std::set<std::string> tempDirs = TempDirs();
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
  EXPECT_TRUE(NoTempDirsLeftSince(tempDirs));

  // The files cut short were given back: the next run tries them again.
  const std::string journal = zoltce_test::ReadFile(state);
  EXPECT_NE(journal.find("\n-"), std::string::npos) << journal;
}

// What may stand where the output or the journal goes, planted by another
// user in a shared sticky directory or left by the user; the scan must
// write through nothing and over nothing that is not its own.
TEST_F(ZoltceScan, WritesOnlyToFilesOfItsOwnAndNeverThroughALink) {
  Make("a.txt");
  const std::string shared = conf_.Child("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string victim = conf_.WriteFile("victim", "precious\n");
  const std::string target = conf_.Child("made-through-a-link");
  const std::string output = shared + "/out.jsonl";
  const std::string state = shared + "/state";

  enum class Planted { kLink, kDanglingLink, kOthersFile, kPipe, kOwnLines, kOwnEmpty };
  const auto plant = [&](Planted what, const std::string& at) {
    switch (what) {
      case Planted::kLink: ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0); break;
      case Planted::kDanglingLink: ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0); break;
      case Planted::kOthersFile: std::ofstream(at).flush(); ASSERT_EQ(chmod(at.c_str(), 0666), 0); break;
      case Planted::kPipe: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
      case Planted::kOwnLines: std::ofstream(at) << "{\"a line\": \"of another scan\"}\n"; break;
      case Planted::kOwnEmpty: std::ofstream(at).flush(); break;
    }
    // Another user's, as root meets it in /tmp.
    if (what != Planted::kOwnLines && what != Planted::kOwnEmpty) {
      ASSERT_EQ(lchown(at.c_str(), 65534, 65534), 0);
    }
  };
  struct Case {
    const char* name;
    Planted what;
    bool atJournal;
    bool resume;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"link at the output", Planted::kLink, false, false, 1, "symbolic link"},
      {"link at the journal", Planted::kLink, true, true, 1, "symbolic link"},
      {"dangling link at the output", Planted::kDanglingLink, false, true, 1, "symbolic link"},
      {"dangling link at the journal", Planted::kDanglingLink, true, true, 1, "symbolic link"},
      {"another user's file at the output", Planted::kOthersFile, false, false, 1, "another user"},
      {"another user's file at the journal", Planted::kOthersFile, true, true, 1, "another user"},
      {"pipe at the output", Planted::kPipe, false, false, 1, "not a regular file"},
      {"lines at the output of a new scan", Planted::kOwnLines, false, false, 1, "not empty"},
      {"lines at the output, no journal yet", Planted::kOwnLines, false, true, 1, "not the output"},
      {"an empty file of the user's at the output", Planted::kOwnEmpty, false, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string planted = c.atJournal ? state : output;
    const std::string other = c.atJournal ? output : state;
    plant(c.what, planted);
    const std::string before = c.what == Planted::kPipe ? "" : zoltce_test::ReadFile(planted);
    std::vector<std::string> args = {"--output", output, root_};
    if (c.resume) args.insert(args.begin(), {"--resume", state});

    const zoltce_test::ToolRun run = Scan(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(zoltce_test::ReadFile(victim), "precious\n");
    EXPECT_FALSE(Exists(target));
    if (c.status != 0) {
      if (c.what != Planted::kPipe) {
        EXPECT_EQ(zoltce_test::ReadFile(planted), before);
      }
      EXPECT_FALSE(Exists(other)) << "nothing written when refused";
    } else {
      EXPECT_EQ(FileLines(output).size(), 2u);
    }
    unlink(output.c_str());
    unlink(state.c_str());
  }
}

// Damage as a crash or a user leaves it between two runs of a resumable
// scan; the resumed run ends with exactly one whole line per file.
TEST_F(ZoltceScan, ResumeCutsTheOutputBackToWhatItsJournalKnows) {
  const std::set<std::string> expected = MakeTree(2, 4);
  const auto append = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app) << text;
  };
  // The last line of the output that the journal knew of: forgotten.
  const auto dropLastDone = [](const std::string& state) {
    std::string journal = zoltce_test::ReadFile(state);
    const std::size_t last = journal.rfind("\n=");
    ASSERT_NE(last, std::string::npos);
    const std::size_t end = journal.find('\n', last + 1);
    journal.erase(last, end - last);
    std::ofstream(state, std::ios::trunc) << journal;
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& output, const std::string& state)> damage;
    int status;
  };
  const std::string cutLine = "{\"ZOLTMDPath\":\"/cut";
  const Case cases[] = {
      {"a line cut short", [&](const std::string& out, const std::string&) { append(out, cutLine); }, 0},
      {"a whole line the journal never recorded",
       [&](const std::string&, const std::string& st) { dropLastDone(st); }, 0},
      {"both, and the journal's last event cut short",
       [&](const std::string& out, const std::string& st) {
         dropLastDone(st);
         append(out, cutLine);
         append(st, "=123 \"/cu");
       },
       0},
      {"the output removed", [](const std::string& out, const std::string&) { unlink(out.c_str()); }, 0},
      {"another file with lines in its place",
       [&](const std::string& out, const std::string&) {
         unlink(out.c_str());
         append(out, "someone's\n");
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = conf_.Child(std::string("out ") + c.name);
    const std::string state = conf_.Child(std::string("state ") + c.name);
    const std::vector<std::string> args = {"--jobs", "2", "--output", output, "--resume", state, root_};
    const zoltce_test::ToolRun first = Scan(args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(ModeOf(output), 0600u);
    EXPECT_EQ(ModeOf(state), 0600u);
    c.damage(output, state);
    const std::string damaged = zoltce_test::ReadFile(output);

    const zoltce_test::ToolRun resumed = Scan(args);
    EXPECT_EQ(resumed.status, c.status) << resumed.err;
    if (c.status == 0) {
      EXPECT_EQ(Paths(FileLines(output)), expected);
    } else {
      EXPECT_NE(resumed.err.find("not the output"), std::string::npos) << resumed.err;
      EXPECT_EQ(zoltce_test::ReadFile(output), damaged);
    }
  }
}

// SIGKILL at random moments, from the start-up to the thick of the writing:
// after any number of them, each file has one line and every line is whole.
TEST_F(ZoltceScan, EveryFileExactlyOnceAfterRepeatedKills) {
  const std::set<std::string> expected = MakeTree(10, 30);
  const std::string output = conf_.Child("out.jsonl");
  const std::vector<std::string> args = {"--jobs", "4", "--output", output, "--resume", conf_.Child("state"), root_};
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // The whole output is some 200 kB; each run is killed once its output
  // grew by up to a tenth of that (nothing: at once).
  std::uniform_int_distribution<off_t> growth(0, 20000);

  for (int kills = 0; kills < 8; ++kills) {
    const off_t until = SizeOf(output) + growth(random);
    const pid_t pid = Start(args);
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t ended = 0;
    // Looked at without a pause, so that the kill often falls right after a
    // line, before the journal has it.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && SizeOf(output) < until) {
    }
    if (ended == 0) {
      kill(pid, SIGKILL);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    // Killed, or done before it could be.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << status;
  }
  const zoltce_test::ToolRun last = Scan(args);
  ASSERT_EQ(last.status, 0) << last.err;
  const std::map<std::string, Json::Value> lines = FileLines(output);
  EXPECT_EQ(Paths(lines), expected);
  for (const auto& line : lines) {
    // A file in hand at two of the kills is taken for their cause.
    if (line.second.isMember("error")) {
      EXPECT_NE(line.second["error"].asString().find("earlier scan stopped"), std::string::npos) << line.first;
    }
  }
}

// A file system that fills up under the output, the journal or both: the
// scan stops with a clear message and non-zero status; with room again,
// the resumed scan goes on without loss.
TEST_F(ZoltceScan, AFullFileSystemStopsTheScanAndResumeLosesNothing) {
  const std::set<std::string> expected = MakeTree(4, 50);
  struct Case {
    const char* name;
    bool outputThere;
    bool journalThere;
  };
  const Case cases[] = {{"output and journal", true, true}, {"output", true, false}, {"journal", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string small = conf_.Child(std::string("small ") + c.name);
    SmallFileSystem fs(small, "16k");
    if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const std::string output = (c.outputThere ? small : conf_.path()) + "/out " + c.name;
    const std::string state = (c.journalThere ? small : conf_.path()) + "/state " + c.name;
    const std::vector<std::string> args = {"--jobs", "3", "--output", output, "--resume", state, root_};

    const zoltce_test::ToolRun full = Scan(args);
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
    EXPECT_NE(full.err.find(c.outputThere ? output : state), std::string::npos) << full.err;
    EXPECT_LT(FileLines(output).size(), expected.size());

    ASSERT_TRUE(fs.Grow("16m"));
    const zoltce_test::ToolRun resumed = Scan(args);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    const std::map<std::string, Json::Value> lines = FileLines(output);
    EXPECT_EQ(Paths(lines), expected);
    for (const auto& line : lines) EXPECT_FALSE(line.second.isMember("error")) << line.first;
  }
}

// A chain of directories, one name a level, built and removed relative to
// descriptors: no path of it is ever given to the kernel whole.
class DeepTree {
 public:
  DeepTree(const std::string& top, int depth, const std::set<int>& fileDepths) : top_(top), depth_(depth) {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = top;
    for (int level = 1; level <= depth && fd >= 0; ++level) {
      path += "/" + std::string(kName);
      const int next = mkdirat(fd, kName, 0755) == 0 ? openat(fd, kName, O_RDONLY | O_DIRECTORY) : -1;
      close(fd);
      fd = next;
      dirs_.push_back(path);
      if (fileDepths.count(level) != 0) {
        const int file = openat(fd, kFile, O_WRONLY | O_CREAT, 0644);
        if (file >= 0 && write(file, "text\n", 5) == 5) files_.push_back(path + "/" + kFile);
        close(file);
      }
    }
    if (fd >= 0) close(fd);
  }
  ~DeepTree() {
    int fd = open(top_.c_str(), O_RDONLY | O_DIRECTORY);
    int level = 0;
    for (; level < depth_; ++level) {
      const int next = openat(fd, kName, O_RDONLY | O_DIRECTORY);
      if (next < 0) break;
      close(fd);
      fd = next;
    }
    for (; level > 0; --level) {
      unlinkat(fd, kFile, 0);
      const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = up;
      unlinkat(fd, kName, AT_REMOVEDIR);
    }
    close(fd);
  }
  const std::vector<std::string>& Dirs() const { return dirs_; }
  const std::vector<std::string>& Files() const { return files_; }

  static constexpr const char* kName = "dd";
  static constexpr const char* kFile = "f.txt";

 private:
  std::string top_;
  int depth_;
  std::vector<std::string> dirs_;
  std::vector<std::string> files_;
};

// Three bytes a level: the paths outgrow PATH_MAX some 1,350 levels down.
TEST_F(ZoltceScan, ATreeDeeperThanPathMaxIsWalkedToItsBottom) {
  // The chain starts where no path of it ends within two bytes of PATH_MAX:
  // there the common fields' "._NAME" beside the file would not fit, which
  // is not the walk's to judge.
  const std::string top = root_ + "/" + std::string(1 + (PATH_MAX - 2 - root_.size()) % 3, 't');
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  const DeepTree tree(top, 2000, {1, 1000, 1340, 1400, 2000});
  ASSERT_EQ(tree.Dirs().size(), 2000u);
  ASSERT_EQ(tree.Files().size(), 5u);

  const zoltce_test::ToolRun run = Scan({"--jobs", "8", root_});
  EXPECT_EQ(run.status, 1) << "not all of it could be parsed";
  const std::map<std::string, Json::Value> lines = LinesByPath(run.out);
  EXPECT_EQ(lines.size(), 2 + tree.Dirs().size() + tree.Files().size());
  int unreachable = 0;
  const auto check = [&](const std::string& path, bool isDir) {
    ASSERT_EQ(lines.count(path), 1u) << "level " << std::count(path.begin(), path.end(), '/');
    const Json::Value& line = lines.at(path);
    EXPECT_EQ(line[CE::MD_IS_DIR], isDir);
    if (path.size() < PATH_MAX) {
      EXPECT_FALSE(line.isMember("error")) << line["error"].asString();
      return;
    }
    ++unreachable;
    EXPECT_NE(line["error"].asString().find("PATH_MAX"), std::string::npos) << line["error"].asString();
    EXPECT_EQ(line[CE::MD_FS_NAME], isDir ? DeepTree::kName : DeepTree::kFile);
  };
  for (const std::string& dir : tree.Dirs()) check(dir, true);
  for (const std::string& file : tree.Files()) check(file, false);
  EXPECT_GT(unreachable, 600);
}

}  // namespace
