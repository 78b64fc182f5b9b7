/*
 * Reads a file through zlib and counts the delivered bytes down from a budget.
 */
#include "support/gz_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace zoltce_plugin {

std::unique_ptr<GzFile> GzFile::Open(const std::string& path, std::uint64_t budget) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const gzFile file = gzdopen(fd, "rb");
  if (file == nullptr) {
    // On success gzclose closes the descriptor too; after a failed gzdopen it is still ours to
    // close.
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<GzFile>(new GzFile(file, budget));
}

int GzFile::Read(char* buffer, int size) {
  if (size <= 0) return 0;
  if (budget_ == 0) {
    // One byte more tells a file that ends at the budget from a longer one.
    char probe;
    if (gzread(file_, &probe, 1) == 0) return 0;
    spent_ = true;
    return -1;
  }
  // With 10 bytes of budget left and a `size` of 4096, only 10 are requested, so the subtraction
  // below cannot wrap.
  const unsigned wanted = static_cast<unsigned>(std::min<std::uint64_t>(budget_, static_cast<unsigned>(size)));
  const int got = gzread(file_, buffer, wanted);
  if (got < 0) return -1;
  budget_ -= static_cast<unsigned>(got);
  return got;
}

}  // namespace zoltce_plugin
