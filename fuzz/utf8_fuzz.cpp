// Arbitrary bytes decoded to UTF-8 under every system codepage, and with no
// codepage at all. Decoding must not crash and whatever it yields is UTF-8
// without a NUL.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>

#include "zoltce/helpers.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

const char* const kCodepages[] = {"enu", "fre", "ger", "ita", "spn", "cht", "chs", "jpn", "krn", "ptb", "rus",
                                  "dan", "nor", "sve", "nld", "plk", "ptg", "hun", "trk", "csy", "ara", ""};

// One codepage file per language, in a directory removed at exit.
class CodepageFiles {
 public:
  CodepageFiles() {
    char tmpl[] = "/tmp/zoltce_utf8_fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir_ = tmpl;
    for (const char* lang : kCodepages) {
      CE::HelperLayout layout;
      layout.codepageFile = dir_ + "/" + (*lang != '\0' ? lang : "none") + ".conf";
      FILE* out = std::fopen(layout.codepageFile.c_str(), "we");
      if (out == nullptr) abort();
      std::fprintf(out, "codepage=%s\n", lang);
      std::fclose(out);
      layouts_.push_back(layout);
    }
  }
  ~CodepageFiles() {
    for (const CE::HelperLayout& layout : layouts_) unlink(layout.codepageFile.c_str());
    rmdir(dir_.c_str());
  }
  const std::vector<CE::HelperLayout>& layouts() const { return layouts_; }

 private:
  std::string dir_;
  std::vector<CE::HelperLayout> layouts_;
};

}  // namespace

// Every run logs; the system log is no place for millions of messages.
extern "C" __attribute__((visibility("default"))) void syslog(int, const char*, ...) {}
extern "C" __attribute__((visibility("default"))) void __syslog_chk(int, int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const CodepageFiles files;
  const char* bytes = reinterpret_cast<const char*>(data);
  for (const CE::HelperLayout& layout : files.layouts()) {
    std::string out;
    if (!CE::GetUTF8FromBuffer(out, bytes, static_cast<unsigned int>(size), layout)) continue;
    if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) abort();
  }
  return 0;
}
