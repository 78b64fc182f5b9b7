// Adds a text of as many bytes as the option "bytes" asks for.
#include <string>

#include "zoltce/common.h"
#include "zoltce/plugin.h"

bool GetMeta(Json::Value& out, const std::string&, const Json::Value& cfg) {
  out[ZOLT::CONTENT_EXTRACT::MD_TEXT_CONTENT] = std::string(cfg["bytes"].asUInt64(), 'x');
  return true;
}
