#ifndef ZOLTCE_PLUGINS_TEXT_DETECT_H_
#define ZOLTCE_PLUGINS_TEXT_DETECT_H_

// What the character-set detectors of the system make of a sample: uchardet,
// and ICU's detector as a second opinion. Their answers come as the names of
// the sets this plug-in converts with (a set's superset where one exists);
// answers outside those sets are left out.

#include <string>
#include <string_view>
#include <vector>

namespace zoltce_plugin_text {

// uchardet's set for `sample`; empty when it finds none of the plug-in's.
std::string UchardetCharset(std::string_view sample);

struct IcuMatch {
  std::string charset;
  int confidence;  // 0 to 100
};

// ICU's matches for `sample`, most confident first. Its guesses of UTF-16
// and UTF-32 without a mark are none of the plug-in's sets.
std::vector<IcuMatch> IcuMatches(std::string_view sample);

}  // namespace zoltce_plugin_text

#endif  // ZOLTCE_PLUGINS_TEXT_DETECT_H_
