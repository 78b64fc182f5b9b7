/*
 * Lists the distinct fonts of a document's first pages, taking one page at each step of poppler's
 * font iterator and stripping the subset tag before names are compared, so two subsets of one font
 * count once.
 */
#include "pdf/fonts.h"

#include <algorithm>
#include <memory>

#include <poppler-document.h>
#include <poppler-font.h>

namespace zoltce_pdf {

namespace {

constexpr std::size_t kSubsetTagLength = 6;

bool IsSubsetTag(const std::string& name) {
  // The size test guards the index after it. A bare "ABCDEF+" passes and leaves an empty name,
  // which DocumentFonts skips.
  if (name.size() <= kSubsetTagLength || name[kSubsetTagLength] != '+') return false;
  return std::all_of(name.begin(), name.begin() + kSubsetTagLength, [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

std::string FontName(const std::string& name) {
  return IsSubsetTag(name) ? name.substr(kSubsetTagLength + 1) : name;
}

std::vector<std::string> DocumentFonts(const poppler::document& doc) {
  std::vector<std::string> names;
  const std::unique_ptr<poppler::font_iterator> pages(doc.create_font_iterator(0));
  while (pages && pages->has_next() && pages->current_page() < kMaxFontPages) {
    for (const poppler::font_info& font : pages->next()) {
      const std::string name = FontName(font.name());
      if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(name);
      if (names.size() == kMaxFonts) return names;
    }
  }
  return names;
}

}  // namespace zoltce_pdf
