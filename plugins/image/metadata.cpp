#include "image/metadata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>

// exiv2 0.27 hands out std::auto_ptr, which C++17 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "image/bounded_io.h"
#include "image/header_file.h"

namespace zoltce_image {

namespace {

constexpr char kExifPrefix[] = "Exif.";
constexpr char kIptcPrefix[] = "Iptc.";
constexpr char kXmpPrefix[] = "Xmp.";

constexpr double kCentimetresPerInch = 2.54;
constexpr long kResolutionUnitInch = 2, kResolutionUnitCentimetre = 3;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Damaged files are everyday input; exiv2's warnings about them would only
// flood the log. BMFF (HEIF, AVIF, CR3) is off unless asked for.
void SetUpExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::LogMsg::setHandler(nullptr);
    Exiv2::enableBMFF(true);
  });
}

// Strings whole, numbers by their first component: the first of a TIFF's
// bits per sample "8 8 8", a camera's first ISO speed.
std::string ExifText(const Exiv2::Exifdatum& datum) {
  switch (datum.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::undefined: return FromLatin1OrUtf8(datum.toString());
    default: return datum.count() > 0 ? datum.toString(0) : std::string();
  }
}

// An array's items in order; of alternative languages, the default first.
FieldValues XmpValues(const Exiv2::Xmpdatum& datum) {
  FieldValues values;
  const Exiv2::Value& value = datum.value();
  if (const auto* languages = dynamic_cast<const Exiv2::LangAltValue*>(&value)) {
    const auto preferred = languages->value_.find("x-default");
    if (preferred != languages->value_.end()) values.push_back(preferred->second);
    for (const auto& [language, text] : languages->value_) {
      if (language != "x-default") values.push_back(text);
    }
  } else if (dynamic_cast<const Exiv2::XmpArrayValue*>(&value) != nullptr) {
    for (long i = 0; i < value.count(); ++i) values.push_back(value.toString(i));
  } else {
    values.push_back(value.toString());
  }
  return values;
}

template <typename Data>
auto Find(const Data& data, std::string_view key) -> decltype(&*data.begin()) {
  for (const auto& datum : data) {
    if (datum.key() == key) return &datum;
  }
  return nullptr;
}

bool Rational(const Exiv2::Exifdatum* datum, double* value) {
  if (datum == nullptr || datum->count() < 1) return false;
  const Exiv2::Rational r = datum->toRational(0);
  if (r.second == 0 || r.first < 0) return false;
  *value = static_cast<double>(r.first) / r.second;
  return true;
}

// "1/250" below a second, "2" or "2.5" from one on.
std::string ExposureText(double seconds) {
  char text[32];
  if (seconds > 0 && seconds < 1) {
    std::snprintf(text, sizeof(text), "1/%.0f", 1 / seconds);
  } else {
    std::snprintf(text, sizeof(text), "%g", seconds);
  }
  return text;
}

// An f-number from APEX units: the value is 2 log2 of the f-number.
double FromApex(double apex) { return std::pow(2.0, apex / 2); }

// The aperture as an f-number, to a tenth ("2.8"), from the f-number or
// else from the APEX aperture; the widest aperture from its APEX value.
void DeriveApertures(const Exiv2::ExifData& exif, FieldMap& fields) {
  double value = 0;
  if (Rational(Find(exif, "Exif.Photo.FNumber"), &value) ||
      (Rational(Find(exif, "Exif.Photo.ApertureValue"), &value) && (value = FromApex(value)) > 0)) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", value);
    Put(fields, "Exiv2.Aperture", std::string(text));
  }
  if (Rational(Find(exif, "Exif.Photo.MaxApertureValue"), &value)) {
    Put(fields, "Exiv2.MaxAperture", static_cast<std::uint64_t>(std::lround(FromApex(value))));
  }
}

struct Photometric {
  long value;
  const char* space;
};
// TIFF's photometric interpretations by the colour model they code.
const Photometric kPhotometrics[] = {
    {0, kGray}, {1, kGray}, {2, kRgb}, {3, kRgb}, {5, kCmyk}, {6, kRgb}, {8, kLab}, {9, kLab}, {10, kLab},
    {32803, kRgb}, {34892, kRgb},
};

// exiv2's readers of video containers are no image readers, and they end
// the process by an assertion on damaged input: the video plug-in reads those.
bool IsVideo(int type) {
  // ImageType riff, mkv, qtime and asf: their headers do not stand alone.
  static const int kVideos[] = {20, 21, 22, 24};
  return std::find(std::begin(kVideos), std::end(kVideos), type) != std::end(kVideos);
}

}  // namespace

std::unique_ptr<Metadata> Metadata::Read(int fd, std::uint64_t size, const std::string& path) {
  SetUpExiv2();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Exiv2::BasicIo::AutoPtr io(new BoundedIo(fd, size, path));
  Exiv2::Image::AutoPtr image;
  try {
    if (IsVideo(Exiv2::ImageFactory::getType(*io))) return nullptr;
    image = Exiv2::ImageFactory::open(io);
  } catch (const Exiv2::AnyError&) {
    return nullptr;
  }
  if (image.get() == nullptr) return nullptr;
  std::unique_ptr<Metadata> metadata(new Metadata(image.release()));
#pragma GCC diagnostic pop
  try {
    metadata->image_->readMetadata();
  } catch (const Exiv2::AnyError&) {
    // What was decoded until then stands.
  }
  return metadata;
}

Metadata::Metadata(Exiv2::Image* image) : image_(image) {}

// exiv2 keeps every XMP namespace a file declared for the life of the
// process; one file's stay no longer than its reading.
Metadata::~Metadata() {
  image_.reset();
  Exiv2::XmpProperties::unregisterNs();
}

FieldValues Metadata::Values(std::string_view key) const {
  const bool asText = key.size() > kAsText.size() && key.substr(key.size() - kAsText.size()) == kAsText;
  if (asText) key.remove_suffix(kAsText.size());
  try {
    if (StartsWith(key, kExifPrefix)) {
      const Exiv2::ExifData& exif = image_->exifData();
      const Exiv2::Exifdatum* datum = Find(exif, key);
      if (datum == nullptr) return {};
      if (!asText) return {ExifText(*datum)};
      // A comment's reading would name its character set first.
      const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&datum->value());
      return {FromLatin1OrUtf8(comment != nullptr ? comment->comment() : datum->print(&exif))};
    }
    if (StartsWith(key, kIptcPrefix)) {
      FieldValues values;
      for (const Exiv2::Iptcdatum& datum : image_->iptcData()) {
        if (datum.key() == key) values.push_back(FromLatin1OrUtf8(datum.toString()));
      }
      return values;
    }
    if (StartsWith(key, kXmpPrefix)) {
      const Exiv2::Xmpdatum* datum = Find(image_->xmpData(), key);
      return datum == nullptr ? FieldValues() : XmpValues(*datum);
    }
  } catch (const Exiv2::AnyError&) {
    // A value exiv2 cannot show is no value.
  }
  return {};
}

void Metadata::Derive(FieldMap& fields) const {
  if (image_->pixelWidth() > 0 && image_->pixelHeight() > 0) {
    Put(fields, "Exiv2.PixelWidth", static_cast<std::uint64_t>(image_->pixelWidth()));
    Put(fields, "Exiv2.PixelHeight", static_cast<std::uint64_t>(image_->pixelHeight()));
  }
  const Exiv2::ExifData& exif = image_->exifData();
  const Exiv2::Exifdatum* unit = Find(exif, "Exif.Image.ResolutionUnit");
  const long resolutionUnit = unit != nullptr && unit->count() > 0 ? unit->toLong(0) : kResolutionUnitInch;
  double x = 0, y = 0;
  if ((resolutionUnit == kResolutionUnitInch || resolutionUnit == kResolutionUnitCentimetre) &&
      Rational(Find(exif, "Exif.Image.XResolution"), &x) && Rational(Find(exif, "Exif.Image.YResolution"), &y)) {
    const double scale = resolutionUnit == kResolutionUnitCentimetre ? kCentimetresPerInch : 1;
    Put(fields, "Exiv2.DpiX", static_cast<std::uint64_t>(std::lround(x * scale)));
    Put(fields, "Exiv2.DpiY", static_cast<std::uint64_t>(std::lround(y * scale)));
  }
  double seconds = 0;
  if (Rational(Find(exif, "Exif.Photo.ExposureTime"), &seconds)) Put(fields, "Exiv2.ExposureText", ExposureText(seconds));
  DeriveApertures(exif, fields);
  std::string profile;
  if (image_->iccProfileDefined()) {
    const Exiv2::DataBuf* icc = image_->iccProfile();
    profile.assign(reinterpret_cast<const char*>(icc->pData_), static_cast<std::size_t>(icc->size_));
  } else if (const Exiv2::Exifdatum* icc = Find(exif, "Exif.Image.InterColorProfile")) {
    Exiv2::DataBuf bytes(icc->size());
    icc->copy(bytes.pData_, Exiv2::invalidByteOrder);
    profile.assign(reinterpret_cast<const char*>(bytes.pData_), static_cast<std::size_t>(bytes.size_));
  }
  const std::string description = IccDescription(profile);
  if (!description.empty()) Put(fields, "Exiv2.ProfileName", description);
  if (const Exiv2::Exifdatum* photometric = Find(exif, "Exif.Image.PhotometricInterpretation")) {
    for (const Photometric& entry : kPhotometrics) {
      if (photometric->count() > 0 && photometric->toLong(0) == entry.value) Put(fields, "Exiv2.ColorSpace", entry.space);
    }
    const Exiv2::Exifdatum* extra = Find(exif, "Exif.Image.ExtraSamples");
    // 1 and 2: associated and unassociated alpha.
    PutFlag(fields, "Exiv2.HasAlpha", extra != nullptr && extra->count() > 0 && (extra->toLong(0) == 1 || extra->toLong(0) == 2));
  }
}

}  // namespace zoltce_image
