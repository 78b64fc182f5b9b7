/*
 * Opens or creates files for appending and runs the checks on the open descriptor, not the path,
 * so the file checked is the one later written to. Both openers hand the result of open() straight
 * to Opened, while errno is still its own; from there Checked accepts the descriptor or Refuse
 * closes it. An accepted descriptor is the caller's to close.
 */
#include "private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zoltce_tool {

namespace {

// Non-blocking, so that a pipe or device put in the file's place cannot
// hold the open; it is refused right after.
constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

int Refuse(int fd, const std::string& path, const char* why, std::string& error) {
  if (fd >= 0) close(fd);
  error = path + ": " + why;
  return -1;
}

// `fd` if it is a regular file of ours, in blocking mode again.
int Checked(int fd, const std::string& path, std::string& error) {
  struct stat status;
  if (fstat(fd, &status) != 0) return Refuse(fd, path, std::strerror(errno), error);
  if (!S_ISREG(status.st_mode)) return Refuse(fd, path, "not a regular file; refused", error);
  if (status.st_uid != geteuid()) return Refuse(fd, path, "belongs to another user; refused", error);
  // F_SETFL replaces the status flags as a whole: naming O_APPEND alone keeps appending and drops
  // O_NONBLOCK.
  if (fcntl(fd, F_SETFL, O_APPEND) != 0) return Refuse(fd, path, std::strerror(errno), error);
  return fd;
}

int Opened(int fd, const std::string& path, std::string& error) {
  if (fd >= 0) return Checked(fd, path, error);
  if (errno == ELOOP) return Refuse(fd, path, "a symbolic link; refused, not followed", error);
  return Refuse(fd, path, std::strerror(errno), error);
}

}  // namespace

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // A write that takes nothing sets no errno, and trying again could loop forever.
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Identify(int fd, FileIdentity& identity, std::int64_t& size) {
  struct statx status;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_SIZE | STATX_BTIME, &status) != 0) return false;
  // Reset first, so that a reused `identity` keeps no birth time from an earlier file when this
  // one has none.
  identity = FileIdentity();
  identity.device = makedev(status.stx_dev_major, status.stx_dev_minor);
  identity.inode = status.stx_ino;
  if ((status.stx_mask & STATX_BTIME) != 0) {
    identity.bornSeconds = status.stx_btime.tv_sec;
    identity.bornNanoseconds = status.stx_btime.tv_nsec;
  }
  size = static_cast<std::int64_t>(status.stx_size);
  return true;
}

int OpenPrivateFile(const std::string& path, std::string& error) {
  // Opened sets `error` only on refusal; an old message left here would make a missing file look
  // refused.
  error.clear();
  const int fd = open(path.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) return -1;
  return Opened(fd, path, error);
}

int CreatePrivateFile(const std::string& path, std::string& error) {
  return Opened(open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600), path, error);
}

}  // namespace zoltce_tool
