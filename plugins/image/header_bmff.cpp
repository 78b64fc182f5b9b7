// HEIF and AVIF: the properties of the primary item, as ISO media files
// keep them in their "meta" box: the item the "pitm" box names, the
// properties "ipma" associates with it from the list in "ipco". The primary
// item of a photo is often a grid of tiles, each with a size of its own,
// and a thumbnail has one too: only the primary item's is the image's.
// The "meta" box is read whole, under a bound; nothing else is.

#include <string>
#include <vector>

#include "image/header_readers.h"

namespace zoltce_image {

namespace {

// Boxes before "meta" (ftyp, perhaps free or a misplaced mdat).
constexpr int kMaxTopBoxes = 64;
// A "meta" box lists items and properties: a photo's is a few kilobytes,
// one with hundreds of tiles some tens.
constexpr std::uint64_t kMaxMetaBytes = std::uint64_t{1} << 20;
constexpr std::size_t kMaxProperties = 4096;

// Brands of still images in HEIF and AVIF.
const std::string_view kImageBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs",
                                         "mif1", "msf1", "miaf", "avif", "avis"};

struct Box {
  std::string_view type;
  std::string_view body;
};

// The next box of `rest`, which it leaves after it; false at the end or on
// a box that does not fit.
bool NextBox(std::string_view& rest, Box* box) {
  if (rest.size() < 8) return false;
  std::uint64_t size = U32BE(rest, 0);
  std::size_t header = 8;
  if (size == 1) {
    if (rest.size() < 16) return false;
    size = U64BE(rest, 8);
    header = 16;
  } else if (size == 0) {
    size = rest.size();
  }
  if (size < header || size > rest.size()) return false;
  box->type = rest.substr(4, 4);
  box->body = rest.substr(header, size - header);
  rest.remove_prefix(size);
  return true;
}

// Full boxes start with a version and 24 bits of flags.
std::uint32_t Version(std::string_view body) { return body.empty() ? 0 : static_cast<std::uint8_t>(body[0]); }

bool IsImageBrand(std::string_view brand) {
  for (std::string_view known : kImageBrands) {
    if (brand == known) return true;
  }
  return false;
}

bool HasImageBrand(std::string_view ftyp) {
  if (ftyp.size() >= 4 && IsImageBrand(ftyp.substr(0, 4))) return true;
  for (std::size_t at = 8; at + 4 <= ftyp.size(); at += 4) {
    if (IsImageBrand(ftyp.substr(at, 4))) return true;
  }
  return false;
}

// The 1-based property indices associated with `item`.
std::vector<std::uint32_t> Associations(std::string_view ipma, std::uint32_t item) {
  std::vector<std::uint32_t> indices;
  if (ipma.size() < 8) return indices;
  const bool wideIds = Version(ipma) >= 1, wideIndices = (U32BE(ipma, 0) & 1) != 0;
  const std::uint32_t entries = U32BE(ipma, 4);
  std::size_t at = 8;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (at + (wideIds ? 5 : 3) > ipma.size()) break;
    const std::uint32_t id = wideIds ? U32BE(ipma, at) : U16BE(ipma, at);
    at += wideIds ? 4 : 2;
    const std::uint32_t count = static_cast<std::uint8_t>(ipma[at++]);
    if (at + count * (wideIndices ? 2u : 1u) > ipma.size()) break;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t value = wideIndices ? U16BE(ipma, at) & 0x7FFF : static_cast<std::uint8_t>(ipma[at]) & 0x7F;
      at += wideIndices ? 2 : 1;
      if (id == item) indices.push_back(value);
    }
  }
  return indices;
}

void ReadProperty(const Box& property, FieldMap& fields) {
  const std::string_view body = property.body;
  if (property.type == "ispe" && body.size() >= 12) {
    Put(fields, header::kPixelWidth, std::uint64_t{U32BE(body, 4)});
    Put(fields, header::kPixelHeight, std::uint64_t{U32BE(body, 8)});
  } else if (property.type == "pixi" && body.size() >= 6) {
    const unsigned channels = static_cast<std::uint8_t>(body[4]);
    Put(fields, header::kBitsPerSample, std::uint64_t{static_cast<std::uint8_t>(body[5])});
    if (channels == 1 || channels == 3) Put(fields, header::kColorSpace, channels == 1 ? kGray : kRgb);
  }
}

// An auxiliary image of the alpha type, in HEIF's or in HEVC's naming.
bool IsAlphaProperty(const Box& property) {
  if (property.type != "auxC" || property.body.size() < 5) return false;
  const std::string_view urn = property.body.substr(4);
  return urn.find("auxiliary:alpha") != std::string_view::npos ||
         urn.compare(0, 26, "urn:mpeg:hevc:2015:auxid:1") == 0;
}

void ReadMeta(std::string_view meta, FieldMap& fields) {
  if (meta.size() < 4) return;
  std::string_view rest = meta.substr(4);
  std::uint32_t primary = 0;
  std::string_view ipma;
  std::vector<Box> properties;
  for (Box box; NextBox(rest, &box);) {
    if (box.type == "pitm" && box.body.size() >= 6) {
      primary = Version(box.body) == 0 ? U16BE(box.body, 4) : (box.body.size() >= 8 ? U32BE(box.body, 4) : 0);
    } else if (box.type == "iprp") {
      std::string_view children = box.body;
      for (Box child; NextBox(children, &child);) {
        if (child.type == "ipma") ipma = child.body;
        if (child.type != "ipco") continue;
        std::string_view list = child.body;
        for (Box property; properties.size() < kMaxProperties && NextBox(list, &property);) {
          properties.push_back(property);
        }
      }
    }
  }
  if (primary == 0) return;
  for (const std::uint32_t index : Associations(ipma, primary)) {
    if (index >= 1 && index <= properties.size()) ReadProperty(properties[index - 1], fields);
  }
  bool alpha = false;
  for (const Box& property : properties) alpha = alpha || IsAlphaProperty(property);
  PutFlag(fields, header::kHasAlpha, alpha);
}

}  // namespace

void ReadHeifHeader(HeaderFile& file, FieldMap& fields) {
  std::uint64_t at = 0;
  std::string bytes;
  for (int top = 0; top < kMaxTopBoxes && file.Read(at, 16 <= file.size() - at ? 16 : 8, &bytes); ++top) {
    std::uint64_t size = U32BE(bytes, 0);
    if (size == 1 && bytes.size() == 16) size = U64BE(bytes, 8);
    if (size == 0) size = file.size() - at;
    if (size < 8 || size > file.size() - at) return;
    const std::string type = bytes.substr(4, 4);
    if (type == "ftyp" || type == "meta") {
      if (size > kMaxMetaBytes || !file.Read(at, size, &bytes)) return;
      std::string_view whole = bytes;
      Box box;
      if (!NextBox(whole, &box)) return;
      if (type == "ftyp" && !HasImageBrand(box.body)) return;
      if (type == "meta") return ReadMeta(box.body, fields);
    }
    at += size;
  }
}

}  // namespace zoltce_image
