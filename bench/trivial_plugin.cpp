// A plug-in that does nothing, so that a parse measures the engine itself.
#include "zoltce/plugin.h"

bool GetMeta(Json::Value&, const std::string&, const Json::Value&) { return true; }
