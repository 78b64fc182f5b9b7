// Headers of the single-image formats: the pixel size, sample depth, colour
// model, alpha channel and resolution, where each format keeps them. JPEG's
// and PNG's walks step from segment to segment (chunk to chunk) reading only
// the few bytes that say where the next one starts.

#include <string>

#include "image/header_readers.h"

namespace zoltce_image {

namespace {

// Segments before a JPEG's frame header: a dozen in a camera's file.
constexpr int kMaxJpegSegments = 512;
// Chunks walked in a PNG: its text may follow the image data, which comes
// in chunks of 8 to 64 KiB; past this many the rest is left unread.
constexpr int kMaxPngChunks = 4096;
// A text chunk larger than this holds no title.
constexpr std::uint32_t kMaxPngTextBytes = 64 * 1024;
// Blocks of a GIF read before its first image.
constexpr int kMaxGifBlocks = 1024;
// A BMP information header is at most 124 bytes; an icon's directory entry
// is 16.
constexpr std::size_t kBmpInfoBytes = 124;
constexpr std::size_t kIconEntryBytes = 16;
constexpr std::uint32_t kMaxIconEntries = 256;

bool IsJpegFrame(unsigned marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

const char* JpegColorSpace(unsigned components) {
  switch (components) {
    case 1: return kGray;
    case 3: return kRgb;
    case 4: return kCmyk;
    default: return nullptr;
  }
}

// JFIF's density: in dots per inch (1) or per centimetre (2); 0 gives only
// the aspect ratio.
void ReadJfif(std::string_view app0, FieldMap& fields) {
  if (app0.size() < 12 || app0.compare(0, 5, std::string_view("JFIF\0", 5)) != 0) return;
  const unsigned units = static_cast<std::uint8_t>(app0[7]);
  const std::uint32_t x = U16BE(app0, 8), y = U16BE(app0, 10);
  if (x == 0 || y == 0 || (units != 1 && units != 2)) return;
  const double scale = units == 2 ? 2.54 : 1.0;
  Put(fields, header::kDpiX, static_cast<std::uint64_t>(x * scale + 0.5));
  Put(fields, header::kDpiY, static_cast<std::uint64_t>(y * scale + 0.5));
}

}  // namespace

void ReadJpegHeader(HeaderFile& file, FieldMap& fields) {
  std::uint64_t at = 2;
  std::string bytes;
  for (int segment = 0; segment < kMaxJpegSegments && file.Read(at, 4, &bytes); ++segment) {
    if (static_cast<std::uint8_t>(bytes[0]) != 0xFF) return;
    const unsigned marker = static_cast<std::uint8_t>(bytes[1]);
    if (marker == 0xFF) {  // a fill byte before the marker
      ++at;
      continue;
    }
    const std::uint32_t length = U16BE(bytes, 2);
    if (length < 2 || marker == 0xDA || marker == 0xD9) return;
    if (marker == 0xE0 && length <= 64 && file.Read(at + 4, length - 2, &bytes)) ReadJfif(bytes, fields);
    if (marker == 0xFE && file.Read(at + 4, length - 2, &bytes)) Put(fields, header::kComment, FromLatin1OrUtf8(bytes));
    if (IsJpegFrame(marker)) {
      if (length < 8 || !file.Read(at + 4, 6, &bytes)) return;
      Put(fields, header::kBitsPerSample, std::uint64_t{static_cast<std::uint8_t>(bytes[0])});
      Put(fields, header::kPixelHeight, std::uint64_t{U16BE(bytes, 1)});
      Put(fields, header::kPixelWidth, std::uint64_t{U16BE(bytes, 3)});
      if (const char* space = JpegColorSpace(static_cast<std::uint8_t>(bytes[5]))) {
        Put(fields, header::kColorSpace, space);
      }
      PutFlag(fields, header::kHasAlpha, false);
      return;
    }
    at += 2 + length;
  }
}

void ReadPngImageHeader(std::string_view ihdr, FieldMap& fields) {
  if (ihdr.size() < 13) return;
  Put(fields, header::kPixelWidth, std::uint64_t{U32BE(ihdr, 0)});
  Put(fields, header::kPixelHeight, std::uint64_t{U32BE(ihdr, 4)});
  Put(fields, header::kBitsPerSample, std::uint64_t{static_cast<std::uint8_t>(ihdr[8])});
  const unsigned colourType = static_cast<std::uint8_t>(ihdr[9]);
  Put(fields, header::kColorSpace, (colourType & 2) != 0 ? kRgb : kGray);
  // Types 4 and 6 carry alpha; the others get it only from a tRNS chunk.
  if ((colourType & 4) != 0) PutFlag(fields, header::kHasAlpha, true);
}

namespace {

// PNG's text keywords that are fields, as keys of the field table.
struct PngKeyword {
  std::string_view keyword;
  const char* key;
};
const PngKeyword kPngKeywords[] = {
    {"Title", "Png.Title"},         {"Author", "Png.Author"},     {"Description", "Png.Description"},
    {"Copyright", "Png.Copyright"}, {"Software", "Png.Software"}, {"Comment", header::kComment},
};

// tEXt: keyword, NUL, Latin-1 text. iTXt: keyword, NUL, compression flag
// and method, language tag, NUL, translated keyword, NUL, UTF-8 text.
void ReadPngText(std::string_view kind, std::string_view data, FieldMap& fields) {
  const std::size_t nul = data.find('\0');
  if (nul == std::string_view::npos) return;
  const std::string_view keyword = data.substr(0, nul);
  std::string_view text = data.substr(nul + 1);
  if (kind == "iTXt") {
    if (text.size() < 2 || text[0] != '\0') return;  // compressed
    const std::size_t language = text.find('\0', 2);
    const std::size_t translated = language == std::string_view::npos ? language : text.find('\0', language + 1);
    if (translated == std::string_view::npos) return;
    text.remove_prefix(translated + 1);
  }
  for (const PngKeyword& entry : kPngKeywords) {
    if (entry.keyword == keyword) Put(fields, entry.key, FromLatin1OrUtf8(text));
  }
}

}  // namespace

void ReadPngHeader(HeaderFile& file, FieldMap& fields) {
  std::uint64_t at = 8;
  std::string head, data;
  bool colourTypeKnown = false;
  for (int chunk = 0; chunk < kMaxPngChunks && file.Read(at, 8, &head); ++chunk) {
    const std::uint32_t length = U32BE(head, 0);
    const std::string_view kind = std::string_view(head).substr(4, 4);
    if (kind == "IEND" || length > 0x7FFFFFFF) return;
    const bool wanted = kind == "IHDR" || kind == "pHYs" || kind == "tRNS" || kind == "tEXt" || kind == "iTXt";
    if (wanted && length <= kMaxPngTextBytes && file.Read(at + 8, length, &data)) {
      if (kind == "IHDR") {
        ReadPngImageHeader(data, fields);
        colourTypeKnown = true;
      } else if (kind == "pHYs" && length >= 9 && data[8] == 1) {
        PutDpiFromMetres(fields, U32BE(data, 0), U32BE(data, 4));
      } else if (kind == "tRNS") {
        PutFlag(fields, header::kHasAlpha, true);
      } else {
        ReadPngText(kind, data, fields);
      }
    }
    if (kind == "IDAT" && colourTypeKnown) PutFlag(fields, header::kHasAlpha, false);
    at += 12 + std::uint64_t{length};
  }
}

void ReadGifHeader(HeaderFile& file, FieldMap& fields) {
  std::string bytes;
  if (!file.Read(6, 7, &bytes)) return;
  Put(fields, header::kPixelWidth, std::uint64_t{U16LE(bytes, 0)});
  Put(fields, header::kPixelHeight, std::uint64_t{U16LE(bytes, 2)});
  const unsigned packed = static_cast<std::uint8_t>(bytes[4]);
  Put(fields, header::kBitsPerSample, std::uint64_t{((packed >> 4) & 7) + 1});
  Put(fields, header::kColorSpace, kRgb);
  // Transparency is a flag of a graphic control extension before an image.
  std::uint64_t at = 13 + ((packed & 0x80) != 0 ? 3u << ((packed & 7) + 1) : 0);
  for (int block = 0; block < kMaxGifBlocks && file.Read(at, 2, &bytes); ++block) {
    if (bytes[0] != '!') break;
    if (static_cast<std::uint8_t>(bytes[1]) == 0xF9 && file.Read(at + 2, 2, &bytes) && (bytes[1] & 1) != 0) {
      PutFlag(fields, header::kHasAlpha, true);
      return;
    }
    at += 2;
    while (file.Read(at, 1, &bytes) && bytes[0] != '\0' && ++block < kMaxGifBlocks) {
      at += 1 + static_cast<std::uint8_t>(bytes[0]);
    }
    ++at;
  }
  PutFlag(fields, header::kHasAlpha, false);
}

void ReadBmpInfoHeader(std::string_view info, bool inIcon, FieldMap& fields) {
  if (info.size() < 12) return;
  const std::uint32_t size = U32LE(info, 0);
  std::uint32_t width, height, bits;
  if (size == 12) {  // OS/2's core header: 16-bit sizes
    width = U16LE(info, 4), height = U16LE(info, 6), bits = U16LE(info, 10);
  } else if (size >= 40 && info.size() >= 40) {
    width = U32LE(info, 4), bits = U16LE(info, 14);
    const std::int32_t signedHeight = static_cast<std::int32_t>(U32LE(info, 8));  // negative: top-down rows
    height = static_cast<std::uint32_t>(signedHeight);
    if (signedHeight < 0) height = 0u - height;
    if (!inIcon) PutDpiFromMetres(fields, U32LE(info, 24), U32LE(info, 28));
  } else {
    return;
  }
  // An icon's bitmap is twice its height: the colours, then the mask.
  if (inIcon) height /= 2;
  Put(fields, header::kPixelWidth, std::uint64_t{width});
  Put(fields, header::kPixelHeight, std::uint64_t{height});
  Put(fields, header::kBitsPerSample, std::uint64_t{bits > 8 ? (bits == 16 ? 5u : 8u) : bits});
  Put(fields, header::kColorSpace, kRgb);
  // 32-bit pixels carry alpha in an icon; in a file, when a mask says so.
  const bool alphaMask = size >= 56 && info.size() >= 56 && U32LE(info, 52) != 0;
  PutFlag(fields, header::kHasAlpha, bits == 32 && (inIcon || alphaMask));
}

void ReadBmpHeader(HeaderFile& file, FieldMap& fields) {
  std::string info;
  const std::uint64_t room = file.size() > 14 ? file.size() - 14 : 0;
  if (file.Read(14, std::min<std::uint64_t>(kBmpInfoBytes, room), &info)) ReadBmpInfoHeader(info, false, fields);
}

// The directory lists each image's size (0 for 256) and where it is; the
// largest image is the icon's size. Its data is a PNG file or a BMP
// information header and pixels.
void ReadIconHeader(HeaderFile& file, FieldMap& fields) {
  std::string bytes;
  if (!file.Read(0, 6, &bytes)) return;
  const std::uint32_t count = U16LE(bytes, 4);
  if (count == 0 || count > kMaxIconEntries || !file.Read(6, count * kIconEntryBytes, &bytes)) return;
  std::uint64_t bestArea = 0, bestOffset = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view entry = std::string_view(bytes).substr(i * kIconEntryBytes, kIconEntryBytes);
    const std::uint64_t width = static_cast<std::uint8_t>(entry[0]), height = static_cast<std::uint8_t>(entry[1]);
    const std::uint64_t area = (width == 0 ? 256 : width) * (height == 0 ? 256 : height);
    if (area > bestArea) bestArea = area, bestOffset = U32LE(entry, 12);
  }
  if (!file.Read(bestOffset, std::min<std::uint64_t>(kBmpInfoBytes, file.size() - std::min(bestOffset, file.size())),
                 &bytes)) {
    return;
  }
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0) {
    if (bytes.size() >= 29 && bytes.compare(12, 4, "IHDR") == 0) ReadPngImageHeader(bytes.substr(16, 13), fields);
  } else {
    ReadBmpInfoHeader(bytes, true, fields);
  }
}

// The first chunk is the image: lossy (VP8), lossless (VP8L, with an alpha
// bit) or extended (VP8X: flags and the canvas size, less one).
void ReadWebpHeader(HeaderFile& file, FieldMap& fields) {
  std::string bytes;
  if (!file.Read(12, 20, &bytes)) return;
  const std::string_view kind = std::string_view(bytes).substr(0, 4);
  std::uint32_t width = 0, height = 0;
  bool alpha = false;
  if (kind == "VP8 ") {
    width = U16LE(bytes, 14) & 0x3FFF, height = U16LE(bytes, 16) & 0x3FFF;
  } else if (kind == "VP8L") {
    const std::uint32_t bits = U32LE(bytes, 9);
    width = (bits & 0x3FFF) + 1, height = ((bits >> 14) & 0x3FFF) + 1, alpha = (bits >> 28 & 1) != 0;
  } else if (kind == "VP8X") {
    alpha = (bytes[8] & 0x10) != 0;
    width = (U32LE(bytes, 12) & 0xFFFFFF) + 1, height = (U32LE(bytes, 15) & 0xFFFFFF) + 1;
  } else {
    return;
  }
  Put(fields, header::kPixelWidth, std::uint64_t{width});
  Put(fields, header::kPixelHeight, std::uint64_t{height});
  Put(fields, header::kBitsPerSample, std::uint64_t{8});
  Put(fields, header::kColorSpace, kRgb);
  PutFlag(fields, header::kHasAlpha, alpha);
}

}  // namespace zoltce_image
