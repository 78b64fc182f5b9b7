#include "text/detect.h"

#include <strings.h>
#include <uchardet/uchardet.h>
#include <unicode/ucsdet.h>

#include <memory>

namespace zoltce_plugin_text {

namespace {

struct Alias {
  const char* name;     // as uchardet or ICU call it (in any case)
  const char* charset;  // what the plug-in converts with
};

// The sets the plug-in reads. A detector's name of a subset maps to its
// superset, which reads the subset's text the same: ISO-8859-1 text is
// CP1252 text without the Windows punctuation, Shift_JIS text is CP932 text
// (and glibc's SHIFT_JIS turns the backslash into a yen sign). uchardet
// names more sets (Baltic, DOS, Mac, Vietnamese), mostly for Western text
// that it misjudges: reading those turned a tenth of the Western texts of
// the decoding test set into the wrong letters, so they are none of these.
const Alias kAliases[] = {
    {"UTF-8", "UTF-8"},
    {"ASCII", "UTF-8"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"ISO-2022-KR", "ISO-2022-KR"},
    {"ISO-2022-CN", "ISO-2022-CN"},
    {"HZ-GB-2312", "HZ-GB-2312"},
    {"GB18030", "GB18030"},
    {"GBK", "GB18030"},
    {"GB2312", "GB18030"},
    {"BIG5", "BIG5"},
    {"SHIFT_JIS", "CP932"},
    {"EUC-JP", "EUC-JP"},
    {"EUC-KR", "CP949"},
    {"UHC", "CP949"},
    {"WINDOWS-1251", "CP1251"},
    {"KOI8-R", "KOI8-R"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"WINDOWS-1252", "CP1252"},
    {"ISO-8859-1", "CP1252"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"WINDOWS-1250", "CP1250"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"WINDOWS-1253", "CP1253"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"WINDOWS-1254", "CP1254"},
    {"ISO-8859-9", "CP1254"},
    {"WINDOWS-1255", "CP1255"},
    {"ISO-8859-8", "CP1255"},
    {"ISO-8859-8-I", "CP1255"},
    {"WINDOWS-1256", "CP1256"},
    {"TIS-620", "CP874"},
    {"ISO-8859-11", "CP874"},
    {"WINDOWS-874", "CP874"},
};

struct UchardetDeleter {
  void operator()(uchardet* detector) const { uchardet_delete(detector); }
};

struct IcuDetectorCloser {
  void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};

// The plug-in's set for a detector's name of a set; empty when it is none
// of them.
std::string KnownCharset(std::string_view name) {
  for (const Alias& alias : kAliases) {
    if (name.size() == std::char_traits<char>::length(alias.name) &&
        strncasecmp(name.data(), alias.name, name.size()) == 0) {
      return alias.charset;
    }
  }
  return std::string();
}

}  // namespace

std::string UchardetCharset(std::string_view sample) {
  const std::unique_ptr<uchardet, UchardetDeleter> detector(uchardet_new());
  if (!detector || uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) return std::string();
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  return name != nullptr ? KnownCharset(name) : std::string();
}

std::vector<IcuMatch> IcuMatches(std::string_view sample) {
  std::vector<IcuMatch> matches;
  UErrorCode err = U_ZERO_ERROR;
  const std::unique_ptr<UCharsetDetector, IcuDetectorCloser> detector(ucsdet_open(&err));
  if (U_FAILURE(err)) return matches;
  ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &err);
  int32_t count = 0;
  const UCharsetMatch** found = ucsdet_detectAll(detector.get(), &count, &err);
  for (int32_t i = 0; U_SUCCESS(err) && i < count; ++i) {
    const char* name = ucsdet_getName(found[i], &err);
    const int confidence = ucsdet_getConfidence(found[i], &err);
    if (U_FAILURE(err)) break;
    const std::string charset = KnownCharset(name);
    if (!charset.empty()) matches.push_back({charset, confidence});
  }
  return matches;
}

}  // namespace zoltce_plugin_text
