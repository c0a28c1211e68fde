#include "main/frame_pacing.h"

#include <gtest/gtest.h>

namespace vek::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(RestAfterFrame, WaitsOutTheFrameWithVsyncAndSleepsFixedWithout) {
  struct Case {
    bool vsync;
    nanoseconds start;
    nanoseconds now;
    nanoseconds rest;
  };
  const Case cases[] = {
      // A present that returned at once: nearly the whole frame is left.
      {true, milliseconds(100), milliseconds(100), framePeriod},
      {true, milliseconds(100), milliseconds(104), framePeriod - milliseconds(4)},
      // A present that waited for the display, or a slow frame: no rest.
      {true, milliseconds(100), milliseconds(100) + framePeriod, nanoseconds(0)},
      {true, milliseconds(100), milliseconds(150), nanoseconds(0)},
      // A clock that went backwards.
      {true, milliseconds(100), milliseconds(90), framePeriod},
      // Without vsync the fixed sleep, however long the frame took.
      {false, milliseconds(100), milliseconds(100), milliseconds(16)},
      {false, milliseconds(100), milliseconds(150), milliseconds(16)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(restAfterFrame(c.vsync, c.start, c.now), c.rest)
        << c.vsync << " " << c.start.count() << " " << c.now.count();
  }
}

}  // namespace
}  // namespace vek::app
