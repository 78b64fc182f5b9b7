// Dies of a write to an address below any mapping. With the option "trail" it first
// appends a line to that file, so a test can count how often it ran.
#include <cstdint>
#include <fstream>

#include "zoltce/plugin.h"

bool GetMeta(Json::Value&, const std::string&, const Json::Value& cfg) {
  if (cfg.isObject() && cfg["trail"].isString()) std::ofstream(cfg["trail"].asString(), std::ios::app) << "run\n";
  volatile std::uintptr_t address = 16;  // unknown to the compiler, which cannot drop the write
  *reinterpret_cast<volatile int*>(address) = 1;
  return true;
}
