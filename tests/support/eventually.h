#ifndef ZOLTCE_TESTS_SUPPORT_EVENTUALLY_H_
#define ZOLTCE_TESTS_SUPPORT_EVENTUALLY_H_

#include <unistd.h>

#include <chrono>
#include <functional>

namespace zoltce_test {

// True once `condition` holds, false when it still does not after a
// generous while.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::seconds patience = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(10 * 1000);
  }
  return true;
}

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_SUPPORT_EVENTUALLY_H_
