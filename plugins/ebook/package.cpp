#include "ebook/package.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <string_view>

#include "ebook/limited_source.h"
#include "support/xml_reader.h"

namespace zoltce_ebook {

namespace {

using zoltce_plugin::MarkupDialect;
using zoltce_plugin::XmlReader;

// A container names a rootfile or two in a few hundred bytes.
constexpr std::size_t kMaxContainerBytes = 64 * 1024;
// The package document and the encryption list have a line for each part
// of the book: a book of thousands of parts needs a megabyte or two.
constexpr std::size_t kMaxPackageBytes = std::size_t{4} << 20;
// package > metadata > (OEB's dc-metadata >) element: deeper nesting is no
// package document.
constexpr int kMaxPackageDepth = 16;
// More than any book's record has (each element costs a few hundred bytes
// however short it is written).
constexpr std::size_t kMaxMetadataElements = 4096;
constexpr std::size_t kMaxPropertyBytes = 64 * 1024;
// An item for each part at most, as many as an archive may hold.
constexpr std::size_t kMaxManifestItems = 65535;
// Chapters read at most, in reading order; the ones after are not looked at.
constexpr std::size_t kMaxChapters = 10000;

const char kContainerPart[] = "META-INF/container.xml";
const char kEncryptionPart[] = "META-INF/encryption.xml";
const char kPackageMediaType[] = "application/oebps-package+xml";

// The media types of chapters with text, and the parser for each. Images
// and other parts in the spine have none.
struct ChapterType {
  std::string_view mediaType;
  MarkupDialect dialect;
};

const ChapterType kChapterTypes[] = {
    {"application/xhtml+xml", MarkupDialect::kXml},
    {"text/html", MarkupDialect::kHtml},
    {"application/x-dtbook+xml", MarkupDialect::kXml},
};

// Font obfuscation mixes a font with the book's own identifier so that it
// cannot be lifted from the book alone: no secret from a reader.
const std::string_view kObfuscationAlgorithms[] = {
    "http://www.idpf.org/2008/embedding",
    "http://ns.adobe.com/pdf/enc#RC",
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// "application/xhtml+xml; charset=utf-8" -> "application/xhtml+xml".
std::string MediaType(std::string_view declared) {
  std::string_view type = declared.substr(0, declared.find(';'));
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.remove_suffix(1);
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.front()))) type.remove_prefix(1);
  return Lower(type);
}

const ChapterType* ChapterTypeOf(std::string_view mediaType) {
  for (const ChapterType& type : kChapterTypes) {
    if (type.mediaType == mediaType) return &type;
  }
  return nullptr;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%20" -> " "; a '%' not followed by two hex digits stands for itself.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// Appends the segments of `path` to `segments`, "." and ".." resolved;
// false when ".." climbs above the root.
bool AppendSegments(std::string_view path, std::vector<std::string>& segments) {
  while (!path.empty()) {
    const std::size_t slash = std::min(path.find('/'), path.size());
    const std::string_view segment = path.substr(0, slash);
    path.remove_prefix(std::min(slash + 1, path.size()));
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) return false;
      segments.pop_back();
    } else {
      segments.emplace_back(segment);
    }
  }
  return true;
}

// The part an href of the package document `document` names: relative to
// the document's folder, escapes decoded, without its fragment. "" for a
// URL of another scheme (a remote resource) or a path above the root.
std::string ResolveHref(const std::string& document, std::string_view href) {
  href = href.substr(0, href.find_first_of("#?"));
  const std::size_t colon = href.find(':');
  if (href.empty() || (colon != std::string_view::npos && colon < href.find('/'))) return std::string();
  const std::string path = PercentDecoded(href);
  std::vector<std::string> segments;
  const std::size_t folderEnd = document.rfind('/');
  if (path[0] != '/' && folderEnd != std::string::npos) AppendSegments(document.substr(0, folderEnd), segments);
  if (!AppendSegments(path, segments)) return std::string();
  std::string part;
  for (const std::string& segment : segments) part += (part.empty() ? "" : "/") + segment;
  return part;
}

// Null when there is no input.
std::unique_ptr<XmlReader> OpenLimited(std::unique_ptr<zoltce_plugin::ByteSource> input, const std::string& part,
                                       std::size_t limit) {
  if (!input) return nullptr;
  return XmlReader::Open(std::make_unique<LimitedSource>(std::move(input), limit), part);
}

struct ManifestItem {
  std::string part;
  std::string mediaType;
};

// What the walk of a package document collects.
struct PackageWalk {
  const std::string& document;
  Book* book;
  std::map<std::string, ManifestItem> manifest;  // by id
  std::vector<std::string> spine;                // ids, in reading order
};

void AddMetadataElement(XmlReader& reader, PackageWalk& walk) {
  const std::string name = Lower(reader.name());
  // OEB's wrappers of the metadata: their children are the elements.
  if (name == "dc-metadata" || name == "x-metadata") return;
  std::vector<MetadataElement>& metadata = walk.book->metadata;
  if (metadata.size() >= kMaxMetadataElements) {
    reader.SkipSubtree();
    return;
  }
  std::string refines = reader.Attribute("refines");
  if (!refines.empty() && refines[0] == '#') refines.erase(0, 1);
  metadata.push_back({name, reader.Attribute("id"), refines, reader.Attribute("property"),
                      Lower(reader.Attribute("role")), Lower(reader.Attribute("event")), std::string()});
  metadata.back().text = reader.ReadText(kMaxPropertyBytes);
}

void AddManifestItem(XmlReader& reader, PackageWalk& walk) {
  if (walk.manifest.size() >= kMaxManifestItems) return;
  walk.manifest.emplace(reader.Attribute("id"), ManifestItem{ResolveHref(walk.document, reader.Attribute("href")),
                                                             MediaType(reader.Attribute("media-type"))});
}

void AddSpineItem(XmlReader& reader, PackageWalk& walk) {
  if (walk.spine.size() < kMaxChapters) walk.spine.push_back(reader.Attribute("idref"));
}

// The elements read in each section of the package document; "" for any.
struct SectionRule {
  std::string_view section;
  std::string_view element;
  void (*add)(XmlReader& reader, PackageWalk& walk);
};

const SectionRule kSectionRules[] = {
    {"metadata", "", AddMetadataElement},
    {"manifest", "item", AddManifestItem},
    {"spine", "itemref", AddSpineItem},
};

bool Walk(XmlReader& reader, PackageWalk& walk) {
  std::string section;
  while (reader.Next()) {
    if (reader.kind() != XmlReader::Node::kStart) continue;
    if (reader.depth() > kMaxPackageDepth) return false;
    if (reader.depth() == 0) {
      if (reader.name() != "package") return false;
      walk.book->uniqueIdentifier = reader.Attribute("unique-identifier");
    } else if (reader.depth() == 1) {
      section = reader.name();
    } else {
      for (const SectionRule& rule : kSectionRules) {
        if (rule.section == section && (rule.element.empty() || rule.element == reader.name())) rule.add(reader, walk);
      }
    }
  }
  return !reader.Failed();
}

void CollectChapters(const PackageWalk& walk) {
  for (const std::string& id : walk.spine) {
    const auto item = walk.manifest.find(id);
    if (item == walk.manifest.end() || item->second.part.empty()) continue;
    const ChapterType* type = ChapterTypeOf(item->second.mediaType);
    if (type != nullptr) walk.book->chapters.push_back({item->second.part, type->dialect});
  }
}

}  // namespace

std::string FindPackageDocument(ZipArchive& zip) {
  const std::unique_ptr<XmlReader> reader =
      OpenLimited(zip.OpenExactEntry(kContainerPart), kContainerPart, kMaxContainerBytes);
  if (!reader) return std::string();
  while (reader->Next()) {
    if (reader->kind() != XmlReader::Node::kStart || reader->name() != "rootfile") continue;
    const std::string type = MediaType(reader->Attribute("media-type"));
    const std::string part = reader->Attribute("full-path");
    if (!part.empty() && (type.empty() || type == kPackageMediaType)) return part;
  }
  return std::string();
}

bool ReadPackage(std::unique_ptr<zoltce_plugin::ByteSource> input, const std::string& part, Book* book) {
  const std::unique_ptr<XmlReader> reader = OpenLimited(std::move(input), part, kMaxPackageBytes);
  if (!reader) return false;
  PackageWalk walk{part, book, {}, {}};
  const bool whole = Walk(*reader, walk);
  // What the spine listed until a damage is still the book's.
  CollectChapters(walk);
  return whole;
}

bool HasEncryptedParts(ZipArchive& zip) {
  std::unique_ptr<zoltce_plugin::ByteSource> list = zip.OpenExactEntry(kEncryptionPart);
  if (!list) return false;
  const std::unique_ptr<XmlReader> reader = OpenLimited(std::move(list), kEncryptionPart, kMaxPackageBytes);
  if (!reader) return true;
  std::size_t encrypted = 0;
  std::size_t obfuscated = 0;
  while (reader->Next()) {
    if (reader->kind() != XmlReader::Node::kStart) continue;
    if (reader->name() == "EncryptedData") ++encrypted;
    if (reader->name() == "EncryptionMethod") {
      const std::string algorithm = reader->Attribute("Algorithm");
      const auto* end = std::end(kObfuscationAlgorithms);
      if (std::find(std::begin(kObfuscationAlgorithms), end, algorithm) != end) ++obfuscated;
    }
  }
  return reader->Failed() || encrypted > obfuscated;
}

}  // namespace zoltce_ebook
