#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zoltce_tool {

namespace {

using Visit = std::function<void(const std::string&)>;
using Problem = std::function<void(const std::string&, const std::string&)>;

std::string Join(const std::string& dir, const char* name) {
  return dir == "/" ? dir + name : dir + "/" + name;
}

bool Stopped(const WalkOptions& options) { return options.stop != nullptr && options.stop->load(); }

// The names in `dir`, sorted; false with errno when it cannot be read.
bool ListNames(const std::string& dir, std::vector<std::string>& names) {
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return false;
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

// Depth first with an explicit stack, so a deep tree cannot exhaust ours.
void WalkBelow(const std::string& root, dev_t device, const WalkOptions& options, const Visit& visit,
               const Problem& problem) {
  std::vector<std::string> pending{root};
  while (!pending.empty() && !Stopped(options)) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    std::vector<std::string> names;
    if (!ListNames(dir, names)) {
      problem(dir, std::strerror(errno));
      continue;
    }
    std::vector<std::string> subdirs;
    for (const std::string& name : names) {
      if (Stopped(options)) return;
      const std::string path = Join(dir, name.c_str());
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) {
        problem(path, std::strerror(errno));
        continue;
      }
      if (S_ISREG(st.st_mode)) {
        visit(path);
      } else if (S_ISDIR(st.st_mode)) {
        visit(path);
        if (options.crossFileSystems || st.st_dev == device) subdirs.push_back(path);
      }
    }
    // Reversed onto the stack, so the walk goes on in name order.
    pending.insert(pending.end(), subdirs.rbegin(), subdirs.rend());
  }
}

}  // namespace

bool Walk(const std::string& root, const WalkOptions& options, const Visit& visit, const Problem& problem) {
  struct stat st;
  if (lstat(root.c_str(), &st) != 0) {
    problem(root, std::strerror(errno));
    return false;
  }
  if (S_ISLNK(st.st_mode) || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    problem(root, "not a directory or regular file");
    return false;
  }
  visit(root);
  if (S_ISDIR(st.st_mode)) WalkBelow(root, st.st_dev, options, visit, problem);
  return true;
}

}  // namespace zoltce_tool
