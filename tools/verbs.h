#ifndef ZOLTCE_TOOLS_VERBS_H_
#define ZOLTCE_TOOLS_VERBS_H_

// The verbs of the zoltce command. Each takes the arguments after its name
// and returns the process exit status.

#include "cli.h"

namespace zoltce_tool {

int RunKeys(const Args& args);
int RunExtract(const Args& args);
int RunScan(const Args& args);

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_VERBS_H_
