#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "zoltplatform.h"

namespace {

// Where Linux keeps a macOS attribute: the HFS+ driver shows the volume's own
// attributes under "osx."; copies on other file systems live under "user.".
const char* const kMacAttributePrefixes[] = {"osx.", "user."};

// The prefix is not used on this file: look under the next one.
bool NotUnderThisPrefix(int error) { return error == ENODATA || error == EOPNOTSUPP; }

}  // namespace

extern "C" ssize_t ZOLTEAXattrGet(const char* path, const char* name, void* buf, size_t size) {
  if (path == nullptr || name == nullptr || (buf == nullptr && size != 0)) {
    errno = EINVAL;
    return -1;
  }
  for (const char* prefix : kMacAttributePrefixes) {
    const std::string fullName = std::string(prefix) + name;
    const ssize_t result = getxattr(path, fullName.c_str(), buf, size);
    if (result >= 0 || !NotUnderThisPrefix(errno)) return result;
  }
  errno = ENODATA;
  return -1;
}
