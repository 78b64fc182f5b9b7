/*
 * Draws a status line from counters that other threads update. A thread started by the constructor
 * sleeps on the condition variable, redraws at each time-out and draws once more when the
 * destructor sets the stop flag and joins it. The mutex guards only that flag's hand-over; the
 * counters are atomic and must outlive the bar.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zoltce_tool {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// Long enough to smooth a few slow files, short enough to follow a change
// of pace (a tree of small files after one of large ones).
constexpr auto kRateWindow = std::chrono::seconds(5);

int TerminalWidth(int fd) {
  winsize size{};
  return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

// Rounds to whole seconds first, so 59.6 gives "1:00"; 3725 gives "1:02:05".
std::string Duration(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

}  // namespace

ProgressBar::ProgressBar(const ScanCounters& counters, int fd, bool enabled)
    : counters_(counters), fd_(fd), start_(std::chrono::steady_clock::now()) {
  if (enabled) thread_ = std::thread(&ProgressBar::Run, this);
}

ProgressBar::~ProgressBar() {
  if (!thread_.joinable()) return;
  {
    // Set under the lock, or the wake-up could fall between Run's check and its sleep and be lost
    // until the next time-out.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ProgressBar::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kRedrawEvery, [this] { return stop_; })) Draw(false);
  Draw(true);
}

double ProgressBar::Rate(std::chrono::steady_clock::time_point now, std::uint64_t done) {
  if (samples_.empty()) samples_.push_back({start_, 0});
  samples_.push_back({now, done});
  while (samples_.size() > 2 && now - samples_[1].at >= kRateWindow) samples_.pop_front();
  // The front is now the newest sample at least five seconds old, or the start. With samples every
  // 0.25 s and now at 6 s, it is the one from 1 s; 100 files done then and 600 now give 100
  // files/s.
  const Sample& oldest = samples_.front();
  const double seconds = std::chrono::duration<double>(now - oldest.at).count();
  return seconds > 0 ? static_cast<double>(done - oldest.done) / seconds : 0;
}

void ProgressBar::Draw(bool last) {
  const std::uint64_t found = counters_.found.load();
  const std::uint64_t done = counters_.done.load();
  const double rate = Rate(std::chrono::steady_clock::now(), done);
  std::string eta = "--:--";
  // `found` was read before `done`, which may have passed it since; the unsigned difference would
  // then wrap.
  if (rate > 0 && found >= done) eta = Duration(static_cast<double>(found - done) / rate);

  char status[160];
  std::snprintf(status, sizeof status, " %llu/%llu%s files  %.1f files/s  ETA %s%s",
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(found),
                counters_.walking.load() ? "+" : "", rate, eta.c_str(),
                counters_.failed.load() != 0 ? "  (some failed)" : "");
  const int width = TerminalWidth(fd_);
  // Two columns for the brackets and one left free, so the line does not wrap: width 80 and a
  // 47-character status leave 30.
  const int barWidth = width - static_cast<int>(std::string(status).size()) - 3;
  std::string line = "\r";
  if (barWidth >= 10) {
    const int filled = found == 0 ? 0 : static_cast<int>(static_cast<double>(barWidth) * done / found);
    line += "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]";
  }
  line += status;
  line += "\033[K";
  if (last) line += "\n";
  const ssize_t ignored = write(fd_, line.data(), line.size());
  static_cast<void>(ignored);
}

}  // namespace zoltce_tool
