#include "legacy/property_set.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "legacy/bounds.h"
#include "legacy/stream.h"

namespace zoltce_legacy {

namespace {

constexpr std::size_t kHeaderBytes = 28;
constexpr std::size_t kSectionListAt = 28;
constexpr std::size_t kSectionCountAt = 24;
constexpr std::uint16_t kByteOrder = 0xFFFE;
constexpr std::uint16_t kMaxOs = 2;

// The summary's and the document summary's format identifiers.
const unsigned char kFormats[][16] = {
    {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10, 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9},
    {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10, 0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE},
};

constexpr std::uint32_t kVector = 0x1000;
constexpr std::uint32_t kVariant = 12;
constexpr std::uint32_t kNarrowString = 30;
constexpr std::uint32_t kWideString = 31;
// A narrow string's count is of bytes, whatever its code page; a wide
// string's of UTF-16 units.
constexpr std::uint32_t kMaxStringCount = 0xFFFF;

// Bytes of the fixed-size types; 0 for those libgsf reads nothing of
// (empty, null, the types it skips); absent types are refused.
struct TypeSize {
  std::uint32_t type;
  std::uint32_t bytes;
};
const TypeSize kScalarTypes[] = {
    {0, 0},  {1, 0},  {2, 2},  {3, 4},  {4, 4},  {5, 8},  {6, 8},  {7, 0},  {8, 0},  {11, 1},
    {17, 1}, {18, 2}, {19, 4}, {20, 8}, {21, 8}, {64, 8}, {65, 0}, {66, 0}, {67, 0}, {68, 0},
    {69, 0}, {70, 0}, {72, 16},
};

struct Property {
  std::uint32_t id;
  std::uint32_t offset;
};

// Checks one value in [*at, end) and moves past it, as libgsf reads it.
bool CheckValue(std::string_view bytes, std::uint32_t type, std::size_t* at, std::size_t end, bool inVector) {
  if (type == kNarrowString || type == kWideString) {
    if (end - *at < 4) return false;
    const std::uint32_t count = U32(bytes, *at);
    const std::size_t size = 4 + std::size_t(count) * (type == kWideString ? 2 : 1);
    if (count > kMaxStringCount || size > end - *at) return false;
    *at += size;
    return true;
  }
  const auto* found = std::find_if(std::begin(kScalarTypes), std::end(kScalarTypes),
                                   [type](const TypeSize& entry) { return entry.type == type; });
  if (found == std::end(kScalarTypes) || (inVector && found->bytes == 0) || found->bytes > end - *at) return false;
  *at += found->bytes;
  return true;
}

bool CheckVector(std::string_view bytes, std::uint32_t type, std::size_t at, std::size_t end) {
  if (end - at < 4) return false;
  const std::uint32_t items = U32(bytes, at);
  if (items > kMaxVectorItems) return false;
  at += 4;
  for (std::uint32_t i = 0; i < items; ++i) {
    std::uint32_t itemType = type;
    if (type == kVariant) {
      if (end - at < 4) return false;
      itemType = U32(bytes, at);
      at += 4;
    }
    if (!CheckValue(bytes, itemType, &at, end, true)) return false;
  }
  return true;
}

bool CheckProperty(std::string_view section, const Property& property, std::size_t end) {
  if (property.id == 0 || end < std::size_t(property.offset) + 4) return false;  // a dictionary, or no room
  const std::uint32_t type = U32(section, property.offset);
  std::size_t at = property.offset + 4;
  if ((type & kVector) != 0) return CheckVector(section, type & ~kVector, at, end);
  return CheckValue(section, type, &at, end, false);
}

bool CheckSection(std::string_view section) {
  const std::uint32_t count = U32(section, 4);
  if (count > kMaxProperties || section.size() < 8 + 8 * std::size_t(count)) return false;
  std::vector<Property> properties(count);
  for (std::uint32_t i = 0; i < count; ++i) properties[i] = {U32(section, 8 + 8 * i), U32(section, 12 + 8 * i)};
  std::sort(properties.begin(), properties.end(),
            [](const Property& a, const Property& b) { return a.offset < b.offset; });
  for (std::uint32_t i = 0; i < count; ++i) {
    // libgsf gives a property the bytes up to the next one's, the last the
    // rest of the section.
    const std::size_t end = i + 1 < count ? properties[i + 1].offset : section.size();
    if (end > section.size() || !CheckProperty(section, properties[i], end)) return false;
  }
  return true;
}

}  // namespace

bool PreparePropertySet(std::string& stream) {
  const std::string_view bytes(stream);
  if (bytes.size() < kHeaderBytes + 20 || U16(bytes, 0) != kByteOrder || U16(bytes, 2) > 1 ||
      U16(bytes, 6) > kMaxOs || U32(bytes, kSectionCountAt) == 0) {
    return false;
  }
  const bool known = std::any_of(std::begin(kFormats), std::end(kFormats), [&bytes](const unsigned char* format) {
    return std::memcmp(bytes.data() + kSectionListAt, format, 16) == 0;
  });
  const std::uint32_t at = U32(bytes, kSectionListAt + 16);
  if (!known || at > bytes.size() || bytes.size() - at < 8) return false;
  const std::uint32_t size = U32(bytes, at);
  if (size < 8 || size > bytes.size() - at || !CheckSection(bytes.substr(at, size))) return false;
  stream[kSectionCountAt] = 1;
  std::fill(stream.begin() + kSectionCountAt + 1, stream.begin() + kSectionCountAt + 4, '\0');
  return true;
}

}  // namespace zoltce_legacy
