// Knows its files better than any sniffer: sets the content type itself.
#include "zoltce/common.h"
#include "zoltce/plugin.h"

bool GetMeta(Json::Value& out, const std::string&, const Json::Value&) {
  out[ZOLT::CONTENT_EXTRACT::MD_CONTENT_TYPE] = "application/vnd.oasis.opendocument.text-template";
  return true;
}
