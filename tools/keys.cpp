// zoltce keys: the metadata catalogue, as a table or as JSON.
#include <cstdio>

#include <json/value.h>

#include "cli.h"
#include "verbs.h"
#include "zoltce/zoltce.h"

namespace zoltce_tool {

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

Json::Value KeysAsJson() {
  Json::Value keys(Json::objectValue);
  for (const auto& [key, record] : *CE::GetMetaMap()) {
    Json::Value& entry = keys[key];
    entry["value_type"] = record->value_type;
    entry["flag1"] = record->flag1;
    entry["flag2"] = record->flag2;
    entry["flag3"] = record->flag3;
  }
  return keys;
}

void PrintTable() {
  std::printf("%-36s %10s %5s %5s %5s\n", "KEY", "VALUE_TYPE", "FLAG1", "FLAG2", "FLAG3");
  for (const auto& [key, record] : *CE::GetMetaMap()) {
    std::printf("%-36s %10d %5d %5d %5d\n", key.c_str(), record->value_type, record->flag1,
                record->flag2, record->flag3);
  }
}

}  // namespace

int RunKeys(const Args& args) {
  bool json = false;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      json = true;
    } else {
      std::fprintf(stderr, "zoltce keys: unknown option '%s'\nusage: zoltce keys [--json]\n",
                   Printable(arg).c_str());
      return 2;
    }
  }
  if (json) {
    std::printf("%s\n", CE::toString(KeysAsJson()).c_str());
  } else {
    PrintTable();
  }
  return 0;
}

}  // namespace zoltce_tool
