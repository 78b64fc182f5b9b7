#ifndef ZOLTCE_PARSER_H_
#define ZOLTCE_PARSER_H_

// The extraction engine: the format configuration that maps extensions to
// plug-ins, the plug-in loader and the parse flow of one file.

#include <map>
#include <string>

#include <json/value.h>

#include "zoltce/common.h"
#include "zoltce/export.h"
#include "zoltce/plugin.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

// Where the engine finds its configuration and plug-ins. The defaults are the
// appliance's fixed locations; tests and tools may point elsewhere.
struct ZOLTCE_EXPORT Layout {
  std::string defaultsConf = CE_DEFAULTS_CONF;
  std::string extensionConfDir = CE_EXTENSION_CONF_DIR;  // ends in "/"
  std::string pluginDir = CE_PLUGIN_DIR;                  // ends in "/"
};

// One plug-in library. It is opened at construction when preloaded, else at
// its first use; until it is ready (open, with its entry point found) every
// use tries again.
class ZOLTCE_EXPORT Plugin {
 public:
  // The library is `name` in the plug-in directory; `init` opens it at once.
  Plugin(const std::string& name, bool init);
  Plugin(const std::string& name, bool init, const std::string& pluginDir);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Opens the library and looks up "GetMeta"; failures are logged and leave
  // the plug-in not ready.
  void Init();
  // Runs the entry point on one file and returns its result; false when the
  // plug-in cannot be made ready. Exceptions of the plug-in pass through.
  bool Process(Json::Value& out, const std::string& path, const Json::Value& cfg);

  std::string name;
  bool good;
  void* handle;
  GetMetaFunc entry;

 private:
  // Back to "not opened": drops the loader's reference, if any.
  void Close();

  std::string pluginDir_;
};

// The record of one configured extension.
struct ZOLTCE_EXPORT FileFormat {
  std::string lib;   // the plug-in's name, the key in Parser::plugins
  std::string type;  // matched against the caller's "type_need" and "type"
};

// Loads the format configuration once, at construction, then parses files.
// One thread at a time.
class ZOLTCE_EXPORT Parser {
 public:
  // The fixed locations of the appliance.
  Parser();
  explicit Parser(const Layout& layout);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Replaces `out` by the common fields of `path` plus what the format's
  // plug-in adds. False only when the common fields fail or the caller's
  // "type_need" rejects the file's type.
  bool Parse(Json::Value& out, const std::string& path, const Json::Value& cfg);
  bool GetPlugin(const FileFormat* format, Plugin*& plugin);
  // True only when `need` is an object mapping the format's type to true.
  bool IsFileNeeded(const FileFormat* format, const Json::Value& need);
  bool IsDetailNeeded(const FileFormat* format, const Json::Value& need);
  // The defaults file, then every file of the extension directory; true when
  // the defaults loaded and every extension ends up with a type.
  bool LoadConf();
  // Adds one configuration file to the maps; what comes later wins. True
  // when the whole file was taken in.
  bool LoadConfFile(const std::string& path);
  // Where the configuration was loaded from.
  const Layout& layout() const { return layout_; }

  bool loaded;
  std::map<std::string, FileFormat*> formats;
  std::map<std::string, Plugin*> plugins;

 private:
  void LoadExtensionDir();
  bool LoadTool(const Json::Value& tool);
  bool LoadType(const std::string& type, const Json::Value& exts);
  bool AllFormatsTyped() const;
  void LogFormats() const;
  // Deletes every record and plug-in and empties the maps.
  void Clear();

  Layout layout_;
};

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_PARSER_H_
