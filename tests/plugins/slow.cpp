// Takes a while, then adds a field: keeps requests in hand long enough for a
// test to act while they are.
#include <unistd.h>

#include "zoltce/common.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value&) {
  usleep(300 * 1000);
  out[CE::MD_DESCRIPTION] = path;
  return true;
}
