/*
 * Turns whatever an extraction throws into a logged false, and passes the reason for a partial
 * read on to the engine.
 */
#include "support/guard.h"

#include <syslog.h>

#include <exception>

#include "common/log.h"
#include "engine/plugin_step.h"

namespace zoltce_plugin {

namespace {
constexpr char kLogUnit[] = "plugin";
}  // namespace

// Fields stored in `out` before a throw stay there; nothing is rolled back.
bool ExtractGuarded(const char* name, Extraction extract, Json::Value& out, const std::string& path,
                    const Json::Value& cfg) {
  try {
    return extract(out, path, cfg);
  } catch (const std::exception& e) {
    ZOLT_LOG("Extraction by %s failed, path=%s, error=%s", name, path.c_str(), e.what());
  } catch (...) {
    // Something other than a std::exception carries no message to log.
    ZOLT_LOG("Extraction by %s failed, path=%s", name, path.c_str());
  }
  return false;
}

const char kBoundReached[] = "bound reached";
const char kPasswordNeeded[] = "encrypted";

void SayReadInPart(const char* reason) { ZOLT::CONTENT_EXTRACT::ReportPluginReason(reason); }

}  // namespace zoltce_plugin
