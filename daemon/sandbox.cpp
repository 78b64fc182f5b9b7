#include "sandbox.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/log.h"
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

constexpr char kLogUnit[] = "sandbox";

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

bool IsEveryId(uid_t uid, gid_t gid) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  return getresuid(&ruid, &euid, &suid) == 0 && getresgid(&rgid, &egid, &sgid) == 0 && ruid == uid &&
         euid == uid && suid == uid && rgid == gid && egid == gid && sgid == gid;
}

// ---- Capabilities -----------------------------------------------------------

// The highest capability this kernel knows.
int LastCapability() {
  std::ifstream file("/proc/sys/kernel/cap_last_cap");
  int last = CAP_LAST_CAP;
  file >> last;
  return last;
}

bool HoldsCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective & (1U << (capability % 32))) != 0;
}

// A root worker keeps the one right that reading a file as root needs.
constexpr int kReadAnyFile = CAP_DAC_READ_SEARCH;

// The bounding set can only shrink with CAP_SETPCAP: an unprivileged
// process keeps its own, which no_new_privs makes useless anyway.
bool DropBoundingSet(bool keepReadAnyFile, std::string& error) {
  if (!HoldsCapability(CAP_SETPCAP)) return true;
  const int last = LastCapability();
  for (int capability = 0; capability <= last; ++capability) {
    if (keepReadAnyFile && capability == kReadAnyFile) continue;
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return error = Reason("PR_CAPBSET_DROP", errno), false;
  }
  return true;
}

bool DropCapabilities(bool keepReadAnyFile, std::string& error) {
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    return error = Reason("PR_CAP_AMBIENT", errno), false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (keepReadAnyFile) data[0].effective = data[0].permitted = 1U << kReadAnyFile;
  if (syscall(SYS_capset, &header, data) != 0) return error = Reason("capset", errno), false;
  return true;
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

bool ApplyLandlock(const IsolationSettings& settings, const std::string& privateDir, Role role, std::string& error) {
  const int abi = LandlockAbi();
  if (abi < 1) return true;  // logged once by the caller's process
  Ruleset rules(abi);
  if (!rules.ok()) return error = Reason("landlock_create_ruleset", errno), false;
  bool added = rules.Allow("/", kReadFile | kReadDir) && rules.Allow("/dev/null", kWriteFile) &&
               (privateDir.empty() || rules.Allow(privateDir, rules.handled() & ~kExecute));
  if (role == Role::kBroker) {
    for (const std::string& tool : settings.tools) added = added && rules.AllowToRun(tool);
  }
  if (!added) return error = Reason("landlock_add_rule", errno), false;
  if (!rules.Enforce()) return error = Reason("landlock_restrict_self", errno), false;
  return true;
}

// ---- seccomp ----------------------------------------------------------------

constexpr unsigned kSocketTypeMask = 0xf;  // the kernel's SOCK_TYPE_MASK

// Changes to what files are: modes, owners, attributes, times. Landlock
// does not cover them, and as root they would reach every root-owned file.
const int kFileChanges[] = {
    SCMP_SYS(chmod),       SCMP_SYS(fchmod),       SCMP_SYS(fchmodat),     SCMP_SYS(chown),
    SCMP_SYS(fchown),      SCMP_SYS(lchown),       SCMP_SYS(fchownat),     SCMP_SYS(setxattr),
    SCMP_SYS(lsetxattr),   SCMP_SYS(fsetxattr),    SCMP_SYS(removexattr),  SCMP_SYS(lremovexattr),
    SCMP_SYS(fremovexattr), SCMP_SYS(utime),       SCMP_SYS(utimes),       SCMP_SYS(utimensat),
    SCMP_SYS(futimesat),
};

// System calls a parser has no business with: steering other processes;
// io_uring, whose operations would pass by these rules; making nodes;
// mounts and namespaces; the kernel's programs, modules, keys and reboot;
// and userfaultfd, the usual tool for winning kernel races.
const int kDenied[] = {
    SCMP_SYS(ptrace),        SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_getfd),
    SCMP_SYS(kcmp),          SCMP_SYS(io_uring_setup),   SCMP_SYS(mknod),             SCMP_SYS(mknodat),
    SCMP_SYS(mount),         SCMP_SYS(umount2),          SCMP_SYS(pivot_root),        SCMP_SYS(chroot),
    SCMP_SYS(unshare),       SCMP_SYS(setns),            SCMP_SYS(fsopen),            SCMP_SYS(fsconfig),
    SCMP_SYS(fsmount),       SCMP_SYS(fspick),           SCMP_SYS(move_mount),        SCMP_SYS(open_tree),
    SCMP_SYS(mount_setattr), SCMP_SYS(bpf),              SCMP_SYS(perf_event_open),   SCMP_SYS(init_module),
    SCMP_SYS(finit_module),  SCMP_SYS(delete_module),    SCMP_SYS(kexec_load),        SCMP_SYS(kexec_file_load),
    SCMP_SYS(reboot),        SCMP_SYS(keyctl),           SCMP_SYS(add_key),           SCMP_SYS(request_key),
    SCMP_SYS(userfaultfd),   SCMP_SYS(acct),             SCMP_SYS(swapon),            SCMP_SYS(swapoff),
};

// The same families, newer than this libseccomp, by their x86_64 numbers.
#if defined(__x86_64__)
const int kFileChangesByNumber[] = {452, 463, 466};  // fchmodat2, setxattrat, removexattrat
const int kDeniedByNumber[] = {467};                 // open_tree_attr
#else
const int kFileChangesByNumber[] = {};
const int kDeniedByNumber[] = {};
#endif

// Terminal requests that type into a terminal or steer its console.
const unsigned long kDeniedIoctls[] = {TIOCSTI, TIOCLINUX};

// clone flags that would leave a child behind its file (CLONE_PARENT) or
// open new namespaces.
const unsigned long kDeniedCloneFlags[] = {CLONE_PARENT, CLONE_NEWNS,  CLONE_NEWUSER, CLONE_NEWPID,
                                           CLONE_NEWNET, CLONE_NEWIPC, CLONE_NEWUTS,  CLONE_NEWCGROUP};

class Filter {
 public:
  Filter() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {}
  ~Filter() {
    if (ctx_ != nullptr) seccomp_release(ctx_);
  }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // 0 or a negative errno value, as libseccomp reports.
  int Build(Role role) {
    if (ctx_ == nullptr) return -ENOMEM;
    const std::uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
    for (const int call : kDenied) Add(refuse, call);
    for (const int call : kDeniedByNumber) Add(refuse, call);
    // A tool such as 7z gives up on a file whose times or mode it cannot
    // set; for it such a change succeeds without happening.
    const std::uint32_t fileChange = role == Role::kBroker ? SCMP_ACT_ERRNO(0) : refuse;
    for (const int call : kFileChanges) Add(fileChange, call);
    for (const int call : kFileChangesByNumber) Add(fileChange, call);
    for (const unsigned long request : kDeniedIoctls) {
      Add(refuse, SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffU, request));
    }
    for (const unsigned long flag : kDeniedCloneFlags) {
      Add(refuse, SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag));
    }
    // clone3 hides its flags in memory a filter cannot read; ENOSYS sends
    // the C library back to clone.
    Add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    // A worker runs no program at all: its broker starts the configured
    // tools. A filter cannot tell one path from another, and the ELF loader
    // runs any program by mmap.
    if (role == Role::kWorker) {
      Add(refuse, SCMP_SYS(execve));
      Add(refuse, SCMP_SYS(execveat));
    }
    // Only AF_UNIX datagram sockets, which syslog needs for /dev/log; no
    // network and no connecting to local stream services.
    const std::uint32_t deny = SCMP_ACT_ERRNO(EACCES);
    // The second datum is spelt out: the macros leave it to a missing
    // initializer, which clang's warnings refuse.
    Add(deny, SCMP_SYS(socket), SCMP_A0(SCMP_CMP_NE, AF_UNIX, 0));
    for (const scmp_datum_t type : {scmp_datum_t{SOCK_STREAM}, scmp_datum_t{SOCK_SEQPACKET}}) {
      Add(deny, SCMP_SYS(socket), SCMP_A0(SCMP_CMP_EQ, AF_UNIX, 0),
          SCMP_A1(SCMP_CMP_MASKED_EQ, kSocketTypeMask, type));
    }
    return rc_;
  }
  int Load() { return seccomp_load(ctx_); }

 private:
  template <typename... Args>
  void Add(std::uint32_t action, int call, Args... conditions) {
    if (rc_ == 0) rc_ = seccomp_rule_add(ctx_, action, call, sizeof...(conditions), conditions...);
  }

  scmp_filter_ctx ctx_;
  int rc_ = 0;
};

bool ApplySeccomp(Role role, std::string& error) {
  Filter filter;
  int rc = filter.Build(role);
  if (rc == 0) rc = filter.Load();
  if (rc != 0) return error = Reason("seccomp", -rc), false;
  return true;
}

// ---- Private temporary directory --------------------------------------------

// The directory in which the helpers create their temporary directories.
std::string TempRoot() {
  const std::string pattern = ZOLT::CONTENT_EXTRACT::HelperLayout().tempDirTemplate;
  const std::size_t slash = pattern.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : pattern.substr(0, slash);
}

int OpenDirectory(int at, const char* name) {
  return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Unlinks every entry of `dir` that is not a directory; the name of a
// subdirectory, if any, to descend into. False when an entry cannot go.
bool EmptyFiles(int dir, std::string& subdir) {
  DIR* stream = fdopendir(dup(dir));
  if (stream == nullptr) return false;
  bool removed = true;
  while (const dirent* entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (unlinkat(dir, entry->d_name, 0) == 0) continue;
    if (errno == EISDIR) {
      subdir = entry->d_name;
      break;
    }
    removed = false;
  }
  closedir(stream);
  return removed;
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

bool TakeIdentity(const Peer* peer, std::string& error) {
  const bool root = (peer != nullptr ? peer->uid : geteuid()) == 0;
  if (!DropBoundingSet(root, error)) return false;
  if (peer != nullptr && !(geteuid() != 0 && IsEveryId(peer->uid, peer->gid))) {
    if (setgroups(peer->groups.size(), peer->groups.data()) != 0) return error = Reason("setgroups", errno), false;
    if (setgid(peer->gid) != 0) return error = Reason("setgid", errno), false;
    if (setuid(peer->uid) != 0) return error = Reason("setuid", errno), false;
    if (!IsEveryId(peer->uid, peer->gid)) return error = "the peer's identity did not hold", false;
  }
  return DropCapabilities(root, error);
}

int LandlockAbi() {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

bool Confine(const IsolationSettings& settings, const std::string& privateDir, Role role, std::string& error) {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return error = Reason("PR_SET_NO_NEW_PRIVS", errno), false;
  return ApplyLandlock(settings, privateDir, role, error) && ApplySeccomp(role, error);
}

std::string MakePrivateDir(const Peer* peer, std::string& error) {
  std::string dir = TempRoot() + "/zoltce-worker.XXXXXX";
  if (mkdtemp(&dir[0]) == nullptr) return error = Reason("mkdtemp", errno), "";
  if (peer != nullptr && geteuid() == 0) {
    const ScopedFd fd(OpenDirectory(AT_FDCWD, dir.c_str()));
    if (fd.get() < 0 || fchown(fd.get(), peer->uid, peer->gid) != 0) {
      error = Reason("chown of the private directory", errno);
      rmdir(dir.c_str());
      return "";
    }
  }
  return dir;
}

// Depth first without recursion or a descriptor per level: the worker chose
// the depth, and nothing moves in the tree once it is dead.
void RemovePrivateDir(const std::string& dir) {
  int current = OpenDirectory(AT_FDCWD, dir.c_str());
  std::vector<std::string> names;  // the path from `dir` down to `current`
  while (current >= 0) {
    std::string subdir;
    const bool emptied = EmptyFiles(current, subdir);
    if (!subdir.empty()) {
      const int child = OpenDirectory(current, subdir.c_str());
      if (child >= 0) {
        close(current);
        current = child;
        names.push_back(subdir);
        continue;
      }
    }
    if (!emptied || !subdir.empty() || names.empty()) break;
    const int parent = OpenDirectory(current, "..");
    close(current);
    current = parent;
    if (current >= 0 && unlinkat(current, names.back().c_str(), AT_REMOVEDIR) != 0) break;
    names.pop_back();
  }
  if (current >= 0) close(current);
  if (rmdir(dir.c_str()) != 0 && errno != ENOENT) ZOLT_LOG("Cannot remove %s: %m", dir.c_str());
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
