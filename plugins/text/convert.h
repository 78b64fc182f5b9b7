#ifndef ZOLTCE_PLUGINS_TEXT_CONVERT_H_
#define ZOLTCE_PLUGINS_TEXT_CONVERT_H_

// Bytes in a named character set to UTF-8: through glibc's iconv, or ICU's
// converters for the sets that iconv does not know (HZ).

#include <string>
#include <string_view>

namespace zoltce_plugin_text {

// Every byte must convert, and the result must be text (IsText); a sequence
// cut off at the end of `bytes` is dropped, as the head of a file ends
// anywhere. False when the set is unknown.
bool ConvertStrict(std::string_view bytes, const std::string& charset, std::string* out);

// Each byte that does not convert becomes U+FFFD.
bool ConvertLenient(std::string_view bytes, const std::string& charset, std::string* out);

// `rest`, what follows the valid UTF-8 at the end of some bytes, is the
// start of a character cut off there.
bool IsCutUtf8Character(std::string_view rest);

// No character that a text does not hold (C1 controls, private-use and
// unassigned code points, U+FFFD), and few controls but white space and the
// escape of coloured logs. Wrong readings of a text are full of them.
bool IsText(std::string_view utf8);

// How many characters of `utf8` no text holds, as IsText has it.
std::size_t CountForeign(std::string_view utf8);

}  // namespace zoltce_plugin_text

#endif  // ZOLTCE_PLUGINS_TEXT_CONVERT_H_
