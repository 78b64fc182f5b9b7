#include "zoltce/parser.h"

#include <dirent.h>
#include <dlfcn.h>

#include <memory>

#include "common/log.h"
#include "engine/plugin_step.h"
#include "zoltce/common.h"
#include "zoltce/field.h"
#include "zoltce/json.h"
#include "zoltce/utils.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

namespace {

constexpr char kLogUnit[] = "parser";

thread_local PluginStep* t_step = nullptr;

void NoteStage(PluginStep::Stage stage) {
  if (t_step != nullptr) t_step->stage = stage;
}

// dlerror() may have nothing to say (a symbol whose value is null); a format
// must never get a null string.
const char* LoaderError() {
  const char* error = dlerror();
  return error != nullptr ? error : "no error text from the dynamic loader";
}

// The members an object must have, with their types, in the order tested.
struct MemberShape {
  const std::string* key;
  Json::ValueType type;
};

const MemberShape kRootShape[] = {
    {&CONF_KEY_TOOL, Json::arrayValue},
    {&CONF_KEY_TYPE, Json::objectValue},
};

const MemberShape kToolShape[] = {
    {&CONF_KEY_LIB, Json::stringValue},
    {&CONF_KEY_EXT, Json::arrayValue},
    {&CONF_KEY_PRELOAD, Json::booleanValue},
};

// A missing member reads as null, which has none of the required types.
template <std::size_t N>
bool HasShape(const Json::Value& value, const MemberShape (&shape)[N]) {
  if (!value.isObject()) return false;
  for (const MemberShape& member : shape) {
    if (value[*member.key].type() != member.type) return false;
  }
  return true;
}

// The map values are owned: a replaced entry is deleted, and a new one is
// owned by `value` until the map holds it, so nothing leaks if inserting throws.
template <typename T>
void EraseOwned(std::map<std::string, T*>& map, const std::string& key) {
  const auto it = map.find(key);
  if (it == map.end()) return;
  delete it->second;
  map.erase(it);
}

template <typename T>
void InsertOwned(std::map<std::string, T*>& map, const std::string& key, std::unique_ptr<T> value) {
  T*& slot = map[key];
  slot = value.release();
}

template <typename T>
void DeleteAll(std::map<std::string, T*>& map) {
  for (auto& entry : map) delete entry.second;
  map.clear();
}

// The one rule of both option tests: a type is wanted only by an explicit true.
bool WantsType(const std::string& type, const Json::Value& need) {
  if (!need.isObject()) return false;
  const Json::Value* wanted = need.find(type.data(), type.data() + type.size());
  return wanted != nullptr && wanted->isBool() && wanted->asBool();
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool IsLoadableEntry(const struct dirent64* entry) {
  return entry->d_type == DT_REG || entry->d_type == DT_LNK;
}

}  // namespace

Plugin::Plugin(const std::string& name, bool init) : Plugin(name, init, CE_PLUGIN_DIR) {}

Plugin::Plugin(const std::string& name, bool init, const std::string& pluginDir)
    : name(name), good(false), handle(nullptr), entry(nullptr), pluginDir_(pluginDir) {
  if (init) Init();
}

Plugin::~Plugin() { Close(); }

void Plugin::Close() {
  if (handle != nullptr) dlclose(handle);
  handle = nullptr;
  entry = nullptr;
  good = false;
}

void Plugin::Init() {
  // A retry of a library that is open without its entry point would
  // otherwise take one more loader reference each time.
  Close();
  const std::string path = pluginDir_ + name;
  handle = dlopen(path.c_str(), RTLD_LAZY);
  if (handle == nullptr) {
    ZOLT_LOG("dlopen failed, path=%s, error=%s", name.c_str(), LoaderError());
    return;
  }
  dlerror();  // so that a null symbol is not blamed on an older error
  entry = reinterpret_cast<GetMetaFunc>(dlsym(handle, PLUGIN_ENTRY_SYMBOL.c_str()));
  if (entry == nullptr) {
    ZOLT_LOG("dlsym failed, error=%s", LoaderError());
    return;
  }
  good = true;
}

bool Plugin::Process(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  if (!good) Init();
  if (handle == nullptr || entry == nullptr) {
    ZOLT_LOG("plugin[%s] is not good", name.c_str());
    return false;
  }
  return entry(out, path, cfg);
}

Parser::Parser() : Parser(Layout()) {}

Parser::Parser(const Layout& layout) : loaded(false), layout_(layout) {
  // The destructor does not run for a constructor that throws.
  try {
    loaded = LoadConf();
  } catch (...) {
    Clear();
    throw;
  }
}

Parser::~Parser() { Clear(); }

void Parser::Clear() {
  DeleteAll(formats);
  DeleteAll(plugins);
}

void ReportPluginStepTo(PluginStep* step) { t_step = step; }

void ReportPluginReason(const char* reason) {
  if (t_step != nullptr && reason != nullptr) t_step->reason = reason;
}

bool ProcessReporting(Plugin& plugin, Json::Value& out, const std::string& path, const Json::Value& cfg) {
  if (t_step == nullptr) return plugin.Process(out, path, cfg);
  // The code is process-wide and never cleared by a success: only what this
  // call records counts.
  const ZOLT_CE_ERROR_CODE before = GetError();
  SetError(ZOLT_CE_ERROR_NONE);
  t_step->plugin = plugin.name;
  bool processed = false;
  try {
    processed = plugin.Process(out, path, cfg);
  } catch (...) {
    t_step->code = GetError();
    t_step->stage = PluginStep::kFailed;
    throw;
  }
  t_step->code = GetError();
  if (t_step->code == ZOLT_CE_ERROR_NONE) SetError(before);
  t_step->stage = processed ? PluginStep::kDone : plugin.good ? PluginStep::kFailed : PluginStep::kUnavailable;
  return processed;
}

bool Parser::Parse(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  if (t_step != nullptr) *t_step = PluginStep();
  const std::string ext = GetFileExtension(path, cfg);
  CommonFieldMgr common;
  ZOLT_LOG("Parsing: %s", path.c_str());
  out = Json::Value(Json::objectValue);
  if (!common.Process(out, path)) {
    ZOLT_LOG("Failed to add common field, path=%s", path.c_str());
    return false;
  }
  if (out[MD_IS_DIR].asBool()) return true;

  const auto found = formats.find(ext);
  if (found == formats.end()) {
    ZOLT_LOG("[%s] has unknown ext: [%s]", path.c_str(), ext.c_str());
    NoteStage(PluginStep::kNoFormat);
    return true;
  }
  const FileFormat* format = found->second;
  if (t_step != nullptr) t_step->plugin = format->lib;
  // Options come only from an object: the member tests of jsoncpp throw on an
  // array or a string, and a client's cfg may be anything.
  const bool hasOptions = cfg.isObject();
  if (hasOptions && cfg.isMember(OPT_KEY_TYPE_NEED) && !IsFileNeeded(format, cfg[OPT_KEY_TYPE_NEED])) {
    NoteStage(PluginStep::kNotNeeded);
    return false;
  }
  if (hasOptions && cfg.isMember(OPT_KEY_TYPE) && !IsDetailNeeded(format, cfg[OPT_KEY_TYPE])) {
    NoteStage(PluginStep::kDetailNotWanted);
    return true;
  }

  ZOLT_LOG("Parse meta: %s", path.c_str());
  Plugin* plugin = nullptr;
  if (!GetPlugin(format, plugin)) {
    ZOLT_LOG("GetPlugin failed, ext=%s", found->first.c_str());
    NoteStage(PluginStep::kNoPlugin);
    return true;
  }
  if (!ProcessReporting(*plugin, out, path, cfg)) {
    ZOLT_LOG("Plugin process failed, ext=%s", found->first.c_str());
  }
  return true;
}

bool Parser::GetPlugin(const FileFormat* format, Plugin*& plugin) {
  const auto found = plugins.find(format->lib);
  if (found == plugins.end()) {
    ZOLT_LOG("Cannot find [%s] in plugin map", format->lib.c_str());
    return false;
  }
  plugin = found->second;
  return true;
}

bool Parser::IsFileNeeded(const FileFormat* format, const Json::Value& need) {
  return WantsType(format->type, need);
}

bool Parser::IsDetailNeeded(const FileFormat* format, const Json::Value& need) {
  return WantsType(format->type, need);
}

bool Parser::LoadConf() {
  if (!LoadConfFile(layout_.defaultsConf)) {
    ZOLT_LOG("Failed to load default conf");
    return false;
  }
  LoadExtensionDir();
  if (!AllFormatsTyped()) return false;
  LogFormats();
  ZOLT_LOG("Conf loaded");
  return true;
}

void Parser::LoadExtensionDir() {
  // A missing directory is not an error: the defaults alone are a configuration.
  const std::unique_ptr<DIR, DirCloser> dir(opendir(layout_.extensionConfDir.c_str()));
  if (dir == nullptr) return;
  while (const struct dirent64* entry = readdir64(dir.get())) {
    if (!IsLoadableEntry(entry)) continue;
    ZOLT_LOG("Load conf extension: %s", entry->d_name);
    if (!LoadConfFile(layout_.extensionConfDir + entry->d_name)) {
      ZOLT_LOG("Failed to load extension conf: %s", entry->d_name);
    }
  }
}

bool Parser::AllFormatsTyped() const {
  for (const auto& format : formats) {
    if (format.second->type.empty()) {
      ZOLT_LOG("[%s] is not good", format.first.c_str());
      return false;
    }
  }
  return true;
}

void Parser::LogFormats() const {
  int number = 0;
  for (const auto& format : formats) {
    ZOLT_LOG("Format[%d]: [%s] -> [%s]", ++number, format.first.c_str(), format.second->lib.c_str());
  }
}

bool Parser::LoadConfFile(const std::string& path) {
  Json::Value root;
  if (!fromFile(root, path)) {
    ZOLT_LOG("Failed to load json from %s", path.c_str());
    return false;
  }
  if (!HasShape(root, kRootShape)) {
    ZOLT_LOG("Malformed defaults: %s", toString(root).c_str());
    return false;
  }
  const Json::Value& tools = root[CONF_KEY_TOOL];
  for (Json::ArrayIndex i = 0; i < tools.size(); ++i) {
    if (!LoadTool(tools[i])) return false;
  }
  // Object members iterate in ascending name order.
  const Json::Value& types = root[CONF_KEY_TYPE];
  for (auto it = types.begin(); it != types.end(); ++it) {
    if (!LoadType(it.name(), *it)) return false;
  }
  return true;
}

bool Parser::LoadTool(const Json::Value& tool) {
  if (!HasShape(tool, kToolShape)) {
    ZOLT_LOG("Malformed tool: %s", toString(tool).c_str());
    return false;
  }
  const std::string lib = tool[CONF_KEY_LIB].asString();
  const bool preload = tool[CONF_KEY_PRELOAD].asBool();
  const Json::Value& exts = tool[CONF_KEY_EXT];
  for (Json::ArrayIndex i = 0; i < exts.size(); ++i) {
    if (!exts[i].isString()) {
      ZOLT_LOG("Malformed ext: %s", toString(exts).c_str());
      return false;
    }
    const std::string ext = exts[i].asString();
    EraseOwned(formats, ext);
    InsertOwned(formats, ext, std::unique_ptr<FileFormat>(new FileFormat{lib, std::string()}));
  }
  // The old plug-in is closed before the new one may open the same library.
  EraseOwned(plugins, lib);
  InsertOwned(plugins, lib, std::make_unique<Plugin>(lib, preload, layout_.pluginDir));
  return true;
}

bool Parser::LoadType(const std::string& type, const Json::Value& exts) {
  if (!exts.isArray()) {
    ZOLT_LOG("Malformed type: %s", toString(exts).c_str());
    return false;
  }
  for (Json::ArrayIndex i = 0; i < exts.size(); ++i) {
    if (!exts[i].isString()) {
      ZOLT_LOG("Malformed ext: %s", toString(exts[i]).c_str());
      return false;
    }
    const std::string ext = exts[i].asString();
    const auto found = formats.find(ext);
    if (found == formats.end()) {
      ZOLT_LOG("Unknown ext: %s", ext.c_str());
      return false;
    }
    found->second->type = type;
  }
  return true;
}

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT
