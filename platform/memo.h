#ifndef ZOLTPLATFORM_MEMO_H_
#define ZOLTPLATFORM_MEMO_H_

// What the calls of one ZOLTPathMemoBegin/ZOLTPathMemoEnd scope learnt
// about its path, filled as they first need each part. Only the thread that
// opened the scope sees it, and it goes with the scope.

#include <string>
#include <vector>

#include "zoltplatform.h"

struct ZOLT_PATH_MEMO {
  std::string path;
  ZOLT_PATH_MEMO* outer = nullptr;  // the scope this one is nested in

  bool haveStatus = false;
  OMRIC_FILE_STAT status{};

  bool haveAttributeNames = false;
  std::vector<std::string> attributeNames;

  // The "._NAME" sidecar: not looked up yet, absent (or refused), or held
  // open here for every stream opened in the scope.
  enum class Sidecar { kUnknown, kAbsent, kOpen };
  Sidecar sidecar = Sidecar::kUnknown;
  int sidecarFd = -1;
};

namespace zoltplatform {

// The memo of the calling thread's innermost scope about `path`, or null.
ZOLT_PATH_MEMO* MemoFor(const char* path);

}  // namespace zoltplatform

#endif  // ZOLTPLATFORM_MEMO_H_
