/*
 * Answers what an element name means to plain text, by linear search in constant tables, and
 * whether the first bytes of an input look binary. Names are compared exactly, and no state is
 * kept between calls.
 */
#include "support/markup_elements.h"

#include <cstddef>

namespace zoltce_plugin {

namespace {

// Elements whose content is not shown. <head> holds the title, which is
// taken as a property.
const std::string_view kHiddenElements[] = {"head", "script", "style", "template", "noscript", "iframe"};

// A cell owes only a tab after it, so cells stay on one line until the row's own break.
const HtmlBreak kHtmlBreaks[] = {
    {"br", '\n', 0},          {"hr", '\n', '\n'},      {"p", '\n', '\n'},         {"div", '\n', '\n'},
    {"h1", '\n', '\n'},       {"h2", '\n', '\n'},      {"h3", '\n', '\n'},        {"h4", '\n', '\n'},
    {"h5", '\n', '\n'},       {"h6", '\n', '\n'},      {"li", '\n', '\n'},        {"dt", '\n', '\n'},
    {"dd", '\n', '\n'},       {"tr", '\n', '\n'},      {"td", 0, '\t'},           {"th", 0, '\t'},
    {"pre", '\n', '\n'},      {"blockquote", '\n', '\n'}, {"section", '\n', '\n'}, {"article", '\n', '\n'},
    {"header", '\n', '\n'},   {"footer", '\n', '\n'},  {"nav", '\n', '\n'},       {"aside", '\n', '\n'},
    {"main", '\n', '\n'},     {"figure", '\n', '\n'},  {"figcaption", '\n', '\n'}, {"address", '\n', '\n'},
    {"table", '\n', '\n'},    {"caption", '\n', '\n'}, {"ul", '\n', '\n'},        {"ol", '\n', '\n'},
    {"dl", '\n', '\n'},       {"form", '\n', '\n'},    {"fieldset", '\n', '\n'},  {"option", '\n', '\n'},
    {"details", '\n', '\n'},  {"summary", '\n', '\n'}, {"body", '\n', '\n'},
};

// UTF-32 and UTF-16 (either order), UTF-8. The parsers read the mark
// themselves.
const std::string_view kByteOrderMarks[] = {
    std::string_view("\xFF\xFE\0\0", 4), std::string_view("\0\0\xFE\xFF", 4), std::string_view("\xEF\xBB\xBF", 3),
    std::string_view("\xFF\xFE", 2),     std::string_view("\xFE\xFF", 2),
};

bool HasByteOrderMark(std::string_view head) {
  for (std::string_view mark : kByteOrderMarks) {
    // compare() clamps to the length of `head`, so a head shorter than the mark just does not
    // match.
    if (head.compare(0, mark.size(), mark) == 0) return true;
  }
  return false;
}

}  // namespace

bool IsHiddenElement(std::string_view name) {
  for (std::string_view hidden : kHiddenElements) {
    if (hidden == name) return true;
  }
  return false;
}

// The pointer leads into a constant table and stays valid; null, as for "span", means no separator
// is owed.
const HtmlBreak* HtmlBreakOf(std::string_view name) {
  for (const HtmlBreak& entry : kHtmlBreaks) {
    if (entry.element == name) return &entry;
  }
  return nullptr;
}

bool LooksBinary(std::string_view head) {
  // "<" in UTF-16 is `<\0` or `\0<` by byte order. The explicit length 2 keeps the NUL in the
  // view.
  if (HasByteOrderMark(head) || head.compare(0, 2, std::string_view("<\0", 2)) == 0 ||
      head.compare(0, 2, std::string_view("\0<", 2)) == 0) {
    return false;
  }
  std::size_t controls = 0;
  for (const char c : head) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as controls
    // without this cast.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' && byte != 0x1B) ++controls;
  }
  // Whole division: a 500-byte head may hold 1 control character, one of 65536 bytes 66. An empty
  // head is not binary.
  return controls > head.size() / 1000 + 1;
}

}  // namespace zoltce_plugin
