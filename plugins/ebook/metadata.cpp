// The package's metadata as catalogue fields: the Dublin Core elements by
// the shared table, with what EPUB says more about them. EPUB 2 writes a
// creator's role and a date's event as attributes (opf:role, opf:event);
// EPUB 3 in <meta refines="#id"> elements, and its last change as the
// property dcterms:modified. A creator whose role is not the author's (an
// editor, an illustrator) is a contributor, as is every dc:contributor.

#include <cctype>
#include <map>
#include <string>

#include "ebook/package.h"
#include "support/dublin_core.h"
#include "support/fields.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_ebook {

namespace {

using zoltce_plugin::FieldKind;
using zoltce_plugin::FieldMap;
using zoltce_plugin::FieldRow;

// After the shared rows. EPUB 2 names each date by its event; EPUB 3's one
// dc:date is the publication. Subjects are keywords here.
const FieldRow kBookFields[] = {
    {"contributor", CE::MD_CONTRIBUTORS, FieldKind::kList},
    {"subject", CE::MD_KEYWORDS, FieldKind::kList},
    {"date@creation", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"date@original-publication", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"date@publication", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"date@published", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"date", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"dcterms:modified", CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kDate},
    {"date@modification", CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kDate},
};

// The MARC relator code of an author; a creator without a role is one too.
const char kAuthorRole[] = "aut";
// The EPUB 3 title that is the book's own, among subtitles, collections and
// editions.
const char kMainTitle[] = "main";

// What EPUB 3's <meta refines="#id" property="..."> elements say: by id,
// then by property, the first value, in lower case (the properties read
// here have codes for values).
using Refinements = std::map<std::string, std::map<std::string, std::string>>;

Refinements RefinementsOf(const Book& book) {
  Refinements refinements;
  for (const MetadataElement& element : book.metadata) {
    if (element.name == "meta" && !element.refines.empty() && !element.property.empty()) {
      std::string value(zoltce_plugin::TrimBlanks(element.text));
      for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      refinements[element.refines].emplace(element.property, value);
    }
  }
  return refinements;
}

std::string Refined(const Refinements& refinements, const MetadataElement& element, const std::string& property) {
  if (element.id.empty()) return std::string();
  const auto byId = refinements.find(element.id);
  if (byId == refinements.end()) return std::string();
  const auto value = byId->second.find(property);
  return value == byId->second.end() ? std::string() : value->second;
}

// The key an element is looked up by in the tables; "" for none (EPUB 2's
// <meta name content>, EPUB 3's refinements).
std::string LibraryKey(const MetadataElement& element, const Refinements& refinements) {
  if (element.name == "meta") return element.refines.empty() ? element.property : std::string();
  if (element.name == "creator") {
    const std::string role = element.role.empty() ? Refined(refinements, element, "role") : element.role;
    return role.empty() || role == kAuthorRole ? "creator" : "contributor";
  }
  if (element.name == "date" && !element.event.empty()) return "date@" + element.event;
  return element.name;
}

// The value that goes before the others of its key: the main title, the
// identifier the package names as its own.
bool IsPrincipal(const MetadataElement& element, const Book& book, const Refinements& refinements) {
  if (element.name == "title") return Refined(refinements, element, "title-type") == kMainTitle;
  return element.name == "identifier" && !element.id.empty() && element.id == book.uniqueIdentifier;
}

FieldMap FieldsOf(const Book& book) {
  const Refinements refinements = RefinementsOf(book);
  FieldMap fields;
  for (const MetadataElement& element : book.metadata) {
    const std::string key = LibraryKey(element, refinements);
    if (key.empty()) continue;
    zoltce_plugin::FieldValues& values = fields[key];
    if (IsPrincipal(element, book, refinements)) {
      values.insert(values.begin(), element.text);
    } else {
      values.push_back(element.text);
    }
  }
  return fields;
}

}  // namespace

void StoreMetadata(const Book& book, Json::Value& out) {
  const FieldMap fields = FieldsOf(book);
  zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(fields), {zoltce_plugin::DublinCoreFields(), kBookFields}, out);
}

}  // namespace zoltce_ebook
