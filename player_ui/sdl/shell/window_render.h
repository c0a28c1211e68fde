// The pieces of a window's frame that talk to SDL directly, and fitting a
// window placement onto a display.
//
// AppWindow::render (declared in app_window.h) draws one frame of a window:
// it lays out and updates the panes (PaneList::prepareFrame), keeps SDL's
// text input in step with the focused view, hands the pixel density to the
// text cache, fills the background (the gradient of palette slots 1 to 2 with
// the scan lines blended in, slot 0 where the gradient leaves a gap: see
// backgroundRuns), then draws the logo, the panes, the focus frame and the
// tooltip or the arrangement overlay (PaneList::drawContent) and presents.
//
// Threads: main thread only.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "player_ui/sdl/files/window_layout.h"
#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/toolkit/open_window.h"

namespace vek::player_ui::sdl {

// One scan line of the background: white (255) or black (0) at alpha 0..8.
struct ScanLine {
  std::uint8_t gray = 0;
  std::uint8_t alpha = 0;
};

// The scan lines' pseudo-random pattern: a linear congruential generator
// restarted every frame, so the pattern never moves.
class ScanLineGenerator {
 public:
  ScanLine next();

 private:
  std::uint32_t seed_ = 12345;
};

// The size a window's frame is drawn at: the window's units, its pixel
// density and the pixels the renderer draws into.
struct FrameSize {
  int width = 0;
  int height = 0;
  float scale = 0;
  int outputWidth = 0;
  int outputHeight = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// What a window's background is drawn from: the frame's size and the
// palette's clear colour and gradient (all opaque).
struct FrameLook {
  FrameSize size;
  Color clear{}, top{}, bottom{};
  friend bool operator==(const FrameLook&, const FrameLook&) = default;
};

// A rectangle of the background in pixels, of one colour.
struct BackgroundRun {
  SDL_Rect pixels{};
  Color color{};
  friend bool operator==(const BackgroundRun&, const BackgroundRun&) = default;
};

// The background inside `area` (pixels), as rectangles holding each of its
// pixels inside the output once, with its final colour: the vertical
// gradient over the window, filling the pixels whose centres lie inside it
// as Canvas::fillRoundedRect ({0, 0, width, height}, top, bottom, 0) does;
// the clear colour where it leaves a gap; and blended into both, the scan
// lines {0, 3i, width, 1} times the density for i below ceil(height / 3),
// where and as SDL's software renderer blends a filled rectangle over
// opaque pixels. Drawn so, the renderer has no blending to do: the scan
// lines cost nothing over the gradient.
std::vector<BackgroundRun> backgroundRuns(const FrameLook& look, const SDL_Rect& area);

// What clampToDisplay asks of the desktop; SDL's answers by default, others in
// tests.
struct DisplayQuery {
  // The display holding the point; 0 for none.
  std::function<SDL_DisplayID(int x, int y)> displayForPoint;
  // The primary display; 0 for none.
  std::function<SDL_DisplayID()> primaryDisplay;
  // The usable area of a display; none when it cannot be had.
  std::function<std::optional<Placement>(SDL_DisplayID)> usableBounds;
};

DisplayQuery sdlDisplayQuery();

// The placement moved (and, when larger, shrunk) into the usable area of the
// display under its centre, else of the primary display; unchanged when
// neither is known or the area has no positive size.
Placement clampToDisplay(const Placement& placement);
Placement clampToDisplay(const Placement& placement, const DisplayQuery& displays);

// The spec with the placement's position and size, when it has a size: a
// window made elsewhere at another size and then placed would have its
// framebuffer made twice, the second time in its first frame.
WindowSpec placedAt(WindowSpec spec, const std::optional<Placement>& placement);

}  // namespace vek::player_ui::sdl
