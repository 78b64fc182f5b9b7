// The name of an ICC profile: its "desc" tag. Version 2 profiles hold it as
// a textDescriptionType (ASCII), version 4 profiles as a
// multiLocalizedUnicodeType (UTF-16BE records, one per language), of which
// the first record is taken.

#include <string>

#include "image/header_file.h"
#include "image/metadata.h"

namespace zoltce_image {

namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kTagEntryBytes = 12;
// Profiles list a dozen tags; a table claiming more is damaged.
constexpr std::uint32_t kMaxTags = 1024;
// A description is a line; the rest of a longer one is dropped.
constexpr std::size_t kMaxDescriptionBytes = 512;

std::string TextDescription(std::string_view tag) {
  if (tag.size() < 12) return std::string();
  std::string_view text = tag.substr(12, std::min<std::size_t>(U32BE(tag, 8), kMaxDescriptionBytes));
  text = text.substr(0, text.find('\0'));
  return FromLatin1OrUtf8(text);
}

std::string LocalizedDescription(std::string_view tag) {
  if (tag.size() < 28 || U32BE(tag, 8) == 0) return std::string();
  const std::size_t length = U32BE(tag, 20), offset = U32BE(tag, 24);
  if (offset > tag.size()) return std::string();
  return FromUtf16BE(tag.substr(offset, std::min(length, kMaxDescriptionBytes * 2)));
}

}  // namespace

std::string IccDescription(std::string_view profile) {
  if (profile.size() < kHeaderBytes + 4) return std::string();
  const std::uint32_t tags = U32BE(profile, kHeaderBytes);
  for (std::uint32_t i = 0; i < tags && i < kMaxTags; ++i) {
    const std::size_t entry = kHeaderBytes + 4 + i * kTagEntryBytes;
    if (entry + kTagEntryBytes > profile.size()) break;
    if (profile.compare(entry, 4, "desc") != 0) continue;
    const std::size_t offset = U32BE(profile, entry + 4), size = U32BE(profile, entry + 8);
    if (offset > profile.size()) return std::string();
    const std::string_view tag = profile.substr(offset, size);
    if (tag.compare(0, 4, "desc") == 0) return TextDescription(tag);
    if (tag.compare(0, 4, "mluc") == 0) return LocalizedDescription(tag);
    return std::string();
  }
  return std::string();
}

}  // namespace zoltce_image
