/*
 * Feeds libarchive readers through callbacks, either from a file descriptor or from the data
 * blocks of another reader, with one shared Budget able to stop both. Each Open registers its own
 * object as the callback data, so that object must stay in place while the reader is in use. When
 * the budget runs out, the read callback fails fatally and the Budget keeps the reason for the
 * walk to pick up afterwards.
 */
#include "archive/input.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zoltce_archive {

namespace {

// Bytes asked of the file at a time.
constexpr std::size_t kReadBlock = 64 << 10;

// What a callback returns to stop the reader: its fatal error, with the
// reason in its error string for the log.
la_ssize_t Refuse(archive* reader, const char* why) {
  archive_set_error(reader, ECANCELED, "%s", why);
  return ARCHIVE_FATAL;
}

}  // namespace

Budget::Budget() : deadline_(std::chrono::steady_clock::now() + kMaxWalkTime) {}

bool Budget::TimeLeft() {
  // The first reason to stop is kept: once the byte budget has ended the walk, this returns true
  // even past the deadline, so Next asks both questions.
  if (stop_ == Stop::kEnd && std::chrono::steady_clock::now() > deadline_) stop_ = Stop::kTime;
  return stop_ != Stop::kTime;
}

bool Budget::DecompressedLeft() {
  if (stop_ == Stop::kEnd && decompressedLeft_ == 0) stop_ = Stop::kDecompressedBytes;
  return stop_ != Stop::kDecompressedBytes;
}

// Clamped because the count is unsigned: with 10 bytes left and a block of 64, 10 are taken and
// the zero that DecompressedLeft tests for is reached without wrapping.
void Budget::SpendDecompressed(std::uint64_t bytes) { decompressedLeft_ -= std::min(bytes, decompressedLeft_); }

FileInput::FileInput(int fd, Budget* budget) : fd_(fd), size_(0), budget_(budget), buffer_(kReadBlock) {
  struct stat st;
  // If fstat fails the size stays 0, and Skip then moves nowhere.
  if (fstat(fd, &st) == 0) size_ = st.st_size;
}

int FileInput::Open(archive* reader, bool seekable) {
  // The descriptor's offset is shared by every reader opened on it, so a second Open must rewind
  // what the first one consumed.
  if (lseek(fd_, 0, SEEK_SET) != 0) return ARCHIVE_FATAL;
  archive_read_set_read_callback(reader, Read);
  archive_read_set_skip_callback(reader, Skip);
  if (seekable) archive_read_set_seek_callback(reader, Seek);
  archive_read_set_callback_data(reader, this);
  return archive_read_open1(reader);
}

la_ssize_t FileInput::Read(archive* reader, void* self, const void** block) {
  auto* input = static_cast<FileInput*>(self);
  if (!input->budget_->TimeLeft()) return Refuse(reader, "walk time spent");
  ssize_t got;
  do {
    got = read(input->fd_, input->buffer_.data(), input->buffer_.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Refuse(reader, "read failed");
  *block = input->buffer_.data();
  return got;
}

// Skips within the file only: a request past its end skips to the end, and
// the reader finds the archive cut there.
la_int64_t FileInput::Skip(archive*, void* self, la_int64_t request) {
  const auto* input = static_cast<FileInput*>(self);
  const off_t here = lseek(input->fd_, 0, SEEK_CUR);
  if (here < 0) return 0;
  // With a size of 1000, a position of 900 and a request of 300, the skip is 100; a position
  // already past the size gives 0.
  const off_t skip = std::max<off_t>(0, std::min<off_t>(request, input->size_ - here));
  return lseek(input->fd_, here + skip, SEEK_SET) < 0 ? 0 : skip;
}

la_int64_t FileInput::Seek(archive* reader, void* self, la_int64_t offset, int whence) {
  const off_t at = lseek(static_cast<FileInput*>(self)->fd_, offset, whence);
  return at < 0 ? Refuse(reader, "seek failed") : at;
}

int StreamInput::Open(archive* reader) {
  archive_read_set_read_callback(reader, Read);
  archive_read_set_callback_data(reader, this);
  return archive_read_open1(reader);
}

la_ssize_t StreamInput::Read(archive* reader, void* self, const void** block) {
  auto* input = static_cast<StreamInput*>(self);
  const la_ssize_t size = input->Next(block);
  if (size >= 0) return size;
  // Next returns -1 for a spent budget and for a broken stream alike, so the budget is asked
  // before the outer reader's error is used.
  if (input->budget_->stop() == Stop::kTime) return Refuse(reader, "walk time spent");
  if (input->budget_->stop() == Stop::kDecompressedBytes) return Refuse(reader, "decompression budget spent");
  const char* why = archive_error_string(input->outer_);
  return Refuse(reader, why != nullptr ? why : "decompression failed");
}

la_ssize_t StreamInput::Next(const void** block) {
  if (!budget_->TimeLeft() || !budget_->DecompressedLeft()) return -1;
  std::size_t size = 0;
  la_int64_t offset = 0;
  const int status = archive_read_data_block(outer_, block, &size, &offset);
  if (status == ARCHIVE_EOF) return 0;
  // A mere warning still delivers a usable block. Damage is recorded only here, so a stop by the
  // budget never counts as damage.
  if (status < ARCHIVE_WARN) {
    damaged_ = true;
    return -1;
  }
  budget_->SpendDecompressed(size);
  handedOut_ += size;
  return static_cast<la_ssize_t>(size);
}

bool StreamInput::Drain(std::int64_t* size) {
  const void* block = nullptr;
  la_ssize_t got;
  // Blocks the archive reader took while probing formats are already in handedOut_, so the total
  // covers the whole stream, not just the rest.
  while ((got = Next(&block)) > 0) {
  }
  *size = static_cast<std::int64_t>(handedOut_);  // at most the budget and a block
  return got == 0;
}

}  // namespace zoltce_archive
