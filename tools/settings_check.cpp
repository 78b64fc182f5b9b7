/*
 * Tries out the settings before a scan relies on them, by opening the paths, initialising the
 * plug-ins and comparing option members with a table. Each check stops at its first problem and
 * returns it as text, an empty string meaning none. CheckOptions can use the parser's formats to
 * check type names, so that parser should have its configuration loaded by then. CheckEngine is
 * the one check that changes what it is given, since it calls Init on plug-ins that are not good
 * yet.
 */
#include "settings_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "cli.h"
#include "zoltce/common.h"

namespace zoltce_tool {

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// What a worker needs beyond the copy of this process it starts as.
constexpr std::uint64_t kWorkerRoom = std::uint64_t(64) << 20;

// Only `value` goes through Printable; a caller that puts a name into `why` must do that itself,
// as CheckEngine does.
std::string Setting(const char* name, const std::string& value, const std::string& why) {
  return std::string(name) + " " + Printable(value) + ": " + why;
}

std::string CheckReadable(const char* name, const std::string& path, bool directory) {
  // O_DIRECTORY makes the open itself fail on anything but a directory. A plain read-only open
  // succeeds on a directory too, hence the S_ISREG test for files.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return Setting(name, path, std::strerror(errno));
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A directory opens without read permission on its names: they must be read.
  DIR* names = directory ? fdopendir(fd) : nullptr;
  // An empty directory normally still lists "." and "..", so no entry at all means the names
  // cannot be read.
  const bool listable = names != nullptr && readdir(names) != nullptr;
  if (names != nullptr) {
    // fdopendir took over the descriptor, so closedir closes it as well. Without a stream it is
    // still ours to close, and closing it in both cases would be a double close.
    closedir(names);
  } else {
    close(fd);
  }
  if (directory && !listable) return Setting(name, path, "cannot be read");
  if (!directory && !regular) return Setting(name, path, "not a regular file");
  return std::string();
}

std::uint64_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  // The first field of statm is the mapped size in pages. If it cannot be read this stays 0, and
  // CheckWorkerMemory asks for kWorkerRoom alone.
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// What the engine and the plug-ins read of the options, and what each
// takes. "text_limit" is the plug-ins' cap on the text they return.
struct OptionMember {
  // A reference, so the string must live as long as the table; kTextLimit provides one for the
  // last entry.
  const std::string& name;
  const char* expected;
  std::function<bool(const Json::Value&)> valid;
};

// An empty object passes, as it names no type with a wrong value.
bool IsTypeMap(const Json::Value& value) {
  if (!value.isObject()) return false;
  for (const Json::Value& wanted : value) {
    if (!wanted.isBool()) return false;
  }
  return true;
}

const std::string kTextLimit = "text_limit";

const OptionMember kOptionMembers[] = {
    {CE::OPT_KEY_TYPE, "an object of types and true or false", IsTypeMap},
    {CE::OPT_KEY_TYPE_NEED, "an object of types and true or false", IsTypeMap},
    {CE::OPT_KEY_EXT, "a string", [](const Json::Value& v) { return v.isString(); }},
    {kTextLimit, "a number of bytes", [](const Json::Value& v) { return v.isIntegral() && !v.isBool(); }},
};

std::string CheckTypes(const std::string& member, const Json::Value& wanted, const CE::Parser& parser) {
  // A set, because several formats can share a type; it also lists the known types in sorted order
  // in the message.
  std::set<std::string> types;
  for (const auto& format : parser.formats) types.insert(format.second->type);
  // A type set to false must exist too: only the names are compared. `wanted` must be an object,
  // which CheckOptions makes sure of with IsTypeMap.
  for (const std::string& type : wanted.getMemberNames()) {
    if (types.count(type) != 0) continue;
    std::string known;
    for (const std::string& each : types) known += (known.empty() ? "" : ", ") + each;
    return "--cfg: \"" + member + "\" names \"" + Printable(type) + "\", a type no configuration defines (" + known + ")";
  }
  return std::string();
}

}  // namespace

std::string CheckLayout(const CE::Layout& layout) {
  std::string problem = CheckReadable("--conf", layout.defaultsConf, false);
  if (problem.empty()) problem = CheckReadable("--extensions", layout.extensionConfDir, true);
  if (problem.empty()) problem = CheckReadable("--plugins", layout.pluginDir, true);
  return problem;
}

std::string CheckEngine(CE::Parser& parser, const CE::Layout& layout) {
  // Tested first, because the loop below finds nothing wrong when there are no plug-ins.
  if (!parser.loaded) return Setting("--conf", layout.defaultsConf, "not a usable format configuration (-v says why)");
  for (const auto& [name, plugin] : parser.plugins) {
    // Init's outcome is read from `good` afterwards; a plug-in that is already good is not
    // initialised again.
    if (!plugin->good) plugin->Init();
    if (!plugin->good) return Setting("--plugins", layout.pluginDir, "the plug-in " + Printable(name) + " does not load (-v says why)");
  }
  return std::string();
}

std::string CheckOptions(const Json::Value& cfg, const CE::Parser* parser, bool ownPlugins) {
  if (cfg.isNull()) return std::string();
  if (!cfg.isObject()) return "--cfg: not a JSON object";
  for (const std::string& name : cfg.getMemberNames()) {
    const OptionMember* member = nullptr;
    for (const OptionMember& each : kOptionMembers) {
      if (each.name == name) member = &each;
    }
    if (member == nullptr) {
      if (ownPlugins) continue;
      return "--cfg: no part of zoltce reads the member \"" + Printable(name) + "\"";
    }
    // `name` needs no Printable here, since it equals one of the table's keys.
    if (!member->valid(cfg[name])) return "--cfg: \"" + name + "\" must be " + member->expected;
    // The value is valid by now, so only the two type members can be objects; a string or a number
    // fails IsTypeMap and skips the type check.
    if (parser != nullptr && IsTypeMap(cfg[name])) {
      const std::string problem = CheckTypes(name, cfg[name], *parser);
      if (!problem.empty()) return problem;
    }
  }
  return std::string();
}

std::string CheckWorkerMemory(std::uint64_t memoryBytes) {
  // A sanitized build's workers count their limit from what is mapped.
  const std::uint64_t least = kWorkerRoom + (kSanitized ? 0 : MappedBytes());
  if (memoryBytes >= least) return std::string();
  return Setting("--memory", std::to_string(memoryBytes),
                 "too small to start a worker (at least " + std::to_string(least) + " bytes)");
}

}  // namespace zoltce_tool
