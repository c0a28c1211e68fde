// How long the user-interface loop rests after a frame.
//
// Without vsync the loop sleeps a fixed 16 ms after every frame. With vsync it
// would rest in the present; but a present can return at once (a virtual X
// server that claims vsync, or a frame in which no window had anything new to
// present), so the loop also waits out what is left of a 60 Hz frame by the
// clock. Pure; any thread.
#pragma once

#include <chrono>

namespace vek::app {

inline constexpr std::chrono::nanoseconds sleepWithoutVsync = std::chrono::milliseconds(16);
inline constexpr std::chrono::nanoseconds framePeriod = std::chrono::nanoseconds(16'666'667);

// frameStart and now are readings of the same steady clock; a clock that went
// backwards counts as a frame that has just begun.
std::chrono::nanoseconds restAfterFrame(bool vsync, std::chrono::nanoseconds frameStart, std::chrono::nanoseconds now);

}  // namespace vek::app
