#include "main/frame_pacing.h"

#include <algorithm>

namespace vek::app {

std::chrono::nanoseconds restAfterFrame(bool vsync, std::chrono::nanoseconds frameStart, std::chrono::nanoseconds now) {
  if (!vsync) return sleepWithoutVsync;
  const std::chrono::nanoseconds spent = std::max(now - frameStart, std::chrono::nanoseconds(0));
  return std::max(framePeriod - spent, std::chrono::nanoseconds(0));
}

}  // namespace vek::app
