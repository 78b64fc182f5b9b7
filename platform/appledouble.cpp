/*
 * Reads and writes AppleDouble data, the big-endian container that keeps Finder information and
 * extended attributes beside a file. Parsing copies the input into a handle that owns the copy;
 * the attribute entries are offsets and name pointers into that copy, so they last only as long as
 * the handle. Building goes the other way, from Finder information and a list of named values to a
 * complete byte string that the parser accepts. Sizes and offsets from the input are checked
 * before they are followed, with sums taken in 64 bits so that they cannot wrap. A failed parse
 * returns null with the reason in errno.
 */
#include "appledouble.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zoltplatform {

namespace {

constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kVersion2 = 0x00020000;
constexpr size_t kHeaderSize = 26;      // magic, version, filler, count
constexpr size_t kDescriptorSize = 12;  // id, offset, length
constexpr uint32_t kFinderInfoId = 9;
constexpr uint32_t kResourceForkId = 2;
constexpr size_t kFinderInfoSize = 32;

constexpr uint32_t kAttrMagic = 0x41545452;  // "ATTR"
// Attribute offsets count from the start of the Finder information entry: 32 bytes of information
// plus 2 of padding put the attribute header at 34.
constexpr size_t kAttrBlockOffset = kFinderInfoSize + 2;  // after the pad
constexpr size_t kAttrHeaderSize = 36;
constexpr size_t kAttrRecordFixed = 11;  // offset, length, flags, name length
constexpr size_t kMaxAttrName = 255;     // with its NUL, in one byte
constexpr size_t kMaxAttrCount = 0xffff;

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t Get32(const unsigned char* p) {
  // Each byte is widened before the shift; a top byte of 0x80 or more shifted by 24 as a plain int
  // would not fit.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}

void Put32(std::string* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v));
}

// Rounds a record up to a multiple of 4. The name length includes the NUL, so "abc" counts as 4:
// 11 + 4 = 15, rounded to 16.
size_t AttrRecordSize(size_t nameLength) { return (kAttrRecordFixed + nameLength + 3) & ~size_t{3}; }

// A default span is empty at offset 0, so its end passes the bounds checks; only the flag tells a
// missing entry from a real one.
struct Span {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool found = false;
};

bool HasValidHeader(const unsigned char* data, size_t size) {
  return size >= kHeaderSize && Get32(data) == kMagic && Get32(data + 4) == kVersion2;
}

// Reads the descriptor count at byte 24, so the header must have been validated first. Two
// descriptors give 26 + 2 * 12 = 50.
uint64_t TableEnd(const unsigned char* data) {
  return kHeaderSize + uint64_t{Get16(data + 24)} * kDescriptorSize;
}

// The first Finder information descriptor; the table must lie in `size`.
Span FinderInfoSpan(const unsigned char* data, size_t size) {
  Span span;
  const uint16_t count = Get16(data + 24);
  for (uint16_t i = 0; i < count; ++i) {
    if (kHeaderSize + (i + 1) * kDescriptorSize > size) break;
    const unsigned char* d = data + kHeaderSize + i * kDescriptorSize;
    if (Get32(d) == kFinderInfoId) {
      span.offset = Get32(d + 4);
      span.length = Get32(d + 8);
      span.found = true;
      break;
    }
  }
  return span;
}

// Parses the attribute records of the block that starts at `block` and ends
// at `end`, all within the handle's image. False when any record or its data
// leaves the image.
bool ParseAttributes(ZOLTEAS* handle, uint64_t block, uint64_t end) {
  const unsigned char* image = handle->image;
  // The caller guarantees at least 34 bytes of Finder information, so the end is not before the
  // block and the subtraction cannot wrap. A block that is too short or lacks the magic simply
  // holds no attributes, which is no error.
  if (end - block < kAttrHeaderSize || Get32(image + block) != kAttrMagic) return true;  // none
  const uint32_t count = Get16(image + block + 34);
  // Every record takes at least its fixed part: bound the count before
  // allocating for it.
  if (uint64_t{count} * AttrRecordSize(1) > end - block - kAttrHeaderSize) return false;
  if (count == 0) return true;
  // The handle owns this array from here on, so a later failure needs no cleanup here: the caller
  // frees the whole handle.
  handle->entries = static_cast<ZOLTEAS_ENTRY*>(std::calloc(count, sizeof(ZOLTEAS_ENTRY)));
  if (handle->entries == nullptr) {
    errno = ENOMEM;
    return false;
  }
  uint64_t cursor = block + kAttrHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (end - cursor < kAttrRecordFixed) return false;
    const unsigned char* record = image + cursor;
    const uint32_t offset = Get32(record);
    const uint32_t length = Get32(record + 4);
    const size_t nameLength = record[10];
    if (nameLength == 0 || end - cursor - kAttrRecordFixed < nameLength) return false;
    const char* name = reinterpret_cast<const char*>(record + kAttrRecordFixed);
    // The NUL must lie inside the stated length, because lookups compare the name in place as a C
    // string.
    if (std::memchr(name, '\0', nameLength) == nullptr) return false;
    // Value offsets count from the start of the file, not of the block, hence the check against
    // the whole image.
    if (uint64_t{offset} + length > handle->imageSize) return false;
    handle->entries[i].offset = offset;
    handle->entries[i].length = length;
    handle->entries[i].name = const_cast<char*>(name);
    handle->entryCount = i + 1;
    // The last record's padding may be cut off by the end of the block.
    cursor += std::min<uint64_t>(AttrRecordSize(nameLength), end - cursor);
  }
  return true;
}

}  // namespace

// Tells how many leading bytes are needed, and can be asked again as more arrive. While the
// descriptor table is incomplete the answer is the table's end; once it is complete, the answer
// also covers the Finder information entry. Zero means the header is short or not recognised.
uint64_t AppleDoubleNeededSize(const unsigned char* data, size_t size) {
  if (!HasValidHeader(data, size)) return 0;
  const uint64_t tableEnd = TableEnd(data);
  if (tableEnd > size) return tableEnd;
  const Span finderInfo = FinderInfoSpan(data, size);
  const uint64_t finderInfoEnd = finderInfo.offset + finderInfo.length;
  return finderInfo.found && finderInfoEnd > tableEnd ? finderInfoEnd : tableEnd;
}

ZOLTEAS* AppleDoubleParse(const unsigned char* data, size_t size) {
  if (data == nullptr || !HasValidHeader(data, size) || size > kMaxAppleDoubleImage ||
      TableEnd(data) > size) {
    errno = EINVAL;
    return nullptr;
  }
  const Span finderInfo = FinderInfoSpan(data, size);
  if (finderInfo.offset + finderInfo.length > size) {
    errno = EINVAL;
    return nullptr;
  }
  ZOLTEAS* handle = static_cast<ZOLTEAS*>(std::calloc(1, sizeof(ZOLTEAS)));
  unsigned char* image = static_cast<unsigned char*>(std::malloc(size));
  if (handle == nullptr || image == nullptr) {
    std::free(handle);
    std::free(image);
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(image, data, size);
  handle->image = image;
  handle->imageSize = static_cast<uint32_t>(size);
  // The handle is zeroed, so whatever a short input does not fill stays zero.
  std::memcpy(handle->header, data, size < ZOLTEAS_FINDER_INFO_OFFSET ? size : ZOLTEAS_FINDER_INFO_OFFSET);
  if (finderInfo.found) {
    const size_t copied = finderInfo.length < kFinderInfoSize ? finderInfo.length : kFinderInfoSize;
    // The Finder information lands at a fixed place in the header copy, wherever the input kept
    // it; an entry shorter than 32 bytes leaves zeros behind it.
    std::memcpy(handle->header + ZOLTEAS_FINDER_INFO_OFFSET, image + finderInfo.offset, copied);
    if (finderInfo.length >= kAttrBlockOffset &&
        !ParseAttributes(handle, finderInfo.offset + kAttrBlockOffset, finderInfo.offset + finderInfo.length)) {
      if (errno != ENOMEM) errno = EINVAL;
      AppleDoubleFree(handle);
      return nullptr;
    }
  }
  return handle;
}

// Returns the index of the first entry with exactly this name, or -1.
int AppleDoubleFind(const ZOLTEAS* handle, const char* name) {
  for (uint32_t i = 0; i < handle->entryCount; ++i) {
    if (std::strcmp(handle->entries[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

// Entry names are not freed one by one, since they point into the image. Null is accepted.
void AppleDoubleFree(ZOLTEAS* handle) {
  if (handle == nullptr) return;
  std::free(handle->entries);
  std::free(handle->image);
  std::free(handle);
}

// A first pass picks the attributes that fit and sums their sizes, because every offset must be
// known before the first byte is written. Names over 254 bytes or with an embedded NUL are left
// out silently.
std::string AppleDoubleBuild(const unsigned char* finderInfo, const std::vector<NamedAttribute>& attributes) {
  std::vector<const NamedAttribute*> kept;
  size_t recordsSize = 0;
  size_t dataSize = 0;
  for (const NamedAttribute& attribute : attributes) {
    const size_t nameLength = attribute.name.size() + 1;
    if (nameLength > kMaxAttrName || attribute.name.find('\0') != std::string::npos) continue;
    if (kept.size() == kMaxAttrCount) break;
    const size_t grown = recordsSize + AttrRecordSize(nameLength) + dataSize + attribute.value.size();
    // An attribute that would exceed the size limit is skipped, not the end of the run: a smaller
    // one after it may still fit.
    if (ZOLTEAS_FINDER_INFO_OFFSET + kAttrBlockOffset + kAttrHeaderSize + grown > kMaxAppleDoubleImage) continue;
    kept.push_back(&attribute);
    recordsSize += AttrRecordSize(nameLength);
    dataSize += attribute.value.size();
  }

  const uint32_t finderInfoOffset = ZOLTEAS_FINDER_INFO_OFFSET;
  const uint32_t dataStart =
      static_cast<uint32_t>(finderInfoOffset + kAttrBlockOffset + kAttrHeaderSize + recordsSize);
  const uint32_t totalSize = static_cast<uint32_t>(dataStart + dataSize);
  // With no attributes the entry is just the 32 bytes; otherwise it stretches to the end of the
  // output and takes in records and values.
  const uint32_t finderInfoLength =
      kept.empty() ? static_cast<uint32_t>(kFinderInfoSize) : totalSize - finderInfoOffset;

  std::string out;
  out.reserve(totalSize);
  Put32(&out, kMagic);
  Put32(&out, kVersion2);
  out.append(16, '\0');
  Put16(&out, 2);
  Put32(&out, kFinderInfoId);
  Put32(&out, finderInfoOffset);
  Put32(&out, finderInfoLength);
  // The resource fork is listed as empty, starting where the Finder information entry ends.
  Put32(&out, kResourceForkId);
  Put32(&out, finderInfoOffset + finderInfoLength);
  Put32(&out, 0);
  if (finderInfo != nullptr) {
    out.append(reinterpret_cast<const char*>(finderInfo), kFinderInfoSize);
  } else {
    out.append(kFinderInfoSize, '\0');
  }
  if (kept.empty()) return out;

  out.append(2, '\0');
  Put32(&out, kAttrMagic);
  Put32(&out, 0);  // debug tag
  Put32(&out, totalSize);
  Put32(&out, dataStart);
  Put32(&out, static_cast<uint32_t>(dataSize));
  out.append(12, '\0');  // reserved
  Put16(&out, 0);        // flags
  Put16(&out, static_cast<uint16_t>(kept.size()));
  uint32_t dataOffset = dataStart;
  for (const NamedAttribute* attribute : kept) {
    const size_t nameLength = attribute->name.size() + 1;
    Put32(&out, dataOffset);
    Put32(&out, static_cast<uint32_t>(attribute->value.size()));
    Put16(&out, 0);
    out.push_back(static_cast<char>(nameLength));
    out.append(attribute->name);
    // The fill supplies the name's NUL as well as the padding: "abc" gets 16 - 11 - 3 = 2 zero
    // bytes.
    out.append(AttrRecordSize(nameLength) - kAttrRecordFixed - attribute->name.size(), '\0');
    dataOffset += static_cast<uint32_t>(attribute->value.size());
  }
  // Values must follow in the same order as the records, since the offsets were assigned by
  // running through that list.
  for (const NamedAttribute* attribute : kept) out.append(attribute->value);
  return out;
}

}  // namespace zoltplatform
