#ifndef ZOLTCE_PLUGINS_TEXT_CODEPAGE_H_
#define ZOLTCE_PLUGINS_TEXT_CODEPAGE_H_

// The system codepage as the library's helpers read it: the value of the key
// "codepage" (a three-letter language) in the layout's codepage file.

#include <string>
#include <vector>

namespace zoltce_plugin_text {

// The legacy sets of that language, likeliest first; none when the file or
// the key is missing or names no language of the table.
std::vector<std::string> CodepageCharsets(const std::string& codepageFile);

}  // namespace zoltce_plugin_text

#endif  // ZOLTCE_PLUGINS_TEXT_CODEPAGE_H_
