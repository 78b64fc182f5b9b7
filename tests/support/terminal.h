#ifndef ZOLTCE_TESTS_SUPPORT_TERMINAL_H_
#define ZOLTCE_TESTS_SUPPORT_TERMINAL_H_

// A pseudo-terminal that the test owns, standing in for the terminal of
// whoever started a program: what the program writes is drained (so that it
// never blocks on a full terminal), and what waits as typed input can be
// taken out.

#include <mutex>
#include <string>
#include <thread>

namespace zoltce_test {

class PseudoTerminal {
 public:
  // Raw mode: every byte pushed as input is readable at once. Throws when
  // the system has no pseudo-terminal to give.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The terminal device, for a program to open as its own (Launch::terminal).
  const std::string& device() const { return device_; }

  // The input that waits to be read, as if typed; taken out of the queue.
  std::string TakeInput();

  // What programs wrote to the terminal so far.
  std::string Output();

 private:
  void Drain();

  std::string device_;
  int master_ = -1;
  int slave_ = -1;  // ours, non-blocking, never a controlling terminal
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  std::string output_;
  std::thread drainer_;
};

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_SUPPORT_TERMINAL_H_
