#ifndef ZOLTCE_PLUGINS_SUPPORT_MARKUP_ELEMENTS_H_
#define ZOLTCE_PLUGINS_SUPPORT_MARKUP_ELEMENTS_H_

// What the markup reader needs to know before and while it parses: whether
// an input is text at all, and what HTML's elements mean to its plain text.

#include <string_view>

namespace zoltce_plugin {

struct HtmlBreak {
  std::string_view element;
  char before;  // separator owed where it starts, or 0
  char after;   // where it ends, or 0
};

// Elements (local, lower-case names) whose content is not shown.
bool IsHiddenElement(std::string_view name);
// The separators an element owes the text, or null.
const HtmlBreak* HtmlBreakOf(std::string_view name);

// Control characters other than blanks do not occur in text; a head with
// more than a stray one is binary. Text in UTF-16 or UTF-32 is full of
// NULs, but marked (or begins with "<").
bool LooksBinary(std::string_view head);

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_MARKUP_ELEMENTS_H_
