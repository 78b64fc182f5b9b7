/*
 * Fills in two metadata fields of a file: its Finder label colour and its user tags joined into
 * one string. The file system type picks the source: extended attributes on HFS+, named streams
 * opened through ZOLTEAOpen on the other accepted types. The label getters turn a failed read into
 * colour 0, so it does not stop the parse, whereas a failed tag read ends it. A tag getter passes
 * its malloc block to Parse, which decodes it through DecodeUserTags and frees it.
 */
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/log.h"
#include "fields/path_memo.h"
#include "fields/tag_list.h"
#include "zoltce/common.h"
#include "zoltce/field.h"
#include "zoltplatform.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

namespace {

constexpr char kLogUnit[] = "field_usertag";

const char* const kUserTagsName = "com.apple.metadata:_kMDItemUserTags";
const char* const kFinderInfoName = "com.apple.FinderInfo";
const char* const kEAStream = "ZoltEAStream";
const char* const kResourceStream = "ZoltResource";

const int kFinderInfoSize = 32;

// Type codes of ZOLTGetFSType and what they mean for the tag sources.
bool IsRejectedFSType(int type) { return type == ZOLT_FS_PSEUDO || type == -1; }

bool StreamMayComeFromXattrs(int type) {
  return type == ZOLT_FS_EXT || type == ZOLT_FS_BTRFS || type == ZOLT_FS_XATTR_OTHER;
}

}  // namespace

// Bytes 8 and 9 form a big-endian 16-bit word whose bits 1 to 3 hold the colour, so the result is
// 0 to 7. Bytes 0x00 and 0x0C give 12, and 12 >> 1 is 6. The caller must supply at least 10 bytes.
int ZOLTFinderInfoColorGet(unsigned char* finderInfo) {
  const unsigned flags = finderInfo[8] * 256u + finderInfo[9];
  return static_cast<int>((flags >> 1) & 7);
}

bool UserTagParser::Parse(Json::Value& out, const std::string& path) {
  // The label and the tags may come from the same attributes or sidecar.
  const PathMemoScope memo(path);
  const int type = ZOLTGetFSType(path.c_str(), 0);
  if (IsRejectedFSType(type)) {
    ZOLT_LOG("Error: unknown fstype");
    return false;
  }
  const bool flag = StreamMayComeFromXattrs(type);
  const bool hfsPlus = type == ZOLT_FS_HFSPLUS;

  // Stored before the tags are read, so the label stays in `out` even when the tags then fail.
  out[MD__FINDER_LABEL] = hfsPlus ? HFSPlusFinderLabelGet(path) : EAStreamFinderLabelGet(path, flag);

  // Must start null: both getters reject a set pointer, and one still null after a successful call
  // means the file has no tags.
  char* buf = nullptr;
  unsigned int len = 0;
  if (hfsPlus) {
    if (HFSPlusUserTagsGet(path, &buf, &len) < 0) {
      ZOLT_LOG("Error: HFSPlusUserTagsGet failed");
      return false;
    }
  } else if (EAStreamUserTagsGet(path, &buf, &len, flag) < 0) {
    ZOLT_LOG("Error: EAStreamUserTagsGet failed");
    return false;
  }
  if (buf == nullptr) {
    out[MD__USER_TAGS] = "";
    return true;
  }

  // Freed on every way out, also when memory runs out on the way.
  const std::unique_ptr<char, void (*)(void*)> held(buf, std::free);
  std::string tags;
  if (!DecodeUserTags(buf, len, &tags)) return false;
  out[MD__USER_TAGS] = tags;
  return true;
}

// Returns 0 with `*buf` set to a block the caller must free, 0 with `*buf` null for no tags, or
// -1. The first attribute call passes no buffer and learns only the size; the second reads the
// bytes.
int UserTagParser::HFSPlusUserTagsGet(const std::string& path, char** buf, unsigned int* len) {
  if (buf == nullptr || *buf != nullptr || len == nullptr) {
    ZOLT_LOG("Wrong parameter in HFSPlusUserTagsGet");
    if (buf != nullptr) *buf = nullptr;
    return -1;
  }
  const ssize_t size = ZOLTEAXattrGet(path.c_str(), kUserTagsName, nullptr, 0);
  if (size < 0 && errno == ENODATA) return 0;
  if (size < 0 || static_cast<size_t>(size) > kMaxUserTagsSize) {
    // An oversized value leaves no errno of its own, so E2BIG is logged for it: 65536 bytes pass,
    // 65537 do not.
    const int error = size < 0 ? errno : E2BIG;
    ZOLT_LOG("ZOLTEAXattrGet failed: path=%s, attr=%s, error=%d", path.c_str(), kUserTagsName, error);
    return -1;
  }
  // Leaves before malloc(0), which may return null and would then look like a lack of memory.
  if (size == 0) return 0;

  char* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) {
    ZOLT_LOG("malloc failed: error=%d", errno);
    return -1;
  }
  // The attribute may have shrunk since its size was taken: keep the count
  // of this read.
  const ssize_t got = ZOLTEAXattrGet(path.c_str(), kUserTagsName, block, size);
  if (got < 0) {
    ZOLT_LOG("ZOLTEAXattrGet failed: path=%s, attr=%s, len=%d, error=%d", path.c_str(), kUserTagsName,
             static_cast<int>(size), errno);
    std::free(block);
    return -1;
  }
  // An attribute emptied between the two calls counts as no tags.
  if (got == 0) {
    std::free(block);
    return 0;
  }
  *len = static_cast<unsigned int>(got);
  *buf = block;
  return 0;
}

namespace {

// Reads the tag entry of an open stream handle into a new block. 0 with
// `*buf` set, 0 with `*buf` null (no tags) or -1.
int ReadTagEntry(ZOLTEAS* handle, const std::string& path, char** buf, unsigned int* len) {
  const int index = ZOLTEASSearch(handle, kUserTagsName);
  if (index < 0) {
    if (OMRICErrGet() == OMRIC_ERR_NO_ENTRY) return 0;
    ZOLT_LOG("ZOLTEASearch failed: path=%s, entry=%s, error=%d", path.c_str(), kUserTagsName, OMRICErrGet());
    return -1;
  }
  // The length comes from the image: an empty entry holds no tags, and one
  // beyond the cap is refused before anything is allocated.
  const uint32_t size = handle->entries[index].length;
  if (size == 0) return 0;
  if (size > kMaxUserTagsSize) {
    ZOLT_LOG("ZOLTEASRead failed: path=%s, entry=%s, size=%d", path.c_str(), kUserTagsName,
             static_cast<int>(size));
    return -1;
  }
  char* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) {
    ZOLT_LOG("malloc failed, errno=%d", errno);
    return -1;
  }
  const int got = ZOLTEASRead(handle, kUserTagsName, block, size, 0);
  // Stricter than the attribute route: a count other than the recorded length is a failure, not a
  // shorter value.
  if (got < 0 || static_cast<uint32_t>(got) != size) {
    ZOLT_LOG("ZOLTEASRead failed: path=%s, entry=%s, size=%d", path.c_str(), kUserTagsName,
             static_cast<int>(size));
    std::free(block);
    return -1;
  }
  *len = static_cast<unsigned int>(got);
  *buf = block;
  return 0;
}

}  // namespace

int UserTagParser::EAStreamUserTagsGet(const std::string& path, char** buf, unsigned int* len, bool flag) {
  if (buf == nullptr || *buf != nullptr || len == nullptr) {
    ZOLT_LOG("Wrong parameter in EAStreamUserTagsGet");
    if (buf != nullptr) *buf = nullptr;
    return -1;
  }
  const int fd = ZOLTEAOpen(1, path.c_str(), kEAStream, 0, flag);
  if (fd < 0) {
    // A file without this stream simply has no tags.
    if (errno == ENOENT) return 0;
    ZOLT_LOG("ZOLTEAOpen failed: path=%s, error=%d", path.c_str(), errno);
    return -1;
  }
  ZOLTEAS* handle = ZOLTEASOpen(fd, 0);
  if (handle == nullptr) {
    ZOLT_LOG("ZOLTEASOpen failed: path=%s, error=%d", path.c_str(), errno);
    close(fd);
    return -1;
  }
  const int result = ReadTagEntry(handle, path, buf, len);
  // Reached whatever ReadTagEntry returned; the handle goes before the descriptor it was opened
  // on.
  ZOLTEASClose(handle);
  close(fd);
  return result;
}

int UserTagParser::HFSPlusFinderLabelGet(const std::string& path) {
  unsigned char block[kFinderInfoSize];
  // Zeroed because the read may fill fewer than 10 bytes; flag bytes it does not reach then give
  // colour 0 instead of stack leftovers.
  std::memset(block, 0, sizeof block);
  if (ZOLTEAXattrGet(path.c_str(), kFinderInfoName, block, sizeof block) < 0) {
    ZOLT_LOG("Cannot read xattr");
    return 0;
  }
  return ZOLTFinderInfoColorGet(block);
}

int UserTagParser::EAStreamFinderLabelGet(const std::string& path, bool flag) {
  const int fd = ZOLTEAOpen(1, path.c_str(), kResourceStream, 0, flag);
  if (fd < 0) {
    // A missing stream is the ordinary unlabelled case and is not logged.
    if (errno != ENOENT) ZOLT_LOG("ZOLTEAOpen failed: path=%s, error=%d", path.c_str(), errno);
    return 0;
  }
  ZOLTEAS* handle = ZOLTEASOpen(fd, 0);
  if (handle == nullptr) {
    ZOLT_LOG("ZOLTEASOpen failed: path=%s, error=%d", path.c_str(), errno);
    close(fd);
    return 0;
  }
  // The colour is read while the handle still owns its Finder information.
  const int color = ZOLTFinderInfoColorGet(handle->header + ZOLTEAS_FINDER_INFO_OFFSET);
  ZOLTEASClose(handle);
  close(fd);
  return color;
}

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT
