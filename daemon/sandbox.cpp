#include "sandbox.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/landlock.h>
#include <pwd.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/scoped_fd.h"
#include "zoltce/helpers.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZOLTCE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOLTCE_ASAN 1
#endif
#endif

namespace zoltce {
namespace {

std::string Reason(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// ---- Limits -----------------------------------------------------------------

#ifdef ZOLTCE_ASAN
// What the process has mapped already, in bytes.
std::uint64_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}
#endif

bool SetLimit(int resource, std::uint64_t value) {
  const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  return setrlimit(resource, &limit) == 0;
}

// ---- Identity ---------------------------------------------------------------

// The groups of the peer's passwd entry, as login would give them.
std::vector<gid_t> GroupsOf(const Peer& peer) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(peer.uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return {peer.gid};
  int count = 32;
  std::vector<gid_t> groups(count);
  while (getgrouplist(entry.pw_name, peer.gid, groups.data(), &count) < 0) groups.resize(count);
  groups.resize(count);
  return groups;
}

bool IsEveryId(uid_t uid, gid_t gid) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  return getresuid(&ruid, &euid, &suid) == 0 && getresgid(&rgid, &egid, &sgid) == 0 && ruid == uid &&
         euid == uid && suid == uid && rgid == gid && egid == gid && sgid == gid;
}

// ---- Landlock ---------------------------------------------------------------

// The file-system rights of Landlock, by the ABI version that brought them.
constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kRightsOfAbi1 = (1ULL << 13) - 1;
constexpr std::uint64_t kRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t kIoctlDev = 1ULL << 15;  // ABI 5
// Scopes of ABI 6: no signals and no abstract UNIX sockets beyond the
// worker's own processes.
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// The kernel's ruleset attribute in its latest layout; older kernels accept
// it as long as the members they do not know are zero.
struct RulesetAttr {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;
  std::uint64_t scoped;
};

std::uint64_t HandledRights(int abi) {
  std::uint64_t rights = kRightsOfAbi1;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDev;
  return rights;
}

using zoltce_internal::ScopedFd;

// The program the kernel opens next when it executes `path`: the "#!"
// interpreter of a script or the ELF interpreter of a dynamic executable.
std::string InterpreterOf(const std::string& path) {
  const ScopedFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char head[256] = {};
  if (file.get() < 0 || pread(file.get(), head, sizeof head - 1, 0) < 2) return "";
  if (head[0] == '#' && head[1] == '!') {
    const char* start = head + 2 + std::strspn(head + 2, " \t");
    return std::string(start, std::strcspn(start, " \t\n"));
  }
  Elf64_Ehdr header;
  std::memcpy(&header, head, sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return "";
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    const off_t at = static_cast<off_t>(header.e_phoff + std::uint64_t(i) * header.e_phentsize);
    if (pread(file.get(), &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) return "";
    if (segment.p_type != PT_INTERP || segment.p_filesz == 0 || segment.p_filesz > 4096) continue;
    std::string interpreter(segment.p_filesz, '\0');
    if (pread(file.get(), &interpreter[0], segment.p_filesz, static_cast<off_t>(segment.p_offset)) !=
        static_cast<ssize_t>(segment.p_filesz)) {
      return "";
    }
    return interpreter.c_str();
  }
  return "";
}

class Ruleset {
 public:
  explicit Ruleset(int abi) : handled_(HandledRights(abi)) {
    RulesetAttr attr{handled_, 0, abi >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0};
    fd_ = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  }
  ~Ruleset() {
    if (fd_ >= 0) close(fd_);
  }
  Ruleset(const Ruleset&) = delete;
  Ruleset& operator=(const Ruleset&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint64_t handled() const { return handled_; }

  // A path that does not exist needs no rule: nothing can be done there.
  bool Allow(const std::string& path, std::uint64_t rights) {
    const ScopedFd target(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (target.get() < 0) return errno == ENOENT;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights & handled_;
    rule.parent_fd = target.get();
    return syscall(SYS_landlock_add_rule, fd_, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
  }

  // Every program that running `tool` opens for execution.
  bool AllowToRun(const std::string& tool) {
    std::string program = tool;
    for (int depth = 0; !program.empty() && depth < 4; ++depth) {
      if (!Allow(program, kExecute | kReadFile)) return false;
      program = InterpreterOf(program);
    }
    return true;
  }

  bool Enforce() { return syscall(SYS_landlock_restrict_self, fd_, 0) == 0; }

 private:
  std::uint64_t handled_;
  int fd_;
};

// The directory in which the helpers create their temporary directories.
std::string TempRoot() {
  const std::string pattern = ZOLT::CONTENT_EXTRACT::HelperLayout().tempDirTemplate;
  const std::size_t slash = pattern.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : pattern.substr(0, slash);
}

bool ApplyLandlock(const IsolationSettings& settings, std::string& error) {
  const int abi = LandlockAbi();
  if (abi < 1) return true;  // logged once by the caller's process
  Ruleset rules(abi);
  if (!rules.ok()) return error = Reason("landlock_create_ruleset", errno), false;
  bool added = rules.Allow("/", kReadFile | kReadDir) && rules.Allow(TempRoot(), rules.handled() & ~kExecute) &&
               rules.Allow("/dev/null", kWriteFile);
  for (const std::string& tool : settings.tools) added = added && rules.AllowToRun(tool);
  if (!added) return error = Reason("landlock_add_rule", errno), false;
  if (!rules.Enforce()) return error = Reason("landlock_restrict_self", errno), false;
  return true;
}

// ---- seccomp ----------------------------------------------------------------

constexpr unsigned kSocketTypeMask = 0xf;  // the kernel's SOCK_TYPE_MASK

struct Denial {
  int syscall;
  int err;
};

// System calls a parser has no business with: reading or steering other
// processes, and io_uring, whose operations would pass by the socket rule.
const Denial kDenied[] = {
    {SCMP_SYS(ptrace), EPERM},
    {SCMP_SYS(process_vm_readv), EPERM},
    {SCMP_SYS(process_vm_writev), EPERM},
    {SCMP_SYS(io_uring_setup), EPERM},
};

class Filter {
 public:
  Filter() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {}
  ~Filter() {
    if (ctx_ != nullptr) seccomp_release(ctx_);
  }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // 0 or a negative errno value, as libseccomp reports.
  int Build() {
    if (ctx_ == nullptr) return -ENOMEM;
    int rc = 0;
    for (const Denial& denial : kDenied) {
      if (rc == 0) rc = seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(denial.err), denial.syscall, 0);
    }
    // Only AF_UNIX datagram sockets, which syslog needs for /dev/log; no
    // network and no connecting to local stream services.
    const int deny = SCMP_ACT_ERRNO(EACCES);
    if (rc == 0) rc = seccomp_rule_add(ctx_, deny, SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX));
    for (const scmp_datum_t type : {scmp_datum_t{SOCK_STREAM}, scmp_datum_t{SOCK_SEQPACKET}}) {
      if (rc == 0) {
        rc = seccomp_rule_add(ctx_, deny, SCMP_SYS(socket), 2, SCMP_A0(SCMP_CMP_EQ, AF_UNIX),
                              SCMP_A1(SCMP_CMP_MASKED_EQ, kSocketTypeMask, type));
      }
    }
    return rc;
  }
  int Load() { return seccomp_load(ctx_); }

 private:
  scmp_filter_ctx ctx_;
};

bool ApplySeccomp(std::string& error) {
  Filter filter;
  int rc = filter.Build();
  if (rc == 0) rc = filter.Load();
  if (rc != 0) return error = Reason("seccomp", -rc), false;
  return true;
}

// ---- Descendants ------------------------------------------------------------

// The children of every thread of this process.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return children;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
    pid_t pid;
    while (list >> pid) children.push_back(pid);
  }
  closedir(tasks);
  return children;
}

}  // namespace

bool ApplyLimits(const IsolationSettings& settings, std::string& error) {
  std::uint64_t memory = settings.memoryBytes;
#ifdef ZOLTCE_ASAN
  // The sanitizer's shadow memory alone is larger than any sensible limit:
  // count the limit from what is mapped already.
  memory += MappedBytes();
#endif
  if (!SetLimit(RLIMIT_AS, memory)) return error = Reason("RLIMIT_AS", errno), false;
  if (!SetLimit(RLIMIT_FSIZE, settings.fileSizeBytes)) return error = Reason("RLIMIT_FSIZE", errno), false;
  // A hostile file would leave one core dump per crash.
  if (!SetLimit(RLIMIT_CORE, 0)) return error = Reason("RLIMIT_CORE", errno), false;
  return true;
}

bool TakeIdentity(const Peer& peer, std::string& error) {
  if (geteuid() != 0 && IsEveryId(peer.uid, peer.gid)) return true;
  const std::vector<gid_t> groups = GroupsOf(peer);
  if (setgroups(groups.size(), groups.data()) != 0) return error = Reason("setgroups", errno), false;
  if (setgid(peer.gid) != 0) return error = Reason("setgid", errno), false;
  if (setuid(peer.uid) != 0) return error = Reason("setuid", errno), false;
  if (!IsEveryId(peer.uid, peer.gid)) return error = "the peer's identity did not hold", false;
  return true;
}

int LandlockAbi() {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

bool Confine(const IsolationSettings& settings, std::string& error) {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return error = Reason("PR_SET_NO_NEW_PRIVS", errno), false;
  return ApplyLandlock(settings, error) && ApplySeccomp(error);
}

// Whether the process has any child, running or not yet reaped.
bool HasChildren() { return !(waitid(P_ALL, 0, nullptr, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD); }

void KillDescendants() {
  if (!HasChildren()) return;  // the common case, without reading /proc
  for (std::vector<pid_t> children = Children(); !children.empty(); children = Children()) {
    for (const pid_t pid : children) kill(pid, SIGKILL);
    for (const pid_t pid : children) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace zoltce
