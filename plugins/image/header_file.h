#ifndef ZOLTCE_PLUGINS_IMAGE_HEADER_FILE_H_
#define ZOLTCE_PLUGINS_IMAGE_HEADER_FILE_H_

// The headers of an image file, read where they are and no further: every
// read is a bounded pread, and one file's reads share a budget, so a reader
// led around by hostile offsets stops early instead of reading the file.
// Readers keep what they learn as the plug-in's own library keys
// ("Header.PixelWidth"), which the field table maps like exiv2's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/fields.h"

namespace zoltce_image {

// Bytes all header readers together may read from one file: the largest
// thing read is a PSD's layer records or a HEIF's "meta" box, each bounded
// below this.
constexpr std::size_t kHeaderBudgetBytes = std::size_t{4} << 20;

class HeaderFile {
 public:
  HeaderFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const { return size_; }
  // Exactly `count` bytes at `offset` into `out`; false when the file ends
  // before, a read fails or the budget is spent.
  bool Read(std::uint64_t offset, std::size_t count, std::string* out);

 private:
  int fd_;
  std::uint64_t size_;
  std::size_t budget_ = kHeaderBudgetBytes;
};

// Numbers at `at` in `bytes`, which the caller has checked to be long
// enough.
std::uint32_t U16LE(std::string_view bytes, std::size_t at);
std::uint32_t U32LE(std::string_view bytes, std::size_t at);
std::uint32_t U16BE(std::string_view bytes, std::size_t at);
std::uint32_t U32BE(std::string_view bytes, std::size_t at);
std::uint64_t U64BE(std::string_view bytes, std::size_t at);

// Text from files as UTF-8: UTF-16BE (unpaired surrogates become
// U+FFFD); bytes that are valid UTF-8 as they are, others as Latin-1, as
// older writers of PNG text, IPTC and EXIF strings meant them.
std::string FromUtf16BE(std::string_view bytes);
std::string FromLatin1OrUtf8(std::string_view bytes);

// The keys header readers store under, one value each (layer names one
// value per layer).
namespace header {
constexpr char kPixelWidth[] = "Header.PixelWidth";
constexpr char kPixelHeight[] = "Header.PixelHeight";
constexpr char kBitsPerSample[] = "Header.BitsPerSample";
constexpr char kColorSpace[] = "Header.ColorSpace";
constexpr char kHasAlpha[] = "Header.HasAlpha";
constexpr char kDpiX[] = "Header.DpiX";
constexpr char kDpiY[] = "Header.DpiY";
constexpr char kLayerNames[] = "Header.LayerNames";
constexpr char kComment[] = "Header.Comment";
}  // namespace header

// The names of the colour models stored as the colour space.
constexpr char kRgb[] = "RGB";
constexpr char kGray[] = "Gray";
constexpr char kCmyk[] = "CMYK";
constexpr char kLab[] = "Lab";

using zoltce_plugin::FieldMap;
using zoltce_plugin::FieldValues;

// Sets a key to one value, unless a reader already set it.
void Put(FieldMap& fields, const char* key, std::string value);
void Put(FieldMap& fields, const char* key, std::uint64_t value);
void PutFlag(FieldMap& fields, const char* key, bool value);
// A resolution given in pixels per metre (PNG, BMP), as dots per inch.
void PutDpiFromMetres(FieldMap& fields, std::uint32_t perMetreX, std::uint32_t perMetreY);

// Reads the headers of the file's format, told by its first bytes, into
// `fields`; false when no reader knows the format.
bool ReadHeaders(HeaderFile& file, FieldMap& fields);

}  // namespace zoltce_image

#endif  // ZOLTCE_PLUGINS_IMAGE_HEADER_FILE_H_
