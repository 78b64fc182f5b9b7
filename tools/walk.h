#ifndef ZOLTCE_TOOLS_WALK_H_
#define ZOLTCE_TOOLS_WALK_H_

// Walking directory trees for a scan: directories and regular files, in name
// order, depth first. Symbolic links are neither followed nor listed, nor are
// devices, pipes and sockets (a plug-in that opened a pipe would wait for
// ever). Unless asked, the walk stays on the file system of its root.

#include <atomic>
#include <functional>
#include <string>

namespace zoltce_tool {

struct WalkOptions {
  bool crossFileSystems = false;
  const std::atomic<bool>* stop = nullptr;  // set: the walk ends early
};

// Calls `visit` with the path of every entry below and including `root`;
// `problem` with a path and a reason for what cannot be read. False when
// the root itself cannot be examined.
bool Walk(const std::string& root, const WalkOptions& options,
          const std::function<void(const std::string&)>& visit,
          const std::function<void(const std::string&, const std::string&)>& problem);

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_WALK_H_
