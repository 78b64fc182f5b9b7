#ifndef ZOLTCE_PLUGINS_SUPPORT_MARKUP_FIELDS_H_
#define ZOLTCE_PLUGINS_SUPPORT_MARKUP_FIELDS_H_

// The properties a markup file declares, from several sources of unequal
// weight: an HTML <title> beats <meta property="og:title">, the document's
// "lang" beats a <meta name="language">. Each candidate has a rank; the best
// one of each key is stored, the first of equal rank.

#include <map>
#include <string>
#include <string_view>

#include <json/value.h>

#include "support/fields.h"

namespace zoltce_markup {

using zoltce_plugin::FieldRow;

class FieldCandidates {
 public:
  // Converts `value` by the row's kind; a value that does not convert is no
  // candidate.
  void Offer(const FieldRow& row, int rank, std::string_view value);
  void Store(Json::Value& out) const;

 private:
  struct Candidate {
    int rank;
    Json::Value value;
  };
  std::map<std::string, Candidate> best_;
};

// A <meta> element: its name (or property, or http-equiv) and content.
void OfferMeta(FieldCandidates& fields, std::string_view name, std::string_view content);

// An element of a generic XML document whose text is a property (the first
// "title", "creator" or "description" element, in any namespace): its row,
// or null.
const FieldRow* XmlPropertyRow(std::string_view localName);

// The document's own title and language.
extern const FieldRow kTitleRow;
extern const FieldRow kLanguageRow;

// Ranks of the sources, best first.
constexpr int kRankDocument = 0;  // <title>, lang="...", the first XML <title>
constexpr int kRankMeta = 1;      // + the row of the meta table

}  // namespace zoltce_markup

#endif  // ZOLTCE_PLUGINS_SUPPORT_MARKUP_FIELDS_H_
