// Arbitrary bytes as a file for one format plug-in, handed to its GetMeta as
// the engine hands a file over. One source for every plug-in: the build
// names the plug-in's library and the extensions to try. With more than
// one extension the input's last byte chooses it (and is not part of the
// file), so the mutations reach each of the plug-in's readers.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <json/value.h>

#include "scratch_file.h"
#include "zoltce/plugin.h"

namespace {

ZOLT::CONTENT_EXTRACT::GetMetaFunc LoadPlugin() {
  void* handle = dlopen(ZOLTCE_FUZZ_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) abort();
  void* entry = dlsym(handle, "GetMeta");
  if (entry == nullptr) abort();
  return reinterpret_cast<ZOLT::CONTENT_EXTRACT::GetMetaFunc>(entry);
}

std::vector<std::string> Extensions() {
  std::vector<std::string> extensions;
  std::istringstream words(ZOLTCE_FUZZ_EXTENSIONS);
  for (std::string ext; words >> ext;) extensions.push_back(ext);
  return extensions;
}

}  // namespace

// Every run logs; the system log is no place for millions of messages.
extern "C" __attribute__((visibility("default"))) void syslog(int, const char*, ...) {}
extern "C" __attribute__((visibility("default"))) void __syslog_chk(int, int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ZOLT::CONTENT_EXTRACT::GetMetaFunc getMeta = LoadPlugin();
  static const std::vector<std::string> extensions = Extensions();
  static ScratchFile file("zoltce_plugin_fuzz");
  std::size_t choice = 0;
  if (extensions.size() > 1 && size > 0) choice = data[--size] % extensions.size();
  file.Write(data, size);
  Json::Value cfg(Json::objectValue);
  cfg["ext"] = extensions[choice];
  Json::Value out(Json::objectValue);
  getMeta(out, file.path(), cfg);
  return 0;
}
