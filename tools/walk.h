#ifndef ZOLTCE_TOOLS_WALK_H_
#define ZOLTCE_TOOLS_WALK_H_

// Walking directory trees for a scan: directories and regular files, in name
// order, depth first. Symbolic links are neither followed nor listed, nor are
// devices, pipes and sockets (a plug-in that opened a pipe would wait for
// ever). Unless asked, the walk stays on the file system of its root.
//
// Nor, unless asked, is what other systems keep beside the files: an
// AppleDouble "._NAME" beside "NAME" (that file's metadata, which its common
// fields read), ".DS_Store", and the folders ".AppleDouble", ".AppleDB",
// ".AppleDesktop" and "@eaDir" with all below them.
//
// The walk works relative to directory descriptors, so its depth is not
// limited by the length of a path; a path it hands over may therefore be
// longer than PATH_MAX, which the caller cannot open by name.

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace zoltce_tool {

// Directories a walk keeps open at most, besides its root: deeper ones are
// closed, and reopened on the way back up.
constexpr std::size_t kWalkOpenDirectories = 64;

struct WalkOptions {
  bool crossFileSystems = false;
  bool listMetadata = false;  // the sidecars above are walked as files too
  const std::atomic<bool>* stop = nullptr;  // set: the walk ends early
};

// The path of an entry and its status as the walk saw it (not following a
// link), before anyone opens it.
using WalkVisit = std::function<void(const std::string& path, const struct stat& status)>;
// A path and why it, or what lies below it, cannot be walked.
using WalkProblem = std::function<void(const std::string& path, const std::string& why)>;

// Calls `visit` for every entry below and including `root`, `problem` for
// what cannot be read. False when anything could not be walked.
bool Walk(const std::string& root, const WalkOptions& options, const WalkVisit& visit, const WalkProblem& problem);

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_WALK_H_
