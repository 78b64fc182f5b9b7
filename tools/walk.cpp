#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

namespace zoltce_tool {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Subdir {
  std::string name;
  struct stat status;
};

// A directory on the way from the root down to where the walk is.
struct Level {
  int fd;  // -1 while closed
  struct stat status;
  std::size_t pathLength;       // its path is the walker's path up to here
  std::vector<Subdir> subdirs;  // in name order
  std::size_t next = 0;         // the first of them not walked yet
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `fd` is open on the directory the walk saw as `expected`;
// otherwise closes it.
bool OpenOn(int fd, const struct stat& expected) {
  if (fd < 0) return false;
  struct stat now;
  if (fstat(fd, &now) == 0 && SameFile(now, expected)) return true;
  close(fd);
  return false;
}

// The names in the directory open at `fd`, sorted; false with errno when it
// cannot be read. `fd` stays open.
bool ReadNames(int fd, std::vector<std::string>& names) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* stream = own < 0 ? nullptr : fdopendir(own);
  if (stream == nullptr) {
    const int error = errno;
    if (own >= 0) close(own);
    errno = error;
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  const int error = errno;
  closedir(stream);
  errno = error;
  std::sort(names.begin(), names.end());
  return error == 0;
}

// Metadata other systems keep beside files, as named in walk.h.
bool IsSidecar(const std::string& name, const struct stat& status, const std::vector<std::string>& names) {
  static const char* const kFiles[] = {".DS_Store"};
  static const char* const kFolders[] = {".AppleDouble", ".AppleDB", ".AppleDesktop", "@eaDir"};
  const auto named = [&name](const char* const* begin, const char* const* end) {
    return std::any_of(begin, end, [&name](const char* each) { return name == each; });
  };
  if (S_ISDIR(status.st_mode)) return named(std::begin(kFolders), std::end(kFolders));
  if (named(std::begin(kFiles), std::end(kFiles))) return true;
  // An orphan "._NAME" describes no file here: it is listed as one.
  return name.size() > 2 && name.compare(0, 2, "._") == 0 &&
         std::binary_search(names.begin(), names.end(), name.substr(2));
}

// Depth first with an explicit stack of levels, so a deep tree exhausts
// neither the call stack nor the descriptors.
class Walker {
 public:
  Walker(const WalkOptions& options, const WalkVisit& visit, const WalkProblem& problem)
      : options_(options), visit_(visit), problem_(problem) {}
  ~Walker() {
    for (const Level& level : levels_) {
      if (level.fd >= 0) close(level.fd);
    }
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  bool Run(const std::string& root) {
    struct stat status;
    if (lstat(root.c_str(), &status) != 0) return Problem(root, std::strerror(errno));
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) return Problem(root, "not a directory or regular file");
    visit_(root, status);
    if (!S_ISDIR(status.st_mode)) return true;
    device_ = status.st_dev;
    path_ = root;
    const int fd = open(root.c_str(), kDirectoryFlags);
    if (!Opened(fd, status)) return false;
    Enter(fd, status);
    while (!levels_.empty() && !Stopped()) Step();
    return ok_;
  }

 private:
  bool Stopped() const { return options_.stop != nullptr && options_.stop->load(); }

  bool Problem(const std::string& path, const std::string& why) {
    problem_(path, why);
    ok_ = false;
    return false;
  }

  // True when `fd` is open on the directory at the walker's path, the one
  // the walk saw; otherwise says why not.
  bool Opened(int fd, const struct stat& expected) {
    if (fd < 0) return Problem(path_, std::strerror(errno));
    // Replaced since it was seen, by another directory or a link: left out.
    if (!OpenOn(fd, expected)) return Problem(path_, "replaced while the scan walked it; not walked");
    return true;
  }

  // The walker's path becomes the entry `name` of the directory whose path
  // is `length` long.
  void SetPath(std::size_t length, const std::string& name) {
    path_.resize(length);
    if (path_.back() != '/') path_ += '/';
    path_ += name;
  }

  // Into the next subdirectory of the deepest level, or back up when it has
  // none left.
  void Step() {
    Level& level = levels_.back();
    if (level.next == level.subdirs.size()) {
      Leave();
      return;
    }
    const Subdir& subdir = level.subdirs[level.next++];
    const struct stat status = subdir.status;  // Enter moves the levels
    SetPath(level.pathLength, subdir.name);
    const int fd = openat(level.fd, subdir.name.c_str(), kDirectoryFlags);
    if (Opened(fd, status)) Enter(fd, status);
  }

  // Lists the directory at the walker's path, open at `fd`, visits its
  // entries and makes it the deepest level.
  void Enter(int fd, const struct stat& status) {
    Level level{fd, status, path_.size(), {}, 0};
    std::vector<std::string> names;
    if (!ReadNames(fd, names)) {
      Problem(path_, std::strerror(errno));
      close(fd);
      return;
    }
    for (const std::string& name : names) {
      if (Stopped()) break;
      SetPath(level.pathLength, name);
      struct stat entry;
      if (fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the listing: nothing left to scan.
        if (errno != ENOENT) Problem(path_, std::strerror(errno));
        continue;
      }
      if (!S_ISREG(entry.st_mode) && !S_ISDIR(entry.st_mode)) continue;
      if (!options_.listMetadata && IsSidecar(name, entry, names)) continue;
      visit_(path_, entry);
      if (S_ISDIR(entry.st_mode) && (options_.crossFileSystems || entry.st_dev == device_)) {
        level.subdirs.push_back({name, entry});  // a copy: IsSidecar searches the names
      }
    }
    path_.resize(level.pathLength);
    levels_.push_back(std::move(level));
    CloseShallowest();
  }

  void CloseShallowest() {
    // The shallowest go, so that a deep tree costs no more descriptors than
    // a shallow one.
    if (levels_.size() - firstOpen_ <= kWalkOpenDirectories) return;
    close(levels_[firstOpen_].fd);
    levels_[firstOpen_].fd = -1;
    ++firstOpen_;
  }

  // Back to the parent of the deepest level, reopening it when it was closed.
  void Leave() {
    const int child = levels_.back().fd;
    levels_.pop_back();
    if (!levels_.empty() && levels_.back().fd < 0) Reopen(child);
    if (child >= 0) close(child);
  }

  // Through the child's "..", which is quick; where that is not the
  // directory the walk left (the child moved), down from the root by name.
  void Reopen(int child) {
    const std::size_t index = levels_.size() - 1;
    Level& level = levels_[index];
    int fd = openat(child, "..", kDirectoryFlags);
    if (!OpenOn(fd, level.status)) fd = OpenFromRoot(index);
    path_.resize(level.pathLength);
    if (fd < 0) {
      Problem(path_, "moved while the scan walked below it; the rest of it is not walked");
      // Nothing more from here: left at once, its parent reopened from the root.
      level.next = level.subdirs.size();
      return;
    }
    level.fd = fd;
    firstOpen_ = index;
  }

  // Each step checked against what the walk saw; -1 when one is not there.
  int OpenFromRoot(std::size_t index) {
    int at = levels_[0].fd;
    for (std::size_t i = 1; i <= index; ++i) {
      const std::size_t start = levels_[i - 1].pathLength + (path_[levels_[i - 1].pathLength - 1] == '/' ? 0 : 1);
      const std::string name = path_.substr(start, levels_[i].pathLength - start);
      const int next = openat(at, name.c_str(), kDirectoryFlags);
      if (at != levels_[0].fd) close(at);
      if (!OpenOn(next, levels_[i].status)) return -1;
      at = next;
    }
    return at;
  }

  const WalkOptions& options_;
  const WalkVisit& visit_;
  const WalkProblem& problem_;
  dev_t device_ = 0;
  std::string path_;  // of the entry in hand
  std::vector<Level> levels_;
  std::size_t firstOpen_ = 1;  // levels below it are closed, but the root
  bool ok_ = true;
};

}  // namespace

bool Walk(const std::string& root, const WalkOptions& options, const WalkVisit& visit, const WalkProblem& problem) {
  return Walker(options, visit, problem).Run(root);
}

}  // namespace zoltce_tool
