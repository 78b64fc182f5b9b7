#ifndef ZOLTCE_PLUGINS_SUPPORT_UTF8_H_
#define ZOLTCE_PLUGINS_SUPPORT_UTF8_H_

// UTF-8 checks for text that comes from files: every string a plug-in
// stores must be valid UTF-8, whatever the file held.

#include <cstddef>
#include <string>
#include <string_view>

namespace zoltce_plugin {

// Length of the longest prefix of `text` made of complete, valid UTF-8
// sequences (no overlongs, no surrogates, nothing above U+10FFFF).
std::size_t ValidUTF8Prefix(std::string_view text);

inline bool IsValidUTF8(std::string_view text) { return ValidUTF8Prefix(text) == text.size(); }

// Appends `text` to `out`, each invalid sequence replaced by U+FFFD.
void AppendSanitizedUTF8(std::string& out, std::string_view text);

// The largest length not above `max` that ends `text` (valid UTF-8) on a
// character boundary.
std::size_t UTF8Boundary(std::string_view text, std::size_t max);

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_UTF8_H_
