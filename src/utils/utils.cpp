#include "zoltce/utils.h"

#include <sys/stat.h>

#include <cctype>

#include "common/log.h"
#include "zoltce/common.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

namespace {
[[maybe_unused]] const char* const kLogUnit = "utils";
}  // namespace

std::string ToLowerCase(const std::string& s) {
  std::string lower(s);
  // tolower takes the byte as unsigned char: a negative char is undefined there.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string GetFileExtension(const std::string& path, const Json::Value& cfg) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (cfg.isObject() && cfg.isMember(OPT_KEY_EXT) && cfg[OPT_KEY_EXT].isString()) {
    return ToLowerCase(cfg[OPT_KEY_EXT].asString());
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  return ToLowerCase(name.substr(dot + 1));
}

bool IsDirPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT
