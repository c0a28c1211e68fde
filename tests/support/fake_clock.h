// A steady clock that moves only when a test says so, for views and widgets
// that take a NanoClock (fades, clip holds, double taps).
#pragma once

#include <cstdint>

#include "player_ui/sdl/toolkit/widget.h"

namespace vek::test {

class FakeClock {
 public:
  explicit FakeClock(std::int64_t start = 1'000'000'000) : now(start) {}

  void advance(std::int64_t nanoseconds) { now += nanoseconds; }
  void advanceMilliseconds(std::int64_t ms) { now += ms * 1'000'000; }

  // Reads this clock; the clock must outlive the function.
  player_ui::sdl::NanoClock function() {
    return [this] { return now; };
  }

  std::int64_t now;
};

}  // namespace vek::test
