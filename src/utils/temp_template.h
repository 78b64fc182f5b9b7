#ifndef ZOLTCE_UTILS_TEMP_TEMPLATE_H_
#define ZOLTCE_UTILS_TEMP_TEMPLATE_H_

// Not part of the installed interface: the isolated workers move every
// temporary directory of the helpers into a private directory of their own.

#include <string>

#include "zoltce/export.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

// The template that a default-constructed HelperLayout takes from now on in
// this process (for mkdtemp, ending in "XXXXXX"). Set it while the process
// has a single thread.
ZOLTCE_EXPORT void SetDefaultTempDirTemplate(const std::string& pattern);

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_UTILS_TEMP_TEMPLATE_H_
