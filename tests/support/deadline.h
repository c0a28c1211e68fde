// Hang guards for tests that wait on a state. A test waits until a condition
// holds (a line written by a program, a status counter, a file); the deadline
// only ends a wait that would otherwise never end, so it is generous and
// stretched where everything runs slower:
// - sanitizer builds define VEK_TEST_BUILD_TIME_SCALE (set by the build);
// - the environment variable VEK_TEST_TIME_SCALE (a number of at least 1),
//   read by the tests only, stretches it further on slow or busy machines.
//
// Threads: every function may be called from any test thread.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

#ifndef VEK_TEST_BUILD_TIME_SCALE
#define VEK_TEST_BUILD_TIME_SCALE 1
#endif

namespace vek::test {

// The factor every hang guard is multiplied by.
inline double timeScale() {
  static const double scale = [] {
    double factor = VEK_TEST_BUILD_TIME_SCALE;
    if (const char* text = std::getenv("VEK_TEST_TIME_SCALE"); text != nullptr) {
      char* end = nullptr;
      const double asked = std::strtod(text, &end);
      if (end != text && asked >= 1 && asked <= 1000) factor *= asked;
    }
    return factor;
  }();
  return scale;
}

// `guard` stretched by timeScale().
inline std::chrono::milliseconds scaled(std::chrono::milliseconds guard) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(static_cast<double>(guard.count()) *
                                                                               timeScale()));
}

// The time point a wait of `guard` (stretched) started now gives up at.
inline std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds guard) {
  return std::chrono::steady_clock::now() + scaled(guard);
}

// Polls `condition` until it holds; false when it still does not after
// `guard` (stretched). The condition is asked once more at the deadline, so a
// state reached while the waiting thread was descheduled still counts.
template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds guard,
               std::chrono::microseconds poll = std::chrono::milliseconds(5)) {
  const auto end = deadlineAfter(guard);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(poll);
  }
  return static_cast<bool>(condition());
}

}  // namespace vek::test
