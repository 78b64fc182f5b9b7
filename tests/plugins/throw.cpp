// Throws after adding a field: the engine must let it pass without leaking.
#include <stdexcept>

#include "zoltce/common.h"
#include "zoltce/plugin.h"

bool GetMeta(Json::Value& out, const std::string&, const Json::Value&) {
  out[ZOLT::CONTENT_EXTRACT::MD_TITLE] = "before the throw";
  throw std::runtime_error("plug-in failure");
}
