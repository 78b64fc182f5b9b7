/*
 * Recognises an image format from the first bytes, hands the file to that format's reader, and
 * supplies the tools the readers share. ReadHeaders walks kFormats and runs the first entry that
 * matches; its reader draws further bytes through HeaderFile::Read, on the same budget as the
 * signature. Numbers are then picked out by the U16 to U64 functions, text is turned into UTF-8,
 * and the Put functions store the results.
 */
#include "image/header_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "image/header_readers.h"
#include "support/utf8.h"

namespace zoltce_image {

namespace {

// The bytes that tell the formats apart.
constexpr std::size_t kSignatureBytes = 32;

// Multiplies pixels per metre into pixels per inch: 2835 gives 72.009, which rounds to 72.
constexpr double kInchesPerMetre = 0.0254;

// The length test comes first because compare throws when `at` is past the end of head. "ftyp" at
// 4 thus needs 8 bytes.
bool StartsWith(std::string_view head, std::string_view prefix, std::size_t at = 0) {
  return head.size() >= at + prefix.size() && head.compare(at, prefix.size(), prefix) == 0;
}

struct Format {
  bool (*matches)(std::string_view head);
  void (*read)(HeaderFile& file, FieldMap& fields);
};

const Format kFormats[] = {
    {[](std::string_view h) { return StartsWith(h, "\xFF\xD8\xFF"); }, ReadJpegHeader},
    {[](std::string_view h) { return StartsWith(h, "\x89PNG\r\n\x1A\n"); }, ReadPngHeader},
    {[](std::string_view h) { return StartsWith(h, "GIF87a") || StartsWith(h, "GIF89a"); }, ReadGifHeader},
    {[](std::string_view h) { return StartsWith(h, "BM"); }, ReadBmpHeader},
    {[](std::string_view h) {
       // The lengths are spelled out because these signatures begin with NUL: taken as a C string,
       // each would be an empty prefix, which matches every file.
       return StartsWith(h, std::string_view("\0\0\1\0", 4)) || StartsWith(h, std::string_view("\0\0\2\0", 4));
     },
     ReadIconHeader},
    {[](std::string_view h) { return StartsWith(h, "RIFF") && StartsWith(h, "WEBP", 8); }, ReadWebpHeader},
    {[](std::string_view h) { return StartsWith(h, "8BPS"); }, ReadPsdHeader},
    {[](std::string_view h) { return StartsWith(h, "gimp xcf "); }, ReadXcfHeader},
    {[](std::string_view h) { return StartsWith(h, "ftyp", 4); }, ReadHeifHeader},
};

}  // namespace

bool HeaderFile::Read(std::uint64_t offset, std::size_t count, std::string* out) {
  // Checking offset against size_ first keeps the subtraction from wrapping. A request refused
  // here costs no budget and leaves `out` as it was; one that fails later stays charged and may
  // leave `out` partly filled.
  if (count > budget_ || offset > size_ || count > size_ - offset) return false;
  budget_ -= count;
  out->resize(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd_, &(*out)[done], count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Plain char may be signed, so each byte is made unsigned before it widens; otherwise 0xFF would
// fill the upper bits with ones. Bytes 34 12 give 0x1234.
std::uint32_t U16LE(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8;
}
std::uint32_t U32LE(std::string_view b, std::size_t at) { return U16LE(b, at) | U16LE(b, at + 2) << 16; }
std::uint32_t U16BE(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) << 8 | static_cast<std::uint8_t>(b[at + 1]);
}
std::uint32_t U32BE(std::string_view b, std::size_t at) { return U16BE(b, at) << 16 | U16BE(b, at + 2); }
std::uint64_t U64BE(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(U32BE(b, at)) << 32 | U32BE(b, at + 4);
}

std::string FromUtf16BE(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t c = U16BE(bytes, i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size() && U16BE(bytes, i + 2) >= 0xDC00 &&
        U16BE(bytes, i + 2) < 0xE000) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate consumes only
      // its own two bytes, so the unit after it is still decoded.
      c = 0x10000 + ((c - 0xD800) << 10) + (U16BE(bytes, i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      text.push_back(static_cast<char>(0xC0 | c >> 6));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | c >> 12));
      text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | c >> 18));
      text.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return text;
}

std::string FromLatin1OrUtf8(std::string_view bytes) {
  if (zoltce_plugin::IsValidUTF8(bytes)) return std::string(bytes);
  std::string text;
  for (const char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text.push_back(c);
    } else {
      // Latin-1 codes are Unicode's first 256, so two bytes are enough: 0xE9 becomes C3 A9.
      text.push_back(static_cast<char>(0xC0 | byte >> 6));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

void Put(FieldMap& fields, const char* key, std::string value) { fields.emplace(key, FieldValues{std::move(value)}); }
void Put(FieldMap& fields, const char* key, std::uint64_t value) { Put(fields, key, std::to_string(value)); }
void PutFlag(FieldMap& fields, const char* key, bool value) { Put(fields, key, value ? "true" : "false"); }

void PutDpiFromMetres(FieldMap& fields, std::uint32_t perMetreX, std::uint32_t perMetreY) {
  // One zero drops both axes.
  if (perMetreX == 0 || perMetreY == 0) return;
  Put(fields, header::kDpiX, static_cast<std::uint64_t>(std::lround(perMetreX * kInchesPerMetre)));
  Put(fields, header::kDpiY, static_cast<std::uint64_t>(std::lround(perMetreY * kInchesPerMetre)));
}

bool ReadHeaders(HeaderFile& file, FieldMap& fields) {
  std::string head;
  // Read delivers the exact count or fails, so the request shrinks for files under 32 bytes. An
  // empty file gives an empty head, which matches no entry.
  if (!file.Read(0, std::min<std::uint64_t>(kSignatureBytes, file.size()), &head)) return false;
  for (const Format& format : kFormats) {
    if (!format.matches(head)) continue;
    format.read(file, fields);
    // True means the format was recognised; the reader may have stopped early without storing
    // anything.
    return true;
  }
  return false;
}

}  // namespace zoltce_image
