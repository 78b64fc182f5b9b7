#ifndef ZOLTPLATFORM_APPLEDOUBLE_H_
#define ZOLTPLATFORM_APPLEDOUBLE_H_

// AppleDouble version 2 images: the reader behind ZOLTEASOpen and the
// writer that presents extended attributes in the same format.
//
// Layout (all numbers big-endian):
//   0   magic 0x00051607, version 0x00020000, 16 filler bytes
//   24  number of entries n, then n descriptors of 12 bytes:
//       entry id, offset of the data in the image, length of the data
// Entry 9 is the Finder information: 32 bytes, then (as macOS writes it)
// 2 pad bytes and the extended-attribute block:
//   magic "ATTR", debug tag, total size, data start, data length,
//   3 reserved words, flags (16 bits), number of attributes (16 bits),
//   then per attribute: data offset in the image (32), data length (32),
//   flags (16), name length with its NUL (8), the name; each record padded
//   to a multiple of 4 bytes.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zoltplatform.h"

namespace zoltplatform {

// The largest image we read or build. A sidecar's Finder information entry
// holds the file's attributes (each at most 64 KiB on Linux); the resource
// fork that may follow is never read.
constexpr size_t kMaxAppleDoubleImage = 4u << 20;

// Bytes of an image needed to parse it, judged from its first `size` bytes:
// at least the header and entry table, and through the end of the Finder
// information entry. 0 when the bytes are not an AppleDouble version 2 image.
uint64_t AppleDoubleNeededSize(const unsigned char* data, size_t size);

// Checks `data` and returns a handle holding a copy of it; every offset and
// length is checked against `size`. NULL with errno EINVAL when malformed,
// ENOMEM when out of memory.
ZOLTEAS* AppleDoubleParse(const unsigned char* data, size_t size);

// Index of the attribute `name`, or -1.
int AppleDoubleFind(const ZOLTEAS* handle, const char* name);

void AppleDoubleFree(ZOLTEAS* handle);

struct NamedAttribute {
  std::string name;
  std::string value;
};

// An image in the layout macOS writes: the Finder information (32 bytes, or
// zero when `finderInfo` is NULL) with `attributes` in its attribute block.
// Attributes whose name does not fit the format are left out.
std::string AppleDoubleBuild(const unsigned char* finderInfo, const std::vector<NamedAttribute>& attributes);

}  // namespace zoltplatform

#endif  // ZOLTPLATFORM_APPLEDOUBLE_H_
