// Attribute streams: one AppleDouble version 2 image per stream, read from
// a descriptor, whatever the stream was kept in.
//
// Where a stream is looked for, first hit wins:
//   With xattrSources true (the file system keeps user attributes), the
//   file's own extended attributes first:
//     "ZoltResource" (Finder information):
//       1. "user.org.netatalk.Metadata": the AppleDouble image of the AFP
//          service (also the SMB service's default metadata store);
//       2. "user.DosStream.AFP_AfpInfo:$DATA": the SMB service's AFP_AfpInfo
//          stream (Finder information at byte 16);
//       3. "user.com.apple.FinderInfo": a plain copy of the Mac attribute.
//     "ZoltEAStream" (the Mac's extended attributes): every "user.NAME"
//       that is not a file service's own, then every SMB named stream
//       "user.DosStream.NAME:$DATA" (private code points of NAME mapped
//       back); a name kept both ways is taken from the plain attribute.
//     Either is presented as an in-memory AppleDouble image (memfd).
//   Then, and only then with xattrSources false, the AppleDouble sidecar
//   "._NAME" beside the file, as macOS writes it on volumes without
//   extended attributes; opened only when it is a regular file, without
//   following a link, and owned by the file's owner or root (another's is
//   taken as absent and logged).
// On HFS+ the field parser reads the real attributes (ZOLTEAXattrGet, "osx."
// then "user.") and does not come here.
//
// In a memo's scope (ZOLTPathMemoBegin) the attribute names are listed and
// the sidecar looked up once for all the streams opened; the values are
// read by the one stream they belong to.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "appledouble.h"
#include "common/log.h"
#include "internal.h"
#include "memo.h"
#include "zoltplatform.h"

namespace {

using zoltplatform::NamedAttribute;

constexpr char kLogUnit[] = "eastream";

const char* const kEAStream = "ZoltEAStream";
const char* const kResourceStream = "ZoltResource";

constexpr size_t kFinderInfoSize = 32;

// ---- Reading whole values ---------------------------------------------------

// Room for the attribute names, or a value, of nearly every file: one call
// reads them, and only a longer one asks for its size first.
constexpr size_t kFirstAttributeRead = 1024;

// Splits a list of NUL-terminated names.
void SplitNames(const char* list, size_t size, std::vector<std::string>* names) {
  for (size_t start = 0; start < size;) {
    const void* nul = std::memchr(list + start, '\0', size - start);
    if (nul == nullptr) break;
    const size_t end = static_cast<const char*>(nul) - list;
    names->emplace_back(list + start, end - start);
    start = end + 1;
  }
}

// The attribute names of `path` (not following a final link); false when
// they cannot be listed.
bool ListAttributes(const char* path, std::vector<std::string>* names) {
  names->clear();
  char first[kFirstAttributeRead];
  const ssize_t got = llistxattr(path, first, sizeof first);
  if (got >= 0) {
    SplitNames(first, static_cast<size_t>(got), names);
    return true;
  }
  if (errno != ERANGE) return false;
  std::string list;
  for (int attempt = 0; attempt < 3; ++attempt) {  // the list may grow between calls
    const ssize_t size = llistxattr(path, nullptr, 0);
    if (size < 0) return false;
    list.resize(static_cast<size_t>(size));
    const ssize_t listed = llistxattr(path, &list[0], list.size());
    if (listed >= 0) {
      SplitNames(list.data(), static_cast<size_t>(listed), names);
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// The names of `path`: listed once in a memo's scope, kept in `unshared`
// outside one.
const std::vector<std::string>& AttributeNames(const char* path, std::vector<std::string>* unshared) {
  ZOLT_PATH_MEMO* memo = zoltplatform::MemoFor(path);
  if (memo == nullptr) {
    ListAttributes(path, unshared);
    return *unshared;
  }
  // A failed listing is not kept: the next caller tries again, as it would
  // without the memo.
  if (!memo->haveAttributeNames) memo->haveAttributeNames = ListAttributes(path, &memo->attributeNames);
  return memo->attributeNames;
}

bool ReadAttribute(const char* path, const std::string& name, std::string* value) {
  char first[kFirstAttributeRead];
  const ssize_t got = lgetxattr(path, name.c_str(), first, sizeof first);
  if (got >= 0) {
    value->assign(first, static_cast<size_t>(got));
    return true;
  }
  if (errno != ERANGE) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {  // the value may grow between calls
    const ssize_t size = lgetxattr(path, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<size_t>(size));
    const ssize_t read = lgetxattr(path, name.c_str(), size > 0 ? &(*value)[0] : nullptr, value->size());
    if (read >= 0) {
      value->resize(static_cast<size_t>(read));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// ---- The extended-attribute sources ------------------------------------------
//
// The AFP file service keeps a Mac client's attributes as "user.NAME" and its
// Finder information in the AppleDouble image "user.org.netatalk.Metadata".
// The SMB service for Macs keeps each named stream NAME in
// "user.DosStream.NAME:$DATA" (the value followed by one NUL byte), a Mac's
// attributes among them, and the Finder information either in the same
// AppleDouble image or in the stream AFP_AfpInfo.

const char* const kUserPrefix = "user.";
const char* const kStreamPrefix = "user.DosStream.";
const char* const kStreamSuffix = ":$DATA";
const char* const kNetatalkMetadata = "user.org.netatalk.Metadata";
const char* const kAfpInfoStream = "user.DosStream.AFP_AfpInfo:$DATA";
const char* const kFinderInfoAttribute = "user.com.apple.FinderInfo";

// "user." names that belong to the file services rather than to the Mac.
const char* const kServicePrefixes[] = {"user.org.netatalk.", "user.DosStream.", "user.DOSATTRIB",
                                        "user.SAMBA_", "user.com.apple.FinderInfo",
                                        "user.com.apple.ResourceFork"};

// Streams of the SMB service that are not attributes of the Mac.
const char* const kServiceStreams[] = {"AFP_AfpInfo", "AFP_Resource"};

// AFP_AfpInfo: signature "AFP\0", version, reserved, backup time, then the
// Finder information at byte 16.
constexpr uint32_t kAfpInfoSignature = 0x41465000;
constexpr size_t kAfpInfoFinderInfoOffset = 16;

bool IsServiceAttribute(const std::string& name) {
  for (const char* prefix : kServicePrefixes) {
    if (StartsWith(name, prefix)) return true;
  }
  return false;
}

// A Mac client sends the characters that SMB names cannot hold as code
// points U+F001..U+F027 (UTF-8 EF 80 81 .. EF 80 A7); the service may keep
// them so. Maps them back: U+F001..U+F01F are the control characters, then
// the table below.
std::string UnmapStreamName(const std::string& name) {
  static const char kMapped[] = "\"*:<>?\\|";  // U+F020..U+F027
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data()) + i;
    if (i + 2 < name.size() && p[0] == 0xEF && (p[1] == 0x80) && p[2] >= 0x81 && p[2] <= 0xA7) {
      const unsigned code = p[2] - 0x80;  // U+F000 + code
      out += code < 0x20 ? static_cast<char>(code) : kMapped[code - 0x20];
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

// The Mac attribute name a stored name stands for, or empty.
std::string MacAttributeName(const std::string& stored) {
  if (StartsWith(stored, kStreamPrefix)) {
    std::string stream = stored.substr(std::strlen(kStreamPrefix));
    if (EndsWith(stream, kStreamSuffix)) stream.resize(stream.size() - std::strlen(kStreamSuffix));
    for (const char* service : kServiceStreams) {
      if (stream == service) return std::string();
    }
    return UnmapStreamName(stream);
  }
  if (StartsWith(stored, kUserPrefix) && !IsServiceAttribute(stored)) return stored.substr(std::strlen(kUserPrefix));
  return std::string();
}

bool Contains(const std::vector<std::string>& names, const char* name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

// Finder information from the attributes, in this order: the AFP service's
// AppleDouble metadata, the SMB service's AFP_AfpInfo stream, a plain copy
// of the Mac attribute.
bool FinderInfoFromAttributes(const char* path, const std::vector<std::string>& names, unsigned char* finderInfo) {
  std::string value;
  if (Contains(names, kNetatalkMetadata) && ReadAttribute(path, kNetatalkMetadata, &value)) {
    ZOLTEAS* metadata =
        zoltplatform::AppleDoubleParse(reinterpret_cast<const unsigned char*>(value.data()), value.size());
    if (metadata != nullptr) {
      std::memcpy(finderInfo, metadata->header + ZOLTEAS_FINDER_INFO_OFFSET, kFinderInfoSize);
      zoltplatform::AppleDoubleFree(metadata);
      return true;
    }
  }
  if (Contains(names, kAfpInfoStream) && ReadAttribute(path, kAfpInfoStream, &value) &&
      value.size() >= kAfpInfoFinderInfoOffset + kFinderInfoSize) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(value.data());
    const uint32_t signature = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    if (signature == kAfpInfoSignature) {
      std::memcpy(finderInfo, p + kAfpInfoFinderInfoOffset, kFinderInfoSize);
      return true;
    }
  }
  if (Contains(names, kFinderInfoAttribute) && ReadAttribute(path, kFinderInfoAttribute, &value) &&
      value.size() >= kFinderInfoSize) {
    std::memcpy(finderInfo, value.data(), kFinderInfoSize);
    return true;
  }
  return false;
}

// The Mac attributes kept in the file's own attributes; a name kept both
// ways is taken once, plain "user." first.
std::vector<NamedAttribute> MacAttributes(const char* path, const std::vector<std::string>& names) {
  std::vector<NamedAttribute> attributes;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& stored : names) {
      if (StartsWith(stored, kStreamPrefix) != (pass == 1)) continue;
      NamedAttribute attribute;
      attribute.name = MacAttributeName(stored);
      if (attribute.name.empty()) continue;
      bool seen = false;
      for (const NamedAttribute& a : attributes) seen = seen || a.name == attribute.name;
      if (seen || !ReadAttribute(path, stored, &attribute.value)) continue;
      if (pass == 1 && !attribute.value.empty()) attribute.value.pop_back();  // the stream's NUL
      attributes.push_back(std::move(attribute));
    }
  }
  return attributes;
}

// A descriptor of an in-memory file holding `image`; -1 with errno.
int MemoryImage(const char* stream, const std::string& image) {
  const int fd = memfd_create(stream, MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < image.size()) {
    const ssize_t n = write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      close(fd);
      errno = error;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return fd;
}

// The stream built from the file's attributes: -1 with errno ENOENT when
// they do not hold it.
int StreamFromAttributes(const char* path, bool resource) {
  std::vector<std::string> unshared;
  const std::vector<std::string>& names = AttributeNames(path, &unshared);
  // Set after each search: a malformed value on the way must not hide the
  // sources that come after it.
  errno = ENOENT;
  if (names.empty()) return -1;
  if (resource) {
    unsigned char finderInfo[kFinderInfoSize];
    const bool found = FinderInfoFromAttributes(path, names, finderInfo);
    errno = ENOENT;
    if (!found) return -1;
    return MemoryImage(kResourceStream, zoltplatform::AppleDoubleBuild(finderInfo, {}));
  }
  const std::vector<NamedAttribute> attributes = MacAttributes(path, names);
  errno = ENOENT;
  if (attributes.empty()) return -1;
  return MemoryImage(kEAStream, zoltplatform::AppleDoubleBuild(nullptr, attributes));
}

// ---- The sidecar -------------------------------------------------------------

// "dir/._name" beside "dir/name" (a trailing "/" of a directory dropped);
// empty for the root.
std::string SidecarPath(const char* path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return std::string();
  const size_t slash = p.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return p.substr(0, nameStart) + "._" + p.substr(nameStart);
}

// Anyone who may write in the directory may put a sidecar there: it speaks
// for the file only when the file's owner or root owns it, else it is
// refused (and logged). The owner checked is the opened sidecar's, so one
// swapped in after the check is never read.
bool AcceptSidecarOwner(const std::string& sidecar, const struct stat& st, const char* path) {
  if (st.st_uid == 0) return true;
  OMRIC_FILE_STAT file;
  if (zoltplatform::LinkStatus(path, &file) != 0) return false;
  if (file.uid == st.st_uid) return true;
  ZOLT_LOG("Ignoring sidecar of another user: path=%s, uid=%u, file uid=%u", sidecar.c_str(),
           static_cast<unsigned>(st.st_uid), static_cast<unsigned>(file.uid));
  return false;
}

// Failures that only say there is no sidecar: none there, a link or a
// device in its place, a name too long for its "._" prefix.
bool MeansNoSidecar(int error) {
  return error == ENOENT || error == ELOOP || error == ENOTDIR || error == ENXIO || error == ENAMETOOLONG;
}

// Opens the sidecar only when it is a regular file of the file's owner or
// root: a planted link is not followed and a FIFO or device is not read
// (O_NONBLOCK keeps a FIFO's open from waiting for a writer). -1 with errno
// ENOENT otherwise. Most files have none: a look comes first, as a lookup
// that fails costs less than an open that fails.
int OpenSidecar(const char* path) {
  const auto none = [] {
    errno = ENOENT;
    return -1;
  };
  const std::string sidecar = SidecarPath(path);
  if (sidecar.empty()) return none();
  struct stat st;
  if (lstat(sidecar.c_str(), &st) != 0) return MeansNoSidecar(errno) ? none() : -1;
  if (!S_ISREG(st.st_mode)) return none();
  const int fd = open(sidecar.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return MeansNoSidecar(errno) ? none() : -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !AcceptSidecarOwner(sidecar, st, path)) {
    close(fd);
    return none();
  }
  return fd;
}

// The sidecar as OpenSidecar gives it; in a memo's scope looked up once,
// and each caller gets a descriptor of its own of the one opened.
int SidecarOf(const char* path) {
  ZOLT_PATH_MEMO* memo = zoltplatform::MemoFor(path);
  if (memo == nullptr) return OpenSidecar(path);
  using Sidecar = ZOLT_PATH_MEMO::Sidecar;
  if (memo->sidecar == Sidecar::kUnknown) {
    const int fd = OpenSidecar(path);
    if (fd < 0 && errno != ENOENT) return -1;  // not kept: it may pass
    memo->sidecar = fd < 0 ? Sidecar::kAbsent : Sidecar::kOpen;
    memo->sidecarFd = fd;
  }
  if (memo->sidecar == Sidecar::kAbsent) {
    errno = ENOENT;
    return -1;
  }
  return fcntl(memo->sidecarFd, F_DUPFD_CLOEXEC, 0);
}

// ---- Reading an image ---------------------------------------------------------

bool ReadFully(int fd, unsigned char* buf, size_t size, size_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, buf + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EINVAL;  // shorter than it claimed
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Enough for the header and Finder information of the images macOS writes.
constexpr size_t kFirstRead = 4096;

}  // namespace

extern "C" {

int ZOLTEAOpen(int /*kind*/, const char* path, const char* stream, int /*flags*/, bool xattrSources) {
  if (path == nullptr || stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const bool resource = std::strcmp(stream, kResourceStream) == 0;
  if (!resource && std::strcmp(stream, kEAStream) != 0) {
    errno = EINVAL;
    return -1;
  }
  if (xattrSources) {
    const int fd = StreamFromAttributes(path, resource);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return SidecarOf(path);
}

ZOLTEAS* ZOLTEASOpen(int fd, int /*flags*/) {
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  std::vector<unsigned char> image(fileSize < kFirstRead ? fileSize : kFirstRead);
  if (!ReadFully(fd, image.data(), image.size(), 0)) return nullptr;
  // A first look may see only part of the entry table; the second, with the
  // whole table, finds the Finder information entry.
  for (int look = 0; look < 2; ++look) {
    const uint64_t needed = zoltplatform::AppleDoubleNeededSize(image.data(), image.size());
    if (needed == 0 || needed > fileSize || needed > zoltplatform::kMaxAppleDoubleImage) {
      errno = EINVAL;
      return nullptr;
    }
    const size_t have = image.size();
    if (needed <= have) {
      image.resize(needed);
      break;
    }
    image.resize(needed);
    if (!ReadFully(fd, image.data() + have, needed - have, have)) return nullptr;
  }
  return zoltplatform::AppleDoubleParse(image.data(), image.size());
}

int ZOLTEASSearch(ZOLTEAS* handle, const char* name) {
  if (handle == nullptr || name == nullptr) {
    zoltplatform::SetLastError(EINVAL);
    return -1;
  }
  const int index = zoltplatform::AppleDoubleFind(handle, name);
  if (index < 0) zoltplatform::SetLastError(OMRIC_ERR_NO_ENTRY);
  return index;
}

int ZOLTEASRead(ZOLTEAS* handle, const char* name, void* buf, size_t size, int /*flags*/) {
  if (buf == nullptr && size != 0) {
    zoltplatform::SetLastError(EINVAL);
    return -1;
  }
  const int index = ZOLTEASSearch(handle, name);
  if (index < 0) return -1;
  const ZOLTEAS_ENTRY& entry = handle->entries[index];
  const size_t count = entry.length < size ? entry.length : size;
  if (count > 0) std::memcpy(buf, handle->image + entry.offset, count);
  return static_cast<int>(count);
}

void ZOLTEASClose(ZOLTEAS* handle) { zoltplatform::AppleDoubleFree(handle); }

}  // extern "C"
