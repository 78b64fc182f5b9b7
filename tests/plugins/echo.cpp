// Records what the engine handed over: the options, the path, and whether the
// common fields were already in `out`.
#include "zoltce/common.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  out[CE::MD_COMMENT] = cfg;
  out[CE::MD_DESCRIPTION] = path;
  out[CE::MD_HEADLINE] = out.isMember(CE::MD_PATH);
  return true;
}
