#include "cli.h"

#include <unistd.h>

#include <memory>
#include <sstream>

#include <json/writer.h>

namespace zoltce_tool {

std::string JsonPretty(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd) return path;
  std::string dir = cwd.get();
  std::string rest = path;
  while (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
  while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest == ".") return dir;
  return dir == "/" ? dir + rest : dir + "/" + rest;
}

}  // namespace zoltce_tool
