#ifndef ZOLTCE_FUZZ_SCRATCH_FILE_H_
#define ZOLTCE_FUZZ_SCRATCH_FILE_H_

// One file below /tmp that a fuzz target rewrites with each input, for the
// interfaces that take a path; removed when the target ends.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

class ScratchFile {
 public:
  // `name` becomes part of the file's name: "/tmp/NAME.XXXXXX".
  explicit ScratchFile(const std::string& name) : path_("/tmp/" + name + ".XXXXXX"), fd_(mkstemp(&path_[0])) {
    if (fd_ < 0) abort();
  }
  ~ScratchFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void Write(const uint8_t* data, size_t size) {
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) abort();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_;
};

#endif  // ZOLTCE_FUZZ_SCRATCH_FILE_H_
