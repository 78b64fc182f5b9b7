#ifndef ZOLTCE_SRC_COMMON_SCOPED_FD_H_
#define ZOLTCE_SRC_COMMON_SCOPED_FD_H_

// Closes a descriptor on every way out of a scope. Internal: shared by the
// library, the daemon and its isolation, never installed.

#include <unistd.h>

namespace zoltce_internal {

class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() { reset(); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  // Closes the descriptor held, if any, and holds `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // The descriptor, no longer closed here.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace zoltce_internal

#endif  // ZOLTCE_SRC_COMMON_SCOPED_FD_H_
