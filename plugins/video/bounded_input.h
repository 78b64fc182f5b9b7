#ifndef ZOLTCE_PLUGINS_VIDEO_BOUNDED_INPUT_H_
#define ZOLTCE_PLUGINS_VIDEO_BOUNDED_INPUT_H_

// A file as the demuxers' only input: an I/O context of our own over the
// file's descriptor, so that no protocol of the FFmpeg libraries is ever
// asked to open anything, with a budget of bytes read and a deadline. Seeks
// are free: a demuxer that jumps over gigabytes of media data to an index
// at the end pays only for what it reads there.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

namespace zoltce_video {

// Bytes read from one file at most, seeks not counted: the headers and
// indexes of a long film (an MP4 index of a few hours is a few MiB), and
// what the transport stream demuxers read at the start and the end to learn
// the streams and the duration.
constexpr std::uint64_t kReadBudgetBytes = std::uint64_t(32) << 20;
// What one read asks the file for.
constexpr int kIoBufferBytes = 64 * 1024;
// Wall-clock time for one file, well inside the worker's limit: a demuxer
// caught in a loop on hostile input is stopped here.
constexpr std::chrono::seconds kDeadline{10};

class BoundedInput {
 public:
  using Clock = std::chrono::steady_clock;

  BoundedInput(std::uint64_t budget, Clock::time_point deadline);
  ~BoundedInput();
  BoundedInput(const BoundedInput&) = delete;
  BoundedInput& operator=(const BoundedInput&) = delete;

  // Opens `path` for reading; false (errno set) when it cannot.
  bool Open(const std::string& path);

  // The I/O context over the open file, or null when out of memory. Owned
  // here; it must outlive the format context that reads through it.
  AVIOContext* Context();

  // For the format context's interrupt callback: true once the deadline has
  // passed, so that the demuxers' own loops stop too.
  static int Interrupted(void* self);

  // What may be read from now on, whatever was read before.
  void SetBudget(std::uint64_t budget) { budget_ = budget; }
  bool BudgetSpent() const { return budget_ == 0; }
  bool DeadlinePassed() const { return Clock::now() >= deadline_; }

 private:
  static int Read(void* self, std::uint8_t* buffer, int size);
  static std::int64_t Seek(void* self, std::int64_t offset, int whence);

  int fd_ = -1;
  std::uint64_t budget_;
  Clock::time_point deadline_;
  AVIOContext* context_ = nullptr;
};

}  // namespace zoltce_video

#endif  // ZOLTCE_PLUGINS_VIDEO_BOUNDED_INPUT_H_
