// File status, file-system type and macOS attribute lookup of the platform
// library, on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fields_test_util.h"
#include "temp_dir.h"
#include "zoltplatform.h"

namespace {

using zoltce_test::SetXattr;
using zoltce_test::TempDir;

OMRIC_FILE_STAT ZeroedRecord() {
  OMRIC_FILE_STAT rec;
  // Starting from zero, a field the library fails to fill reads as 0 and not as leftover stack
  // bytes.
  std::memset(&rec, 0, sizeof rec);
  return rec;
}

void SetTimes(const std::string& path, int64_t atime, int64_t mtime) {
  struct timespec times[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
  // Sets the times of a link itself, not of its target. A failed ASSERT returns from this helper
  // only, so the calling test carries on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << std::strerror(errno);
}

TEST(OMRICFileLStat, FillsTheRecordFromStatx) {
  TempDir dir;
  const std::string file = dir.WriteFile("a.txt", "hello");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  OMRIC_FILE_STAT rec = ZeroedRecord();
  ASSERT_EQ(OMRICFileLStat(file.c_str(), 9, &rec), 0);

  struct statx stx;
  // The expected values come straight from the kernel for the same unchanged file. The creation
  // time is requested separately because the basic set does not include it.
  ASSERT_EQ(statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx), 0);
  EXPECT_EQ(rec.mode, stx.stx_mode);
  // The mode also carries the file type bits, so they are masked off before comparing permissions.
  EXPECT_EQ(rec.mode & 07777, 0640u);
  EXPECT_EQ(rec.uid, stx.stx_uid);
  EXPECT_EQ(rec.gid, stx.stx_gid);
  EXPECT_EQ(rec.size, 5u);
  EXPECT_EQ(rec.atime, stx.stx_atime.tv_sec);
  EXPECT_EQ(rec.mtime, stx.stx_mtime.tv_sec);
  EXPECT_EQ(rec.ctime, stx.stx_ctime.tv_sec);
  // The creation time where the file system keeps one, else 0.
  EXPECT_EQ(rec.crtime, (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : 0);
}

TEST(OMRICFileLStat, KeepsSizesAndTimesBeyond32Bits) {
  TempDir dir;
  const std::string file = dir.WriteFile("big", "");
  // 5368709120 bytes, which cut to 32 bits would read as 1073741824.
  const int64_t fiveGiB = int64_t{5} << 30;
  ASSERT_EQ(truncate(file.c_str(), fiveGiB), 0);  // sparse
  struct Case {
    int64_t atime;
    int64_t mtime;
  };
  // After 2038 and before 1970; the ext4 range ends before 1901, tmpfs's not.
  const std::vector<Case> cases = {{int64_t{1} << 33, (int64_t{1} << 32) + 7}, {-2000000000, -1}};
  // Cut to 32 bits, the first pair would become 0 and 7. The time -1 is a valid one, a second
  // before 1970, and must not be taken for an error mark.
  for (const Case& c : cases) {
    SetTimes(file, c.atime, c.mtime);
    OMRIC_FILE_STAT rec = ZeroedRecord();
    ASSERT_EQ(OMRICFileLStat(file.c_str(), 9, &rec), 0);
    EXPECT_EQ(rec.size, static_cast<uint64_t>(fiveGiB));
    EXPECT_EQ(rec.atime, c.atime);
    EXPECT_EQ(rec.mtime, c.mtime);
  }
}

TEST(OMRICFileLStat, DoesNotFollowAFinalLinkButStatDoes) {
  TempDir dir;
  const std::string target = dir.WriteFile("target", "12345678");
  const std::string link = dir.Child("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  OMRIC_FILE_STAT rec = ZeroedRecord();
  // The two calls see different objects through one path: the link itself here, and the 8-byte
  // target below.
  ASSERT_EQ(OMRICFileLStat(link.c_str(), 9, &rec), 0);
  EXPECT_TRUE(S_ISLNK(rec.mode));

  rec = ZeroedRecord();
  ASSERT_EQ(OMRICFileStat(link.c_str(), 1, &rec), 0);
  EXPECT_TRUE(S_ISREG(rec.mode));
  EXPECT_EQ(rec.size, 8u);
}

TEST(OMRICFileLStat, FailuresAreNegativeForLStatAndAboveZeroForStat) {
  TempDir dir;
  const std::string missing = dir.Child("missing");
  const std::string dangling = dir.Child("dangling");
  ASSERT_EQ(symlink(missing.c_str(), dangling.c_str()), 0);
  // A path that goes on below a regular file fails with ENOTDIR, not ENOENT.
  const std::string notDir = dir.WriteFile("file", "") + "/below";

  struct Case {
    std::string path;
    int error;
  };
  for (const Case& c : std::vector<Case>{{missing, ENOENT}, {dangling, ENOENT}, {notDir, ENOTDIR}}) {
    OMRIC_FILE_STAT rec = ZeroedRecord();
    // The caller of OMRICFileStat takes only a result above 0 as failure.
    EXPECT_GT(OMRICFileStat(c.path.c_str(), 1, &rec), 0) << c.path;
    EXPECT_EQ(OMRICErrGet(), c.error) << c.path;
    // The dangling link does exist, so only the call that follows it can fail.
    if (c.path != dangling) {
      EXPECT_LT(OMRICFileLStat(c.path.c_str(), 9, &rec), 0) << c.path;
      EXPECT_EQ(OMRICErrGet(), c.error) << c.path;
    }
  }
  OMRIC_FILE_STAT rec = ZeroedRecord();
  // Bad arguments keep the sign convention of each call: above zero for OMRICFileStat, negative
  // for OMRICFileLStat.
  EXPECT_GT(OMRICFileStat(nullptr, 1, &rec), 0);
  EXPECT_LT(OMRICFileLStat(missing.c_str(), 9, nullptr), 0);
}

TEST(ZOLTGetFSType, CodesOfTheMountedFileSystems) {
  struct Case {
    const char* path;
    int code;
  };
  const std::vector<Case> cases = {
      {"/proc", ZOLT_FS_PSEUDO},          {"/proc/self/status", ZOLT_FS_PSEUDO},
      {"/sys", ZOLT_FS_PSEUDO},           {"/dev/pts", ZOLT_FS_PSEUDO},
      {"/dev/shm", ZOLT_FS_XATTR_OTHER},  {"/nonexistent/file", -1},
  };
  // Covers mount points and a file below one. A path that does not exist gives -1, as does a null
  // path.
  for (const Case& c : cases) EXPECT_EQ(ZOLTGetFSType(c.path, 0), c.code) << c.path;
  EXPECT_EQ(ZOLTGetFSType(nullptr, 0), -1);

  TempDir dir;
  struct statfs fs;
  ASSERT_EQ(statfs(dir.path().c_str(), &fs), 0);
  // The temporary directory may lie on some other file system, so this code is checked only where
  // statfs reports the matching type.
  if (fs.f_type == 0xEF53) {
    EXPECT_EQ(ZOLTGetFSType(dir.path().c_str(), 0), ZOLT_FS_EXT);
  }
}

TEST(ZOLTEAXattrGet, FindsMacNamesUnderTheUserPrefix) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "");
  const std::string value(32, 'v');
  SetXattr(file, "user.com.apple.FinderInfo", value);

  // With no buffer and size 0 the call returns the length of the value, so a caller can size its
  // buffer first.
  EXPECT_EQ(ZOLTEAXattrGet(file.c_str(), "com.apple.FinderInfo", nullptr, 0), 32);
  char buf[64] = {0};
  EXPECT_EQ(ZOLTEAXattrGet(file.c_str(), "com.apple.FinderInfo", buf, sizeof buf), 32);
  EXPECT_EQ(std::string(buf, 32), value);

  char small[8];
  // A value of 32 bytes does not fit in 8: the call fails with ERANGE and does not return a
  // shortened value.
  EXPECT_LT(ZOLTEAXattrGet(file.c_str(), "com.apple.FinderInfo", small, sizeof small), 0);
  EXPECT_EQ(errno, ERANGE);

  // Absent under every prefix ("osx." is not a namespace of this file system).
  errno = 0;
  // Even a size query fails for an absent attribute, so a missing value cannot be confused with
  // one of length 0.
  EXPECT_LT(ZOLTEAXattrGet(file.c_str(), "com.apple.metadata:_kMDItemUserTags", nullptr, 0), 0);
  EXPECT_EQ(errno, ENODATA);

  errno = 0;
  EXPECT_LT(ZOLTEAXattrGet(dir.Child("missing").c_str(), "com.apple.FinderInfo", nullptr, 0), 0);
  // A missing file is told apart from a file without the attribute, which gives ENODATA above.
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
