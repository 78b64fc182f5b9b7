// Arbitrary bytes as a markup file, decoded and fed to a GLib parser whose
// context counts the elements, the way a plug-in sets one up.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <glib.h>

#include "zoltce/helpers.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

class ScratchFile {
 public:
  ScratchFile() : path_("/tmp/zoltce_xml_fuzz.XXXXXX"), fd_(mkstemp(&path_[0])) {
    if (fd_ < 0) abort();
  }
  ~ScratchFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  void Write(const uint8_t* data, size_t size) {
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) abort();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_;
};

void CountElement(GMarkupParseContext*, const gchar*, const gchar**, const gchar**, gpointer count, GError**) {
  ++*static_cast<long*>(count);
}

}  // namespace

// Every run logs; the system log is no place for millions of messages.
extern "C" __attribute__((visibility("default"))) void syslog(int, const char*, ...) {}
extern "C" __attribute__((visibility("default"))) void __syslog_chk(int, int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchFile file;
  file.Write(data, size);
  const GMarkupParser parser = {CountElement, nullptr, nullptr, nullptr, nullptr};
  long count = 0;
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &count, nullptr);
  if (CE::ParseXMLFromFile(file.path(), context)) g_markup_parse_context_end_parse(context, nullptr);
  g_markup_parse_context_free(context);
  return 0;
}
