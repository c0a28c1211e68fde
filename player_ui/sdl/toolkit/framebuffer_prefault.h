// Faulting in the pixel memory of fresh windows on a thread of its own.
//
// A window drawn by SDL's software renderer draws straight into its
// framebuffer (an X shared-memory image under X11), which the system hands
// out page by page on first touch: the first frame of the first start's
// windows takes about a thousand page faults on the main thread. While the
// main thread draws the first of several fresh windows, a
// `FramebufferPrefault` asks the kernel to fault in the framebuffers of the
// others (madvise's MADV_POPULATE_WRITE, which touches no pixel), so their
// drawing finds the memory in place. Windows with any other renderer are left
// alone: asking for their framebuffer would make one.
//
// Threads: main thread only. The destructor waits for the thread, and the
// windows' framebuffers must stay as they are until then (no window resized
// or destroyed, no events handled): make and end one within a frame's drawing.
#pragma once

#include <SDL3/SDL.h>

#include <span>
#include <thread>

namespace vek::player_ui::sdl {

class FramebufferPrefault {
 public:
  // The framebuffers of the windows are faulted in in the given order.
  explicit FramebufferPrefault(std::span<SDL_Window* const> windows);
  ~FramebufferPrefault();
  FramebufferPrefault(const FramebufferPrefault&) = delete;
  FramebufferPrefault& operator=(const FramebufferPrefault&) = delete;

 private:
  std::thread thread_;
};

}  // namespace vek::player_ui::sdl
