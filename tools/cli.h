#ifndef ZOLTCE_TOOLS_CLI_H_
#define ZOLTCE_TOOLS_CLI_H_

// Small pieces the verbs share. One-line JSON is the library's toString.

#include <string>

#include <json/value.h>

namespace zoltce_tool {

// Indented for people; text stays UTF-8 rather than \u escapes.
std::string JsonPretty(const Json::Value& value);

// The absolute form of a path given on the command line, without resolving
// links (the file's own name is what the answer describes).
std::string AbsolutePath(const std::string& path);

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_CLI_H_
