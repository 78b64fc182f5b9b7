/*
 * Settles where configuration and plug-ins come from and lets the command line change it.
 * DefaultLayout compares the running program's path with the build directory to fill a layout, and
 * EngineUsage prints that layout as the defaults. A verb starts from it and offers its arguments
 * to TakeEngineOption, which overwrites one field or parses the options object.
 */
#include "layout.h"

#include "cli.h"
#include "zoltce/json.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <vector>

namespace zoltce_tool {

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

std::string SelfPath() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the string is made from the length. A failure gives an
  // empty path, which DefaultLayout does not take for the build tree.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

CE::Layout DefaultLayout() {
  CE::Layout layout;
  const std::string buildDir = ZOLTCE_BUILD_DIR "/";
  // The slash that ends buildDir keeps a sibling out: /src/build2/zoltce does not match
  // /src/build/.
  if (SelfPath().compare(0, buildDir.size(), buildDir) == 0) {
    layout.defaultsConf = ZOLTCE_SOURCE_DIR "/conf/defaults";
    layout.extensionConfDir = buildDir + "etc/zoltce/extension/";
    layout.pluginDir = WithSlash(ZOLTCE_PLUGIN_BUILD_DIR);
  }
  return layout;
}

std::string EngineUsage() {
  const CE::Layout layout = DefaultLayout();
  return "  --cfg JSON         the options object, e.g. '{\"type\": {\"document\": true}}' (default: none)\n"
         "  --conf FILE        format defaults file (default: " + layout.defaultsConf + ")\n"
         "  --extensions DIR   directory of extension configuration files (default: " + layout.extensionConfDir + ")\n"
         "  --plugins DIR      plug-in directory (default: " + layout.pluginDir + ")\n"
         "  -v, --verbose      the library's log messages on standard error too\n"
         "  -h, --help         this help\n";
}

// On a match *i is left on the value, and the caller's loop steps past it. With "--plugins
// /opt/p", pluginDir becomes "/opt/p/". On false nothing has changed, so the caller can try the
// argument as something else.
bool TakeEngineOption(const std::vector<std::string>& args, std::size_t* i, CE::Layout* layout, Json::Value* cfg) {
  if (args[*i] == "--cfg") {
    if (!CE::fromString(*cfg, NeedValue(args, i))) throw std::invalid_argument("--cfg is not valid JSON");
    return true;
  }
  struct Option {
    const char* name;
    std::string CE::Layout::*field;
    bool directory;
  };
  static const Option kOptions[] = {
      {"--conf", &CE::Layout::defaultsConf, false},
      {"--extensions", &CE::Layout::extensionConfDir, true},
      {"--plugins", &CE::Layout::pluginDir, true},
  };
  for (const Option& option : kOptions) {
    if (args[*i] != option.name) continue;
    const std::string value = NeedValue(args, i);
    layout->*option.field = option.directory ? WithSlash(value) : value;
    return true;
  }
  return false;
}

}  // namespace zoltce_tool
