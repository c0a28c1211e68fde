// The base of everything that reacts to the pointer.
//
// Widgets are plain members of their view (held by value, never allocated one
// by one); a widget knows nothing of its owner and calls nothing back. It
// reports what happened through one-shot flags set in press or release, which
// the owning view reads and clears in its update, and through state flags that
// last while the pointer holds it.
//
// How a window drives widgets: a press goes to the last collected widget whose
// bounds contain the point (unless another pointer holds it) and captures it
// for that pointer; motion while captured calls drag; lifting the pointer calls
// release with the current point, which may lie outside. A widget gets no
// pointer input unless it was pressed first.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "player_ui/sdl/toolkit/canvas.h"

namespace vek::player_ui::sdl {

// Steady-clock time in nanoseconds, for widgets that time presses.
using NanoClock = std::function<std::int64_t()>;

// The steady clock itself; what a widget uses when its owner installed none.
std::int64_t steadyNanoseconds();

class Widget {
 public:
  virtual ~Widget() = default;

  virtual void press(Point p) = 0;
  virtual void drag(Point p) = 0;
  virtual void release(Point p) = 0;
  virtual void draw(Canvas& canvas) = 0;

  // Set by the owning view's layout every frame.
  Rect bounds{};
  // Hover text; empty means none. Views rewrite it every frame.
  std::string tip;

  bool inside(Point p) const { return bounds.contains(p); }

 protected:
  Widget() = default;
  Widget(const Widget&) = default;
  Widget& operator=(const Widget&) = default;
};

}  // namespace vek::player_ui::sdl
