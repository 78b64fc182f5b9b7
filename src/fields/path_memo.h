#ifndef ZOLTCE_SRC_FIELDS_PATH_MEMO_H_
#define ZOLTCE_SRC_FIELDS_PATH_MEMO_H_

#include <string>

#include "zoltplatform.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

// While it lives, the platform calls of this thread about `path` share what
// the first of them learnt (status, attribute names, sidecar); the next
// scope asks the file afresh.
class PathMemoScope {
 public:
  explicit PathMemoScope(const std::string& path) : memo_(ZOLTPathMemoBegin(path.c_str())) {}
  ~PathMemoScope() { ZOLTPathMemoEnd(memo_); }
  PathMemoScope(const PathMemoScope&) = delete;
  PathMemoScope& operator=(const PathMemoScope&) = delete;

 private:
  ZOLT_PATH_MEMO* memo_;
};

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_SRC_FIELDS_PATH_MEMO_H_
