/*
 * Gives a test a scratch directory that lives as long as its TempDir object, and small helpers to
 * write, read and compare files by path.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zoltce_test {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/zoltce_test.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Make every directory writable again first, so a test that removed
  // permissions cannot leave its tree behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      // Done before the iterator steps on, since that step opens the directory. Links are left out
      // because permissions() follows them and would change a target outside the tree.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Child(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::WriteFile(const std::string& name, const std::string& content) const {
  const std::string path = Child(name);
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string DataDir() { return ZOLTCE_TEST_DATA_DIR; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SameFileName(const std::string& a, const std::string& b) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole string is the name, so
  // "a.pdf" matches "/x/a.pdf".
  return a.substr(a.rfind('/') + 1) == b.substr(b.rfind('/') + 1);
}

}  // namespace zoltce_test
