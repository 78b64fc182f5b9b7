/*
 * Maps the names of meta elements and XML elements to property keys, and settles which value each
 * key gets. OfferMeta finds a name in its table and offers the content with a rank taken from the
 * row; XmlPropertyKey only looks up key and kind, and leaves the offer to its caller. Offer keeps
 * at most one candidate per key in best_, so Store must come after the last offer to see them all.
 */
#include "markup/markup_fields.h"

#include <cctype>
#include <cstdint>

#include "support/fields.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_markup {

namespace {

struct MetaField {
  const char* name;  // lower case, ':' written as '.'
  const std::string& key;
  FieldKind kind;
};

// In order of preference within each key.
const MetaField kMetaFields[] = {
    {"description", CE::MD_DESCRIPTION, FieldKind::kString},
    {"dc.description", CE::MD_DESCRIPTION, FieldKind::kString},
    {"og.description", CE::MD_DESCRIPTION, FieldKind::kString},
    {"keywords", CE::MD_KEYWORDS, FieldKind::kString},
    {"dc.subject", CE::MD_KEYWORDS, FieldKind::kString},
    {"author", CE::MD_AUTHORS, FieldKind::kString},
    {"dc.creator", CE::MD_AUTHORS, FieldKind::kString},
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

struct XmlProperty {
  const char* localName;
  const std::string& key;
  FieldKind kind;
};

// Unlike in the meta table, row order gives no preference here: the lookup returns no rank, so
// "abstract" and "summary" stand equal.
const XmlProperty kXmlProperties[] = {
    {"title", CE::MD_TITLE, FieldKind::kString},
    {"creator", CE::MD_AUTHORS, FieldKind::kString},
    {"author", CE::MD_AUTHORS, FieldKind::kString},
    {"description", CE::MD_DESCRIPTION, FieldKind::kString},
    {"abstract", CE::MD_DESCRIPTION, FieldKind::kString},
    {"subtitle", CE::MD_DESCRIPTION, FieldKind::kString},
    {"summary", CE::MD_DESCRIPTION, FieldKind::kString},
    {"subject", CE::MD_KEYWORDS, FieldKind::kString},
    {"keywords", CE::MD_KEYWORDS, FieldKind::kString},
    {"language", CE::MD_LANGUAGES, FieldKind::kString},
};

std::string NormalMetaName(std::string_view name) {
  std::string normal;
  // "DC:Title" and "dc.title" both become "dc.title". The cast matters because std::tolower is
  // undefined for negative values other than EOF.
  for (char c : name) normal.push_back(c == ':' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return normal;
}

}  // namespace

void FieldCandidates::Offer(const std::string& key, FieldKind kind, int rank, std::string_view value) {
  const auto found = best_.find(key);
  // A lower rank wins, whatever the order of arrival: "og:title" (row 9, rank 10) gives way to a
  // later "dc.title" (row 8, rank 9), and both to a rank of 0.
  if (found != best_.end() && found->second.rank <= rank) return;
  std::int64_t seconds = 0;
  // A date that does not parse is dropped before it can take the key, so a worse ranked but
  // readable date still gets in. The seconds are not kept; Store parses the text again.
  if (kind == FieldKind::kDate && !zoltce_plugin::ParseW3CDateTime(value, &seconds)) return;
  Json::Value probe;
  // Going through SetString on a scratch value keeps the text in the form that helper writes, and
  // shows by the missing member when it wrote none.
  zoltce_plugin::SetString(probe, key, value);
  if (!probe.isMember(key)) return;  // blank
  best_[key] = Candidate{kind, rank, probe[key].asString()};
}

void FieldCandidates::Store(Json::Value& out) const {
  for (const auto& [key, candidate] : best_) {
    if (candidate.kind == FieldKind::kString) {
      out[key] = candidate.value;
      continue;
    }
    std::int64_t seconds = 0;
    // Dates go out as integer seconds, not as text. Should the kept text not parse, the key is
    // left as it was in the output.
    if (zoltce_plugin::ParseW3CDateTime(candidate.value, &seconds)) zoltce_plugin::SetInteger(out, key, seconds);
  }
}

void OfferMeta(FieldCandidates& fields, std::string_view name, std::string_view content) {
  const std::string normal = NormalMetaName(name);
  int row = 0;
  // The row counts up on rows that do not match too, so a rank is the table position plus
  // kRankMeta. A name found in no row, the empty one included, offers nothing.
  for (const MetaField& field : kMetaFields) {
    if (normal == field.name) fields.Offer(field.key, field.kind, kRankMeta + row, content);
    ++row;
  }
}

// The match is exact in case, and on a null result *kind stays unset. The pointer refers to a key
// the static table names, so the caller must not free it.
const std::string* XmlPropertyKey(std::string_view localName, FieldKind* kind) {
  for (const XmlProperty& property : kXmlProperties) {
    if (localName == property.localName) {
      *kind = property.kind;
      return &property.key;
    }
  }
  return nullptr;
}

}  // namespace zoltce_markup
