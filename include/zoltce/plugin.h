#ifndef ZOLTCE_PLUGIN_H_
#define ZOLTCE_PLUGIN_H_

// For authors of format plug-ins.
//
// A plug-in is a shared library in the plug-in directory, named by the "lib"
// of a tool entry of the format configuration. The engine opens it with lazy
// binding, without making its symbols global, and calls its one entry point
// "GetMeta" for each file of the extensions configured for it, one call at a
// time. Including this header is all a plug-in needs to export the entry point
// under its plain name: the declaration below gives the definition C linkage
// and default visibility, also in a build with hidden visibility.
//
//   #include "zoltce/plugin.h"
//
//   bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
//     out[ZOLT::CONTENT_EXTRACT::MD_TITLE] = "...";
//     return true;
//   }
//
// `out`    already holds the common fields of the file; add members named by
//          the metadata keys of zoltce/common.h. What is added stays, whatever
//          the result.
// `path`   the file as the engine's caller named it.
// `cfg`    the caller's options, unchanged. It may be any JSON value, not only
//          an object: test isObject() before reading members of your own.
// result   true on success. On failure record the reason with SetError
//          (zoltce/error.h) and return false. Exceptions are not caught by the
//          engine; they reach the daemon, so a plug-in should not throw.
//
// See plugins/example for a complete plug-in with its build rules.

#include <string>

#include <json/value.h>

#define ZOLTCE_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace ZOLT {
namespace CONTENT_EXTRACT {

// The type of "GetMeta".
using GetMetaFunc = bool (*)(Json::Value& out, const std::string& path, const Json::Value& cfg);

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

ZOLTCE_PLUGIN_EXPORT bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg);

#endif  // ZOLTCE_PLUGIN_H_
