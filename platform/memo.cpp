/*
 * Keeps each thread's open scopes as a linked stack. Begin pushes a memo, and MemoFor searches
 * from the innermost outwards by exact path text. End pops it, so scopes must end innermost first,
 * on the thread that opened them.
 */
#include "memo.h"

#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

thread_local ZOLT_PATH_MEMO* t_current = nullptr;

}  // namespace

namespace zoltplatform {

ZOLT_PATH_MEMO* MemoFor(const char* path) {
  if (path == nullptr) return nullptr;
  for (ZOLT_PATH_MEMO* memo = t_current; memo != nullptr; memo = memo->outer) {
    if (memo->path == path) return memo;
  }
  return nullptr;
}

}  // namespace zoltplatform

extern "C" {

ZOLT_PATH_MEMO* ZOLTPathMemoBegin(const char* path) {
  // A path already covered gets null, which End ignores, so the outer memo stays in use.
  if (path == nullptr || zoltplatform::MemoFor(path) != nullptr) return nullptr;
  ZOLT_PATH_MEMO* memo = new (std::nothrow) ZOLT_PATH_MEMO;
  if (memo == nullptr) return nullptr;
  try {
    memo->path = path;
  } catch (const std::bad_alloc&) {
    delete memo;
    return nullptr;
  }
  memo->outer = t_current;
  t_current = memo;
  return memo;
}

void ZOLTPathMemoEnd(ZOLT_PATH_MEMO* memo) {
  if (memo == nullptr) return;
  const int savedErrno = errno;
  if (memo->sidecarFd >= 0) close(memo->sidecarFd);
  t_current = memo->outer;
  delete memo;
  errno = savedErrno;
}

}  // extern "C"
