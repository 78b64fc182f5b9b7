/*
 * Sends each scanned file's JSON line to standard output or to a private file, and keeps the
 * journal in step with what was written. Open runs once, before the workers share the object.
 * Record builds the text without a lock, WriteLine appends it under outputMutex_, and RecordDone
 * journals it under journalMutex_ before length_ moves on. The first failure sets failed_, after
 * which Started and Record return false.
 */
#include "scan_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli.h"
#include "private_file.h"
#include "zoltce/json.h"

namespace zoltce_tool {

namespace CE = ZOLT::CONTENT_EXTRACT;

ScanOutput::~ScanOutput() {
  if (toFile_ && fd_ >= 0) close(fd_);
}

bool ScanOutput::Open(const std::string& output, const std::string& journal, const std::string& shard, bool clearsLine,
                      std::string& error) {
  const bool resuming = !journal.empty();
  // Loaded before the output is opened, because OpenFile asks the journal whether a file with
  // lines in it is its own.
  if (resuming && !journal_.Load(journal, shard, error)) return false;
  if (output.empty()) {
    fd_ = STDOUT_FILENO;
    name_ = "the standard output";
    prefix_ = clearsLine ? "\r\033[K" : "";
    return !resuming || journal_.Begin(output, nullptr, 0, error);
  }
  return OpenFile(output, resuming, error);
}

bool ScanOutput::OpenFile(const std::string& output, bool resuming, std::string& error) {
  name_ = output;
  // The error text decides, not the descriptor: a negative descriptor without an error goes on to
  // CreatePrivateFile below.
  fd_ = OpenPrivateFile(output, error);
  if (!error.empty()) return false;
  FileIdentity identity;
  std::int64_t size = 0;
  if (fd_ >= 0 && Identify(fd_, identity, size) && size > 0) {
    if (!resuming) {
      error = output + ": not empty; refused: a new scan writes over no file"
              " (remove it, or go on with --resume and the journal of the scan that wrote it)";
      return false;
    }
    if (!journal_.WroteTo(identity)) {
      const std::string& known = journal_.OutputPath();
      error = output + ": not empty and not the output of the journal " + journal_.Path() +
              (known.empty() ? "" : " (that is " + known + ")") + "; refused: a scan writes over no file but its own";
      return false;
    }
  }
  if (fd_ < 0) fd_ = CreatePrivateFile(output, error);
  if (fd_ < 0 || !Identify(fd_, identity, size)) {
    if (error.empty()) error = output + ": " + std::strerror(errno);
    return false;
  }
  toFile_ = true;
  // If DoneLength gives 900 for a file of 950 bytes, the ftruncate below drops the last 50. A new
  // scan gets 0, and its file is empty by now.
  length_ = resuming ? journal_.DoneLength(identity, size) : 0;
  // The journal first: should the scan die between the two, the next run
  // cuts the output again.
  if (resuming && !journal_.Begin(AbsolutePath(output), &identity, length_, error)) return false;
  if (ftruncate(fd_, length_) != 0) {
    error = output + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool ScanOutput::IsDone(const std::string& path) { return journal_.IsDone(path); }

std::vector<std::string> ScanOutput::Unfinished() {
  std::lock_guard<std::mutex> lock(journalMutex_);
  return journal_.Unfinished();
}

bool ScanOutput::Started(const std::string& path) {
  if (!journal_.Kept()) return true;
  std::lock_guard<std::mutex> lock(journalMutex_);
  // Fail returns false, so the || both keeps the journal's reason and makes the result false.
  return !failed_.load() && (journal_.Started(path) || Fail(journal_.Failure()));
}

bool ScanOutput::GivenBack(const std::string& path) {
  if (!journal_.Kept()) return true;
  // Also after the output failed: the file was not the cause of the stop.
  std::lock_guard<std::mutex> lock(journalMutex_);
  return journal_.GivenBack(path) || Fail(journal_.Failure());
}

bool ScanOutput::Record(const std::string& path, Json::Value* line) {
  // Stays empty for a null line: WriteLine then adds no bytes but still journals the file as done.
  std::string text;
  if (line != nullptr) {
    KeepPathBytes(*line);
    RepairUtf8(*line);
    text = prefix_ + TerminalSafeJson(CE::toString(*line)) + "\n";
  }
  const std::int64_t offset = WriteLine(path, text);
  if (offset == kFailed) return false;
  // Outside the lines' lock: the walk asks about every file it finds.
  journal_.MarkDone(path, offset);
  return true;
}

std::int64_t ScanOutput::WriteLine(const std::string& path, const std::string& text) {
  // The journal's events of done files come in the order of their lines.
  std::lock_guard<std::mutex> lock(outputMutex_);
  if (failed_.load()) return kFailed;
  if (!WriteAll(fd_, text)) {
    Fail("cannot write " + name_ + ": " + std::strerror(errno));
    return CutBack();
  }
  // With length_ 100 and a text of 20 bytes, end is 120. length_ stays 100 until the journal has
  // the event, so CutBack can still drop the line.
  const std::int64_t end = length_ + static_cast<std::int64_t>(text.size());
  const std::int64_t offset = toFile_ ? end : Journal::kNoOffset;
  // The line goes out before its event: a death between the two leaves extra bytes that a resumed
  // scan cuts, not an event for a line that is missing.
  if (!RecordDone(path, offset)) return CutBack();
  length_ = end;
  return offset;
}

bool ScanOutput::RecordDone(const std::string& path, std::int64_t offset) {
  std::lock_guard<std::mutex> lock(journalMutex_);
  return journal_.Done(path, offset) || Fail(journal_.Failure());
}

std::int64_t ScanOutput::CutBack() {
  if (toFile_) {
    // The result can be ignored: both callers have already stored a failure, and a resumed scan
    // makes the same cut in OpenFile.
    const int ignored = ftruncate(fd_, length_);
    static_cast<void>(ignored);
  }
  return kFailed;
}

std::string ScanOutput::Failure() {
  std::lock_guard<std::mutex> lock(failureMutex_);
  return failure_;
}

bool ScanOutput::Fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(failureMutex_);
  if (failure_.empty()) failure_ = why;
  failed_.store(true);
  return false;
}

}  // namespace zoltce_tool
