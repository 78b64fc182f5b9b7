#ifndef ZOLTCE_SRC_COMMON_SCOPED_FD_H_
#define ZOLTCE_SRC_COMMON_SCOPED_FD_H_

// Closes a descriptor on every way out of a scope. Internal: shared by the
// library, the daemon and its isolation, never installed.

#include <unistd.h>

namespace zoltce_internal {

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace zoltce_internal

#endif  // ZOLTCE_SRC_COMMON_SCOPED_FD_H_
