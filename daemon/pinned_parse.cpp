#include "pinned_parse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

#include "common/log.h"
#include "common/scoped_fd.h"
#include "outcome.h"
#include "tool_broker.h"
#include "zoltce/common.h"
#include "zoltce/field.h"
#include "zoltce/utils.h"

namespace zoltce {
namespace {

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_internal::ScopedFd;

constexpr char kLogUnit[] = "pinned";
// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start && path.compare(start, slash - start, ".") != 0) {
      parts.push_back(path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  return parts;
}

int OpenDir(int at, const char* name) { return openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// A link that only root could have placed or could replace: root's, in a
// directory that only root may change, or in a sticky one, where nobody
// else may remove or rename it.
bool TrustedLink(int dir, const struct stat& link) {
  struct stat parent;
  if (link.st_uid != 0 || fstat(dir, &parent) != 0) return false;
  return (parent.st_mode & S_ISVTX) != 0 || (parent.st_uid == 0 && (parent.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

std::string ReadLink(int dir, const char* name) {
  char target[PATH_MAX];
  const ssize_t length = readlinkat(dir, name, target, sizeof target);
  return length <= 0 || length == static_cast<ssize_t>(sizeof target) ? "" : std::string(target, length);
}

// The directory `path` names, opened; -1 with `error` set.
int OpenTrustedDir(const std::string& path, std::string& error) {
  const bool absolute = !path.empty() && path[0] == '/';
  ScopedFd current(OpenDir(AT_FDCWD, absolute ? "/" : "."));
  std::deque<std::string> parts = Components(path);
  int links = 0;
  while (!parts.empty() && current.get() >= 0) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    const int next = OpenDir(current.get(), part.c_str());
    if (next >= 0) {
      current.reset(next);
      continue;
    }
    struct stat link;
    if ((errno != ENOTDIR && errno != ELOOP) || fstatat(current.get(), part.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(link.st_mode)) {
      error = "cannot open " + part + ": " + std::strerror(errno == 0 ? ENOTDIR : errno);
      return -1;
    }
    if (!TrustedLink(current.get(), link)) {
      error = "a symbolic link that another user could change: " + part;
      return -1;
    }
    const std::string target = ReadLink(current.get(), part.c_str());
    if (target.empty() || ++links > kMaxLinks) {
      error = "cannot follow " + part;
      return -1;
    }
    if (target[0] == '/') current.reset(OpenDir(AT_FDCWD, "/"));
    std::deque<std::string> more = Components(target);
    parts.insert(parts.begin(), more.begin(), more.end());
  }
  if (current.get() < 0) error = std::string("cannot open the path: ") + std::strerror(errno);
  return current.release();
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// What the common fields say of the file they looked at, against the file
// opened: equal unless another file stood at the name meanwhile (a file
// moved there has a new status-change time).
bool FieldsDescribe(const Json::Value& out, const struct stat& file) {
  return out[CE::MD_FS_SIZE].asInt64() == static_cast<Json::Int64>(file.st_size) &&
         out[CE::MD_OWNER_USER_ID].asString() == std::to_string(file.st_uid) &&
         out[CE::MD_ATTRIBUTE_CHANGE_DATE].asInt64() == static_cast<Json::Int64>(file.st_ctime);
}

// The plug-in's view of the opened file: a link of the file's name to its
// descriptor, removed again with the view.
class View {
 public:
  View(const std::string& dir, const std::string& name, int file) : path_(dir + "/" + name) {
    const std::string target = FdPath(file);
    ok_ = symlink(target.c_str(), path_.c_str()) == 0;
    if (ok_ || errno != ENOENT || mkdir(dir.c_str(), 0700) != 0) return;  // the first view makes the directory
    ok_ = symlink(target.c_str(), path_.c_str()) == 0;
  }
  ~View() {
    if (ok_) unlink(path_.c_str());
  }
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// The opened directory as the working one while it lives, so that the common
// fields read "./NAME": a name below the working directory costs what a
// plain path does, where /proc/self/fd/N/NAME costs a lookup of the
// descriptor in each of their calls. Then back to `home`, which relative
// paths of later files start from. Without a home to return to, or when the
// move fails, the names go through /proc.
class InDirectory {
 public:
  InDirectory(int dir, int home) : home_(home), moved_(home >= 0 && fchdir(dir) == 0), prefix_(Prefix(dir)) {}
  ~InDirectory() {
    if (moved_ && fchdir(home_) != 0) ZOLT_LOG("Cannot return to the working directory: %m");
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

  // The path of `name` below the directory.
  std::string Path(const std::string& name) const { return prefix_ + name; }

 private:
  std::string Prefix(int dir) const { return moved_ ? "./" : FdPath(dir) + "/"; }

  const int home_;
  const bool moved_;
  const std::string prefix_;
};

// The parent as the common fields give it for `path`: everything before the
// last "/"; the whole path without one.
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

}  // namespace

PinnedParser::PinnedParser(CE::Parser& parser, const std::string& viewDir)
    : parser_(parser), viewDir_(viewDir), route_(parser.layout()),
      home_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

PinnedParser::~PinnedParser() {
  if (home_ >= 0) close(home_);
}

bool PinnedParser::Parse(Json::Value& out, const std::string& path, const Json::Value& cfg, const FileId* seen,
                         std::string& error) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string dirPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const ScopedFd dir(OpenTrustedDir(dirPath, error));
  if (dir.get() < 0) return false;
  const char* entry = name.empty() ? "." : name.c_str();
  ScopedFd file;
  struct stat opened{};
  struct stat st;
  if (fstatat(dir.get(), entry, &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    file.reset(openat(dir.get(), entry, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0 || fstat(file.get(), &opened) != 0 || !SameFile(opened, st)) {
      return error = "the file changed while it was opened", false;
    }
    if (seen != nullptr && (opened.st_dev != seen->dev || opened.st_ino != seen->ino)) {
      return error = "not the file the walk saw", false;
    }
  }
  // A name that is missing or neither a file nor a directory fails the
  // common fields as it would by its path.
  out = Json::Value(Json::objectValue);
  CE::CommonFieldMgr common;
  {
    const InDirectory inDir(dir.get(), home_);
    if (!common.Process(out, inDir.Path(name))) return false;
  }
  // The fields came by name: they must describe the opened file as it is
  // now, and the name must still be that file.
  struct stat named, now{};
  if (fstatat(dir.get(), entry, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(named, opened) ||
      fstat(file.get(), &now) != 0 || !FieldsDescribe(out, now)) {
    out = Json::Value(Json::objectValue);
    return error = "the file changed while it was parsed", false;
  }
  out[CE::MD_PATH] = path;
  out[CE::MD_PARENT] = ParentOf(path);
  CE::PluginStep step;
  if (out[CE::MD_IS_DIR].asBool()) return DescribeParse(out, step, path), true;
  // Sniffed through the opened file, as the plug-in reads it.
  const SniffedFile sniffed = SniffedFile::ByDescriptor(file.get());
  const bool parsed = RunPlugin(out, path, file.get(), route_.OptionsFor(parser_, path, cfg, sniffed), step);
  if (!AddContentType(out, sniffed, error)) return false;
  if (parsed) DescribeParse(out, step, FdPath(file.get()));
  return parsed;
}

// The plug-in's part of the parse flow, on the opened file.
bool PinnedParser::RunPlugin(Json::Value& out, const std::string& path, const int file, const Json::Value& cfg,
                             CE::PluginStep& step) {
  const std::string ext = CE::GetFileExtension(path, cfg);
  const auto found = parser_.formats.find(ext);
  if (found == parser_.formats.end()) return step.stage = CE::PluginStep::kNoFormat, true;
  step.plugin = found->second->lib;
  const bool hasOptions = cfg.isObject();
  if (hasOptions && cfg.isMember(CE::OPT_KEY_TYPE_NEED) &&
      !parser_.IsFileNeeded(found->second, cfg[CE::OPT_KEY_TYPE_NEED])) {
    return step.stage = CE::PluginStep::kNotNeeded, false;
  }
  if (hasOptions && cfg.isMember(CE::OPT_KEY_TYPE) && !parser_.IsDetailNeeded(found->second, cfg[CE::OPT_KEY_TYPE])) {
    return step.stage = CE::PluginStep::kDetailNotWanted, true;
  }
  CE::Plugin* plugin = nullptr;
  if (!parser_.GetPlugin(found->second, plugin)) return step.stage = CE::PluginStep::kNoPlugin, true;
  const View view(viewDir_, path.substr(path.rfind('/') + 1), file);
  if (!view.ok()) {
    ZOLT_LOG("Cannot make the plug-in's view of %s: %m", path.c_str());
    return step.stage = CE::PluginStep::kUnavailable, true;
  }
  ShareWithTools(view.path(), file);
  bool processed = false;
  {
    const CE::ScopedPluginStepReport report(&step);
    processed = CE::ProcessReporting(*plugin, out, view.path(), cfg);
  }
  ShareWithTools("", -1);
  if (!processed) ZOLT_LOG("Plugin process failed, path=%s", path.c_str());
  return true;
}

}  // namespace zoltce
