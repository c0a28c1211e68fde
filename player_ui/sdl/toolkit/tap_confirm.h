// A two-tap confirmation for destructive buttons (remove the missing tracks,
// delete a playlist): the first tap arms it for three seconds, a second tap
// before the deadline confirms. A tap after the deadline arms it again with a
// new deadline; the armed flag itself stays set until the next tap or an
// explicit disarm, while the button's confirm label shows only until the
// deadline.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <utility>

#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

struct TapConfirm {
  static constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;

  TapConfirm() = default;
  explicit TapConfirm(NanoClock clockFunction) : clock(std::move(clockFunction)) {}

  std::int64_t now() const { return clock ? clock() : steadyNanoseconds(); }

  // One tap: true (and disarmed) when it confirms an armed tap within the
  // window; otherwise arms with the deadline now + window and returns false.
  bool tap() {
    const std::int64_t t = now();
    if (armed && t <= deadline) {
      armed = false;
      return true;
    }
    deadline = t + window * nanosecondsPerMillisecond;
    armed = true;
    return false;
  }
  // Armed and the deadline not passed: the button asks for the second tap.
  bool confirming() const { return armed && now() <= deadline; }
  void disarm() { armed = false; }

  NanoClock clock;
  std::int64_t window = 3000;  // milliseconds
  std::int64_t deadline = 0;   // clock value, ns
  bool armed = false;
};

}  // namespace vek::player_ui::sdl
