// Writes the file named by the option "target", and a file in a temporary
// directory made from the helpers' template; reports each errno (0: it
// worked) in "ZOLTMDComment". The temporary directory is removed again.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zoltce/common.h"
#include "zoltce/helpers.h"
#include "zoltce/plugin.h"

namespace {

int WriteFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  const int err = write(fd, "x", 1) == 1 ? 0 : errno;
  close(fd);
  return err;
}

int WriteInTempDir() {
  const std::string pattern = ZOLT::CONTENT_EXTRACT::HelperLayout().tempDirTemplate;
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (mkdtemp(dir.data()) == nullptr) return errno;
  const std::string file = std::string(dir.data()) + "/file";
  const int err = WriteFile(file);
  unlink(file.c_str());
  rmdir(dir.data());
  return err;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string&, const Json::Value& cfg) {
  Json::Value& report = out[ZOLT::CONTENT_EXTRACT::MD_COMMENT];
  report["target"] = WriteFile(cfg["target"].asString());
  report["temp"] = WriteInTempDir();
  return true;
}
