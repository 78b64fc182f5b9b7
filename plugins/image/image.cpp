// Image plug-in: the pixel size and sample layout of photos, scans, icons
// and layered drawings, the camera and its exposure from EXIF, and the
// title, description, keywords, people, rights, rating and place from EXIF,
// IPTC and XMP; the layer names of PSD and XCF files. No text.
//
// exiv2 reads the metadata of the formats it knows (JPEG, PNG, TIFF, WebP,
// PSD, HEIF and AVIF, the raw formats) through a BoundedIo; small header
// readers of our own give what exiv2 does not: the pixel size of icons and
// XCF files, the primary item's size of a HEIF, bits per sample, colour
// model and alpha, PNG's text, the layer names. Nothing is decoded. exiv2
// reads at most the first kMaxMetadataBytes of a file with at most
// kMaxReads reads; the header readers share kHeaderBudgetBytes.
//
// One table maps exiv2's keys and the plug-in's own ("Header.", "Exiv2.",
// "Png.") to catalogue keys; for each catalogue key the first row that has
// a value wins, so row order is the order of trust: what the image data's
// own header says, then exiv2's reading of it, then EXIF, IPTC and XMP.

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/scoped_fd.h"
#include "image/header_file.h"
#include "image/metadata.h"
#include "support/fields.h"
#include "support/guard.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

constexpr char kLogUnit[] = "plugin_image";

using zoltce_plugin::FieldKind;

const zoltce_plugin::FieldRow kImageFields[] = {
    {"Header.PixelWidth", CE::MD_PIXEL_WIDTH, FieldKind::kInteger},
    {"Exiv2.PixelWidth", CE::MD_PIXEL_WIDTH, FieldKind::kInteger},
    {"Exif.Photo.PixelXDimension", CE::MD_PIXEL_WIDTH, FieldKind::kInteger},
    {"Header.PixelHeight", CE::MD_PIXEL_HEIGHT, FieldKind::kInteger},
    {"Exiv2.PixelHeight", CE::MD_PIXEL_HEIGHT, FieldKind::kInteger},
    {"Exif.Photo.PixelYDimension", CE::MD_PIXEL_HEIGHT, FieldKind::kInteger},
    {"Header.BitsPerSample", CE::MD_BITS_PER_SAMPLE, FieldKind::kInteger},
    {"Exif.Image.BitsPerSample", CE::MD_BITS_PER_SAMPLE, FieldKind::kInteger},
    {"Header.ColorSpace", CE::MD_COLOR_SPACE, FieldKind::kString},
    {"Exiv2.ColorSpace", CE::MD_COLOR_SPACE, FieldKind::kString},
    {"Header.HasAlpha", CE::MD_HAS_ALPHA_CHANNEL, FieldKind::kBoolean},
    {"Exiv2.HasAlpha", CE::MD_HAS_ALPHA_CHANNEL, FieldKind::kBoolean},
    {"Exif.Image.Orientation", CE::MD_ORIENTATION, FieldKind::kInteger},
    {"Xmp.tiff.Orientation", CE::MD_ORIENTATION, FieldKind::kInteger},
    {"Exiv2.DpiX", CE::MD_RESOLUTION_WIDTH_DPI, FieldKind::kInteger},
    {"Header.DpiX", CE::MD_RESOLUTION_WIDTH_DPI, FieldKind::kInteger},
    {"Exiv2.DpiY", CE::MD_RESOLUTION_HEIGHT_DPI, FieldKind::kInteger},
    {"Header.DpiY", CE::MD_RESOLUTION_HEIGHT_DPI, FieldKind::kInteger},
    {"Exiv2.ProfileName", CE::MD_PROFILE_NAME, FieldKind::kString},
    {"Xmp.photoshop.ICCProfile", CE::MD_PROFILE_NAME, FieldKind::kString},
    {"Header.LayerNames", CE::MD_LAYER_NAMES, FieldKind::kList},

    // The camera and the exposure.
    {"Exif.Image.Make", CE::MD_ACQUISITION_MAKE, FieldKind::kString},
    {"Exif.PanasonicRaw.Make", CE::MD_ACQUISITION_MAKE, FieldKind::kString},
    {"Xmp.tiff.Make", CE::MD_ACQUISITION_MAKE, FieldKind::kString},
    {"Exif.Image.Model", CE::MD_ACQUISITION_MODEL, FieldKind::kString},
    {"Exif.PanasonicRaw.Model", CE::MD_ACQUISITION_MODEL, FieldKind::kString},
    {"Xmp.tiff.Model", CE::MD_ACQUISITION_MODEL, FieldKind::kString},
    {"Exif.Photo.ExposureTime", CE::MD_EXPOSURE_TIME_SECONDS, FieldKind::kNumber},
    {"Xmp.exif.ExposureTime", CE::MD_EXPOSURE_TIME_SECONDS, FieldKind::kNumber},
    {"Exiv2.ExposureText", CE::MD_EXPOSURE_TIME_STRING, FieldKind::kString},
    {"Xmp.exif.ExposureTime", CE::MD_EXPOSURE_TIME_STRING, FieldKind::kString},
    {"Exif.Photo.FNumber", CE::MD_F_NUMBER, FieldKind::kNumber},
    {"Xmp.exif.FNumber", CE::MD_F_NUMBER, FieldKind::kNumber},
    {"Exiv2.Aperture", CE::MD_APERTURE, FieldKind::kString},
    {"Xmp.exif.FNumber", CE::MD_APERTURE, FieldKind::kNumber},
    {"Exiv2.MaxAperture", CE::MD_MAX_APERTURE, FieldKind::kNumber},
    {"Exif.Photo.FocalLength", CE::MD_FOCAL_LENGTH, FieldKind::kNumber},
    {"Xmp.exif.FocalLength", CE::MD_FOCAL_LENGTH, FieldKind::kNumber},
    {"Exif.Photo.ISOSpeedRatings", CE::MD_ISO_SPEED, FieldKind::kInteger},
    {"Xmp.exif.ISOSpeedRatings", CE::MD_ISO_SPEED, FieldKind::kInteger},
    {"Exif.Photo.Flash", CE::MD_FLASH_ON_OFF, FieldKind::kBoolean},
    {"Xmp.exif.Flash/exif:Fired", CE::MD_FLASH_ON_OFF, FieldKind::kBoolean},
    {"Exif.Photo.MeteringMode as text", CE::MD_METERING_MODE, FieldKind::kString},
    {"Xmp.exif.MeteringMode as text", CE::MD_METERING_MODE, FieldKind::kString},
    {"Exif.Photo.ExposureMode", CE::MD_EXPOSURE_MODE, FieldKind::kInteger},
    {"Xmp.exif.ExposureMode", CE::MD_EXPOSURE_MODE, FieldKind::kInteger},
    {"Exif.Photo.ExposureProgram as text", CE::MD_EXPOSURE_PROGRAM, FieldKind::kString},
    {"Xmp.exif.ExposureProgram as text", CE::MD_EXPOSURE_PROGRAM, FieldKind::kString},
    {"Exif.Photo.WhiteBalance", CE::MD_WHITE_BALANCE, FieldKind::kInteger},
    {"Xmp.exif.WhiteBalance", CE::MD_WHITE_BALANCE, FieldKind::kInteger},
    {"Exif.Photo.ExifVersion as text", CE::MD_EXIF_VERSION, FieldKind::kString},
    {"Xmp.exif.ExifVersion", CE::MD_EXIF_VERSION, FieldKind::kString},
    {"Exif.Photo.DateTimeOriginal", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"Exif.Photo.DateTimeDigitized", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"Xmp.exif.DateTimeOriginal", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"Xmp.photoshop.DateCreated", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"Xmp.xmp.CreateDate", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"Iptc.Application2.DateCreated", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"Exif.Image.DateTime", CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kDate},
    {"Xmp.xmp.ModifyDate", CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kDate},

    // What the picture is, who made it, and where.
    {"Xmp.dc.title", CE::MD_TITLE, FieldKind::kString},
    {"Iptc.Application2.ObjectName", CE::MD_TITLE, FieldKind::kString},
    {"Exif.Image.XPTitle as text", CE::MD_TITLE, FieldKind::kString},
    {"Png.Title", CE::MD_TITLE, FieldKind::kString},
    {"Xmp.photoshop.Headline", CE::MD_HEADLINE, FieldKind::kString},
    {"Iptc.Application2.Headline", CE::MD_HEADLINE, FieldKind::kString},
    {"Xmp.dc.description", CE::MD_DESCRIPTION, FieldKind::kString},
    {"Iptc.Application2.Caption", CE::MD_DESCRIPTION, FieldKind::kString},
    {"Exif.Image.ImageDescription", CE::MD_DESCRIPTION, FieldKind::kString},
    {"Exif.Image.XPSubject as text", CE::MD_DESCRIPTION, FieldKind::kString},
    {"Png.Description", CE::MD_DESCRIPTION, FieldKind::kString},
    {"Exif.Photo.UserComment as text", CE::MD_COMMENT, FieldKind::kString},
    {"Exif.Image.XPComment as text", CE::MD_COMMENT, FieldKind::kString},
    {"Header.Comment", CE::MD_COMMENT, FieldKind::kString},
    {"Xmp.dc.subject", CE::MD_KEYWORDS, FieldKind::kList},
    {"Iptc.Application2.Keywords", CE::MD_KEYWORDS, FieldKind::kList},
    {"Exif.Image.XPKeywords as text", CE::MD_KEYWORDS, FieldKind::kString},
    {"Xmp.dc.creator", CE::MD_AUTHORS, FieldKind::kList},
    {"Iptc.Application2.Byline", CE::MD_AUTHORS, FieldKind::kList},
    {"Exif.Image.Artist", CE::MD_AUTHORS, FieldKind::kString},
    {"Exif.Image.XPAuthor as text", CE::MD_AUTHORS, FieldKind::kString},
    {"Png.Author", CE::MD_AUTHORS, FieldKind::kString},
    {"Xmp.dc.rights", CE::MD_COPYRIGHT, FieldKind::kString},
    {"Iptc.Application2.Copyright", CE::MD_COPYRIGHT, FieldKind::kString},
    {"Exif.Image.Copyright", CE::MD_COPYRIGHT, FieldKind::kString},
    {"Png.Copyright", CE::MD_COPYRIGHT, FieldKind::kString},
    {"Xmp.xmp.Rating", CE::MD_START_RATING, FieldKind::kNumber},
    {"Exif.Image.Rating", CE::MD_START_RATING, FieldKind::kInteger},
    {"Xmp.photoshop.City", CE::MD_CITY, FieldKind::kString},
    {"Iptc.Application2.City", CE::MD_CITY, FieldKind::kString},
    {"Xmp.photoshop.State", CE::MD_STATE_OR_PROVINCE, FieldKind::kString},
    {"Iptc.Application2.ProvinceState", CE::MD_STATE_OR_PROVINCE, FieldKind::kString},
    {"Xmp.photoshop.Country", CE::MD_COUNTRY, FieldKind::kString},
    {"Iptc.Application2.CountryName", CE::MD_COUNTRY, FieldKind::kString},
    {"Xmp.iptc.Location", CE::MD_NAMED_LOCATION, FieldKind::kString},
    {"Iptc.Application2.SubLocation", CE::MD_NAMED_LOCATION, FieldKind::kString},
    {"Xmp.xmp.CreatorTool", CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
    {"Exif.Image.Software", CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
    {"Png.Software", CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
};

void AddPixelCount(Json::Value& fields) {
  const Json::Value width = fields.get(CE::MD_PIXEL_WIDTH, Json::Value());
  const Json::Value height = fields.get(CE::MD_PIXEL_HEIGHT, Json::Value());
  std::int64_t count = 0;
  // A header's sizes are 32-bit: their product may not fit.
  if (width.isIntegral() && height.isIntegral() && width.asInt64() >= 0 && height.asInt64() >= 0 &&
      !__builtin_mul_overflow(width.asInt64(), height.asInt64(), &count)) {
    zoltce_plugin::SetInteger(fields, CE::MD_PIXEL_COUNT, count);
  }
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value&) {
  const zoltce_internal::ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
    ZOLT_LOG("Cannot open image, path=%s", path.c_str());
    CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  zoltce_plugin::FieldMap own;
  zoltce_image::HeaderFile headers(fd.get(), size);
  const bool known = zoltce_image::ReadHeaders(headers, own);
  const std::unique_ptr<zoltce_image::Metadata> metadata = zoltce_image::Metadata::Read(fd.get(), size, path);
  if (metadata) metadata->Derive(own);
  const zoltce_plugin::FieldLookup ownLookup = zoltce_plugin::LookupIn(own);
  Json::Value fields(Json::objectValue);
  zoltce_plugin::ApplyFields(
      [&](std::string_view key) {
        zoltce_plugin::FieldValues values = metadata ? metadata->Values(key) : zoltce_plugin::FieldValues();
        return values.empty() ? ownLookup(key) : values;
      },
      {kImageFields}, fields);
  if (fields.empty()) {
    if (known || metadata) {
      ZOLT_LOG("Image shows no fields, path=%s", path.c_str());
    } else {
      ZOLT_LOG("Not an image, path=%s", path.c_str());
    }
    return false;
  }
  AddPixelCount(fields);
  for (const std::string& key : fields.getMemberNames()) out[key] = fields[key];
  return true;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("image", Extract, out, path, cfg);
}
