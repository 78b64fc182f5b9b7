// Unpacks the file with the helpers' ExtractToTempDir, as the archive
// plug-ins do; reports in "ZOLTMDComment" whether it worked and the names
// unpacked, then removes the directory.
#include <filesystem>
#include <string>

#include "zoltce/common.h"
#include "zoltce/helpers.h"
#include "zoltce/plugin.h"

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value&) {
  Json::Value& report = out[ZOLT::CONTENT_EXTRACT::MD_COMMENT];
  std::string dir;
  report["ok"] = ZOLT::CONTENT_EXTRACT::ExtractToTempDir(path, dir);
  report["files"] = Json::Value(Json::arrayValue);
  if (dir.empty()) return true;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    report["files"].append(entry.path().filename().string());
  }
  std::filesystem::remove_all(dir, ignored);
  return true;
}
