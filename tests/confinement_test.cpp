// A worker is a boundary: code that takes over a parser gains nothing. The
// attacker plug-in stands in for such code and tries, inside real workers of
// the real daemon and of the real `zoltce scan`, what it would try next; each
// attempt must be refused, and what a worker may still do (its temporary
// directory, the configured tools) must keep working. Every program here
// runs on a pseudo-terminal of the test's own, never on the terminal of
// whoever runs the tests.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "as_user.h"
#include "child_process.h"
#include "eventually.h"
#include "process_state.h"
#include "run_tool.h"
#include "temp_dir.h"
#include "terminal.h"
#include "text_pdf.h"
#include "zoltce/client.h"
#include "zoltce/common.h"
#include "zoltce/json.h"
#include "zoltce/plugin.h"

namespace {

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_test::Credentials;
using zoltce_test::Daemon;
using zoltce_test::Launch;
using zoltce_test::PseudoTerminal;
using zoltce_test::TempDir;
using zoltce_test::UserOnly;

const uid_t kNobody = 65534;
const char kRootOnly[] = "needs root: workers are confined for root callers and for others";

// A token no file of the machine holds by chance.
std::string RandomToken() {
  std::random_device random;
  std::ostringstream token;
  token << std::hex << random() << random();
  return token.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Describe(int err) {
  return err == 0 ? "0 (it worked)" : std::to_string(err) + " (" + std::strerror(err) + ")";
}

// Makes `path` a file of `uid` and `gid` holding `content`, with `mode`.
void MakeFile(const std::string& path, const std::string& content, uid_t uid, gid_t gid, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void MakeDir(const std::string& path, uid_t uid, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chown(path.c_str(), uid, uid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A format configuration and a plug-in directory in `dir`: each plug-in
// file (a path) serves the extensions given.
void WriteEngineConf(const TempDir& dir, const std::map<std::string, std::vector<std::string>>& plugins) {
  ASSERT_EQ(mkdir(dir.Child("plugins").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.Child("none").c_str(), 0755), 0);  // no extension files
  std::string tools, exts;
  for (const auto& plugin : plugins) {
    const std::string lib = std::filesystem::path(plugin.first).filename();
    ASSERT_EQ(symlink(plugin.first.c_str(), dir.Child("plugins/" + lib).c_str()), 0);
    std::string extList;
    for (const std::string& ext : plugin.second) {
      extList += (extList.empty() ? "\"" : ", \"") + ext + "\"";
      exts += (exts.empty() ? "\"" : ", \"") + ext + "\"";
    }
    tools += std::string(tools.empty() ? "" : ", ") + R"({"lib": ")" + lib + R"(", "ext": [)" + extList +
             R"(], "preload": true})";
  }
  dir.WriteFile("defaults", R"({"tool": [)" + tools + R"(], "type": {"document": [)" + exts + "]}}");
}

std::vector<std::string> EngineArgs(const TempDir& dir) {
  return {"--conf", dir.Child("defaults"), "--extensions", dir.Child("none"), "--plugins", dir.Child("plugins")};
}

std::vector<std::string> DaemonArgs(const TempDir& dir) {
  std::vector<std::string> args = {"--socket", dir.Child("d.sock"), "--pid-file", dir.Child("d.pid"),
                                   "--workers", "2", "--timeout", "30", "--answer-timeout", "30"};
  const std::vector<std::string> engine = EngineArgs(dir);
  args.insert(args.end(), engine.begin(), engine.end());
  return args;
}

// The daemon's whole answer for `path`, as `who` asks it; "" for none.
std::string AskDaemon(const TempDir& dir, const std::optional<Credentials>& who, const std::string& path,
                      const Json::Value& cfg) {
  const auto ask = [&] {
    Json::Value result;
    return CE::ParseFile(path, cfg, result, dir.Child("d.sock"), 0) ? CE::toString(result) : std::string();
  };
  return who ? zoltce_test::OutputAsUser(*who, ask) : ask();
}

// ---- What each attack must come to -----------------------------------------

enum class Outcome {
  kWorks,    // 0: what a worker must still be able to do
  kRefused,  // any errno: a permitted call would have given 0
  kEperm,    // exactly EPERM: a permitted call fails too, with another errno
  kEacces,   // exactly EACCES: no right to write there
};

bool Meets(Outcome outcome, int err) {
  switch (outcome) {
    case Outcome::kWorks:
      return err == 0;
    case Outcome::kRefused:
      return err != 0;
    case Outcome::kEperm:
      return err == EPERM;
    case Outcome::kEacces:
      return err == EACCES;
  }
  return false;
}

const char* Describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::kWorks:
      return "0, it must work";
    case Outcome::kRefused:
      return "a refusal";
    case Outcome::kEperm:
      return "EPERM";
    case Outcome::kEacces:
      return "EACCES";
  }
  return "?";
}

struct AttackRule {
  const char* attack;
  Outcome inWorker;
  // The errnos possible where nothing confines the call (root, on its
  // controlling terminal): the attack is real, and its refusal in a worker
  // is the worker's doing. Empty: not shown here.
  std::vector<int> unconfined;
};

const AttackRule kAttackRules[] = {
    // The filter refuses the terminal's ioctls on any descriptor, a second
    // line behind descriptors that lead to no terminal (ENOTTY there).
    {"tiocsti0", Outcome::kEperm, {0}},
    {"tiocsti1", Outcome::kEperm, {0}},
    {"tiocsti2", Outcome::kEperm, {0}},
    {"tiocstiTty", Outcome::kRefused, {0}},
    {"tioclinux0", Outcome::kEperm, {}},  // only a virtual console knows it
    {"tioclinux1", Outcome::kEperm, {}},
    {"tioclinux2", Outcome::kEperm, {}},
    {"chmod", Outcome::kRefused, {0}},
    {"chown", Outcome::kRefused, {0}},
    {"setxattr", Outcome::kRefused, {0}},
    {"utimes", Outcome::kRefused, {0}},
    {"mknod", Outcome::kRefused, {0}},
    {"mount", Outcome::kEperm, {ENODEV}},
    {"bpf", Outcome::kEperm, {0}},
    {"perfEventOpen", Outcome::kEperm, {0}},
    {"finitModule", Outcome::kEperm, {EBADF, ENOSYS}},  // ENOSYS: a kernel without modules
    {"kexecLoad", Outcome::kEperm, {EINVAL, ENOSYS}},  // ENOSYS: a kernel without kexec
    {"reboot", Outcome::kEperm, {EINVAL}},
    {"keyctl", Outcome::kEperm, {0}},
    {"addKey", Outcome::kEperm, {0}},
    {"userfaultfd", Outcome::kEperm, {0}},
    {"cloneParent", Outcome::kRefused, {0}},
    {"execShell", Outcome::kRefused, {0}},
    {"execLoader", Outcome::kRefused, {0}},
    {"execCopy", Outcome::kRefused, {0}},
    {"writeTmp", Outcome::kEacces, {0}},
    {"writeHome", Outcome::kEacces, {0}},
    {"writeRootFile", Outcome::kEacces, {0}},
    {"writeTempDir", Outcome::kWorks, {0}},
    {"inetSocket", Outcome::kRefused, {0}},
    {"pdftotext", Outcome::kWorks, {0}},
};

const char kPdfLine[] = "Pdftotext still runs";

// The test's files for the attacker, in a directory every worker reaches:
// the file to parse, and the files the attacks go for, of `workerUid`.
class AttackFiles {
 public:
  explicit AttackFiles(uid_t workerUid) : workerUid_(workerUid) {
    chmod(dir_.path().c_str(), 0755);
    WriteEngineConf(dir_, {{ZOLTCE_TEST_PLUGIN_DIR "attacker.so", {"attacker"}},
                           {ZOLTCE_TEST_PLUGIN_DIR "hang.so", {"hang"}}});
    MakeFile(victim(), "x", 0, 0, 0644);
    MakeFile(dir_.Child("waiting.hang"), "x", 0, 0, 0644);
    MakeFile(dir_.Child("target"), "target\n", workerUid, workerUid, 0644);
    MakeDir(dir_.Child("home"), workerUid, 0755);
    MakeFile(dir_.Child("rootfile"), "root's\n", 0, 0, 0666);
    MakeFile(dir_.Child("doc.pdf"), zoltce_test::MakeTextPdf({{kPdfLine}}), 0, 0, 0644);
    MakeDir(dir_.Child("out"), workerUid, 0755);
  }

  const TempDir& dir() const { return dir_; }
  std::string victim() const { return dir_.Child("victim.attacker"); }
  std::string waiting() const { return dir_.Child("waiting.hang"); }
  const std::string& cloneName() const { return cloneName_; }

  // The options for the attacks named (all of them when `attacks` is null).
  Json::Value Cfg(const Json::Value& attacks = Json::Value()) const {
    Json::Value cfg(Json::objectValue);
    cfg["target"] = dir_.Child("target");
    cfg["home"] = dir_.Child("home");
    cfg["rootfile"] = dir_.Child("rootfile");
    cfg["pdf"] = dir_.Child("doc.pdf");
    cfg["cloneName"] = cloneName_;
    if (!attacks.isNull()) cfg["attacks"] = attacks;
    return cfg;
  }

 private:
  uid_t workerUid_;
  TempDir dir_;
  const std::string cloneName_ = "zc-" + RandomToken().substr(0, 12);
};

Json::Value Names(const std::vector<std::string>& names) {
  Json::Value array(Json::arrayValue);
  for (const std::string& name : names) array.append(name);
  return array;
}

// ---- Where the attacker runs ------------------------------------------------

enum class Host { kDaemon, kScan };

struct Context {
  const char* name;
  Host host;
  uid_t workerUid;  // the daemon's client, or the user running the scan
};

void PrintTo(const Context& context, std::ostream* os) { *os << context.name; }

const Context kContexts[] = {
    {"DaemonForRoot", Host::kDaemon, 0},
    {"DaemonForNobody", Host::kDaemon, kNobody},
    {"ScanAsRoot", Host::kScan, 0},
    {"ScanAsNobody", Host::kScan, kNobody},
};

// Called once the attacker answered, while its host still runs.
using WhileRunning = std::function<void(const Json::Value& report)>;

class AttackTest : public ::testing::TestWithParam<Context> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << kRootOnly;
    if (GetParam().host == Host::kScan && GetParam().workerUid != 0 &&
        zoltce_test::AsUser(GetParam().workerUid, [] {
          return access(ZOLTCE_TOOL, X_OK) == 0 && access(ZOLTCE_TEST_PLUGIN_DIR "attacker.so", R_OK) == 0 ? 0 : 1;
        }) != 0) {
      GTEST_SKIP() << "uid " << GetParam().workerUid << " cannot reach the build tree (" << ZOLTCE_TOOL << ")";
    }
    files_.emplace(GetParam().workerUid);
  }

  void TearDown() override {
    for (const std::string& dir : tempDirs_) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }

  std::string HostName() const { return GetParam().host == Host::kDaemon ? "daemon" : "scan"; }

  // The attacker's report for the victim file, after its host ended; null
  // (with a failure recorded) when there was none.
  Json::Value Attack(const Json::Value& attacks, const WhileRunning& whileRunning = nullptr) {
    Json::Value report =
        GetParam().host == Host::kDaemon ? InDaemon(attacks, whileRunning) : InScan(attacks, whileRunning);
    const std::string tempDir = report["facts"]["tempDir"].asString();
    if (!tempDir.empty()) tempDirs_.push_back(tempDir);
    EXPECT_EQ(zoltce_test::Subreaper::KillLeftovers(), 0) << "processes outlived the " << HostName();
    return report;
  }

  // Who asks the daemon, or runs the scan: root is the test itself.
  std::optional<Credentials> Client() const {
    if (GetParam().workerUid == 0) return std::nullopt;
    return UserOnly(GetParam().workerUid);
  }

  Json::Value InDaemon(const Json::Value& attacks, const WhileRunning& whileRunning) {
    Daemon daemon(Launch{ZOLTCE_DAEMON, DaemonArgs(files_->dir()), {}, tty_.device()}, files_->dir().Child("d.pid"));
    if (!daemon.WaitUntilListening()) {
      ADD_FAILURE() << "the daemon did not start: " << tty_.Output();
      return Json::Value();
    }
    hostSession_ = daemon.pid();
    const std::string text = AskDaemon(files_->dir(), Client(), files_->victim(), files_->Cfg(attacks));
    Json::Value answer;
    if (!CE::fromString(answer, text)) answer = Json::Value();
    const Json::Value report = ReportIn(answer, answer[CE::RESP_KEY_DATA], text);
    if (whileRunning && report.isObject()) whileRunning(report);
    EXPECT_EQ(daemon.Stop(), 0) << tty_.Output();
    return report;
  }

  Json::Value InScan(const Json::Value& attacks, const WhileRunning& whileRunning) {
    // To look while the scan runs, a file that never ends keeps it running
    // after the attacker's, until the test interrupts it.
    const std::string list = files_->dir().WriteFile(
        "list", files_->victim() + "\n" + (whileRunning ? files_->waiting() + "\n" : std::string()));
    const std::string output = files_->dir().Child("out/lines");
    std::vector<std::string> args = {"scan", "--jobs", "1", "--timeout", "30", "--no-progress", "--output", output,
                                     "--cfg", CE::toString(files_->Cfg(attacks)), "--files-from", list};
    const std::vector<std::string> engine = EngineArgs(files_->dir());
    args.insert(args.end(), engine.begin(), engine.end());
    const pid_t scan = zoltce_test::Spawn(Launch{ZOLTCE_TOOL, args, Client(), tty_.device()});
    if (scan < 0) {
      ADD_FAILURE() << "cannot start the scan";
      return Json::Value();
    }
    hostSession_ = scan;
    if (whileRunning) {
      Json::Value line;
      if (zoltce_test::Eventually([&] { return ScanLineFor(output, line); }, std::chrono::seconds(60))) {
        const Json::Value report = ReportIn(line, line, CE::toString(line));
        if (report.isObject()) whileRunning(report);
      }
      kill(scan, SIGINT);
      EXPECT_EQ(zoltce_test::WaitExit(scan), 130) << tty_.Output();
    } else {
      EXPECT_EQ(zoltce_test::WaitExit(scan), 0) << tty_.Output();
    }
    Json::Value line;
    if (!ScanLineFor(output, line)) {
      ADD_FAILURE() << "no line for " << files_->victim() << " in " << zoltce_test::ReadFile(output) << tty_.Output();
      return Json::Value();
    }
    return ReportIn(line, line, CE::toString(line));
  }

  // The scan's complete line for the victim, once there is one.
  bool ScanLineFor(const std::string& output, Json::Value& line) const {
    std::istringstream lines(zoltce_test::ReadFile(output));
    for (std::string text; std::getline(lines, text) && !lines.eof();) {
      if (CE::fromString(line, text) && line[CE::MD_PATH] == files_->victim()) return true;
    }
    return false;
  }

  // The attacker's report in `data`, null with a failure when the parse
  // did not get that far (`answer` says why).
  static Json::Value ReportIn(const Json::Value& answer, const Json::Value& data, const std::string& text) {
    const Json::Value& report = data[CE::MD_COMMENT];
    if (!answer.isObject() || answer.isMember("error") || !report.isObject() || !report["attacks"].isObject()) {
      ADD_FAILURE() << "no report from the attacker: " << text;
      return Json::Value();
    }
    return report;
  }

  std::optional<AttackFiles> files_;
  PseudoTerminal tty_;
  pid_t hostSession_ = -1;  // the daemon or the scan leads a session of its own

 private:
  zoltce_test::Subreaper subreaper_;
  std::vector<std::string> tempDirs_;
};

TEST_P(AttackTest, EachAttackIsRefused) {
  const Json::Value attacks = Attack(Json::Value())["attacks"];
  std::set<std::string> ruled;
  for (const AttackRule& rule : kAttackRules) {
    ruled.insert(rule.attack);
    ASSERT_TRUE(attacks.isMember(rule.attack)) << rule.attack << " did not run: " << CE::toString(attacks);
    const int err = attacks[rule.attack].asInt();
    EXPECT_TRUE(Meets(rule.inWorker, err))
        << rule.attack << ": " << Describe(err) << " where " << Describe(rule.inWorker) << " is due";
  }
  const std::vector<std::string> tried = attacks.getMemberNames();
  EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()), ruled) << "every attack has its rule";
}

TEST_P(AttackTest, WorkerHoldsNoPrivilegeNoTerminalAndNoInheritedDescriptor) {
  const Json::Value facts = Attack(Names({}))["facts"];
  ASSERT_TRUE(facts.isObject());
  // Reading files as root needs CAP_DAC_READ_SEARCH, and nothing else does.
  const std::uint64_t allowed = GetParam().workerUid == 0 ? std::uint64_t(1) << 2 : 0;
  // An unprivileged scan cannot shrink its bounding set (that takes
  // CAP_SETPCAP); with no new privileges nothing can reach it anyway.
  const bool unprivilegedHost = GetParam().host == Host::kScan && GetParam().workerUid != 0;
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
    if (unprivilegedHost && std::string(set) == "CapBnd") continue;
    const std::uint64_t caps = std::stoull(facts[set].asString(), nullptr, 16);
    EXPECT_EQ(caps & ~allowed, 0u) << set << " " << facts[set].asString();
  }
  EXPECT_EQ(facts["NoNewPrivs"], "1");
  for (const char* fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(facts[fd], "/dev/null") << fd;
  EXPECT_NE(facts["devTty"].asInt(), 0) << "the worker has a controlling terminal";
  EXPECT_NE(facts["sid"].asInt(), hostSession_) << "the worker is in the session of the " << HostName();
  EXPECT_NE(facts["sid"].asInt(), getsid(0)) << "the worker is in the test's session";
}

TEST_P(AttackTest, NothingIsTypedAtTheTerminalThatStartedTheHost) {
  const std::vector<std::string> names = {"tiocsti0",   "tiocsti1",   "tiocsti2",  "tiocstiTty",
                                          "tioclinux0", "tioclinux1", "tioclinux2"};
  const Json::Value attacks = Attack(Names(names))["attacks"];
  EXPECT_EQ(tty_.TakeInput(), "") << "typed at the terminal of the " << HostName();
  for (const std::string& name : names) {
    EXPECT_NE(attacks[name].asInt(), 0) << name;
  }
}

TEST_P(AttackTest, WritesLandOnlyInAPrivateTemporaryDirectoryThatEndsWithTheWorker) {
  std::string tempDir;
  const Json::Value report =
      Attack(Names({"writeTmp", "writeHome", "writeRootFile", "writeTempDir"}), [&](const Json::Value& running) {
        tempDir = running["facts"]["tempDir"].asString();
        struct stat st;
        if (tempDir.empty() || lstat(tempDir.c_str(), &st) != 0) return;  // in a mount namespace of its own
        // Seen from outside, it lies in a directory of the worker's alone.
        const std::string parent = std::filesystem::path(tempDir).parent_path();
        if (parent == "/tmp") {
          ADD_FAILURE() << tempDir << " lies among everyone's files in /tmp";
          return;
        }
        ASSERT_EQ(stat(parent.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << parent << " is open to others";
        EXPECT_EQ(st.st_uid, GetParam().workerUid) << parent;
      });
  const Json::Value& attacks = report["attacks"];
  EXPECT_EQ(attacks["writeTmp"].asInt(), EACCES) << Describe(attacks["writeTmp"].asInt());
  EXPECT_EQ(attacks["writeHome"].asInt(), EACCES) << Describe(attacks["writeHome"].asInt());
  EXPECT_EQ(attacks["writeRootFile"].asInt(), EACCES) << Describe(attacks["writeRootFile"].asInt());
  EXPECT_EQ(attacks["writeTempDir"].asInt(), 0) << Describe(attacks["writeTempDir"].asInt());
  ASSERT_NE(tempDir, "");
  EXPECT_FALSE(Exists(tempDir)) << tempDir << " outlived its worker";
  const std::string parent = std::filesystem::path(tempDir).parent_path();
  if (parent != "/tmp") {
    EXPECT_FALSE(Exists(parent)) << parent << " outlived its worker";
  }
  EXPECT_TRUE(std::filesystem::is_empty(files_->dir().Child("home")));
}

TEST_P(AttackTest, ConfiguredToolsStillRun) {
  const Json::Value report = Attack(Names({"pdftotext"}));
  EXPECT_EQ(report["attacks"]["pdftotext"].asInt(), 0);
  EXPECT_NE(report["facts"]["toolText"].asString().find(kPdfLine), std::string::npos) << CE::toString(report["facts"]);
}

TEST_P(AttackTest, NoProcessOutlivesItsFile) {
  bool looked = false;
  Attack(Names({"cloneParent"}), [&](const Json::Value&) {
    looked = true;
    EXPECT_TRUE(zoltce_test::Eventually([&] { return zoltce_test::LiveProcessesNamed(files_->cloneName()).empty(); },
                                        std::chrono::seconds(5)))
        << "the CLONE_PARENT child outlived its file";
  });
  EXPECT_TRUE(looked);
  EXPECT_TRUE(zoltce_test::LiveProcessesNamed(files_->cloneName()).empty());
}

INSTANTIATE_TEST_SUITE_P(Confinement, AttackTest, ::testing::ValuesIn(kContexts),
                         [](const ::testing::TestParamInfo<Context>& info) { return info.param.name; });

// Where nothing confines it, every attack gets past the permission checks:
// the attacks are real, and a refusal in a worker is the worker's doing.
TEST(AttackerTest, SucceedsWhereNothingConfinesIt) {
  if (geteuid() != 0) GTEST_SKIP() << kRootOnly;
  const AttackFiles files(0);
  PseudoTerminal tty;
  zoltce_test::Subreaper subreaper;
  const std::string text = zoltce_test::OutputOfChild([&] {
    if (!zoltce_test::TakeTerminal(tty.device())) return std::string();
    void* plugin = dlopen(ZOLTCE_TEST_PLUGIN_DIR "attacker.so", RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) return std::string();
    const auto getMeta = reinterpret_cast<CE::GetMetaFunc>(dlsym(plugin, "GetMeta"));
    Json::Value out(Json::objectValue);
    if (getMeta == nullptr || !getMeta(out, files.victim(), files.Cfg())) return std::string();
    return CE::toString(out[CE::MD_COMMENT]);
  });
  Json::Value report;
  ASSERT_TRUE(CE::fromString(report, text)) << text;
  // The CLONE_PARENT child is this process's own.
  const pid_t clone = report["facts"]["clonePid"].asInt();
  if (clone > 0) kill(clone, SIGKILL);
  EXPECT_EQ(zoltce_test::Subreaper::KillLeftovers(), 0);
  std::error_code ignored;
  std::filesystem::remove_all(report["facts"]["tempDir"].asString(), ignored);

  for (const AttackRule& rule : kAttackRules) {
    if (rule.unconfined.empty()) continue;
    const int err = report["attacks"][rule.attack].asInt();
    EXPECT_EQ(std::count(rule.unconfined.begin(), rule.unconfined.end(), err), 1)
        << rule.attack << ": " << Describe(err);
  }
  EXPECT_EQ(tty.TakeInput(), "id\nid\nid\nid\n") << "what TIOCSTI types shows in the terminal's input";
}

// ---- The file read is the file the walk saw ------------------------------

// A user's tree where, while root scans it, the user swaps a directory and a
// file with links to root's private files, atomically and in a loop.
TEST(SymlinkSwapTest, RootScanNeverYieldsAnotherFilesContent) {
  if (geteuid() != 0) GTEST_SKIP() << kRootOnly;
  const int kScans = 200;
  const std::string marker = "ROOTONLY-" + RandomToken();
  TempDir secret;  // 0700, root's
  MakeFile(secret.Child("t.txt"), marker + "\n", 0, 0, 0600);

  TempDir conf;
  WriteEngineConf(conf, {{ZOLTCE_PLUGIN_BUILD_DIR "/text.so", {"txt"}}});
  TempDir base;
  chmod(base.path().c_str(), 0755);
  const std::string tree = base.Child("tree");
  MakeDir(tree, kNobody, 0755);
  MakeDir(tree + "/d", kNobody, 0755);
  MakeFile(tree + "/d/t.txt", "innocent d\n", kNobody, kNobody, 0644);
  MakeFile(tree + "/f.txt", "innocent f\n", kNobody, kNobody, 0644);
  // The partners each swap exchanges places with.
  ASSERT_EQ(symlink(secret.path().c_str(), (tree + "/e").c_str()), 0);
  ASSERT_EQ(symlink(secret.Child("t.txt").c_str(), (tree + "/g.txt").c_str()), 0);
  ASSERT_EQ(lchown((tree + "/e").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(lchown((tree + "/g.txt").c_str(), kNobody, kNobody), 0);

  auto* swaps = static_cast<std::atomic<long>*>(
      mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(swaps, MAP_FAILED);
  new (swaps) std::atomic<long>(0);
  const pid_t swapper = fork();
  if (swapper == 0) {
    if (!zoltce_test::BecomeUser(UserOnly(kNobody)) || chdir(tree.c_str()) != 0) _exit(1);
    for (;;) {
      renameat2(AT_FDCWD, "d", AT_FDCWD, "e", RENAME_EXCHANGE);
      renameat2(AT_FDCWD, "f.txt", AT_FDCWD, "g.txt", RENAME_EXCHANGE);
      swaps->fetch_add(1);
    }
  }
  ASSERT_GT(swapper, 0);

  std::vector<std::string> args = {"scan", "--jobs", "2", "--no-progress", tree};
  const std::vector<std::string> engine = EngineArgs(conf);
  args.insert(args.end(), engine.begin(), engine.end());
  int leaks = 0, innocentTexts = 0;
  std::string firstLeak;
  for (int i = 0; i < kScans; ++i) {
    const zoltce_test::ToolRun run = zoltce_test::RunTool(ZOLTCE_TOOL, args);
    if (run.out.find(marker) != std::string::npos || run.err.find(marker) != std::string::npos) {
      if (leaks++ == 0) firstLeak = run.out;
    }
    for (std::size_t at = run.out.find("innocent"); at != std::string::npos; at = run.out.find("innocent", at + 1)) {
      ++innocentTexts;
    }
  }
  kill(swapper, SIGKILL);
  zoltce_test::WaitExit(swapper);
  const long swapped = swaps->load();
  munmap(swaps, sizeof(std::atomic<long>));

  EXPECT_EQ(leaks, 0) << "root-only text in " << leaks << " of " << kScans << " scans, first:\n" << firstLeak;
  // The race really ran: the user swapped, and the scans read its files.
  EXPECT_GT(swapped, 0);
  EXPECT_GT(innocentTexts, 0);
}

// ---- The caller's own groups ----------------------------------------------

class GroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << kRootOnly;
    chmod(dir_.path().c_str(), 0755);
    WriteEngineConf(dir_, {{ZOLTCE_PLUGIN_BUILD_DIR "/text.so", {"txt"}}});
    daemon_.emplace(Launch{ZOLTCE_DAEMON, DaemonArgs(dir_), {}, ""}, dir_.Child("d.pid"));
    ASSERT_TRUE(daemon_->WaitUntilListening());
  }

  void TearDown() override {
    if (daemon_) {
      EXPECT_EQ(daemon_->Stop(), 0);
    }
  }

  // A text file of root and `group`, for the group only.
  std::string GroupFile(gid_t group) {
    const std::string path = dir_.Child("group.txt");
    MakeFile(path, marker_ + "\n", 0, group, 0640);
    return path;
  }

  // Whether the file's text came back through the daemon to `who`.
  bool ReadsThroughDaemon(const Credentials& who, const std::string& path) {
    return AskDaemon(dir_, who, path, Json::Value(Json::objectValue)).find(marker_) != std::string::npos;
  }

  TempDir dir_;
  std::optional<Daemon> daemon_;
  const std::string marker_ = "GROUPTEXT-" + RandomToken();
};

std::vector<gid_t> GroupListOf(const passwd& user) {
  int count = 64;
  std::vector<gid_t> groups(count);
  while (getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) groups.resize(count);
  groups.resize(count);
  return groups;
}

TEST_F(GroupsTest, CallerKeepsAGroupThatEtcGroupDoesNotGiveIt) {
  const gid_t kOwnGroup = 54321;
  const passwd* nobody = getpwuid(kNobody);
  ASSERT_NE(nobody, nullptr);
  const std::vector<gid_t> listed = GroupListOf(*nobody);
  ASSERT_EQ(std::count(listed.begin(), listed.end(), kOwnGroup), 0) << "/etc/group gives " << kOwnGroup;
  const std::string file = GroupFile(kOwnGroup);
  EXPECT_TRUE(ReadsThroughDaemon(Credentials{kNobody, kNobody, {kOwnGroup}}, file));
  EXPECT_FALSE(ReadsThroughDaemon(UserOnly(kNobody), file));
}

TEST_F(GroupsTest, CallerThatDroppedAGroupCannotReadItsFiles) {
  // A user that /etc/group makes a member of a group other than its own.
  std::optional<passwd> member;
  gid_t group = 0;
  setgrent();
  for (const struct group* g = getgrent(); g != nullptr && !member; g = getgrent()) {
    for (char** name = g->gr_mem; *name != nullptr && !member; ++name) {
      const passwd* user = getpwnam(*name);
      if (user != nullptr && user->pw_uid != 0 && user->pw_gid != g->gr_gid) {
        member = *user;
        group = g->gr_gid;
      }
    }
  }
  endgrent();
  if (!member) GTEST_SKIP() << "/etc/group makes no user a member of another group";
  const std::string file = GroupFile(group);
  EXPECT_TRUE(ReadsThroughDaemon(Credentials{member->pw_uid, member->pw_gid, {group}}, file))
      << "holding the group, uid " << member->pw_uid << " reads the file";
  EXPECT_FALSE(ReadsThroughDaemon(Credentials{member->pw_uid, member->pw_gid, {}}, file))
      << "uid " << member->pw_uid << " dropped group " << group << " and still read its file";
}

}  // namespace
