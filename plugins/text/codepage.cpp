#include "text/codepage.h"

#include <cstring>

#include "zoltplatform.h"

namespace zoltce_plugin_text {

namespace {

// Room for the value, as the helpers give it: seven characters count.
constexpr int kCodepageRoom = 8;

struct CodepageSets {
  const char* lang;
  std::vector<std::string> charsets;
};

// The codepage languages the helpers know, with the sets their files come
// in (supersets, as the plug-in converts with them).
const CodepageSets kCodepages[] = {
    {"enu", {"CP1252"}},  {"fre", {"CP1252"}}, {"ger", {"CP1252"}}, {"ita", {"CP1252"}},
    {"spn", {"CP1252"}},  {"ptb", {"CP1252"}}, {"ptg", {"CP1252"}}, {"dan", {"CP1252"}},
    {"nor", {"CP1252"}},  {"sve", {"CP1252"}}, {"nld", {"CP1252"}}, {"cht", {"BIG5"}},
    {"chs", {"GB18030"}}, {"jpn", {"CP932", "EUC-JP"}},             {"krn", {"CP949"}},
    {"rus", {"CP1251"}},  {"plk", {"CP1250"}}, {"hun", {"CP1250"}}, {"csy", {"CP1250"}},
    {"trk", {"CP1254"}},  {"ara", {"CP1256"}},
};

}  // namespace

std::vector<std::string> CodepageCharsets(const std::string& codepageFile) {
  char lang[kCodepageRoom] = {};
  OMRICFileGetKeyValue(codepageFile.c_str(), "codepage", lang, kCodepageRoom, 0);
  lang[kCodepageRoom - 1] = '\0';
  for (const CodepageSets& codepage : kCodepages) {
    if (std::strcmp(codepage.lang, lang) == 0) return codepage.charsets;
  }
  return {};
}

}  // namespace zoltce_plugin_text
