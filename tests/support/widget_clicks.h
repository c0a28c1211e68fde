// Clicks as a window delivers them, for tests that drive views without one:
// the press goes to the last collected widget whose hit test takes the point
// (views collect their widgets bottom-most first), and the release at the
// same point goes to that widget. Main thread only.
#pragma once

#include <vector>

#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/toolkit/view.h"
#include "player_ui/sdl/toolkit/widget.h"

namespace vek::test {

// The middle of a rectangle.
player_ui::sdl::Point centre(const player_ui::sdl::Rect& r);

// The top-most of `widgets` under the point; null when none is.
player_ui::sdl::Widget* widgetAt(const std::vector<player_ui::sdl::Widget*>& widgets, player_ui::sdl::Point p);

// A click at the point on widgetAt(widgets, p); a fatal test failure when
// nothing is under it.
void clickAt(const std::vector<player_ui::sdl::Widget*>& widgets, player_ui::sdl::Point p);
// The same over the widgets the view collects now.
void clickAt(player_ui::sdl::View& view, player_ui::sdl::Point p);

// A click in the middle of one widget, without a hit test.
void click(player_ui::sdl::Widget& widget);

}  // namespace vek::test
