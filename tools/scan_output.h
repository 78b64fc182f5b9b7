#ifndef ZOLTCE_TOOLS_SCAN_OUTPUT_H_
#define ZOLTCE_TOOLS_SCAN_OUTPUT_H_

// Where a scan's lines go, with its journal when it can be resumed: exactly
// one whole line per file, across any number of interruptions.
//
// The output file is a private file (private_file.h). A new scan starts it
// only when it is missing or empty: a file with lines in it is never cut,
// unless the journal of a resumed scan shows it is that scan's own output
// (same device and inode); then it is cut back to the last line the
// journal knows as done. A write that fails stops the output at its last
// whole line; the journal agrees, so a resumed scan goes on without loss.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "journal.h"

namespace zoltce_tool {

class ScanOutput {
 public:
  ScanOutput() = default;
  ~ScanOutput();
  ScanOutput(const ScanOutput&) = delete;
  ScanOutput& operator=(const ScanOutput&) = delete;

  // `output` empty: standard output, where with `clearsLine` each line first
  // wipes the progress bar. `journal` empty: none; else the journal of
  // `shard` (shard.h's Name). False with `error` set when either cannot be
  // used; then neither has been written to.
  bool Open(const std::string& output, const std::string& journal, const std::string& shard, bool clearsLine,
            std::string& error);

  // Thread-safe from here on.
  bool IsDone(const std::string& path);
  // The files in hand at two deaths of earlier runs.
  std::vector<std::string> Unfinished();
  // False once writing failed (Failure says why), and nothing is written.
  bool Started(const std::string& path);
  bool GivenBack(const std::string& path);
  // Writes `line` for `path` and records the file done; `line` null: done
  // without one (left out by the options).
  bool Record(const std::string& path, Json::Value* line);
  std::string Failure();

 private:
  bool OpenFile(const std::string& output, bool resuming, std::string& error);
  static constexpr std::int64_t kFailed = -2;
  // Writes the line and its journal event; the event's offset, or kFailed.
  std::int64_t WriteLine(const std::string& path, const std::string& text);
  bool RecordDone(const std::string& path, std::int64_t offset);
  // Whatever part of a line reached the file goes again: the output ends
  // with its last whole line, as the journal has it. kFailed.
  std::int64_t CutBack();
  // Keeps the first reason; false.
  bool Fail(const std::string& why);

  // Taken in this order. The output's: its descriptor and length.
  std::mutex outputMutex_;
  // The journal's events, apart from the lines, so that starting a file
  // does not wait for a line being written.
  std::mutex journalMutex_;
  std::mutex failureMutex_;
  Journal journal_;
  int fd_ = -1;
  bool toFile_ = false;  // not standard output: can be cut back
  std::string name_;     // for messages
  std::string prefix_;
  std::int64_t length_ = 0;  // of the output, every line of it recorded done
  std::atomic<bool> failed_{false};
  std::string failure_;
};

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_SCAN_OUTPUT_H_
