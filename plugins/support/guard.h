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

// Tells the command and the daemon that the file was read only in part,
// and why: one of the reasons below. What was read stays, and the plug-in
// still returns true.
extern const char kBoundReached[];  // a bound of the plug-in stopped it
extern const char kPasswordNeeded[];  // parts are encrypted
void SayReadInPart(const char* reason);

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_GUARD_H_
