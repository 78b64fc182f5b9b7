// Isolated parsing with real workers and hostile plug-ins: each plug-in's
// extension is its name ("file.segv" goes to segv.so).
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_util.h"
#include "content_type.h"
#include "isolation.h"
#include "process_state.h"
#include "sandbox.h"
#include "temp_dir.h"
#include "worker_protocol.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace {

using zoltce_test::OpenDescriptorCount;

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce::IsolatedParser;
using zoltce::IsolationSettings;
using zoltce::ParseOutcome;
using zoltce::Peer;
using zoltce_test::JsonOf;
using zoltce_test::TempDir;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer catches a crash or a failed allocation itself and ends the
// worker with its own exit status.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const char* const kPlugins[] = {"echo", "throw", "segv", "hang",  "hog",   "netsocket", "writer",
                                "shell", "linger", "probe", "unpack", "big"};

const Peer kNobody{65534, 65534, {}};

std::string ConfText() {
  std::string tools, exts;
  for (const char* name : kPlugins) {
    tools += std::string(tools.empty() ? "" : ",") + R"({"lib": ")" + name + R"(.so", "ext": [")" + name +
             R"("], "preload": true})";
    exts += std::string(exts.empty() ? "" : ",") + "\"" + name + "\"";
  }
  return R"({"tool": [)" + tools + R"(], "type": {"document": [)" + exts + "]}}";
}

// The children of every thread of the test process.
std::vector<pid_t> OurChildren() {
  std::vector<pid_t> children;
  DIR* tasks = opendir("/proc/self/task");
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
    pid_t pid;
    while (list >> pid) children.push_back(pid);
  }
  closedir(tasks);
  return children;
}

bool ProcessExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; list >> child;) children.push_back(child);
  return children;
}

// Waits until `pid` has ended: gone, or a zombie.
bool AwaitEnd(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos || (end + 2 < text.size() && text[end + 2] == 'Z')) return true;
    usleep(10 * 1000);
  }
  return false;
}

std::vector<gid_t> GroupsIn(const Json::Value& report) {
  std::vector<gid_t> groups;
  for (const Json::Value& group : report["groups"]) groups.push_back(group.asUInt());
  return groups;
}

// What the plug-ins report.
const Json::Value& Report(const ParseOutcome& outcome) { return outcome.data[CE::MD_COMMENT]; }

class IsolationTest : public ::testing::Test {
 protected:
  IsolationTest() : descriptorsBefore_(OpenDescriptorCount()) {
    conf_.WriteDefaults(ConfText());
    chmod(files_.path().c_str(), 0755);  // open to peers; what a peer may read is up to each file
    parser_.reset(new CE::Parser(conf_.WithTestPlugins()));
    settings_.timeoutSeconds = 1;
    settings_.memoryBytes = std::uint64_t(2) << 30;  // room for a 64 MiB answer, even sanitized
  }

  void TearDown() override {
    isolated_.reset();
    EXPECT_TRUE(OurChildren().empty()) << "a worker or its fork server was left behind";
    parser_.reset();
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore_);
  }

  IsolatedParser& Isolated() {
    if (!isolated_) isolated_.reset(new IsolatedParser(*parser_, settings_));
    return *isolated_;
  }

  // A file for the plug-in `plugin`.
  std::string FileFor(const std::string& plugin, const std::string& stem = "file") const {
    return files_.WriteFile(stem + "." + plugin, "content\n");
  }

  ParseOutcome Run(const std::string& plugin, const std::string& cfg = "{}", const Peer* peer = nullptr) {
    return Isolated().Parse(FileFor(plugin), JsonOf(cfg), peer);
  }

  void ExpectHealthy() {
    const ParseOutcome outcome = Run("echo");
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.error, "");
  }

  zoltce_test::ConfTree conf_;
  std::unique_ptr<CE::Parser> parser_;
  IsolationSettings settings_;
  TempDir files_;

 private:
  const int descriptorsBefore_;
  std::unique_ptr<IsolatedParser> isolated_;
};

TEST_F(IsolationTest, AnswersWhatTheParserAnswersInProcess) {
  const std::string path = FileFor("echo");
  const Json::Value cfg = JsonOf(R"({"option": [1, "two"]})");
  // The worker's parse flow: the engine's, with the content type.
  Json::Value inProcess;
  std::string error;
  ASSERT_TRUE(zoltce::TypedParser(*parser_).Parse(inProcess, path, cfg, error)) << error;

  const ParseOutcome outcome = Isolated().Parse(path, cfg);
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.data[CE::MD_COMMENT], cfg);
  // A root worker hands the plug-in the file it opened, under its own name.
  Json::Value data = outcome.data;
  Json::Value handed;
  data.removeMember(CE::MD_DESCRIPTION, &handed);
  EXPECT_TRUE(zoltce_test::SameFileName(handed.asString(), path));
  inProcess.removeMember(CE::MD_DESCRIPTION);
  EXPECT_EQ(data, inProcess);

  // A file the common fields fail on is a parse that ran to its end.
  const ParseOutcome missing = Isolated().Parse(files_.Child("missing.echo"), cfg);
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.error, "");
}

// Kept, the worker's text is byte for byte what encoding the outcome as a
// daemon answer would give, and there is none for an outcome with an error.
TEST_F(IsolationTest, KeepsTheJsonOfCompleteOutcomesOnly) {
  const Json::Value cfg = JsonOf(R"({"option": [1, "two"]})");
  EXPECT_EQ(Isolated().Parse(FileFor("echo"), cfg).json, "");
  for (const std::string& path : {FileFor("echo"), files_.Child("missing.echo")}) {
    SCOPED_TRACE(path);
    const ParseOutcome kept = Isolated().ParseKeepingJson(path, cfg);
    EXPECT_EQ(kept.error, "");
    EXPECT_EQ(kept.data, Isolated().Parse(path, cfg).data);
    Json::Value answer(Json::objectValue);
    answer[CE::RESP_KEY_SUCCESS] = kept.success;
    answer[CE::RESP_KEY_DATA] = kept.data;
    EXPECT_EQ(kept.json, CE::toString(answer));
  }
  for (const char* plugin : {"throw", "segv"}) {
    SCOPED_TRACE(plugin);
    const ParseOutcome failed = Isolated().ParseKeepingJson(FileFor(plugin), cfg);
    EXPECT_NE(failed.error, "");
    EXPECT_EQ(failed.json, "");
  }
}

TEST_F(IsolationTest, HostileFileCostsOneErrorAnswer) {
  const struct {
    const char* plugin;
    std::string cfg;
    const char* error;
    const char* reason;
    bool sanitizerDecides;  // the sanitizer ends the worker its own way
  } cases[] = {
      {"segv", "{}", "worker killed by signal 11", "crashed", true},
      {"hang", "{}", "timed out", "timed out", false},
      {"hog", "{}", "out of memory", "over the memory limit", true},
      {"throw", "{}", "parse failed: plug-in failure", "crashed", false},
      {"big", R"({"bytes": )" + std::to_string(zoltce::kMaxResultBytes) + "}", "result too large",
       "result too large", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugin);
    const ParseOutcome outcome = Run(c.plugin, c.cfg);
    EXPECT_FALSE(outcome.success);
    if (kSanitized && c.sanitizerDecides) {
      EXPECT_NE(outcome.error, "");
    } else {
      EXPECT_EQ(outcome.error, c.error);
      EXPECT_EQ(outcome.data["reason"], c.reason);
    }
    // Its common fields come from a fresh worker that runs no plug-in.
    EXPECT_EQ(outcome.data["outcome"], "failed");
    EXPECT_EQ(outcome.data["plugin"], c.plugin);
    EXPECT_TRUE(outcome.data[CE::MD_FS_SIZE].isIntegral());
    EXPECT_FALSE(outcome.data.isMember(CE::MD_TEXT_CONTENT));
    ExpectHealthy();
  }
  // Below the limit a large answer goes through whole.
  const ParseOutcome large = Run("big", R"({"bytes": 1048576})");
  EXPECT_EQ(large.error, "");
  EXPECT_EQ(large.data[CE::MD_TEXT_CONTENT].asString().size(), 1048576u);
}

TEST_F(IsolationTest, WorkerCannotWriteBeyondTheFileSizeLimit) {
  settings_.fileSizeBytes = 0;
  Json::Value cfg;
  cfg["target"] = files_.Child("written");
  const ParseOutcome outcome = Isolated().Parse(FileFor("writer"), cfg);
  EXPECT_EQ(outcome.error, "worker killed by signal " + std::to_string(SIGXFSZ));
  ExpectHealthy();
}

TEST_F(IsolationTest, FileThatKillsItsWorkerIsTriedOnce) {
  settings_.confine = false;  // the trail is written outside the worker's own directory
  const std::string trail = files_.Child("trail");
  Json::Value cfg;
  cfg["trail"] = trail;
  const std::string path = FileFor("segv");
  zoltce_test::SyslogCapture log;
  const ParseOutcome outcome = Isolated().Parse(path, cfg);
  EXPECT_FALSE(outcome.success);
  EXPECT_NE(outcome.error, "");
  ASSERT_EQ(log.CountFormat("Worker failed on %s: %s"), 1);
  EXPECT_NE(log.Entries().back().message.find(path + ": " + outcome.error), std::string::npos);

  std::ifstream runs(trail);
  std::string line;
  int count = 0;
  while (std::getline(runs, line)) ++count;
  EXPECT_EQ(count, 1);
  ExpectHealthy();
}

TEST_F(IsolationTest, WorkerIsReplacedAfterItsFiles) {
  settings_.filesPerWorker = 3;
  std::vector<int> pids;
  for (int i = 0; i < 7; ++i) {
    const ParseOutcome outcome = Run("probe");
    ASSERT_EQ(outcome.error, "");
    pids.push_back(Report(outcome)["pid"].asInt());
  }
  EXPECT_EQ(pids[0], pids[1]);
  EXPECT_EQ(pids[0], pids[2]);
  EXPECT_NE(pids[2], pids[3]);
  EXPECT_EQ(pids[3], pids[5]);
  EXPECT_NE(pids[5], pids[6]);
  EXPECT_NE(pids[0], pids[6]);

  // A worker that died is replaced at once.
  Run("segv");
  EXPECT_NE(Report(Run("probe"))["pid"].asInt(), pids[6]);
}

TEST_F(IsolationTest, PeerParsesWithItsOwnRights) {
  ASSERT_EQ(geteuid(), 0u) << "the peer rule needs a root caller";
  const std::string open = FileFor("probe", "open");
  const std::string secret = FileFor("probe", "secret");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string closedDir = files_.Child("closed");
  ASSERT_EQ(mkdir(closedDir.c_str(), 0700), 0);
  const std::string hidden = files_.WriteFile("closed/hidden.probe", "content\n");

  const struct {
    std::string path;
    const Peer* peer;
    bool success;
    int openErrno;
  } cases[] = {
      {secret, &kNobody, true, EACCES},
      {secret, nullptr, true, 0},
      {open, &kNobody, true, 0},
      {hidden, &kNobody, false, 0},  // the common fields cannot even look at it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.peer != nullptr ? " as nobody" : " as root"));
    const ParseOutcome outcome = Isolated().Parse(c.path, Json::Value(Json::objectValue), c.peer);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.success, c.success);
    if (!c.success) continue;
    const Json::Value& report = Report(outcome);
    EXPECT_EQ(report["open"].asInt(), c.openErrno);
    EXPECT_EQ(report["uid"].asUInt(), c.peer != nullptr ? c.peer->uid : 0u);
    if (c.peer != nullptr) {
      // root's own groups are gone: only the peer's remain
      EXPECT_EQ(GroupsIn(report), c.peer->groups);
    }
  }
}

TEST_F(IsolationTest, PeerHasExactlyTheGroupsItHolds) {
  // A group that the group database gives nobody: only the peer's own list
  // can grant it, and only that list can take it away.
  const gid_t shared = 54321;
  const std::string file = FileFor("probe", "shared");
  ASSERT_EQ(chown(file.c_str(), 0, shared), 0);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  struct Case {
    std::vector<gid_t> groups;
    int open;
  };
  for (const Case& c : {Case{{shared}, 0}, Case{{}, EACCES}}) {
    const Peer peer{kNobody.uid, kNobody.gid, c.groups};
    const ParseOutcome outcome = Isolated().Parse(file, Json::Value(Json::objectValue), &peer);
    ASSERT_EQ(outcome.error, "");
    EXPECT_EQ(Report(outcome)["open"].asInt(), c.open) << c.groups.size() << " groups";
    EXPECT_EQ(GroupsIn(Report(outcome)), c.groups);
  }
}

// A root worker follows only links that root alone could have placed, and
// reads the file it opened; the record keeps the path it was asked for.
TEST_F(IsolationTest, RootParseFollowsOnlyRootsLinksAndReadsTheFileItOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string file = FileFor("probe");
  const std::string rootLink = files_.Child("root-link");
  const std::string userLink = files_.Child("user-link");
  const std::string finalLink = files_.Child("final.probe");
  ASSERT_EQ(symlink(files_.path().c_str(), rootLink.c_str()), 0);
  ASSERT_EQ(symlink(files_.path().c_str(), userLink.c_str()), 0);
  ASSERT_EQ(lchown(userLink.c_str(), kNobody.uid, kNobody.gid), 0);
  ASSERT_EQ(symlink(file.c_str(), finalLink.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  const zoltce::FileId walked{st.st_dev, st.st_ino};
  const zoltce::FileId other{st.st_dev, st.st_ino + 1};

  const struct {
    std::string path;
    const zoltce::FileId* seen;
    bool success;
    std::string error;
  } cases[] = {
      {file, &walked, true, ""},
      {rootLink + "/file.probe", nullptr, true, ""},
      {userLink + "/file.probe", nullptr, false, "a symbolic link that another user could change: user-link"},
      {file, &other, false, "not the file the walk saw"},
      {finalLink, nullptr, false, ""},  // a link fails the common fields, as by its path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ParseOutcome outcome = Isolated().Parse(c.path, Json::Value(Json::objectValue), nullptr, c.seen);
    EXPECT_EQ(outcome.success, c.success);
    EXPECT_EQ(outcome.error, c.error);
    if (!c.success) continue;
    EXPECT_EQ(outcome.data[CE::MD_PATH], c.path);
    EXPECT_EQ(outcome.data[CE::MD_PARENT], c.path.substr(0, c.path.rfind('/')));
    EXPECT_EQ(Report(outcome)["open"].asInt(), 0) << "the plug-in reads the opened file";
  }
}

TEST_F(IsolationTest, NewIdentityGetsANewWorker) {
  const ParseOutcome asRoot = Run("probe");
  const ParseOutcome asNobody = Run("probe", "{}", &kNobody);
  const ParseOutcome asRootAgain = Run("probe");
  EXPECT_EQ(Report(asRoot)["uid"].asUInt(), geteuid());
  EXPECT_EQ(Report(asNobody)["uid"].asUInt(), kNobody.uid);
  EXPECT_EQ(Report(asRootAgain)["uid"].asUInt(), geteuid());
  EXPECT_NE(Report(asRoot)["pid"], Report(asNobody)["pid"]);
  EXPECT_NE(Report(asNobody)["pid"], Report(asRootAgain)["pid"]);
}

TEST_F(IsolationTest, LostForkServerMeansErrorsNotAHang) {
  Isolated();  // the server only: a worker might still answer once
  const std::vector<pid_t> servers = OurChildren();
  ASSERT_EQ(servers.size(), 1u);
  kill(servers[0], SIGKILL);
  EXPECT_EQ(Run("echo").error, "isolation unavailable");
  EXPECT_EQ(Run("echo").error, "isolation unavailable");
}

// A slot from a factory gets a new server for a lost one, here with its
// worker gone too; the factory reaps them all when it goes.
TEST_F(IsolationTest, SlotFromAFactoryReplacesALostServer) {
  zoltce::ForkServerFactory factory(*parser_, settings_);
  IsolatedParser slot(factory);
  ASSERT_TRUE(slot.Parse(FileFor("echo"), JsonOf("{}")).success);
  const std::vector<pid_t> factories = OurChildren();
  ASSERT_EQ(factories.size(), 1u);
  const std::vector<pid_t> servers = ChildrenOf(factories[0]);
  ASSERT_EQ(servers.size(), 1u);
  kill(servers[0], SIGKILL);
  ASSERT_TRUE(AwaitEnd(servers[0]));
  EXPECT_TRUE(slot.Ready());
  const ParseOutcome outcome = slot.Parse(FileFor("echo"), JsonOf("{}"));
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.error, "");
}

TEST_F(IsolationTest, CancelStopsTheFileInHandAndEveryLaterOne) {
  settings_.timeoutSeconds = 600;  // only the cancel can end the hang
  ExpectHealthy();
  ParseOutcome hung;
  std::thread parse([&] { hung = Run("hang"); });
  usleep(200 * 1000);
  Isolated().Cancel();
  parse.join();
  EXPECT_EQ(hung.error, "cancelled");
  EXPECT_EQ(Run("echo").error, "cancelled");
}

TEST_F(IsolationTest, NoProcessOutlivesItsFile) {
  const struct {
    const char* cfg;
    const char* error;
  } cases[] = {
      {"{}", ""},
      {R"({"hang": true})", "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg);
    const ParseOutcome outcome = Run("linger", c.cfg);
    EXPECT_EQ(outcome.error, c.error);
    if (outcome.error.empty()) {
      const pid_t stayer = Report(outcome).asInt();
      ASSERT_GT(stayer, 0);
      EXPECT_FALSE(ProcessExists(stayer));
    }
  }
}

// The confinement rules, each shown holding, and shown to be what stops the
// plug-in: unconfined, the same plug-in succeeds.
class ConfinementTest : public IsolationTest, public ::testing::WithParamInterface<bool> {
 protected:
  ConfinementTest() { settings_.confine = GetParam(); }
  bool Confined() const { return GetParam(); }
  static bool HasLandlock() { return zoltce::LandlockAbi() > 0; }
};

TEST_P(ConfinementTest, NoNetworkSocketsAndNoTracing) {
  const Json::Value report = Report(Run("netsocket"));
  for (const char* family : {"inet", "inet6", "netlink", "unix_stream"}) {
    EXPECT_EQ(report[family].asInt(), Confined() ? EACCES : 0) << family;
  }
  EXPECT_EQ(report["packet"].asInt(), Confined() ? EACCES : EPERM) << "a worker has no CAP_NET_RAW";
  EXPECT_EQ(report["unix_dgram"].asInt(), 0) << "syslog needs it";
  EXPECT_EQ(report["ptrace"].asInt(), Confined() ? EPERM : 0);
}

TEST_P(ConfinementTest, WritesOnlyBelowTmp) {
  if (Confined() && !HasLandlock()) GTEST_SKIP() << "no Landlock in this kernel";
  char outside[] = "/var/tmp/zoltce_isolation.XXXXXX";
  ASSERT_NE(mkdtemp(outside), nullptr);
  const std::string target = std::string(outside) + "/written";
  Json::Value cfg;
  cfg["target"] = target;
  const ParseOutcome outcome = Isolated().Parse(FileFor("writer"), cfg);
  const bool written = unlink(target.c_str()) == 0;
  rmdir(outside);

  EXPECT_EQ(Report(outcome)["target"].asInt(), Confined() ? EACCES : 0);
  EXPECT_EQ(written, !Confined());
  EXPECT_EQ(Report(outcome)["temp"].asInt(), 0) << "the helpers' temporary directories stay writable";
}

TEST_P(ConfinementTest, RunsOnlyTheConfiguredToolsAndOnlyThroughTheHelpers) {
  settings_.tools = {"/usr/bin/pdftotext"};
  const struct {
    const char* cfg;
    int exec;     // of the plug-in's own fork and exec
    bool helper;  // whether the helpers could start it
  } cases[] = {
      {R"({"program": "/bin/sh", "args": ["sh", "-c", "exit 0"]})", Confined() ? EPERM : 0, false},
      {R"({"program": "/usr/bin/pdftotext", "args": ["pdftotext", "-v"]})", Confined() ? EPERM : 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg);
    const Json::Value report = Report(Run("shell", c.cfg));
    EXPECT_EQ(report["exec"].asInt(), c.exec);
    EXPECT_EQ(report["helper"].asBool(), c.helper);
  }
}

TEST_P(ConfinementTest, UnpacksArchivesWithTheDefaultTools) {
  const std::string member = files_.WriteFile("member.txt", "inside\n");
  const std::string archive = files_.Child("archive.unpack");
  const std::string pack = "/usr/bin/7z a -tzip " + archive + " " + member + " >/dev/null";
  ASSERT_EQ(std::system(pack.c_str()), 0);

  const ParseOutcome outcome = Isolated().Parse(archive, Json::Value(Json::objectValue));
  EXPECT_TRUE(Report(outcome)["ok"].asBool());
  EXPECT_EQ(Report(outcome)["files"], JsonOf(R"(["member.txt"])"));
}

INSTANTIATE_TEST_SUITE_P(Isolation, ConfinementTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Confined" : "Unconfined";
                         });

}  // namespace
