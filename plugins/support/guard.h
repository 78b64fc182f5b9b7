#ifndef ZOLTCE_PLUGINS_SUPPORT_GUARD_H_
#define ZOLTCE_PLUGINS_SUPPORT_GUARD_H_

// What every "GetMeta" wraps its extraction in: an exception must not leave
// a plug-in, since it would reach the caller's process; running out of
// memory on one hostile file is that file's failure.

#include <string>

#include <json/value.h>

namespace zoltce_plugin {

using Extraction = bool (*)(Json::Value& out, const std::string& path, const Json::Value& cfg);

// `extract` on the file; false, logged with the plug-in's `name`, when it
// throws.
bool ExtractGuarded(const char* name, Extraction extract, Json::Value& out, const std::string& path,
                    const Json::Value& cfg);

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_GUARD_H_
