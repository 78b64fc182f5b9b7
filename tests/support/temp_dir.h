#ifndef ZOLTCE_TESTS_SUPPORT_TEMP_DIR_H_
#define ZOLTCE_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace zoltce_test {

// A fresh directory below /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Child(const std::string& name) const;
  // Writes `content` to Child(name) and returns that path.
  std::string WriteFile(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The bytes of `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// The directory of the test fixtures (tests/data).
std::string DataDir();

// Whether the two paths end in the same file name.
bool SameFileName(const std::string& a, const std::string& b);

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_SUPPORT_TEMP_DIR_H_
