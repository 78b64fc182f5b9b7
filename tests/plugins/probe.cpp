// Reports in "ZOLTMDComment" who parses: the process, its ids and groups,
// and the errno of opening the file for reading (0: it opened).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "zoltce/common.h"
#include "zoltce/plugin.h"

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value&) {
  Json::Value& report = out[ZOLT::CONTENT_EXTRACT::MD_COMMENT];
  report["pid"] = getpid();
  report["uid"] = getuid();
  report["gid"] = getgid();
  std::vector<gid_t> groups(getgroups(0, nullptr));
  groups.resize(getgroups(groups.size(), groups.data()));
  report["groups"] = Json::Value(Json::arrayValue);
  for (const gid_t group : groups) report["groups"].append(group);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  report["open"] = fd < 0 ? errno : 0;
  if (fd >= 0) close(fd);
  return true;
}
