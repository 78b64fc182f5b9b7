#ifndef ZOLTCE_PLUGINS_PDF_FONTS_H_
#define ZOLTCE_PLUGINS_PDF_FONTS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace poppler {
class document;
}

namespace zoltce_pdf {

// The pages whose fonts are listed, from the first: a document's fonts are
// nearly always in use by then, and a font costs its page a few
// milliseconds to look up, as much as the rest of the metadata.
constexpr int kMaxFontPages = 5;
// Fonts listed at most; a document that embeds more is a font catalogue.
constexpr std::size_t kMaxFonts = 100;

// A font's name as the reader sees it: without the tag ("ABCDEF+") a writer
// puts before the name of a subset it embeds.
std::string FontName(const std::string& name);

// The distinct names of the fonts the first pages use, in the order they
// are met.
std::vector<std::string> DocumentFonts(const poppler::document& doc);

}  // namespace zoltce_pdf

#endif  // ZOLTCE_PLUGINS_PDF_FONTS_H_
