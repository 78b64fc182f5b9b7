// Fails after adding a field, as a plug-in does when a file is damaged half-way.
#include "zoltce/common.h"
#include "zoltce/plugin.h"

bool GetMeta(Json::Value& out, const std::string&, const Json::Value&) {
  out[ZOLT::CONTENT_EXTRACT::MD_TITLE] = "partial";
  return false;
}
