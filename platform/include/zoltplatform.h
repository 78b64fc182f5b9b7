#ifndef ZOLTPLATFORM_H_
#define ZOLTPLATFORM_H_

/*
 * libzoltplatform: the Linux implementation of the appliance's system
 * library. A small C API: file status, program runs, key-value files, the
 * file-system type, extended attributes and attribute streams.
 */

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOLTPLATFORM_EXPORT __attribute__((visibility("default")))

/* ---- File status ------------------------------------------------------ */

/* What a status call fills. Times are seconds since the epoch, kept 64-bit;
 * `crtime` is 0 where the file system keeps no creation time. */
typedef struct OMRIC_FILE_STAT {
  uint32_t mode; /* file type and permission bits, as st_mode */
  uint32_t uid;
  uint32_t gid;
  uint64_t size; /* bytes */
  int64_t atime;
  int64_t mtime;
  int64_t ctime;
  int64_t crtime;
} OMRIC_FILE_STAT;

/* Status of `path` without following a final symbolic link. 0 on success;
 * negative on failure, with the errno value kept for OMRICErrGet. `request`
 * is accepted for compatibility and not interpreted. */
ZOLTPLATFORM_EXPORT int OMRICFileLStat(const char* path, int request, OMRIC_FILE_STAT* rec);

/* Status of `path`, links followed. 0 on success; a value above 0 (the
 * errno value) on failure. */
ZOLTPLATFORM_EXPORT int OMRICFileStat(const char* path, int request, OMRIC_FILE_STAT* rec);

/* Code of the last failure of this library in the calling thread: an errno
 * value, or one of the codes below. */
ZOLTPLATFORM_EXPORT int OMRICErrGet(void);

/* OMRICErrGet after ZOLTEASSearch found no entry of that name. */
#define OMRIC_ERR_NO_ENTRY 0x2000

/* ---- Programs ----------------------------------------------------------- */

/* Runs `program` (a path; no search, no shell) with the null-terminated
 * `argv` and returns a stream of its standard output. The child reads
 * /dev/null, inherits standard error and no other descriptor, and starts with
 * default signal handling and an empty signal mask. `mode` is "r" or "re"
 * ("e": the stream is close-on-exec). NULL when the mode is bad or the
 * program cannot be started, with the errno value kept for OMRICErrGet. */
ZOLTPLATFORM_EXPORT FILE* OMRICPopenv(const char* program, const char* mode, char* const argv[]);

/* Closes a stream of OMRICPopenv and reaps its child, waiting for it to end
 * (a child still writing gets SIGPIPE): the child's wait status, or -1. A
 * stream that OMRICPopenv did not return is left alone and gives -1. */
ZOLTPLATFORM_EXPORT int OMRICPclose(FILE* stream);

/* Runs `program` as OMRICPopenv does, standard output and error to
 * /dev/null. With `wait` non-zero it waits for the program: 0 when it exited
 * with status 0; -1 when it could not be started (OMRICErrGet tells why),
 * was killed by a signal or exited with another status. With `wait` zero:
 * the child's pid, or -1 when it could not be started; the caller reaps it. */
ZOLTPLATFORM_EXPORT int OMRICExecv(const char* program, char* const argv[], int wait);

/* Starts `program` as OMRICPopenv and OMRICExecv do, with `stdoutFd` as its
 * standard output (-1: /dev/null), standard error to /dev/null when
 * `stderrToNull` is non-zero (else inherited), and `passFd`, unless -1, as
 * its descriptor 3. 0 with `*pid` set, or an errno value. Always spawns
 * here, whatever spawner is set. */
ZOLTPLATFORM_EXPORT int OMRICSpawnDirect(const char* program, char* const argv[], int stdoutFd, int stderrToNull,
                                         int passFd, pid_t* pid);

/* Where a process that may not start programs itself has them started:
 * OMRICPopenv and OMRICExecv call `start` (same contract as
 * OMRICSpawnDirect) instead of spawning, and `wait` (the wait status, or -1
 * with errno set) instead of waitpid, with `context` as first argument. The
 * pid that OMRICExecv returns without waiting is then the spawner's. */
typedef struct OMRIC_SPAWNER {
  int (*start)(void* context, const char* program, char* const argv[], int stdoutFd, int stderrToNull,
               pid_t* pid);
  int (*wait)(void* context, pid_t pid);
  void* context;
} OMRIC_SPAWNER;

/* Installs `spawner` for the whole process (copied); NULL restores spawning
 * here. Set it before any program runs; it is not synchronised with them. */
ZOLTPLATFORM_EXPORT void OMRICSetSpawner(const OMRIC_SPAWNER* spawner);

/* ---- Key-value files ----------------------------------------------------- */

/* Copies the value of `key` in the "key=value" file `file` into `buf` of
 * `size` bytes, always NUL-terminated (cut to fit). Blank lines and lines
 * starting with "#" or ";" are skipped; blanks around key and value and one
 * pair of enclosing quotes are dropped. 0 when found, negative otherwise
 * (`buf` then holds the empty string). `flags` is not interpreted. */
ZOLTPLATFORM_EXPORT int OMRICFileGetKeyValue(const char* file, const char* key, char* buf, int size, int flags);

/* ---- File-system type ---------------------------------------------------- */

/* Our type codes (ZOLTGetFSType):
 *   7   HFS+ (macOS attributes are real extended attributes, namespace osx.)
 *   17  pseudo file systems that hold no user files (proc, sysfs, cgroup,
 *       devpts, debugfs, securityfs, ...)
 *   0   ext2/ext3/ext4
 *   5   btrfs
 *   18  other local file systems with user extended attributes (xfs, zfs,
 *       f2fs, tmpfs, overlay, ...)
 *   3   file systems without user extended attributes (vfat, exfat, ntfs,
 *       iso9660, udf, network mounts, FUSE, unknown)
 *   -1  statfs failed
 * Callers reading Mac metadata pass ZOLTEAOpen's `xattrSources` true for 0,
 * 5 and 18 (the attributes may hold the streams) and false for 3 (only the
 * "._NAME" sidecar can); 17 and -1 hold no user files.
 */
enum {
  ZOLT_FS_EXT = 0,
  ZOLT_FS_NO_XATTR = 3,
  ZOLT_FS_BTRFS = 5,
  ZOLT_FS_HFSPLUS = 7,
  ZOLT_FS_PSEUDO = 17,
  ZOLT_FS_XATTR_OTHER = 18,
};

ZOLTPLATFORM_EXPORT int ZOLTGetFSType(const char* path, int flags);

/* ---- Extended attributes ------------------------------------------------- */

/* Reads the macOS attribute `name` (un-prefixed, e.g. "com.apple.FinderInfo")
 * of `path`, looked up under the Linux prefixes that carry it ("osx." of the
 * HFS+ driver, then "user."). With `buf` NULL and `size` 0: the value's size.
 * Else the bytes read. Negative on failure, errno ENODATA when absent. */
ZOLTPLATFORM_EXPORT ssize_t ZOLTEAXattrGet(const char* path, const char* name, void* buf, size_t size);

/* ---- Attribute streams ---------------------------------------------------- */

/* Opens the attribute stream `stream` of `path` ("ZoltEAStream": the file's
 * extended attributes; "ZoltResource": its Finder information and resource
 * fork) as a descriptor holding an AppleDouble version 2 image, to be read
 * with ZOLTEASOpen and closed with close(). `kind` and `flags` are not
 * interpreted. `xattrSources` true: the stream may come from the file's own
 * extended attributes (the file system keeps user attributes) before the
 * "._NAME" sidecar is tried; false: from the sidecar only. A sidecar counts
 * only when it is a regular file owned by the file's owner or by root;
 * another's is taken as absent and logged to syslog. Negative with errno
 * ENOENT when the file has no such stream. */
ZOLTPLATFORM_EXPORT int ZOLTEAOpen(int kind, const char* path, const char* stream, int flags, bool xattrSources);

/* One named entry of an attribute stream. */
typedef struct ZOLTEAS_ENTRY {
  uint32_t offset; /* of the data in the image */
  uint32_t length; /* of the data, bytes */
  char* name;      /* NUL-terminated */
} ZOLTEAS_ENTRY;

/* The parsed contents of an attribute stream. */
typedef struct ZOLTEAS {
  /* Bytes 0..81 of the image: the header, entry descriptors and, from byte
   * 50 on, the 32-byte Finder information (zero when the image has none). */
  unsigned char header[82];
  uint32_t entryCount;
  ZOLTEAS_ENTRY* entries;
  unsigned char* image; /* the whole image */
  uint32_t imageSize;
} ZOLTEAS;

/* Offset of the Finder information in ZOLTEAS.header. */
#define ZOLTEAS_FINDER_INFO_OFFSET 50

/* Reads and checks the image behind `fd`. NULL on failure, errno set
 * (EINVAL for a malformed image). `flags` is not interpreted. */
ZOLTPLATFORM_EXPORT ZOLTEAS* ZOLTEASOpen(int fd, int flags);

/* Index of the entry named `name`; negative when absent (OMRICErrGet gives
 * OMRIC_ERR_NO_ENTRY) or on failure. */
ZOLTPLATFORM_EXPORT int ZOLTEASSearch(ZOLTEAS* handle, const char* name);

/* Copies at most `size` bytes of the data of entry `name` to `buf`: the
 * count copied, negative when absent. `flags` is not interpreted. */
ZOLTPLATFORM_EXPORT int ZOLTEASRead(ZOLTEAS* handle, const char* name, void* buf, size_t size, int flags);

ZOLTPLATFORM_EXPORT void ZOLTEASClose(ZOLTEAS* handle);

/* ---- One caller's look at one path ------------------------------------------ */

/* From ZOLTPathMemoBegin(path) to ZOLTPathMemoEnd, the calls of this thread
 * about exactly `path` share what the first of them learnt: OMRICFileLStat
 * takes the status once, and ZOLTEAOpen lists the attribute names once and
 * looks up the sidecar once (each caller still gets a descriptor of its
 * own). Nothing outlives the scope: the next one asks the file afresh, and
 * other threads and other paths never see it. Scopes nest, ended innermost
 * first. NULL when an open scope is about `path` already (its memo goes on
 * serving) or when memory runs out (the calls then share nothing). */
typedef struct ZOLT_PATH_MEMO ZOLT_PATH_MEMO;

ZOLTPLATFORM_EXPORT ZOLT_PATH_MEMO* ZOLTPathMemoBegin(const char* path);

/* Ends the scope and releases what it held; NULL is accepted. */
ZOLTPLATFORM_EXPORT void ZOLTPathMemoEnd(ZOLT_PATH_MEMO* memo);

#ifdef __cplusplus
}
#endif

#endif /* ZOLTPLATFORM_H_ */
