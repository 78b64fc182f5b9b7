#ifndef ZOLTCE_TESTS_SUPPORT_RUN_TOOL_H_
#define ZOLTCE_TESTS_SUPPORT_RUN_TOOL_H_

#include <string>
#include <vector>

namespace zoltce_test {

struct ToolRun {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

// Runs `program` with `args` (no shell), `input` on its standard input,
// and collects both output streams.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = std::string());

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_SUPPORT_RUN_TOOL_H_
