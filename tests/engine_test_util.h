#ifndef ZOLTCE_TESTS_ENGINE_TEST_UTIL_H_
#define ZOLTCE_TESTS_ENGINE_TEST_UTIL_H_

// What the engine's tests share: where the test plug-ins lie, whether the
// loader holds a library, the engine's own messages, and a configuration
// laid out in a temporary directory.

#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

#include "syslog_capture.h"
#include "temp_dir.h"
#include "zoltce/json.h"
#include "zoltce/parser.h"

namespace zoltce_test {

// Ends in "/": echo.so, fail.so, throw.so, noentry.so, nullentry.so.
inline std::string TestPluginDir() { return ZOLTCE_TEST_PLUGIN_DIR; }

// True while the loader has a library of this file name mapped.
inline bool IsLoaded(const std::string& fileName) {
  struct Search {
    const std::string* name;
    bool found;
  } search{&fileName, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const char* slash = std::strrchr(info->dlpi_name, '/');
        const char* base = slash != nullptr ? slash + 1 : info->dlpi_name;
        if (*s->name == base) s->found = true;
        return 0;
      },
      &search);
  return search.found;
}

// The objects the loader has mapped.
inline int LoadedObjectCount() {
  int count = 0;
  dl_iterate_phdr([](dl_phdr_info*, size_t, void* data) { return ++*static_cast<int*>(data), 0; }, &count);
  return count;
}

// The messages of the engine, without their "parser:LINE " prefix.
inline std::vector<std::string> ParserMessages(const SyslogCapture& cap) {
  const std::string unit = "parser:";
  std::vector<std::string> messages;
  for (const LogEntry& entry : cap.Entries()) {
    if (entry.message.compare(0, unit.size(), unit) != 0) continue;
    const std::size_t space = entry.message.find(' ');
    messages.push_back(space == std::string::npos ? std::string() : entry.message.substr(space + 1));
  }
  return messages;
}

inline Json::Value JsonOf(const std::string& text) {
  Json::Value value;
  if (!ZOLT::CONTENT_EXTRACT::fromString(value, text)) throw std::invalid_argument("bad JSON in test: " + text);
  return value;
}

// A configuration of the engine in a temporary directory: the defaults file,
// the extension directory and a plug-in directory.
class ConfTree {
 public:
  ConfTree() {
    mkdir(ExtensionDir().c_str(), 0755);
    mkdir(PluginDir().c_str(), 0755);
  }

  std::string DefaultsPath() const { return dir_.Child("defaults"); }
  std::string ExtensionDir() const { return dir_.Child("extension/"); }
  std::string PluginDir() const { return dir_.Child("plugins/"); }
  std::string Child(const std::string& name) const { return dir_.Child(name); }

  void WriteDefaults(const std::string& text) const { dir_.WriteFile("defaults", text); }
  std::string WriteExtension(const std::string& name, const std::string& text) const {
    return dir_.WriteFile("extension/" + name, text);
  }
  // Makes `name` in the plug-in directory a link to a built library.
  void LinkPlugin(const std::string& name, const std::string& target) const {
    if (symlink(target.c_str(), (PluginDir() + name).c_str()) != 0) throw std::runtime_error("symlink " + name);
  }

  // The test plug-ins themselves serve as the plug-in directory.
  ZOLT::CONTENT_EXTRACT::Layout WithTestPlugins() const { return Make(TestPluginDir()); }
  ZOLT::CONTENT_EXTRACT::Layout WithOwnPlugins() const { return Make(PluginDir()); }

 private:
  ZOLT::CONTENT_EXTRACT::Layout Make(const std::string& pluginDir) const {
    ZOLT::CONTENT_EXTRACT::Layout layout;
    layout.defaultsConf = DefaultsPath();
    layout.extensionConfDir = ExtensionDir();
    layout.pluginDir = pluginDir;
    return layout;
  }

  TempDir dir_;
};

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_ENGINE_TEST_UTIL_H_
