/*
 * Opens both sides of a pseudo-terminal and keeps a thread reading the master side into output_,
 * under mutex_. Input is taken from the slave side by the caller's own thread. The destructor
 * stops and joins the thread before it closes the descriptors that thread polls.
 */
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zoltce_test {

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
  device_ = ptsname(master_);
  // Non-blocking, so that TakeInput ends once the queue is empty. Held open throughout, it also
  // keeps reads on the master from failing when the last program closes the terminal.
  slave_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios mode;
  if (slave_ < 0 || tcgetattr(slave_, &mode) != 0) throw std::runtime_error("cannot open " + device_);
  cfmakeraw(&mode);
  if (tcsetattr(slave_, TCSANOW, &mode) != 0 || pipe2(stop_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot set up " + device_);
  }
  drainer_ = std::thread(&PseudoTerminal::Drain, this);
}

PseudoTerminal::~PseudoTerminal() {
  if (drainer_.joinable()) {
    // No byte is needed: closing the write end makes poll() report a hang-up on stop_[0].
    close(stop_[1]);
    drainer_.join();
  }
  for (const int fd : {stop_[0], slave_, master_}) {
    if (fd >= 0) close(fd);
  }
}

std::string PseudoTerminal::TakeInput() {
  std::string input;
  char chunk[4096];
  for (ssize_t n; (n = read(slave_, chunk, sizeof chunk)) > 0;) input.append(chunk, static_cast<std::size_t>(n));
  return input;
}

std::string PseudoTerminal::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

void PseudoTerminal::Drain() {
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the master, so output still unread at the stop is dropped.
    if (fds[1].revents != 0) return;
    char chunk[4096];
    const ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace zoltce_test
