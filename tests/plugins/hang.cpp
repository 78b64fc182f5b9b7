// Never returns.
#include <unistd.h>

#include "zoltce/plugin.h"

bool GetMeta(Json::Value&, const std::string&, const Json::Value&) {
  // A handled signal ends sleep early, so the loop starts it again.
  for (;;) sleep(3600);
}
