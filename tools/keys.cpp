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
  // Started as an object so that an empty catalogue prints as {} and not as null.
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

// The header and the rows repeat the same column widths and must change together. A width is a
// minimum: a key of 40 characters is printed whole and pushes its row's numbers 4 places to the
// right.
void PrintTable() {
  std::printf("%-36s %10s %5s %5s %5s\n", "KEY", "VALUE_TYPE", "FLAG1", "FLAG2", "FLAG3");
  for (const auto& [key, record] : *CE::GetMetaMap()) {
    std::printf("%-36s %10d %5d %5d %5d\n", key.c_str(), record->value_type, record->flag1,
                record->flag2, record->flag3);
  }
}

// The meanings of the columns are written out by hand here, so a change to the library's
// descriptors needs a change here too.
const char kUsage[] =
    "usage: zoltce keys [--json]\n"
    "  --json      one JSON object of keys and their descriptors (default: a table)\n"
    "  -h, --help  this help\n"
    "\n"
    "The columns, each key's descriptor as the library gives it:\n"
    "  KEY         the member name in a parse result\n"
    "  VALUE_TYPE  0 string, 1 integer, 2 duration, 3 boolean, 4 text\n"
    "  FLAG1       1 for the string keys (value type 0)\n"
    "  FLAG2       1 for the key searched by file name (ZOLTMDSearchFileName)\n"
    "  FLAG3       1 for the keys of a file's place and ownership (path, parent, privilege,\n"
    "              owner, group, directory, wildcard)\n";

}  // namespace

// Arguments act in order: "--json -h" prints the help and returns 0, while "--bad -h" stops at
// --bad with 2. The verb takes no operands, so a plain word is refused as an unknown option as
// well.
int RunKeys(const Args& args) {
  bool json = false;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      json = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "zoltce keys: unknown option '%s'\n%s", Printable(arg).c_str(), kUsage);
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
