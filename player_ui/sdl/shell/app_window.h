// One OS window of the program: the SDL window with its renderer, logo cache
// and text cache (the `SdlWindow` part, filled in by `openWindow`), and the
// panes it shows.
//
// A plain record. The pane list (which only borrows its views) is destroyed
// before the part it is built on, so the caches and the renderer outlive
// every pane. Anything added later that draws through the renderer is
// declared here, after which it goes first as well.
//
// The member functions are the window's frame and its placement on the
// desktop (window_render.cpp).
//
// Threads: main thread only; SDL's video functions are called from no other.
#pragma once

#include <cstdint>
#include <memory>

#include "player_ui/sdl/files/window_layout.h"
#include "player_ui/sdl/shell/pane_list.h"
#include "player_ui/sdl/shell/window_render.h"
#include "player_ui/sdl/toolkit/frame_recorder.h"
#include "player_ui/sdl/toolkit/open_window.h"
#include "player_ui/sdl/toolkit/sdl_canvas.h"

namespace vek::player_ui::sdl {

struct AppWindow : SdlWindow {
  PaneList panes;
  // SDL text input is started for this window.
  bool textInputOn = false;
  // The next render draws the whole picture anew and presents it even when
  // its frame equals the one shown: the desktop or the renderer may have lost
  // the window's content (exposed, resized, restored, moved to another
  // display, render targets reset).
  bool redrawNeeded = true;
  // Frames presented so far (for tests and measurements).
  std::uint64_t presentedFrames = 0;
  // The desktop has the program's icon for this window.
  bool iconGiven = false;

  // After a redraw request or a change of size, a window presents this many
  // frames whatever they show: the desktop applies a new size some frames
  // after the window reports it (an X server resizes the drawable only when
  // its configure request is done), so the first frame at a new size may land
  // in a buffer of the old one.
  static constexpr int settlingFrames = 8;
  // Frames still to present unconditionally.
  int unsettledFrames = 0;

  // What the last presented frame drew, and what decides its background.
  FrameLook shownLook{};
  FrameRecorder shownFrame;
  FrameRecorder nextFrame;

  // The window's picture as last presented, kept in a texture of the
  // renderer's output size; a frame redraws only where it changed and copies
  // the picture to the screen. None until the second frame (the first is
  // drawn straight onto the screen). Destroyed before the renderer (the
  // record's own members go before those of SdlWindow).
  struct TextureDeleter {
    void operator()(SDL_Texture* texture) const noexcept { SDL_DestroyTexture(texture); }
  };
  std::unique_ptr<SDL_Texture, TextureDeleter> picture;
  // The background alone (clear colour, gradient, scan lines) as drawn for
  // this look, which redrawn areas copy from.
  std::unique_ptr<SDL_Texture, TextureDeleter> backdrop;
  FrameLook backdropLook{};

  // Measurements: frames rendered (recorded), the work of the drawing done,
  // and the work whole redraws of the presented frames would have been.
  std::uint64_t renderedFrames = 0;
  DrawWork drawn{};
  DrawWork wholeFrames{};
  std::int64_t lastReport = 0;
  std::uint64_t reportedPresents = 0;

  // One frame of this window at the desktop's pixel density: lays out,
  // updates and draws every pane over the background, then presents, unless
  // everything the window shows is as in the frame presented last and no
  // redraw is needed and the window has settled after its last change of
  // size or redraw request: an idle window then costs no drawing and no
  // present.
  // Does nothing for a record without window, renderer or caches.
  void render();
  // The same at a given pixel density (a density of 0 or less draws at 1 and
  // leaves the text cache's density alone).
  void renderAt(float pixelDensity);
  // Starts or stops SDL text input to follow the focused view's wish; off in
  // edit-layout mode.
  void syncTextInput();
  // Makes the picture texture fit the output; true when it is new (or
  // there is none), so that everything must be drawn into it.
  bool keepPicture(int width, int height);
  // Clear colour, gradient and scan lines within the pixels.
  void drawBackground(const FrameLook& look, const SDL_Rect& pixels);
  // With VEK_DRAW_WORK_LOG set, logs every few seconds what the frames since
  // the last report cost.
  void reportDrawWork();
  // Size, then position.
  void applyPlacement(const Placement& placement) const;
  // Moves this window 16 units right of the other one, at the same height.
  void placeRightOf(const AppWindow& other) const;
};

}  // namespace vek::player_ui::sdl
