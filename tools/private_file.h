#ifndef ZOLTCE_TOOLS_PRIVATE_FILE_H_
#define ZOLTCE_TOOLS_PRIVATE_FILE_H_

// The files a scan writes, its output and its journal, hold the names and
// text of what it read: when root scans, other users' too. So they are
// never opened through a symbolic link (one planted in /tmp would aim the
// scan at any file), must be regular files of the user running the scan,
// and are created readable by that user alone (mode 0600).

#include <cstdint>
#include <string>

namespace zoltce_tool {

// What tells a file from another one made in its place since (a file
// system may give the new one the same inode number at once): device,
// inode and, where the file system keeps it, the time the file was made.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t bornSeconds = 0;  // both 0: not kept
  std::uint32_t bornNanoseconds = 0;

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && bornSeconds == other.bornSeconds &&
           bornNanoseconds == other.bornNanoseconds;
  }
};

// Writes all of `data`; false with errno set when it cannot.
bool WriteAll(int fd, const std::string& data);

// The identity and size of the file open at `fd`; false with errno set.
bool Identify(int fd, FileIdentity& identity, std::int64_t& size);

// Opens an existing `path` to read and append. -1 with `error` empty when
// there is no such file; -1 with `error` set when it may not be used.
int OpenPrivateFile(const std::string& path, std::string& error);

// Creates `path`, which must not exist, to read and append.
int CreatePrivateFile(const std::string& path, std::string& error);

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_PRIVATE_FILE_H_
