// The user-interface loop and how long it rests after a frame.
//
// Without vsync the loop sleeps a fixed 16 ms after every frame. With vsync it
// would rest in the present; but a present can return at once (a virtual X
// server that claims vsync, or a frame in which no window had anything new to
// present), so the loop also waits out what is left of a 60 Hz frame by the
// clock. A settled shell that may wait for events rests until an SDL event
// comes or its next settled render is due instead.
//
// Threads: restAfterFrame is pure, any thread; runFrameLoop runs on the main
// thread, which owns the shell.
#pragma once

#include <chrono>
#include <functional>

namespace vek::player_ui::sdl {
class SdlApp;
}

namespace vek::app {

inline constexpr std::chrono::nanoseconds sleepWithoutVsync = std::chrono::milliseconds(16);
inline constexpr std::chrono::nanoseconds framePeriod = std::chrono::nanoseconds(16'666'667);
// A settled program (nothing plays, no input for a second) renders its
// windows about ten times a second. Without an open controller it then
// rests until an SDL event comes or the next render is due; with one it
// keeps taking the controller's input every frame.
inline constexpr std::chrono::milliseconds idleRenderPeriod = std::chrono::milliseconds(100);

// frameStart and now are readings of the same steady clock; a clock that went
// backwards counts as a frame that has just begun.
std::chrono::nanoseconds restAfterFrame(bool vsync, std::chrono::nanoseconds frameStart, std::chrono::nanoseconds now);

// Runs the shell's frames, resting after each, until a frame returns false.
// `firstFrameDone` is called once, after the first frame (every window has
// been drawn once).
void runFrameLoop(player_ui::sdl::SdlApp& app, const std::function<void()>& firstFrameDone);

}  // namespace vek::app
