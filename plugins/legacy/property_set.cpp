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
constexpr std::uint32_t kShort = 2;
constexpr std::uint32_t kVariant = 12;
constexpr std::uint32_t kNarrowString = 30;
constexpr std::uint32_t kWideString = 31;
constexpr std::uint32_t kClipboard = 71;
// A narrow string's count is of bytes, whatever its code page; a wide
// string's of UTF-16 units.
constexpr std::uint32_t kMaxStringCount = 0xFFFF;
// A clipboard value (the thumbnail) counts its format tag with its data.
constexpr std::uint32_t kClipboardFormatBytes = 4;

constexpr std::uint32_t kCodePageId = 1;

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

bool CheckString(std::string_view bytes, std::uint32_t type, std::size_t* at, std::size_t end) {
  if (end - *at < 4) return false;
  const std::uint32_t count = U32(bytes, *at);
  const std::size_t size = 4 + std::size_t(count) * (type == kWideString ? 2 : 1);
  if (count > kMaxStringCount || size > end - *at) return false;
  *at += size;
  return true;
}

bool CheckClipboard(std::string_view bytes, std::size_t* at, std::size_t end) {
  if (end - *at < 4) return false;
  const std::uint32_t size = U32(bytes, *at);
  if (size < kClipboardFormatBytes || size > end - *at - 4) return false;
  *at += 4 + std::size_t(size);
  return true;
}

// Checks one value in [*at, end) and moves past it, as libgsf reads it.
bool CheckValue(std::string_view bytes, std::uint32_t type, std::size_t* at, std::size_t end, bool inVector) {
  if (type == kNarrowString || type == kWideString) return CheckString(bytes, type, at, end);
  if (type == kClipboard) return CheckClipboard(bytes, at, end);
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

// Where the code page's value is; 0 without one.
std::size_t CodePageAt(std::string_view section, const std::vector<Property>& properties) {
  for (const Property& property : properties) {
    const std::size_t at = std::size_t(property.offset) + 4;
    if (property.id == kCodePageId && U32(section, property.offset) == kShort && at + 2 <= section.size()) return at;
  }
  return 0;
}

bool CheckSection(std::string_view bytes, std::size_t* codePageAt) {
  const std::uint32_t count = U32(bytes, 4);
  if (count > kMaxProperties || bytes.size() < 8 + 8 * std::size_t(count)) return false;
  std::vector<Property> properties(count);
  for (std::uint32_t i = 0; i < count; ++i) properties[i] = {U32(bytes, 8 + 8 * i), U32(bytes, 12 + 8 * i)};
  std::sort(properties.begin(), properties.end(),
            [](const Property& a, const Property& b) { return a.offset < b.offset; });
  *codePageAt = CodePageAt(bytes, properties);
  for (std::uint32_t i = 0; i < count; ++i) {
    // libgsf gives a property the bytes up to the next one's, the last the
    // rest of the section.
    const std::size_t end = i + 1 < count ? properties[i + 1].offset : bytes.size();
    if (end > bytes.size() || !CheckProperty(bytes, properties[i], end)) return false;
  }
  return true;
}

// libgsf asks iconv for "CP<n>": in its copy, a code page iconv knows by
// another number is given that one.
void AliasCodePage(std::string& stream, std::size_t at) {
  const std::uint16_t codePage = WindowsCodePage(U16(stream, at));
  stream[at] = static_cast<char>(codePage & 0xFF);
  stream[at + 1] = static_cast<char>(codePage >> 8);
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
  if (size < 8 || size > bytes.size() - at) return false;
  std::size_t codePageAt = 0;
  if (!CheckSection(bytes.substr(at, size), &codePageAt)) return false;
  if (codePageAt != 0) AliasCodePage(stream, at + codePageAt);
  stream[kSectionCountAt] = 1;
  std::fill(stream.begin() + kSectionCountAt + 1, stream.begin() + kSectionCountAt + 4, '\0');
  return true;
}

}  // namespace zoltce_legacy
