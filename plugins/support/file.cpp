/*
 * Tests readability by opening the path, without waiting for a FIFO's writer, and closing it.
 */
#include "support/file.h"

#include <fcntl.h>
#include <unistd.h>

namespace zoltce_plugin {

bool IsReadable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace zoltce_plugin
