#ifndef ZOLTCE_ENGINE_PLUGIN_STEP_H_
#define ZOLTCE_ENGINE_PLUGIN_STEP_H_

// Not part of the installed interface: how the plug-in step of a parse went,
// for the command and the daemon to tell their users what became of each
// file. Parser::Parse keeps its result and its logging; it only reports
// here, on the calling thread, when asked to.

#include <string>

#include <json/value.h>

#include "zoltce/error.h"
#include "zoltce/export.h"
#include "zoltce/parser.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

struct PluginStep {
  enum Stage {
    kNotReached,      // the common fields failed, or the file is a directory
    kNoFormat,        // no configured extension
    kNotNeeded,       // left out by "type_need"
    kDetailNotWanted, // the options' "type" leaves its plug-in out
    kNoPlugin,        // the format's library is not in the plug-in map
    kUnavailable,     // the library cannot be opened or has no entry point
    kFailed,          // the plug-in returned false
    kDone,            // the plug-in returned true
  };
  Stage stage = kNotReached;
  std::string plugin;  // the format's library, once known
  // What the plug-in recorded with SetError during its call (reset before).
  ZOLT_CE_ERROR_CODE code = ZOLT_CE_ERROR_NONE;
  // A plug-in's own word on a partial or failed read, when it has one
  // (ReportPluginReason).
  std::string reason;
};

// Until called again with null, every Parser::Parse on this thread fills
// `*step` (reset at its start).
ZOLTCE_EXPORT void ReportPluginStepTo(PluginStep* step);

// Reports to `step` for its lifetime, also when a plug-in throws.
class ScopedPluginStepReport {
 public:
  explicit ScopedPluginStepReport(PluginStep* step) { ReportPluginStepTo(step); }
  ~ScopedPluginStepReport() { ReportPluginStepTo(nullptr); }
  ScopedPluginStepReport(const ScopedPluginStepReport&) = delete;
  ScopedPluginStepReport& operator=(const ScopedPluginStepReport&) = delete;
};

// Plugin::Process, reported in the step being reported, if any.
ZOLTCE_EXPORT bool ProcessReporting(Plugin& plugin, Json::Value& out, const std::string& path, const Json::Value& cfg);

// For plug-ins: why a read is partial ("bound reached") or failed
// ("unsupported variant"), beyond what SetError's code tells. Ignored when
// nobody asked for a report.
ZOLTCE_EXPORT void ReportPluginReason(const char* reason);

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_ENGINE_PLUGIN_STEP_H_
