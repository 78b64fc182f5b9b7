#ifndef ZOLTCE_TOOLS_JOURNAL_H_
#define ZOLTCE_TOOLS_JOURNAL_H_

// The journal of a resumable scan. One line per event, appended and written
// through at once, so that what a crashed or killed scan had done survives:
//   "+" path   a file was handed to a worker
//   "=" path   its line was written
//   "-" path   it was given back unparsed (the scan was interrupted)
// Paths are JSON strings, so any byte of a file name survives a line.
// Reopened, the journal tells which files are done, and which were in
// progress when the scan itself died. Such a file is tried once more (with
// several jobs, the others in hand died with the one that killed the scan);
// one that was in progress at two deaths is not tried again.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace zoltce_tool {

class Journal {
 public:
  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Reads what `path` holds, if it exists, then opens it for appending.
  // False with `error` set when it cannot be read or written.
  bool Open(const std::string& path, std::string& error);

  // Thread-safe: what is done now, this run included.
  bool IsDone(const std::string& path);
  // The files that were in progress at two deaths of earlier runs.
  const std::vector<std::string>& Unfinished() const { return unfinished_; }

  // Thread-safe. False when the journal cannot be written.
  bool Started(const std::string& path) { return Append('+', path); }
  bool Done(const std::string& path);
  bool GivenBack(const std::string& path) { return Append('-', path); }

 private:
  bool Load(const std::string& path, std::string& error);
  bool Append(char event, const std::string& path);
  static std::uint64_t Key(const std::string& path);

  int fd_ = -1;
  std::mutex mutex_;
  // A million paths cost megabytes as 64-bit hashes, not the paths' size.
  std::unordered_set<std::uint64_t> done_;
  std::vector<std::string> unfinished_;
};

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_JOURNAL_H_
