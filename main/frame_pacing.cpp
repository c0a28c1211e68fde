/*
 * Runs the shell frame by frame and picks the kind of rest anew after each one, since the windows'
 * vsync and the shell's readiness to wait can change between frames.
 */
#include "main/frame_pacing.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>

#include "player_ui/sdl/shell/sdl_app.h"

namespace vek::app {

std::chrono::nanoseconds restAfterFrame(bool vsync, std::chrono::nanoseconds frameStart, std::chrono::nanoseconds now) {
  if (!vsync) return sleepWithoutVsync;
  const std::chrono::nanoseconds spent = std::max(now - frameStart, std::chrono::nanoseconds(0));
  // With vsync, 5 ms spent leaves about 11.7 ms to rest; 20 ms spent gives zero, not a negative
  // rest.
  return std::max(framePeriod - spent, std::chrono::nanoseconds(0));
}

void runFrameLoop(player_ui::sdl::SdlApp& app, const std::function<void()>& firstFrameDone) {
  const auto clockNow = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
  std::chrono::nanoseconds frameStart = clockNow();
  bool announced = false;
  while (app.runFrame()) {
    if (!announced) {
      firstFrameDone();
      announced = true;
    }
    if (app.mayWaitForEvents()) {
      // An event ends the rest at once (and the frame that takes it renders).
      SDL_WaitEventTimeout(nullptr, static_cast<Sint32>(idleRenderPeriod.count()));
    } else {
      const std::chrono::nanoseconds rest = restAfterFrame(app.anyWindowPresentsWithVsync(), frameStart, clockNow());
      if (rest.count() > 0) SDL_DelayNS(static_cast<Uint64>(rest.count()));
    }
    // Read after the rest, so that the time slept is not counted as work of the next frame, which
    // would shorten its rest.
    frameStart = clockNow();
  }
}

}  // namespace vek::app
