#include "cli.h"

#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <sstream>

#include <json/writer.h>

namespace zoltce_tool {

std::string NeedValue(const Args& args, std::size_t* i) {
  if (*i + 1 >= args.size()) throw std::invalid_argument(args[*i] + " needs a value");
  return args[++*i];
}

void TakeOperand(const Args& args, std::size_t* i, std::vector<std::string>* operands) {
  const std::string& arg = args[*i];
  if (arg == "--") {
    operands->insert(operands->end(), args.begin() + static_cast<long>(*i) + 1, args.end());
    *i = args.size();
  } else if (arg.size() > 1 && arg[0] == '-') {
    throw std::invalid_argument("unknown option '" + arg + "'");
  } else {
    operands->push_back(arg);
  }
}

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
