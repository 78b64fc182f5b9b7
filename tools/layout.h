#ifndef ZOLTCE_TOOLS_LAYOUT_H_
#define ZOLTCE_TOOLS_LAYOUT_H_

// Where the command finds the format configuration and plug-ins: installed,
// the fixed locations; run from the build tree, the build tree's own.

#include <string>
#include <vector>

#include <json/value.h>

#include "zoltce/parser.h"

namespace zoltce_tool {

// The layout for this run of the program: build tree or fixed locations.
ZOLT::CONTENT_EXTRACT::Layout DefaultLayout();

// Applies "--conf FILE", "--extensions DIR", "--plugins DIR" (to `layout`)
// or "--cfg JSON" (to `cfg`) at args[*i], advancing *i past the value; throws
// std::invalid_argument on a bad value. False when args[*i] is none of them.
bool TakeEngineOption(const std::vector<std::string>& args, std::size_t* i,
                      ZOLT::CONTENT_EXTRACT::Layout* layout, Json::Value* cfg);

// The lines of --help for the options above and -v/-h, with the defaults of
// this run.
std::string EngineUsage();

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_LAYOUT_H_
