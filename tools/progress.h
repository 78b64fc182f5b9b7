#ifndef ZOLTCE_TOOLS_PROGRESS_H_
#define ZOLTCE_TOOLS_PROGRESS_H_

// A one-line progress bar on a terminal: files done of files found, files
// per second over the last few seconds and the estimated time left. Redrawn by its own thread a few
// times a second; counting is lock-free, so the workers never wait for it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace zoltce_tool {

struct ScanCounters {
  std::atomic<std::uint64_t> found{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<bool> walking{true};  // `found` may still grow
};

class ProgressBar {
 public:
  // Draws on `fd` while the object lives; nothing when `enabled` is false.
  ProgressBar(const ScanCounters& counters, int fd, bool enabled);
  ~ProgressBar();  // leaves the final count on its line
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

 private:
  void Run();
  void Draw(bool last);
  // Files per second over the samples of the last few seconds.
  double Rate(std::chrono::steady_clock::time_point now, std::uint64_t done);

  const ScanCounters& counters_;
  const int fd_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::uint64_t done;
  };
  std::deque<Sample> samples_;  // the drawing thread's own
  std::thread thread_;
};

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_PROGRESS_H_
