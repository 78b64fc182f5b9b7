// Bytes as one format configuration file: loaded by a parser of its own as
// its defaults, then once more over what that built, so that replacing
// records and plug-ins is exercised too.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#include "scratch_file.h"
#include "zoltce/parser.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// A plug-in that the input names is looked for below a directory that does
// not exist, so no name, not even one with "../", can load a library.
const char kNoPluginDir[] = "/nonexistent/zoltce-conf-fuzz/";
const char kNoExtensionDir[] = "/nonexistent/zoltce-conf-fuzz-extension/";

}  // namespace

// Every run logs; the system log is no place for millions of messages.
extern "C" __attribute__((visibility("default"))) void syslog(int, const char*, ...) {}
extern "C" __attribute__((visibility("default"))) void __syslog_chk(int, int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchFile file("zoltce_conf_fuzz");
  file.Write(data, size);
  CE::Layout layout;
  layout.defaultsConf = file.path();
  layout.extensionConfDir = kNoExtensionDir;
  layout.pluginDir = kNoPluginDir;
  CE::Parser parser(layout);
  parser.LoadConfFile(file.path());
  return 0;
}
