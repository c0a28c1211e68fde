/*
 * Turns a point into a press and a release on one widget, found by searching the collected widgets
 * from the last to the first.
 */
#include "tests/support/widget_clicks.h"

#include <gtest/gtest.h>

namespace vek::test {

using player_ui::sdl::Point;
using player_ui::sdl::Rect;
using player_ui::sdl::Widget;

Point centre(const Rect& r) { return Point{r.x + r.w / 2, r.y + r.h / 2}; }

Widget* widgetAt(const std::vector<Widget*>& widgets, Point p) {
  for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
    if ((*it)->inside(p)) return *it;
  }
  return nullptr;
}

void clickAt(const std::vector<Widget*>& widgets, Point p) {
  Widget* widget = widgetAt(widgets, p);
  // GTEST_FAIL also returns from this function, so the null widget is not pressed; the caller
  // itself runs on.
  if (widget == nullptr) GTEST_FAIL() << "nothing under the point (" << p.x << ", " << p.y << ")";
  widget->press(p);
  widget->release(p);
}

void clickAt(player_ui::sdl::View& view, Point p) {
  std::vector<Widget*> widgets;
  view.collectWidgets(widgets);
  clickAt(widgets, p);
}

void click(Widget& widget) {
  const Point p = centre(widget.bounds);
  widget.press(p);
  widget.release(p);
}

}  // namespace vek::test
