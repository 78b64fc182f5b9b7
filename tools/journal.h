#ifndef ZOLTCE_TOOLS_JOURNAL_H_
#define ZOLTCE_TOOLS_JOURNAL_H_

// The journal of a resumable scan. One line per event, appended and written
// through at once, so that what a crashed or killed scan had done survives:
//   "+" path           a file was handed to a worker
//   "=" offset path    its line was written; the output then ended at offset
//   "=" path           the same, the line written to standard output
//   "-" path           it was given back unparsed (the scan was interrupted)
//   "@" {output}       a run began appending to this output file (path
//                      and identity, private_file.h), cut back to "size"
//   "%" K/N            the scan is shard K of N (shard.h); no such event:
//                      the whole scan. Written once, with the header.
// Paths are JSON strings, so any byte of a file name survives a line.
//
// The offsets tie the journal to the output: a file is done when its line
// lies within the output, and a line the journal does not know as done
// (the scan died while writing it, or before it could say so) is cut off
// and its file parsed again, so that every file has exactly one line.
//
// A journal is one scan's, one shard's: resuming it as another shard, or
// as the whole scan, is refused, and so is a journal another scan holds
// open (a lock on it, which its death releases).
//
// Reopened, the journal also tells which files were in progress when the
// scan itself died. Such a file is tried once more (with several jobs, the
// others in hand died with the one that killed the scan); one that was in
// progress at two deaths is not tried again.
//
// IsDone and MarkDone are thread-safe; the other calls are made one at a
// time (its one user, ScanOutput, serializes them).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "private_file.h"

namespace zoltce_tool {

class Journal {
 public:
  // The offset of a line written to standard output: beyond any cut.
  static constexpr std::int64_t kNoOffset = -1;

  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Reads the journal at `path`, if there is one (opened as a private file,
  // private_file.h), for the scan of `shard` ("K/N", or empty for the whole
  // scan). False with `error` set when it cannot be used.
  bool Load(const std::string& path, const std::string& shard, std::string& error);

  // Whether `output` is the file the journal's last run wrote to.
  bool WroteTo(const FileIdentity& output) const;
  // How much of `output`, `size` bytes long, holds lines the journal knows
  // as done.
  std::int64_t DoneLength(const FileIdentity& output, std::int64_t size) const;

  // Starts this run's events, creating the journal if it is new. With
  // `output` (the file `outputPath`), records that it is cut back to `size`,
  // and forgets the files whose lines lay beyond.
  bool Begin(const std::string& outputPath, const FileIdentity* output, std::int64_t size, std::string& error);

  const std::string& Path() const { return path_; }
  // The output file of the journal's last run; empty when there was none.
  const std::string& OutputPath() const { return outputPath_; }
  bool IsDone(const std::string& path);
  // The files that were in progress at two deaths of earlier runs.
  const std::vector<std::string>& Unfinished() const { return unfinished_; }

  // False when the journal cannot be written; from then on it is not.
  bool Kept() const { return fd_ >= 0; }
  bool Started(const std::string& path) { return Append('+', kNoOffset, path); }
  // The event of a file done, its line ending the output at `offset`.
  bool Done(const std::string& path, std::int64_t offset) { return Append('=', offset, path); }
  // Thread-safe: `path` is done from now on (its event is written).
  void MarkDone(const std::string& path, std::int64_t offset);
  bool GivenBack(const std::string& path) { return Append('-', kNoOffset, path); }
  // Why writing failed; empty while it has not.
  const std::string& Failure() const { return failure_; }

 private:
  // One event of an earlier run; `inHand` counts the starts per file that
  // were neither finished nor given back.
  void Read(const std::string& line, std::map<std::string, int>& inHand);
  // Takes the journal for this scan alone; false with `error` set when
  // another scan has it.
  bool Lock(std::string& error);
  bool Append(char event, std::int64_t offset, const std::string& path);
  void Forget(std::int64_t beyond);
  static std::uint64_t Key(const std::string& path);

  std::string path_;
  std::string shard_;          // this scan's
  std::string recordedShard_;  // the journal's, as its "%" event has it
  int fd_ = -1;
  std::int64_t size_ = 0;
  bool endsInLine_ = false;  // the last line was cut short
  std::string outputPath_;
  FileIdentity output_;
  bool outputKnown_ = false;
  // A million paths cost megabytes as 64-bit hashes, not the paths' size;
  // each with the output's end after its line.
  std::unordered_map<std::uint64_t, std::int64_t> done_;
  std::mutex doneMutex_;  // the walk asks while the workers record
  std::vector<std::string> unfinished_;
  std::string failure_;
};

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_JOURNAL_H_
