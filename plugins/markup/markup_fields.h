#ifndef ZOLTCE_PLUGINS_MARKUP_MARKUP_FIELDS_H_
#define ZOLTCE_PLUGINS_MARKUP_MARKUP_FIELDS_H_

// The properties a markup file declares, from several sources of unequal
// weight: an HTML <title> beats <meta property="og:title">, the document's
// "lang" beats a <meta name="language">. Each candidate has a rank; the best
// one of each key is stored, the first of equal rank.

#include <map>
#include <string>
#include <string_view>

#include <json/value.h>

namespace zoltce_markup {

enum class FieldKind { kString, kDate };

class FieldCandidates {
 public:
  void Offer(const std::string& key, FieldKind kind, int rank, std::string_view value);
  void Store(Json::Value& out) const;

 private:
  struct Candidate {
    FieldKind kind;
    int rank;
    std::string value;
  };
  std::map<std::string, Candidate> best_;
};

// A <meta> element: its name (or property, or http-equiv) and content.
void OfferMeta(FieldCandidates& fields, std::string_view name, std::string_view content);

// An element of a generic XML document whose text is a property (the first
// "title", "creator" or "description" element, in any namespace): the key,
// or null.
const std::string* XmlPropertyKey(std::string_view localName, FieldKind* kind);

// Ranks of the sources, best first.
constexpr int kRankDocument = 0;  // <title>, lang="...", the first XML <title>
constexpr int kRankMeta = 1;      // + the row of the meta table

}  // namespace zoltce_markup

#endif  // ZOLTCE_PLUGINS_MARKUP_MARKUP_FIELDS_H_
