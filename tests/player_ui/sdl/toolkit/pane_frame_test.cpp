/*
 * Checks how PaneFrame lays out, draws and updates the border, title bar and close button it puts
 * around another view. The tests wrap a ProbeView and read the outcome from the frame's public
 * rectangles, from the probe's fields or from the calls kept by a RecordingCanvas. Where geometry,
 * drawing or real clicks matter, layout() runs first, because the button's bounds come from it.
 * The last test draws through an SdlCanvas instead and looks at pixels. The theme is a flag that
 * lives outside the tests, so those that compare theme colours set it first.
 */
#include "player_ui/sdl/toolkit/pane_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"
#include "tests/support/software_renderer.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;

// A framed view that records what reaches it.
class ProbeView : public View {
 public:
  void layout(Rect area) override { laidOut = area; }
  void collectWidgets(std::vector<Widget*>& out) override { out.push_back(&button); }
  void update() override { ++updates; }
  // The fixed text marks the moment the framed view is drawn, so a test can find its place among
  // the recorded calls.
  void draw(Canvas& canvas) override { canvas.drawText("framed", rgba(1, 2, 3), Point{}); }
  bool wantsTextInput() const override { return wantsText; }
  void handleInput(const InputEvent& event) override { inputs.push_back(event); }
  void scroll(Point where, float amount) override {
    scrolledAt = where;
    scrollAmount = amount;
  }
  void contextClick(Point where) override { contextAt = where; }

  Rect laidOut{};
  TextButton button{"inner"};
  int updates = 0;
  bool wantsText = false;
  std::vector<InputEvent> inputs;
  Point scrolledAt{};
  float scrollAmount = 0;
  Point contextAt{};
};

// With neither a title nor a close function the frame keeps only its outline, one unit on each
// side: 300 by 200 at (10, 20) leaves 298 by 198 at (11, 21).
TEST(PaneFrameTest, WithoutFunctionsThereIsNoBar) {
  ProbeView view;
  PaneFrame frame(view, {}, {});
  frame.layout(Rect{10, 20, 300, 200});
  EXPECT_EQ(view.laidOut, (Rect{11, 21, 298, 198}));
  EXPECT_EQ(frame.titleBar.h, 0);
  EXPECT_EQ(frame.closeButton.bounds, Rect{});
}

TEST(PaneFrameTest, BarTitleAndCloseButtonGeometry) {
  ProbeView view;
  PaneFrame onlyClose(view, {}, [] {});
  onlyClose.layout(Rect{0, 0, 300, 200});
  EXPECT_EQ(onlyClose.titleBar, (Rect{1, 1, 298, 30}));
  // The button is the bar's height less 3 units above and below, 30 - 6 = 24, and keeps the same 3
  // units from the bar's right end.
  EXPECT_EQ(onlyClose.closeButton.bounds, (Rect{1 + 298 - 24 - 3, 4, 24, 24}));
  EXPECT_EQ(view.laidOut, (Rect{1, 31, 298, 168}));

  RecordingCanvas canvas;
  onlyClose.draw(canvas);
  EXPECT_EQ(onlyClose.closeButton.icon, IconKind::cross);
  EXPECT_EQ(canvas.texts(), (std::vector<std::string>{"framed"}));  // the cross is drawn, not written

  // A frame lower than the usual bar: 20 less the two outline units leaves 18, the bar takes it
  // whole, the button shrinks to 18 - 6 = 12 and the view gets height 0, not a negative one. Both
  // frames lay out the same view, so the checks on the first must come before this.
  PaneFrame low(view, [] { return std::string("Deck 01"); }, [] {});
  low.layout(Rect{0, 0, 300, 20});
  EXPECT_EQ(low.titleBar.h, 18);
  EXPECT_EQ(low.closeButton.bounds.w, 12);
  EXPECT_EQ(view.laidOut.h, 0);
}

TEST(PaneFrameTest, DrawsBarTitleViewThenOutline) {
  daylightTheme = false;
  ProbeView view;
  int asked = 0;
  // The answer changes after the first call, so finding "Deck 01" below also shows that neither
  // the constructor nor layout() used up a call before the first draw.
  PaneFrame frame(view, [&] { ++asked; return std::string(asked == 1 ? "Deck 01" : "Spieler 01"); }, [] {});
  frame.layout(Rect{0, 0, 300, 200});
  RecordingCanvas canvas;
  frame.draw(canvas);
  ASSERT_FALSE(canvas.calls.empty());
  EXPECT_EQ(canvas.calls[0].op, CanvasOp::fillRect);
  EXPECT_EQ(canvas.calls[0].color, themeColor(35));
  const CanvasCall* title = canvas.findText("Deck 01");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->points[0], (Point{11, 6}));
  // The room recorded with the title is 248: the bar's 298 units less 20 and less 30, so a long
  // title stops short of the close button at x 272.
  EXPECT_EQ(title->value, 298 - 20 - 30);
  EXPECT_EQ(title->color, themeColor(5));
  // The outline comes last, over the framed view.
  const auto rects = canvas.callsOf(CanvasOp::fillRect);
  // Keeps the index below from wrapping round: with at least four filled rectangles, calls.size()
  // - 4 cannot go under zero.
  ASSERT_GE(rects.size(), 4u);
  // Top, bottom, left and right edge, in drawing order. Each is one unit thick and lies inside the
  // frame, hence 199 and 299 rather than 200 and 300.
  const std::vector<Rect> outline{{0, 0, 300, 1}, {0, 199, 300, 1}, {0, 0, 1, 200}, {299, 0, 1, 200}};
  for (std::size_t i = 0; i < 4; ++i) {
    const CanvasCall& c = canvas.calls[canvas.calls.size() - 4 + i];
    EXPECT_EQ(c.rect, outline[i]);
    EXPECT_EQ(c.color, themeColor(34));
  }
  EXPECT_EQ(canvas.texts().back(), "framed");

  // The title is asked again every frame.
  canvas.clear();
  frame.draw(canvas);
  EXPECT_NE(canvas.findText("Spieler 01"), nullptr);
}

TEST(PaneFrameTest, CloseClickCallsTheFunctionOnceInTheUpdate) {
  ProbeView view;
  int closes = 0;
  PaneFrame frame(view, {}, [&] { ++closes; });
  frame.layout(Rect{0, 0, 300, 200});
  std::vector<Widget*> widgets;
  frame.collectWidgets(widgets);
  // Must stop the test on failure, since both entries are indexed next. The frame's own button
  // comes before the widgets of the view.
  ASSERT_EQ(widgets.size(), 2u);
  EXPECT_EQ(widgets[0], &frame.closeButton);
  EXPECT_EQ(widgets[1], &view.button);

  const Rect b = frame.closeButton.bounds;
  // Press and release inside the button only record the click. The function runs in the next
  // update(), which also clears the click, so the second update() leaves the count at 1.
  frame.closeButton.press(Point{b.x + 1, b.y + 1});
  frame.closeButton.release(Point{b.x + 1, b.y + 1});
  EXPECT_EQ(closes, 0);
  frame.update();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(view.updates, 1);
  frame.update();
  EXPECT_EQ(closes, 1);

  // Without a close function a click is cleared and nothing happens.
  PaneFrame noClose(view, [] { return std::string("t"); }, {});
  // This frame is never laid out, so its button has no place to be pressed; the flag is set by
  // hand instead.
  noClose.closeButton.clicked = true;
  noClose.update();
  EXPECT_FALSE(noClose.closeButton.clicked);
}

TEST(PaneFrameTest, InputPassesThroughToTheFramedView) {
  ProbeView view;
  PaneFrame frame(view, {}, {});
  EXPECT_FALSE(frame.wantsTextInput());
  // The frame asks the view anew on each call, so a change in the view shows without another
  // layout or update.
  view.wantsText = true;
  EXPECT_TRUE(frame.wantsTextInput());
  frame.handleInput(InputEvent{InputKey::tab});
  ASSERT_EQ(view.inputs.size(), 1u);
  EXPECT_EQ(std::get<InputKey>(view.inputs[0]), InputKey::tab);
  frame.scroll(Point{3, 4}, -2);
  EXPECT_EQ(view.scrolledAt, (Point{3, 4}));
  EXPECT_EQ(view.scrollAmount, -2);
  frame.contextClick(Point{7, 8});
  EXPECT_EQ(view.contextAt, (Point{7, 8}));
}

// The close button's cross on real pixels: the label colour must reach the
// button's middle and both diagonals, at the usual bar height and at a low
// one, in both themes and at both pixel densities.
TEST(PaneFrameTest, TheCloseButtonShowsACrossOnRenderedPixels) {
  struct Case {
    float height;
    float density;
  };
  // Height 24 leaves 22 inside the outline, so the bar is lower than 30 and the button about 16
  // instead of 24.
  const Case cases[] = {{200, 1}, {200, 2}, {24, 2}};
  for (const bool daylight : {false, true}) {
    daylightTheme = daylight;
    for (const Case& c : cases) {
      ProbeView view;
      PaneFrame frame(view, [] { return std::string("Player 01"); }, [] {});
      frame.layout(Rect{0, 0, 300, c.height});
      test::SoftwareRenderer target(static_cast<int>(300 * c.density), static_cast<int>(c.height * c.density));
      ASSERT_EQ(target.error(), "");
      target.clear(themeColor(0));
      SdlCanvas canvas = target.canvas(c.density);
      frame.draw(canvas);
      target.flush();

      const Rect b = frame.closeButton.bounds;
      const Color ink = themeColor(5);
      const auto inkNear = [&](float x, float y) {
        // Any pixel of a small square around the point close to the ink.
        const int px = static_cast<int>(x * c.density);
        const int py = static_cast<int>(y * c.density);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const Color p = target.pixel(px + dx, py + dy);
            // Allows 24 steps per channel in either direction, so pixels softened by smoothing at
            // the edge of a stroke still count as ink.
            const auto near = [](int one, int other) { return one - other <= 24 && other - one <= 24; };
            if (near(p.red(), ink.red()) && near(p.green(), ink.green()) && near(p.blue(), ink.blue())) return true;
          }
        }
        return false;
      };
      const float cx = b.x + b.w / 2;
      const float cy = b.y + b.h / 2;
      // A distance of 60 percent from the middle towards the end of an arm, so the probe stays on
      // the stroke. A 24 unit button gives max(8, 12) / 2 * 0.6 = 3.6; a 16 unit one gives max(0,
      // 8) / 2 * 0.6 = 2.4.
      const float arm = std::max(b.h - 16, b.h / 2) / 2 * 0.6f;
      const std::string where = "daylight " + std::to_string(daylight) + " height " + std::to_string(c.height) +
                                " density " + std::to_string(c.density);
      EXPECT_TRUE(inkNear(cx, cy)) << where;
      EXPECT_TRUE(inkNear(cx - arm, cy - arm)) << where;
      EXPECT_TRUE(inkNear(cx + arm, cy + arm)) << where;
      EXPECT_TRUE(inkNear(cx + arm, cy - arm)) << where;
      EXPECT_TRUE(inkNear(cx - arm, cy + arm)) << where;
      // Between the arms (left of the middle) the face shows.
      EXPECT_FALSE(inkNear(cx - 2 * arm, cy)) << where;
    }
  }
  // The flag outlives this test, so it goes back to the dark theme for whatever runs next in the
  // same process.
  daylightTheme = false;
}

}  // namespace
}  // namespace vek::player_ui::sdl
