#ifndef ZOLTCE_PLUGINS_EBOOK_PACKAGE_H_
#define ZOLTCE_PLUGINS_EBOOK_PACKAGE_H_

// An EPUB container: META-INF/container.xml names the package document
// (the OPF), whose metadata describes the book and whose spine lists its
// chapters in reading order; META-INF/encryption.xml lists the parts that
// are encrypted.

#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "support/byte_source.h"
#include "support/markup_reader.h"
#include "support/zip_archive.h"

namespace zoltce_ebook {

using zoltce_plugin::ZipArchive;

// One element of the package's metadata, as written; names and the roles
// and events, which the format gives in lower case, are stored so.
struct MetadataElement {
  std::string name;      // local name: "title", "creator", "date", "meta"
  std::string id;
  std::string refines;   // EPUB 3: the id of the element this one says more about
  std::string property;  // EPUB 3: what it says ("role", "title-type", "dcterms:modified")
  std::string role;      // EPUB 2: opf:role of a creator or contributor ("aut", "edt")
  std::string event;     // EPUB 2: opf:event of a date ("publication", "modification")
  std::string text;
};

struct Chapter {
  std::string part;  // its name in the archive
  zoltce_plugin::MarkupDialect dialect;
};

struct Book {
  std::string uniqueIdentifier;  // the id of the identifier that is the book's own
  std::vector<MetadataElement> metadata;
  std::vector<Chapter> chapters;  // the spine's, in reading order
};

// The part name of the package document the container names first, or ""
// when the archive holds no readable container.
std::string FindPackageDocument(ZipArchive& zip);

// Reads the package document `part` from `input`. False when it is damaged
// or past a bound; what was read until then is in `book`.
bool ReadPackage(std::unique_ptr<zoltce_plugin::ByteSource> input, const std::string& part, Book* book);

// Whether a part is encrypted for a reader's key. Fonts obfuscated with the
// book's identifier are not: that hides nothing from a reader, and the text
// stays readable. A list that cannot be read counts as encryption.
bool HasEncryptedParts(ZipArchive& zip);

// Stores the metadata as catalogue fields.
void StoreMetadata(const Book& book, Json::Value& out);

}  // namespace zoltce_ebook

#endif  // ZOLTCE_PLUGINS_EBOOK_PACKAGE_H_
