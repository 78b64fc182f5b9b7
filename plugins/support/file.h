#ifndef ZOLTCE_PLUGINS_SUPPORT_FILE_H_
#define ZOLTCE_PLUGINS_SUPPORT_FILE_H_

#include <string>

namespace zoltce_plugin {

// True when `path` can be opened for reading. Parsers report a file they
// cannot open and a file they cannot make sense of alike; this tells the two
// apart, so that only the first records the error code of a file failure.
bool IsReadable(const std::string& path);

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_FILE_H_
