/*
 * Supplies the monotonic nanosecond clock; its epoch is unspecified, so only differences mean
 * anything.
 */
#include "player_ui/sdl/toolkit/widget.h"

#include <chrono>

namespace vek::player_ui::sdl {

std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace vek::player_ui::sdl
