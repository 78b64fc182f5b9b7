#include <sys/vfs.h>

#include "internal.h"
#include "zoltplatform.h"

#include <cerrno>

namespace {

struct FsMagic {
  unsigned long magic;
  int code;
};

// statfs magic numbers (linux/magic.h) to our codes; anything unlisted has
// no user extended attributes as far as we know.
const FsMagic kFsTable[] = {
    {0x482b, ZOLT_FS_HFSPLUS},         // hfsplus
    {0xEF53, ZOLT_FS_EXT},             // ext2, ext3, ext4
    {0x9123683E, ZOLT_FS_BTRFS},       // btrfs
    {0x58465342, ZOLT_FS_XATTR_OTHER}, // xfs
    {0x2fc12fc1, ZOLT_FS_XATTR_OTHER}, // zfs
    {0xF2F52010, ZOLT_FS_XATTR_OTHER}, // f2fs
    {0x01021994, ZOLT_FS_XATTR_OTHER}, // tmpfs, devtmpfs
    {0x794c7630, ZOLT_FS_XATTR_OTHER}, // overlay
    {0x9fa0, ZOLT_FS_PSEUDO},          // proc
    {0x62656572, ZOLT_FS_PSEUDO},      // sysfs
    {0x0027e0eb, ZOLT_FS_PSEUDO},      // cgroup
    {0x63677270, ZOLT_FS_PSEUDO},      // cgroup2
    {0x1cd1, ZOLT_FS_PSEUDO},          // devpts
    {0x64626720, ZOLT_FS_PSEUDO},      // debugfs
    {0x73636673, ZOLT_FS_PSEUDO},      // securityfs
    {0x74726163, ZOLT_FS_PSEUDO},      // tracefs
    {0xcafe4a11, ZOLT_FS_PSEUDO},      // bpf
    {0x6165676C, ZOLT_FS_PSEUDO},      // pstore
    {0x19800202, ZOLT_FS_PSEUDO},      // mqueue
    {0x62656570, ZOLT_FS_PSEUDO},      // configfs
    {0xf97cff8c, ZOLT_FS_PSEUDO},      // selinuxfs
    {0x65735543, ZOLT_FS_PSEUDO},      // fusectl
    {0x42494e4d, ZOLT_FS_PSEUDO},      // binfmt_misc
    {0x958458f6, ZOLT_FS_PSEUDO},      // hugetlbfs
};

}  // namespace

extern "C" int ZOLTGetFSType(const char* path, int /*flags*/) {
  struct statfs fs;
  if (path == nullptr || statfs(path, &fs) != 0) {
    zoltplatform::SetLastError(path == nullptr ? EINVAL : errno);
    return -1;
  }
  const unsigned long magic = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
  for (const FsMagic& entry : kFsTable) {
    if (entry.magic == magic) return entry.code;
  }
  return ZOLT_FS_NO_XATTR;
}
