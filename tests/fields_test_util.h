#ifndef ZOLTCE_TESTS_FIELDS_TEST_UTIL_H_
#define ZOLTCE_TESTS_FIELDS_TEST_UTIL_H_

// Fixtures of the common-field tests (tests/data/fields, written by
// make_fixtures.py there) and the ways a file service stores them.

#include <dirent.h>
#include <sys/xattr.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "process_state.h"
#include "temp_dir.h"

namespace zoltce_test {

inline std::string FieldFixture(const std::string& name) {
  const std::string path = DataDir() + "/fields/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void SetXattr(const std::string& path, const std::string& name, const std::string& value) {
  if (setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
    throw std::runtime_error("setxattr " + name + " on " + path + " failed");
  }
}

// Where each service puts a Mac's attribute NAME and the Finder information.
const char kTagsName[] = "com.apple.metadata:_kMDItemUserTags";

// The AFP service: the attribute as a plain "user." attribute.
inline void StoreAfpAttribute(const std::string& path, const std::string& name, const std::string& value) {
  SetXattr(path, "user." + name, value);
}

// The SMB service: a named stream, kept with a trailing NUL. `mapColon`:
// the client's private code point U+F022 stands for ':' in the stream name.
inline void StoreSmbStream(const std::string& path, std::string name, const std::string& value,
                           bool mapColon = true) {
  if (mapColon) {
    for (size_t at = name.find(':'); at != std::string::npos; at = name.find(':', at)) {
      name.replace(at, 1, "\xEF\x80\xA2");
    }
  }
  SetXattr(path, "user.DosStream." + name + ":$DATA", value + std::string(1, '\0'));
}

// The sidecar "._NAME" beside `dir/NAME`.
inline std::string StoreSidecar(const TempDir& dir, const std::string& name, const std::string& image) {
  return dir.WriteFile("._" + name, image);
}

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_FIELDS_TEST_UTIL_H_
