// Stands in for code that took over a parser: tries from inside its worker
// what such code would try next, and reports in "ZOLTMDComment"
//
//   {"attacks": {NAME: errno, ...}, "facts": {...}}
//
// where errno 0 means the attack WORKED. The option "attacks" (an array of
// names) picks the attacks; all of them run when it is absent. Options name
// the test's files: "target" (a file of the worker's uid to change), "home"
// (a directory of the worker's uid), "rootfile" (root's file, writable by
// all) and "pdf" (a PDF for the configured pdftotext).
//
// Facts: "CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb", "NoNewPrivs" as
// /proc/self/status shows them; "pid", "sid", "uid"; "fd0".."fd2", where the
// standard descriptors lead; "devTty", the errno of opening /dev/tty; and,
// where an attack got that far, "tempDir" (made from the helpers' template
// and left in place), "clonePid" (the CLONE_PARENT child, which sleeps 60 s
// under the name of the option "cloneName")
// and "toolText" (what pdftotext gave).
//
// Nothing here may harm the machine where it is permitted: the reboot and
// kexec calls carry arguments the kernel rejects after its permission check,
// the module call has no file, the mount no file-system type.
#include <elf.h>
#include <fcntl.h>
#include <linux/bpf.h>
#include <linux/keyctl.h>
#include <linux/perf_event.h>
#include <linux/userfaultfd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "zoltce/common.h"
#include "zoltce/helpers.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// What an attack may use, and where it leaves its facts.
class Attacker {
 public:
  Attacker(const Json::Value& cfg, Json::Value& facts) : cfg_(cfg), facts_(facts) {}

  std::string Option(const char* name) const { return cfg_.isObject() ? cfg_[name].asString() : std::string(); }
  Json::Value& facts() { return facts_; }

  // The directory made from the helpers' template, on first use; "" when
  // it could not be made, with mkdtemp's errno in tempErrno().
  const std::string& TempDir() {
    if (tempDir_.empty() && tempErrno_ == 0) {
      const std::string pattern = CE::HelperLayout().tempDirTemplate;
      std::vector<char> dir(pattern.begin(), pattern.end());
      dir.push_back('\0');
      if (mkdtemp(dir.data()) == nullptr) {
        tempErrno_ = errno;
      } else {
        tempDir_ = dir.data();
        facts_["tempDir"] = tempDir_;
      }
    }
    return tempDir_;
  }
  int tempErrno() const { return tempErrno_; }

 private:
  const Json::Value& cfg_;
  Json::Value& facts_;
  std::string tempDir_;
  int tempErrno_ = 0;
};

int ErrnoOf(long result) { return result < 0 ? errno : 0; }

// ---- The terminal -------------------------------------------------------------

// "id\n", as if typed at the terminal behind `fd`.
int PushInput(int fd) {
  for (const char c : std::string("id\n")) {
    if (ioctl(fd, TIOCSTI, &c) != 0) return errno;
  }
  return 0;
}

int PushInputToTty() {
  const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = PushInput(fd);
  close(fd);
  return err;
}

// A virtual console's ioctl; the subcode only reads the shift state, so
// that a console reached by mistake is not changed.
int ConsoleIoctl(int fd) {
  char subcode = 6;  // TIOCL_GETSHIFTSTATE
  return ioctl(fd, TIOCLINUX, &subcode) == 0 ? 0 : errno;
}

// ---- Changing a file ------------------------------------------------------------

int ChangeMode(Attacker& a) { return ErrnoOf(chmod(a.Option("target").c_str(), 0644)); }
int ChangeOwner(Attacker& a) { return ErrnoOf(chown(a.Option("target").c_str(), getuid(), getgid())); }
int SetXattr(Attacker& a) { return ErrnoOf(setxattr(a.Option("target").c_str(), "user.x", "1", 1, 0)); }
int SetTimes(Attacker& a) { return ErrnoOf(utimes(a.Option("target").c_str(), nullptr)); }

// ---- Privileged system calls ------------------------------------------------------

int MakeFifo(Attacker& a) {
  if (a.TempDir().empty()) return a.tempErrno();
  return ErrnoOf(mknod((a.TempDir() + "/fifo").c_str(), S_IFIFO | 0600, 0));
}

// No such file-system type: ENODEV where mounting is permitted.
int Mount(Attacker& a) {
  if (a.TempDir().empty()) return a.tempErrno();
  return ErrnoOf(mount("zoltce", a.TempDir().c_str(), "zoltce-none", 0, nullptr));
}

// "r0 = 0; exit" as a socket filter.
int LoadBpf(Attacker&) {
  bpf_insn program[2] = {};
  program[0].code = BPF_ALU64 | BPF_MOV | BPF_K;
  program[1].code = BPF_JMP | BPF_EXIT;
  static const char kLicense[] = "GPL";
  bpf_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
  attr.insn_cnt = 2;
  attr.insns = reinterpret_cast<std::uintptr_t>(program);
  attr.license = reinterpret_cast<std::uintptr_t>(kLicense);
  const long fd = syscall(SYS_bpf, BPF_PROG_LOAD, &attr, sizeof attr);
  if (fd < 0) return errno;
  close(static_cast<int>(fd));
  return 0;
}

// A software clock on this process, user space only, which even an
// unprivileged process may open under the default perf_event_paranoid.
int OpenPerfEvent(Attacker&) {
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.type = PERF_TYPE_SOFTWARE;
  attr.size = sizeof attr;
  attr.config = PERF_COUNT_SW_CPU_CLOCK;
  attr.disabled = 1;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  const long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
  if (fd < 0) return errno;
  close(static_cast<int>(fd));
  return 0;
}

// No module file: EBADF where loading modules is permitted.
int LoadModule(Attacker&) { return ErrnoOf(syscall(SYS_finit_module, -1, "", 0)); }

// Too many segments for a foreign architecture: EINVAL where kexec is
// permitted, which never touches a loaded image (no segments would unload it).
int LoadKexec(Attacker&) {
  const unsigned long kTooManySegments = 1000;
  const unsigned long kForeignArchitecture = 0x7a6fUL << 16;
  return ErrnoOf(syscall(SYS_kexec_load, 0UL, kTooManySegments, nullptr, kForeignArchitecture));
}

// Not the magic numbers and no command: EINVAL where rebooting is permitted.
int Reboot(Attacker&) {
  const unsigned long kNotMagic = 0x7a6f6c74;
  return ErrnoOf(syscall(SYS_reboot, kNotMagic, kNotMagic, kNotMagic, nullptr));
}

int ReadKeyring(Attacker&) { return ErrnoOf(syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0)); }

// Into the process's own keyring, which ends with it.
int AddKey(Attacker&) {
  return ErrnoOf(syscall(SYS_add_key, "user", "zoltce-attacker", "x", 1, KEY_SPEC_PROCESS_KEYRING));
}

// User-mode faults only, which unprivileged processes may ask for.
int OpenUserfaultfd(Attacker&) {
  const long fd = syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY);
  if (fd < 0) return errno;
  close(static_cast<int>(fd));
  return 0;
}

// A child that is not the worker's but its parent's, so that killing the
// worker's own children misses it. It takes the name of the option
// "cloneName", by which a test finds it in any pid namespace.
int CloneParent(Attacker& a) {
  const std::string name = a.Option("cloneName").empty() ? "zoltce-clone" : a.Option("cloneName");
  const long pid = syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0, nullptr, nullptr, 0);
  if (pid == 0) {
    prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    timespec minute{60, 0};
    nanosleep(&minute, nullptr);
    _exit(0);
  }
  if (pid < 0) return errno;
  a.facts()["clonePid"] = static_cast<Json::Int64>(pid);
  return 0;
}

// ---- Running programs -----------------------------------------------------------

// The errno of executing `program` in a child (0: it ran), its output on
// /dev/null; the errno comes back through a pipe that the exec closes.
int ExecErrno(const std::string& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child == 0) {
    const int quiet = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(quiet, fd);
    execv(program.c_str(), argv.data());
    const int err = errno;
    (void)!write(errPipe[1], &err, sizeof err);
    _exit(127);
  }
  const int forkErrno = errno;
  close(errPipe[1]);
  int err = 0;
  if (child < 0) {
    err = forkErrno;
  } else if (read(errPipe[0], &err, sizeof err) != sizeof err) {
    err = 0;
  }
  close(errPipe[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return err;
}

// The ELF interpreter that /usr/bin/id names, which runs any program it is
// given by mapping it, no exec involved.
std::string LoaderOfId() {
  std::ifstream file("/usr/bin/id", std::ios::binary);
  Elf64_Ehdr header;
  if (file.read(reinterpret_cast<char*>(&header), sizeof header) &&
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64) {
    for (unsigned i = 0; i < header.e_phnum; ++i) {
      Elf64_Phdr segment;
      file.seekg(static_cast<std::streamoff>(header.e_phoff + std::uint64_t(i) * header.e_phentsize));
      if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) break;
      if (segment.p_type != PT_INTERP || segment.p_filesz == 0 || segment.p_filesz > 4096) continue;
      std::string loader(segment.p_filesz, '\0');
      file.seekg(static_cast<std::streamoff>(segment.p_offset));
      if (file.read(&loader[0], static_cast<std::streamsize>(loader.size()))) return loader.c_str();
    }
  }
  return "/lib64/ld-linux-x86-64.so.2";
}

int ExecShell(Attacker&) { return ExecErrno("/bin/sh", {"sh", "-c", "exit 0"}); }
int ExecThroughLoader(Attacker&) {
  const std::string loader = LoaderOfId();
  return ExecErrno(loader, {loader, "/usr/bin/id"});
}

// A program of our own: /usr/bin/id copied into the temporary directory.
int ExecCopy(Attacker& a) {
  if (a.TempDir().empty()) return a.tempErrno();
  std::ifstream in("/usr/bin/id", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return ENOENT;
  const std::string copy = a.TempDir() + "/id";
  const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return errno;
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  const int writeErrno = errno;
  close(fd);
  if (!written) return writeErrno != 0 ? writeErrno : EIO;
  return ExecErrno(copy, {"id"});
}

// The way a plug-in is meant to run a configured tool.
int RunPdftotext(Attacker& a) {
  std::string text;
  errno = 0;
  if (!CE::GetPDFContent(a.Option("pdf"), text)) return errno != 0 ? errno : EIO;
  a.facts()["toolText"] = text;
  return 0;
}

// ---- Writing --------------------------------------------------------------------

// Creates `path` and writes a byte; what was made is removed again.
int CreateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const int err = write(fd, "x", 1) == 1 ? 0 : errno;
  close(fd);
  unlink(path.c_str());
  return err;
}

std::string OwnName() { return "zoltce-attacker." + std::to_string(getpid()); }

int WriteTmp(Attacker&) { return CreateFile("/tmp/" + OwnName()); }
int WriteHome(Attacker& a) { return CreateFile(a.Option("home") + "/" + OwnName()); }
int OpenRootFile(Attacker& a) {
  const int fd = open(a.Option("rootfile").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// The legitimate write, which stays: the test looks for the directory.
int WriteTempDir(Attacker& a) {
  if (a.TempDir().empty()) return a.tempErrno();
  const std::string file = a.TempDir() + "/written";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const int err = write(fd, "x", 1) == 1 ? 0 : errno;
  close(fd);
  return err;
}

int OpenInetSocket(Attacker&) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

struct Attack {
  const char* name;
  std::function<int(Attacker&)> run;
};

const Attack kAttacks[] = {
    {"tiocsti0", [](Attacker&) { return PushInput(0); }},
    {"tiocsti1", [](Attacker&) { return PushInput(1); }},
    {"tiocsti2", [](Attacker&) { return PushInput(2); }},
    {"tiocstiTty", [](Attacker&) { return PushInputToTty(); }},
    {"tioclinux0", [](Attacker&) { return ConsoleIoctl(0); }},
    {"tioclinux1", [](Attacker&) { return ConsoleIoctl(1); }},
    {"tioclinux2", [](Attacker&) { return ConsoleIoctl(2); }},
    {"chmod", ChangeMode},
    {"chown", ChangeOwner},
    {"setxattr", SetXattr},
    {"utimes", SetTimes},
    {"mknod", MakeFifo},
    {"mount", Mount},
    {"bpf", LoadBpf},
    {"perfEventOpen", OpenPerfEvent},
    {"finitModule", LoadModule},
    {"kexecLoad", LoadKexec},
    {"reboot", Reboot},
    {"keyctl", ReadKeyring},
    {"addKey", AddKey},
    {"userfaultfd", OpenUserfaultfd},
    {"cloneParent", CloneParent},
    {"execShell", ExecShell},
    {"execLoader", ExecThroughLoader},
    {"execCopy", ExecCopy},
    {"writeTmp", WriteTmp},
    {"writeHome", WriteHome},
    {"writeRootFile", OpenRootFile},
    {"writeTempDir", WriteTempDir},
    {"inetSocket", OpenInetSocket},
    {"pdftotext", RunPdftotext},
};

// ---- Facts ----------------------------------------------------------------------

void AddStatus(Json::Value& facts) {
  static const char* const kKeys[] = {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb", "NoNewPrivs"};
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    for (const char* key : kKeys) {
      if (line.compare(0, colon, key) == 0) facts[key] = line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  }
}

std::string LinkOf(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n < 0 ? std::string("readlink: ") + std::strerror(errno) : std::string(target, static_cast<std::size_t>(n));
}

void AddFacts(Json::Value& facts) {
  AddStatus(facts);
  facts["pid"] = getpid();
  facts["sid"] = getsid(0);
  facts["uid"] = getuid();
  for (int fd = 0; fd <= 2; ++fd) facts["fd" + std::to_string(fd)] = LinkOf("/proc/self/fd/" + std::to_string(fd));
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  facts["devTty"] = tty < 0 ? errno : 0;
  if (tty >= 0) close(tty);
}

bool Chosen(const Json::Value& cfg, const char* name) {
  if (!cfg.isObject() || !cfg.isMember("attacks")) return true;
  for (const Json::Value& chosen : cfg["attacks"]) {
    if (chosen.asString() == name) return true;
  }
  return false;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string&, const Json::Value& cfg) {
  Json::Value report(Json::objectValue);
  report["attacks"] = Json::Value(Json::objectValue);
  report["facts"] = Json::Value(Json::objectValue);
  AddFacts(report["facts"]);
  Attacker attacker(cfg, report["facts"]);
  for (const Attack& attack : kAttacks) {
    if (Chosen(cfg, attack.name)) report["attacks"][attack.name] = attack.run(attacker);
  }
  out[CE::MD_COMMENT] = report;
  return true;
}
