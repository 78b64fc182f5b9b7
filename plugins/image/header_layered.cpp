// Photoshop's and GIMP's own formats: the image's size, depth and colour
// model from the file header, and the names of its layers from their
// records, in the file's order. Only the records are read, never a layer's
// pixels; the number of layers and the bytes of their records are bounded.

#include <string>
#include <vector>

#include "image/header_readers.h"
#include "support/utf8.h"

namespace zoltce_image {

namespace {

// Layers named: a poster has dozens, a montage some hundreds.
constexpr std::uint32_t kMaxLayers = 1024;
// Bytes of one PSD layer record read (its name and extra data are in it;
// a record is seldom a kilobyte).
constexpr std::uint32_t kMaxLayerRecordBytes = 64 * 1024;
// Image properties skipped in an XCF before its layer table.
constexpr int kMaxXcfProperties = 4096;
// A layer name longer than this is no name.
constexpr std::uint32_t kMaxNameBytes = 1024;

struct PsdMode {
  unsigned mode;
  const char* space;
  unsigned channels;  // colour channels; more mean alpha
};
const PsdMode kPsdModes[] = {
    {0, kGray, 1}, {1, kGray, 1}, {2, kRgb, 1}, {3, kRgb, 3}, {4, kCmyk, 4}, {8, kGray, 1}, {9, kLab, 3},
};

// What a layer record's extra data says: its Pascal name, a Unicode name
// ("luni") and whether it only closes a group ("lsct" type 3).
struct LayerName {
  std::string name;
  bool groupEnd = false;
};

LayerName ReadLayerExtra(std::string_view extra) {
  LayerName layer;
  std::size_t at = 0;
  for (int part = 0; part < 2; ++part) {  // the mask, then the blending ranges
    if (at + 4 > extra.size()) return layer;
    at += 4 + std::size_t{U32BE(extra, at)};
  }
  if (at >= extra.size()) return layer;
  const std::size_t nameBytes = static_cast<std::uint8_t>(extra[at]);
  layer.name = std::string(extra.substr(at + 1, nameBytes));
  at += (nameBytes + 1 + 3) / 4 * 4;
  // Further blocks: signature, key, length, data.
  while (at + 12 <= extra.size()) {
    const std::string_view key = extra.substr(at + 4, 4);
    const std::size_t length = U32BE(extra, at + 8);
    const std::string_view data = extra.substr(at + 12, length);
    if (key == "luni" && data.size() >= 4) {
      layer.name = FromUtf16BE(data.substr(4, std::size_t{U32BE(data, 0)} * 2));
    } else if (key == "lsct" && data.size() >= 4) {
      layer.groupEnd = U32BE(data, 0) == 3;
    }
    at += 12 + length;
  }
  if (!zoltce_plugin::IsValidUTF8(layer.name)) {
    std::string clean;
    zoltce_plugin::AppendSanitizedUTF8(clean, layer.name);
    layer.name = clean;
  }
  return layer;
}

// The layer records: after the colour mode data and the image resources,
// the layer and mask section holds the layer count and one record each.
// PSB (version 2) widens the section lengths and the channels' data
// lengths to 8 bytes.
void ReadPsdLayers(HeaderFile& file, bool big, FieldMap& fields) {
  std::string bytes;
  std::uint64_t at = 26;
  for (int section = 0; section < 2; ++section) {
    if (!file.Read(at, 4, &bytes)) return;
    at += 4 + std::uint64_t{U32BE(bytes, 0)};
  }
  // The layer and mask section's length, the layer info's, the count
  // (negative when the first alpha channel is the merged image's).
  const std::size_t lengthBytes = big ? 8 : 4;
  if (!file.Read(at, 2 * lengthBytes + 2, &bytes) || U32BE(bytes, lengthBytes - 4) == 0) return;
  at += 2 * lengthBytes + 2;
  const std::int32_t signedCount = static_cast<std::int16_t>(U16BE(bytes, 2 * lengthBytes));
  const std::uint32_t count = static_cast<std::uint32_t>(signedCount < 0 ? -signedCount : signedCount);
  FieldValues names;
  for (std::uint32_t layer = 0; layer < count && layer < kMaxLayers; ++layer) {
    if (!file.Read(at, 18, &bytes)) break;
    const std::uint32_t channels = U16BE(bytes, 16);
    // The channels' ids and lengths, then blend mode, opacity and flags.
    const std::uint64_t extraAt = at + 18 + channels * (2 + lengthBytes) + 16;
    if (!file.Read(extraAt - 4, 4, &bytes)) break;
    const std::uint32_t extraBytes = U32BE(bytes, 0);
    if (extraBytes > kMaxLayerRecordBytes || !file.Read(extraAt, extraBytes, &bytes)) break;
    const LayerName name = ReadLayerExtra(bytes);
    if (!name.groupEnd) names.push_back(name.name);
    at = extraAt + extraBytes;
  }
  if (!names.empty()) fields.emplace(header::kLayerNames, names);
}

}  // namespace

void ReadPsdHeader(HeaderFile& file, FieldMap& fields) {
  std::string bytes;
  if (!file.Read(0, 26, &bytes)) return;
  const std::uint32_t version = U16BE(bytes, 4);
  if (version != 1 && version != 2) return;
  const std::uint32_t channels = U16BE(bytes, 12);
  Put(fields, header::kPixelHeight, std::uint64_t{U32BE(bytes, 14)});
  Put(fields, header::kPixelWidth, std::uint64_t{U32BE(bytes, 18)});
  Put(fields, header::kBitsPerSample, std::uint64_t{U16BE(bytes, 22)});
  const std::uint32_t mode = U16BE(bytes, 24);
  for (const PsdMode& entry : kPsdModes) {
    if (entry.mode != mode) continue;
    Put(fields, header::kColorSpace, entry.space);
    PutFlag(fields, header::kHasAlpha, channels > entry.channels);
  }
  ReadPsdLayers(file, version == 2, fields);
}

namespace {

const char* const kXcfColorSpaces[] = {kRgb, kGray, kRgb};  // RGB, grey, indexed

// Bits per channel from the precision: from version 5 on, hundreds say
// the type (8, 16, 32-bit integers, then floats), fifties linear or not;
// version 4 counted 0 to 4.
std::uint64_t XcfBits(std::uint32_t version, std::uint32_t precision) {
  const std::uint64_t kVersion4[] = {8, 16, 32, 16, 32};
  const std::uint64_t kVersion5[] = {0, 8, 16, 32, 16, 32};     // half and single floats
  const std::uint64_t kVersion7[] = {0, 8, 16, 32, 0, 16, 32, 64};  // half, single, double
  const std::uint32_t step = precision / 100;
  if (version < 4) return 8;
  if (version == 4) return precision < 5 ? kVersion4[precision] : 0;
  if (version < 7) return step < 6 ? kVersion5[step] : 0;
  return step < 8 ? kVersion7[step] : 0;
}

// A string: its length with the closing NUL, then its bytes.
bool ReadXcfName(HeaderFile& file, std::uint64_t at, std::string* name) {
  std::string bytes;
  if (!file.Read(at, 4, &bytes)) return false;
  const std::uint32_t length = U32BE(bytes, 0);
  if (length == 0 || length > kMaxNameBytes || !file.Read(at + 4, length, name)) return false;
  name->resize(length - 1);
  return true;
}

}  // namespace

// "gimp xcf " and "file" (version 0) or "vNNN", NUL; width, height, base
// type, and from version 4 on the precision; the image's properties, then
// the offsets of its layers, 64-bit from version 11 on.
void ReadXcfHeader(HeaderFile& file, FieldMap& fields) {
  std::string bytes;
  if (!file.Read(0, 30, &bytes) || bytes[13] != '\0') return;
  const std::uint32_t version = bytes.compare(9, 4, "file") == 0 ? 0 : std::stoul("0" + bytes.substr(10, 3));
  Put(fields, header::kPixelWidth, std::uint64_t{U32BE(bytes, 14)});
  Put(fields, header::kPixelHeight, std::uint64_t{U32BE(bytes, 18)});
  const std::uint32_t base = U32BE(bytes, 22);
  if (base < 3) Put(fields, header::kColorSpace, kXcfColorSpaces[base]);
  if (const std::uint64_t bits = XcfBits(version, U32BE(bytes, 26))) Put(fields, header::kBitsPerSample, bits);
  std::uint64_t at = version >= 4 ? 30 : 26;
  for (int property = 0;; ++property) {
    if (property >= kMaxXcfProperties || !file.Read(at, 8, &bytes)) return;
    at += 8 + std::uint64_t{U32BE(bytes, 4)};
    if (U32BE(bytes, 0) == 0) break;
  }
  const std::size_t pointer = version >= 11 ? 8 : 4;
  FieldValues names;
  bool alpha = false;
  for (std::uint32_t layer = 0; layer < kMaxLayers && file.Read(at + layer * pointer, pointer, &bytes); ++layer) {
    const std::uint64_t offset = pointer == 8 ? U64BE(bytes, 0) : U32BE(bytes, 0);
    std::string name;
    if (offset == 0 || !file.Read(offset, 12, &bytes) || !ReadXcfName(file, offset + 12, &name)) break;
    alpha = alpha || (U32BE(bytes, 8) & 1) != 0;  // the types with alpha are odd
    std::string clean;
    zoltce_plugin::AppendSanitizedUTF8(clean, name);
    names.push_back(clean);
  }
  PutFlag(fields, header::kHasAlpha, alpha);
  if (!names.empty()) fields.emplace(header::kLayerNames, names);
}

}  // namespace zoltce_image
