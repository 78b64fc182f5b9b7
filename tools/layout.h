#ifndef ZOLTCE_TOOLS_LAYOUT_H_
#define ZOLTCE_TOOLS_LAYOUT_H_

// Where the command finds the format configuration and plug-ins: installed,
// the fixed locations; run from the build tree, the build tree's own.

#include <string>
#include <vector>

#include "zoltce/parser.h"

namespace zoltce_tool {

// The layout for this run of the program: build tree or fixed locations.
ZOLT::CONTENT_EXTRACT::Layout DefaultLayout();

// Applies "--conf FILE", "--extensions DIR" or "--plugins DIR" at args[*i]
// (advancing *i past the value). False when args[*i] is none of them.
bool TakeLayoutOption(const std::vector<std::string>& args, std::size_t* i,
                      ZOLT::CONTENT_EXTRACT::Layout* layout);

extern const char kLayoutUsage[];

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_LAYOUT_H_
