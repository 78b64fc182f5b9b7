#ifndef ZOLTCE_PLUGINS_IMAGE_METADATA_H_
#define ZOLTCE_PLUGINS_IMAGE_METADATA_H_

// exiv2's reading of an image: its EXIF, IPTC and XMP, and what exiv2
// works out besides (the pixel size, the ICC profile), as the values the
// field table looks up.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/fields.h"

namespace Exiv2 {
class Image;
}

namespace zoltce_image {

using zoltce_plugin::FieldMap;
using zoltce_plugin::FieldValues;

// A key of the table followed by this asks for exiv2's reading of the
// value rather than the value: "Multi-segment" for a metering mode of 5,
// "2.31" for an EXIF version of "0231", the text of Windows' UCS-2 tags.
constexpr std::string_view kAsText = " as text";

class Metadata {
 public:
  // The metadata of the file open as `fd`, read through a BoundedIo; null
  // when exiv2 does not know the format. What exiv2 decoded before it
  // gave up on a damaged file (the EXIF of a photo whose image data is
  // gone) is kept.
  static std::unique_ptr<Metadata> Read(int fd, std::uint64_t size, const std::string& path);
  ~Metadata();
  Metadata(const Metadata&) = delete;
  Metadata& operator=(const Metadata&) = delete;

  // The values under an exiv2 key ("Exif.Photo.FNumber",
  // "Iptc.Application2.Keywords", "Xmp.dc.subject"), each item of a list
  // on its own; none for other keys or when exiv2 holds none.
  FieldValues Values(std::string_view key) const;

  // What the plug-in works out from exiv2's data, under "Exiv2." keys: the
  // pixel size, the resolution in dots per inch, the ICC profile's name,
  // the colour model and alpha channel of a TIFF, the exposure time as
  // photographers write it ("1/250"), the apertures as f-numbers.
  void Derive(FieldMap& fields) const;

 private:
  explicit Metadata(Exiv2::Image* image);

  std::unique_ptr<Exiv2::Image> image_;
};

// The description of an ICC profile (its "desc" tag, of version 2's
// type or version 4's multi-language one), or "".
std::string IccDescription(std::string_view profile);

}  // namespace zoltce_image

#endif  // ZOLTCE_PLUGINS_IMAGE_METADATA_H_
