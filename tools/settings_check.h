#ifndef ZOLTCE_TOOLS_SETTINGS_CHECK_H_
#define ZOLTCE_TOOLS_SETTINGS_CHECK_H_

// Settings that would make every file come back with its common fields only,
// in silence: refused at the start, one line naming the setting. Each check
// returns that line, or nothing when the setting is usable.

#include <cstdint>
#include <string>

#include <json/value.h>

#include "zoltce/parser.h"

namespace zoltce_tool {

// --conf a readable file, --extensions and --plugins readable directories.
std::string CheckLayout(const ZOLT::CONTENT_EXTRACT::Layout& layout);

// The configuration loaded and every plug-in it names loads (each is
// opened here, once).
std::string CheckEngine(ZOLT::CONTENT_EXTRACT::Parser& parser, const ZOLT::CONTENT_EXTRACT::Layout& layout);

// --cfg: an object whose members some part reads, with valid values, and
// whose "type" and "type_need" name only types `parser` knows (no parser:
// the daemon's configuration decides). Plug-ins from a directory of the
// user's own may read members of their own, so then only the known
// members are checked.
std::string CheckOptions(const Json::Value& cfg, const ZOLT::CONTENT_EXTRACT::Parser* parser, bool ownPlugins);

// --memory: room for a worker, which starts as a copy of this process.
std::string CheckWorkerMemory(std::uint64_t memoryBytes);

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_SETTINGS_CHECK_H_
