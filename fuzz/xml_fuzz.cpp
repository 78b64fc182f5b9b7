// Arbitrary bytes as a markup file, decoded and fed to a GLib parser whose
// context counts the elements, the way a plug-in sets one up.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <glib.h>

#include "scratch_file.h"
#include "zoltce/helpers.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

void CountElement(GMarkupParseContext*, const gchar*, const gchar**, const gchar**, gpointer count, GError**) {
  ++*static_cast<long*>(count);
}

}  // namespace

// Every run logs; the system log is no place for millions of messages.
extern "C" __attribute__((visibility("default"))) void syslog(int, const char*, ...) {}
extern "C" __attribute__((visibility("default"))) void __syslog_chk(int, int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchFile file("zoltce_xml_fuzz");
  file.Write(data, size);
  const GMarkupParser parser = {CountElement, nullptr, nullptr, nullptr, nullptr};
  long count = 0;
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &count, nullptr);
  if (CE::ParseXMLFromFile(file.path(), context)) g_markup_parse_context_end_parse(context, nullptr);
  g_markup_parse_context_free(context);
  return 0;
}
