/*
 * Reads file status through statx and keeps the per-thread code that OMRICErrGet returns.
 * LinkStatus answers from a memo when the path has an open scope, while OMRICFileStat follows
 * links and reads afresh. A success leaves the earlier error code in place.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "internal.h"
#include "memo.h"
#include "zoltplatform.h"

namespace {

thread_local int t_lastError = 0;

int StatInto(const char* path, int flags, OMRIC_FILE_STAT* rec) {
  if (path == nullptr || rec == nullptr) return EINVAL;
  struct statx stx;
  std::memset(&stx, 0, sizeof stx);
  if (statx(AT_FDCWD, path, flags, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return errno;
  rec->mode = stx.stx_mode;
  rec->uid = stx.stx_uid;
  rec->gid = stx.stx_gid;
  rec->size = stx.stx_size;
  rec->atime = stx.stx_atime.tv_sec;
  rec->mtime = stx.stx_mtime.tv_sec;
  rec->ctime = stx.stx_ctime.tv_sec;
  // The mask tells whether the file system gave a birth time; 0 stands for none.
  rec->crtime = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : 0;
  return 0;
}

}  // namespace

namespace zoltplatform {

void SetLastError(int code) { t_lastError = code; }

int LinkStatus(const char* path, OMRIC_FILE_STAT* rec) {
  ZOLT_PATH_MEMO* memo = MemoFor(path);
  // Without a record to fill, the memo is bypassed and StatInto answers EINVAL.
  if (memo == nullptr || rec == nullptr) return StatInto(path, AT_SYMLINK_NOFOLLOW, rec);
  if (!memo->haveStatus) {
    // A failure is not kept: it may pass, and the parse ends on it anyway.
    const int err = StatInto(path, AT_SYMLINK_NOFOLLOW, &memo->status);
    if (err != 0) return err;
    // Later calls in the scope get this copy, even if the file has changed since.
    memo->haveStatus = true;
  }
  *rec = memo->status;
  return 0;
}

}  // namespace zoltplatform

extern "C" {

int OMRICErrGet(void) { return t_lastError; }

int OMRICFileLStat(const char* path, int /*request*/, OMRIC_FILE_STAT* rec) {
  const int err = zoltplatform::LinkStatus(path, rec);
  if (err == 0) return 0;
  zoltplatform::SetLastError(err);
  return -1;
}

// Returns the errno value itself on failure, where OMRICFileLStat returns -1.
int OMRICFileStat(const char* path, int /*request*/, OMRIC_FILE_STAT* rec) {
  const int err = StatInto(path, 0, rec);
  if (err != 0) zoltplatform::SetLastError(err);
  return err;
}

}  // extern "C"
