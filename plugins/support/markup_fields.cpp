/*
 * Gathers candidate values for document properties and keeps the best one for each output key.
 * Names from <meta> elements are normalised and looked up in a table whose row order supplies the
 * rank, while XmlPropertyRow only finds the row for an XML element and leaves the offering to its
 * caller. Offer converts and compares, and Store writes the winners out once the offers are made.
 */
#include "support/markup_fields.h"

#include <cctype>

#include "support/dublin_core.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_markup {

using zoltce_plugin::FieldKind;

// These constants can be used from other files only because the header declares them extern; a
// const at namespace scope is otherwise local to its file.
const FieldRow kTitleRow = {"title", CE::MD_TITLE, FieldKind::kString};
const FieldRow kLanguageRow = {"lang", CE::MD_LANGUAGES, FieldKind::kString};

namespace {

// <meta> names in lower case, ':' written as '.'; in order of preference
// within each key.
const FieldRow kMetaFields[] = {
    {"description", CE::MD_DESCRIPTION, FieldKind::kString},
    {"dc.description", CE::MD_DESCRIPTION, FieldKind::kString},
    {"og.description", CE::MD_DESCRIPTION, FieldKind::kString},
    {"keywords", CE::MD_KEYWORDS, FieldKind::kString},
    {"dc.subject", CE::MD_KEYWORDS, FieldKind::kString},
    {"author", CE::MD_AUTHORS, FieldKind::kString},
    {"dc.creator", CE::MD_AUTHORS, FieldKind::kString},
    {"dc.author", CE::MD_AUTHORS, FieldKind::kString},  // not a Dublin Core element, yet common
    {"article.author", CE::MD_AUTHORS, FieldKind::kString},
    {"dc.title", CE::MD_TITLE, FieldKind::kString},
    {"og.title", CE::MD_TITLE, FieldKind::kString},
    {"content-language", CE::MD_LANGUAGES, FieldKind::kString},
    {"language", CE::MD_LANGUAGES, FieldKind::kString},
    {"dc.language", CE::MD_LANGUAGES, FieldKind::kString},
    {"copyright", CE::MD_COPYRIGHT, FieldKind::kString},
    {"dc.rights", CE::MD_COPYRIGHT, FieldKind::kString},
    {"generator", CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
    {"og.site_name", CE::MD_PUBLISHERS, FieldKind::kString},
    {"dc.publisher", CE::MD_PUBLISHERS, FieldKind::kString},
    {"dcterms.created", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"article.published_time", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"dc.date", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {"dcterms.modified", CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kDate},
    {"article.modified_time", CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kDate},
};

// Generic XML: the Dublin Core elements, and the names feeds and document
// formats give the same properties. A subject there is a keyword.
const FieldRow kXmlFields[] = {
    {"author", CE::MD_AUTHORS, FieldKind::kString},
    {"abstract", CE::MD_DESCRIPTION, FieldKind::kString},
    {"subtitle", CE::MD_DESCRIPTION, FieldKind::kString},
    {"summary", CE::MD_DESCRIPTION, FieldKind::kString},
    {"desc", CE::MD_DESCRIPTION, FieldKind::kString},  // SVG's
    {"desc", CE::MD_DESCRIPTION, FieldKind::kString},  // SVG's
    {"subject", CE::MD_KEYWORDS, FieldKind::kString},
    {"keywords", CE::MD_KEYWORDS, FieldKind::kString},
};

// "og:title" becomes "og.title" and "DC.Creator" becomes "dc.creator", so one table row serves
// both spellings. The cast matters because tolower is undefined for negative values.
std::string NormalMetaName(std::string_view name) {
  std::string normal;
  for (char c : name) normal.push_back(c == ':' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return normal;
}

}  // namespace

void FieldCandidates::Offer(const FieldRow& row, int rank, std::string_view value) {
  const auto found = best_.find(row.key);
  // A lower rank is better, and an equal one loses to the value already held. Testing this first
  // spares the conversion of a value that cannot win.
  if (found != best_.end() && found->second.rank <= rank) return;
  Json::Value probe;
  // Conversion goes into a scratch object, so a value that fails leaves the present candidate for
  // the key in place.
  if (!zoltce_plugin::StoreField(probe, row.key, row.kind, {std::string(value)})) return;
  best_[row.key] = Candidate{rank, probe[row.key]};
}

void FieldCandidates::Store(Json::Value& out) const {
  // A winner overwrites what `out` already has under its key; keys without a candidate are left
  // alone.
  for (const auto& [key, candidate] : best_) out[key] = candidate.value;
}

void OfferMeta(FieldCandidates& fields, std::string_view name, std::string_view content) {
  const std::string normal = NormalMetaName(name);
  int row = 0;
  for (const FieldRow& field : kMetaFields) {
    // The row index makes the rank: "dc.title" is row 9 and gets 10, "og.title" is row 10 and gets
    // 11, so the first wins in whichever order they appear. Both lose to a document title at rank
    // 0. Moving rows of the same key changes which one is preferred.
    if (normal == field.libraryKey) fields.Offer(field, kRankMeta + row, content);
    ++row;
  }
}

const FieldRow* XmlPropertyRow(std::string_view localName) {
  // The Dublin Core table is asked first, so a row in kXmlFields counts only for names that table
  // lacks.
  const FieldRow* row = zoltce_plugin::FindFieldRow(zoltce_plugin::DublinCoreFields(), localName);
  return row != nullptr ? row : zoltce_plugin::FindFieldRow(kXmlFields, localName);
}

}  // namespace zoltce_markup
