/*
 * Checks the colour tables and the shared drawing helpers that the widgets are painted with. Most
 * tests call one helper on a recording canvas and compare the exact shapes, colours and order it
 * leaves there. The daylightTheme flag chooses the table each time a colour is asked for, so it
 * can change between two drawings of the same widget. The last test puts this together by drawing
 * several widgets under both tables and looking for colours from the wrong one.
 */
#include "player_ui/sdl/toolkit/theme.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/drop_down_list.h"
#include "player_ui/sdl/toolkit/pane_frame.h"
#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/toolkit/text_field.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;

class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override { daylightTheme = false; }
  // Some tests switch to daylight, and the reset here runs even when one of them stops at a failed
  // assertion, so later tests do not inherit the flag.
  void TearDown() override { daylightTheme = false; }
  RecordingCanvas canvas;
};

TEST_F(ThemeTest, BothTablesHoldEveryRoleOpaque) {
  // The listed slots are samples with exact values; the loop further down checks that every slot
  // of both tables is opaque.
  struct Slot {
    std::size_t slot;
    Color dark;
    Color daylight;
  };
  const Slot slots[] = {
      {0, rgba(20, 20, 20), rgba(236, 236, 233)},   {4, rgba(14, 14, 16), rgba(80, 82, 88)},
      {5, rgba(232, 232, 235), rgba(12, 12, 14)},   {9, rgba(68, 70, 75), rgba(206, 208, 213)},
      {13, rgba(35, 35, 35), rgba(255, 255, 255)},  {17, rgba(18, 19, 22), rgba(176, 178, 184)},
      {23, rgba(62, 112, 172), rgba(40, 100, 180)}, {25, rgba(255, 255, 255), rgba(255, 255, 255)},
      {33, rgba(45, 45, 45), rgba(214, 216, 220)},  {34, rgba(62, 64, 70), rgba(140, 142, 148)},
      {36, rgba(30, 62, 104), rgba(70, 130, 210)},  {37, rgba(36, 37, 41), rgba(255, 252, 230)},
  };
  for (const Slot& s : slots) {
    EXPECT_EQ(darkPalette()[s.slot], s.dark) << s.slot;
    EXPECT_EQ(daylightPalette()[s.slot], s.daylight) << s.slot;
  }
  for (std::size_t i = 0; i < kThemeSlotCount; ++i) {
    EXPECT_EQ(darkPalette()[i].alpha(), 255) << i;
    EXPECT_EQ(daylightPalette()[i].alpha(), 255) << i;
  }
  EXPECT_EQ(themeColor(5), darkPalette()[5]);
  daylightTheme = true;
  EXPECT_EQ(themeColor(5), daylightPalette()[5]);
}

// Channels stop at the ends of their range instead of wrapping: 250 + 28 becomes 255 and 10 - 32
// becomes 0. The alpha of 77 is not shaded.
TEST_F(ThemeTest, ShadeClampsChannelsAndKeepsAlpha) {
  EXPECT_EQ(shade(rgba(250, 10, 100, 77), 28), rgba(255, 38, 128, 77));
  EXPECT_EQ(shade(rgba(250, 10, 100, 77), -32), rgba(218, 0, 68, 77));
}

TEST_F(ThemeTest, RaisedBoxHasOutlineFaceGradientAndHighlight) {
  const Color face = rgba(100, 100, 100);
  drawRaisedBox(canvas, Rect{10, 20, 100, 40}, face, false, 8);
  ASSERT_EQ(canvas.calls.size(), 3u);
  EXPECT_EQ(canvas.calls[0].op, CanvasOp::fillRoundedRect);
  EXPECT_EQ(canvas.calls[0].rect, (Rect{10, 20, 100, 40}));
  EXPECT_EQ(canvas.calls[0].color, themeColor(4));
  EXPECT_EQ(canvas.calls[0].bottom, themeColor(4));
  EXPECT_EQ(canvas.calls[0].value, 8);
  // The face is inset by 1 on every side and its radius shrinks by 1 to match. It runs from 28
  // lighter at the top to 18 darker at the bottom.
  EXPECT_EQ(canvas.calls[1].rect, (Rect{11, 21, 98, 38}));
  EXPECT_EQ(canvas.calls[1].color, rgba(128, 128, 128));
  EXPECT_EQ(canvas.calls[1].bottom, rgba(82, 82, 82));
  EXPECT_EQ(canvas.calls[1].value, 7);
  EXPECT_EQ(canvas.calls[2].op, CanvasOp::fillRect);
  // The highlight keeps clear of the rounded corners: it starts at 11 + 8 = 19 and is 98 - 2 * 8 =
  // 82 wide, one unit below the face's top.
  EXPECT_EQ(canvas.calls[2].rect, (Rect{19, 22, 82, 1}));
  EXPECT_EQ(canvas.calls[2].color, rgba(255, 255, 255, 60));
}

TEST_F(ThemeTest, PressedOrNarrowRaisedBoxHasNoHighlight) {
  drawRaisedBox(canvas, Rect{0, 0, 100, 40}, rgba(100, 100, 100), true, 8);
  ASSERT_EQ(canvas.calls.size(), 2u);
  // Pressing turns the gradient round, dark at the top: 100 - 32 = 68 above and 100 - 10 = 90
  // below.
  EXPECT_EQ(canvas.calls[1].color, rgba(68, 68, 68));
  EXPECT_EQ(canvas.calls[1].bottom, rgba(90, 90, 90));
  canvas.clear();
  // Inset width 16 is not greater than twice the radius.
  drawRaisedBox(canvas, Rect{0, 0, 18, 40}, rgba(100, 100, 100), false, 8);
  EXPECT_EQ(canvas.callsOf(CanvasOp::fillRect).size(), 0u);
  canvas.clear();
  // A zero or negative width or height must make each helper return before it draws. All six calls
  // share one canvas, so a single check at the end covers them.
  drawRaisedBox(canvas, Rect{0, 0, 0, 40}, rgba(100, 100, 100), false, 8);
  drawBox(canvas, Rect{0, 0, 10, -1}, rgba(1, 2, 3), 2);
  drawTrack(canvas, Rect{0, 0, 0, 0}, true, rgba(1, 2, 3), 0.5f);
  drawLevelMeter(canvas, Rect{0, 0, -5, 30}, true, true, 1, 1);
  drawLed(canvas, Rect{0, 0, 0, 10}, true);
  drawKnob(canvas, Rect{0, 0, 10, 0}, false, true, 255);
  EXPECT_TRUE(canvas.calls.empty());
}

TEST_F(ThemeTest, BoxIsOutlineThenFill) {
  drawBox(canvas, Rect{0, 0, 20, 10}, rgba(1, 2, 3), 0.5f);
  ASSERT_EQ(canvas.calls.size(), 2u);
  EXPECT_EQ(canvas.calls[0].color, themeColor(3));
  EXPECT_EQ(canvas.calls[1].rect, (Rect{1, 1, 18, 8}));
  EXPECT_EQ(canvas.calls[1].color, rgba(1, 2, 3));
  // The inner radius would be 0.5 - 1, which is held at 0 rather than going negative.
  EXPECT_EQ(canvas.calls[1].value, 0);
}

TEST_F(ThemeTest, TrackFillFollowsTheFraction) {
  const Rect r{0, 0, 14, 104};  // fill area {2, 2, 10, 100}
  // A negative fraction means no fill at all, leaving just the groove's two shapes. That differs
  // from 0 below, which still records a fill, of height 0.
  drawTrack(canvas, r, true, rgba(100, 100, 100), -1);
  ASSERT_EQ(canvas.calls.size(), 2u);
  EXPECT_EQ(canvas.calls[0].value, 7);
  EXPECT_EQ(canvas.calls[1].color, themeColor(17));
  EXPECT_EQ(canvas.calls[1].bottom, themeColor(18));

  canvas.clear();
  drawTrack(canvas, r, true, rgba(100, 100, 100), 0.25f);
  ASSERT_EQ(canvas.calls.size(), 3u);
  // A vertical track fills from the bottom: a quarter of 100 is 25, and the area ends at 102, so
  // the fill starts at 77. Its colours are the given one plus and minus 40.
  EXPECT_EQ(canvas.calls[2].rect, (Rect{2, 77, 10, 25}));
  EXPECT_EQ(canvas.calls[2].value, 5);
  EXPECT_EQ(canvas.calls[2].color, rgba(140, 140, 140));
  EXPECT_EQ(canvas.calls[2].bottom, rgba(60, 60, 60));

  canvas.clear();
  drawTrack(canvas, r, true, rgba(100, 100, 100), 0);
  ASSERT_EQ(canvas.calls.size(), 3u);
  EXPECT_EQ(canvas.calls[2].rect.h, 0);

  canvas.clear();
  drawTrack(canvas, r, true, rgba(100, 100, 100), 1.5f);
  // Fractions above 1 are held at the full area, so the fill cannot run past the groove.
  EXPECT_EQ(canvas.calls[2].rect, (Rect{2, 2, 10, 100}));

  canvas.clear();
  drawTrack(canvas, Rect{0, 0, 104, 14}, false, rgba(100, 100, 100), 0.5f);
  // A horizontal track fills from the left, so the origin stays at 2 and only the width follows
  // the fraction.
  EXPECT_EQ(canvas.calls[2].rect, (Rect{2, 2, 50, 10}));
  EXPECT_EQ(canvas.calls[2].value, 5);
}

TEST_F(ThemeTest, LevelMeterSegmentsFollowTheFormula) {
  // 30 long, 10 thick: clip box 6, 0.25 x 23 = 5.75, so 5 segments.
  EXPECT_EQ(levelMeterSegments(30, 10), 5);
  EXPECT_EQ(levelMeterSegments(10, 10), 4);  // never fewer than 4
  // The clip box grows with the thickness: a box of 6 would leave 0.25 * 193 = 48.25 and so 48
  // segments.
  EXPECT_EQ(levelMeterSegments(200, 20), 47);

  drawLevelMeter(canvas, Rect{0, 0, 30, 11}, false, false, 1.0f, 0);
  const auto rects = canvas.callsOf(CanvasOp::fillRect);
  // The first lane takes indices 0 to 4, the second 5 to 9, and the clip box comes last at 10. The
  // checks below rely on this order.
  ASSERT_EQ(rects.size(), 11u);  // 2 lanes x 5 segments and the clip box
  // pitch (30 - 6 - 1) / 5 = 4.6, segment 3.6, lane thickness 5
  EXPECT_FLOAT_EQ(rects[1].rect.x, 4.6f);
  EXPECT_FLOAT_EQ(rects[1].rect.w, 3.6f);
  EXPECT_EQ(rects[1].rect.h, 5);
  EXPECT_EQ(rects[5].rect.y, 6);  // second lane starts t + 1 below
  // Left lane full: thresholds 0, .2, .4, .6 green, .8 yellow.
  EXPECT_EQ(rects[0].color, rgba(60, 210, 80));
  EXPECT_EQ(rects[3].color, rgba(60, 210, 80));
  EXPECT_EQ(rects[4].color, rgba(240, 200, 40));
  // Right lane silent: unlit.
  EXPECT_EQ(rects[5].color, rgba(0, 60, 0));
  EXPECT_EQ(rects[9].color, rgba(90, 50, 0));
  // The clip box takes the last 6 units of the length. It stays unlit here although the left lane
  // is at full level.
  EXPECT_EQ(rects[10].rect, (Rect{24, 0, 6, 11}));
  EXPECT_EQ(rects[10].color, rgba(70, 18, 16));
}

// The level is linear in decibels over a range of 40: a peak of 0.1 is -20 dB, half way up, and
// 0.01 is -40 dB, the bottom. Zero and negative peaks have no usable logarithm and have to give 0.
TEST_F(ThemeTest, LevelMeterLevels) {
  EXPECT_EQ(meterLevel(1.0f), 1.0f);
  EXPECT_NEAR(meterLevel(0.01f), 0.0f, 1e-6f);
  EXPECT_EQ(meterLevel(0), 0);
  EXPECT_EQ(meterLevel(-1), 0);
  EXPECT_NEAR(meterLevel(0.1f), 0.5f, 1e-6f);

  // 0.01 (-40 dB) and 0 light nothing: segment 0's threshold is 0 and needs a
  // level above it.
  for (float peak : {0.01f, 0.0f, -0.5f}) {
    canvas.clear();
    drawLevelMeter(canvas, Rect{0, 0, 12, 100}, true, true, peak, peak);
    // Only the lit green is looked for, as that is the colour the lowest segments would take if
    // anything were lit.
    for (const CanvasCall& c : canvas.callsOf(CanvasOp::fillRect)) {
      EXPECT_NE(c.color, rgba(60, 210, 80)) << peak;
    }
  }
}

TEST_F(ThemeTest, VerticalLevelMeterGrowsUpwardsWithClipBoxOnTop) {
  drawLevelMeter(canvas, Rect{10, 0, 11, 100}, true, true, 1, 1);
  const auto rects = canvas.callsOf(CanvasOp::fillRect);
  const int n = levelMeterSegments(100, 11);  // clip box 6, 0.25 x 93 -> 23
  ASSERT_EQ(n, 23);
  ASSERT_EQ(rects.size(), static_cast<std::size_t>(2 * n + 1));
  const float pitch = 93.0f / 23.0f;
  // Segments count upwards from y 100 while y grows downwards, so the first one's top is 100 less
  // its height. That height is the pitch less 1, which leaves a gap of 1 between segments.
  EXPECT_FLOAT_EQ(rects[0].rect.y, 100 - (pitch - 1));
  EXPECT_FLOAT_EQ(rects[1].rect.y, 100 - pitch - (pitch - 1));
  EXPECT_EQ(rects[0].rect.x, 10);
  // Index n is the first segment of the second lane, which starts at 10 + 5 + 1 = 16, after a lane
  // of 5 and a gap of 1.
  EXPECT_EQ(rects[n].rect.x, 16);
  EXPECT_EQ(rects[n - 1].color, rgba(230, 50, 40));  // top segment red
  EXPECT_EQ(rects.back().rect, (Rect{10, 0, 11, 6}));
  EXPECT_EQ(rects.back().color, rgba(255, 40, 30));
}

TEST_F(ThemeTest, ThickLineIsTwoTrianglesAlongTheNormal) {
  // Equal end points give no direction and so no normal to widen along; nothing may be drawn
  // instead of dividing by a zero length.
  drawThickLine(canvas, rgba(1, 2, 3), Point{5, 5}, Point{5, 5}, 4);
  EXPECT_TRUE(canvas.calls.empty());
  drawThickLine(canvas, rgba(1, 2, 3), Point{0, 0}, Point{10, 0}, 4);
  ASSERT_EQ(canvas.calls.size(), 2u);
  // A width of 4 puts the corners 2 to either side of the line. Both triangles use the diagonal
  // from (0, 2) to (10, -2), so together they cover the rectangle without a gap.
  EXPECT_EQ(canvas.calls[0].points[0], (Point{0, 2}));
  EXPECT_EQ(canvas.calls[0].points[1], (Point{0, -2}));
  EXPECT_EQ(canvas.calls[0].points[2], (Point{10, -2}));
  EXPECT_EQ(canvas.calls[1].points[0], (Point{0, 2}));
  EXPECT_EQ(canvas.calls[1].points[1], (Point{10, -2}));
  EXPECT_EQ(canvas.calls[1].points[2], (Point{10, 2}));
}

TEST_F(ThemeTest, LedGlowsOnlyWhenLit) {
  drawLed(canvas, Rect{0, 0, 30, 10}, true);
  ASSERT_EQ(canvas.calls.size(), 2u);
  // The LED is a square as high as the area and centred in it: (30 - 10) / 2 = 10. The glow fills
  // that square and the core lies 2 inside it.
  EXPECT_EQ(canvas.calls[0].rect, (Rect{10, 0, 10, 10}));
  EXPECT_EQ(canvas.calls[0].color, rgba(255, 190, 0, 80));
  EXPECT_EQ(canvas.calls[0].value, 5);
  EXPECT_EQ(canvas.calls[1].rect, (Rect{12, 2, 6, 6}));
  EXPECT_EQ(canvas.calls[1].color, rgba(255, 225, 120));
  EXPECT_EQ(canvas.calls[1].value, 3);
  canvas.clear();
  drawLed(canvas, Rect{0, 0, 30, 10}, false);
  // Without the glow the core is the first call, so its colours are at index 0 here and not at 1.
  ASSERT_EQ(canvas.calls.size(), 1u);
  EXPECT_EQ(canvas.calls[0].color, rgba(85, 60, 15));
  EXPECT_EQ(canvas.calls[0].bottom, rgba(60, 40, 10));
}

TEST_F(ThemeTest, KnobOutlineFollowsTheThemeWithTheCallersAlpha) {
  drawKnob(canvas, Rect{0, 0, 40, 24}, false, true, 170);
  ASSERT_EQ(canvas.calls.size(), 3u);
  // This is dark slot 4 with its alpha replaced by the caller's 170. The grip below keeps its own
  // 230, so it does not fade with the rest of the knob.
  EXPECT_EQ(canvas.calls[0].color, rgba(14, 14, 16, 170));
  EXPECT_EQ(canvas.calls[1].color, rgba(228, 228, 233, 170));
  // The grip is 1 thick and centred, (24 - 1) / 2 = 11.5, with 4 left free at both ends: 40 - 8 =
  // 32.
  EXPECT_EQ(canvas.calls[2].rect, (Rect{4, 11.5f, 32, 1}));  // fader grip across
  EXPECT_EQ(canvas.calls[2].color, rgba(40, 42, 46, 230));

  daylightTheme = true;
  canvas.clear();
  drawKnob(canvas, Rect{0, 0, 18, 30}, true, false, 255);
  EXPECT_EQ(canvas.calls[0].color, rgba(80, 82, 88, 255));
  EXPECT_EQ(canvas.calls[1].color, rgba(250, 250, 252));
  EXPECT_EQ(canvas.calls[2].rect, (Rect{8.5f, 4, 1, 22}));  // slider grip down
}

TEST_F(ThemeTest, FocusFrameLiesInsideThePane) {
  drawFocusFrameRect(canvas, Rect{10, 20, 100, 50});
  ASSERT_EQ(canvas.calls.size(), 4u);
  // All four strips stay within the given rectangle: the bottom one starts at 70 - 2 = 68 and the
  // right one at 110 - 2 = 108. The colour is slot 36 of the dark table.
  EXPECT_EQ(canvas.calls[0].rect, (Rect{10, 20, 100, 2}));
  EXPECT_EQ(canvas.calls[1].rect, (Rect{10, 68, 100, 2}));
  EXPECT_EQ(canvas.calls[2].rect, (Rect{10, 20, 2, 50}));
  EXPECT_EQ(canvas.calls[3].rect, (Rect{108, 20, 2, 50}));
  for (const CanvasCall& c : canvas.calls) EXPECT_EQ(c.color, rgba(30, 62, 104));
}

// Draws nothing, so each colour recorded for the pane frame comes from the frame itself.
class EmptyView : public View {
 public:
  void layout(Rect) override {}
  void collectWidgets(std::vector<Widget*>&) override {}
  void update() override {}
  void draw(Canvas&) override {}
};

// Whether the canvas drew a colour anywhere (fill, gradient end or text).
bool drew(const RecordingCanvas& canvas, Color c) {
  for (const CanvasCall& call : canvas.calls) {
    // The second colour is compared only for rounded rectangles, the operation that carries a
    // gradient.
    if (call.color == c || (call.op == CanvasOp::fillRoundedRect && call.bottom == c)) return true;
  }
  return false;
}

TEST_F(ThemeTest, EveryWidgetDrawsFromTheTableChosenAtDrawingTime) {
  TextButton button{"Go"};
  button.bounds = Rect{0, 0, 80, 30};
  CheckBox box{"On"};
  box.bounds = Rect{0, 0, 80, 30};
  Stepper stepper;
  stepper.bounds = Rect{0, 0, 90, 30};
  // The stepper keeps its starting value. Slot 12, expected of it below, is the greyed sign, so
  // that value has to sit at a limit.
  stepper.maximum = 5;
  TextField field;
  field.bounds = Rect{0, 0, 120, 30};
  field.placeholder = "Search";
  DropDown list;
  list.setItems({"a", "b"});
  list.selected = 0;
  list.place(Rect{0, 0, 100, 40}, Rect{0, 0, 400, 400});
  list.press(Point{5, 5});
  list.release(Point{5, 5});
  EmptyView inner;
  PaneFrame frame(inner, [] { return std::string("Title"); }, [] {});
  frame.layout(Rect{0, 0, 200, 100});

  // Names the slots whose colours must show up in a widget's drawing. The list may be incomplete:
  // other colours drawn are not reported.
  struct Expect {
    const char* what;
    std::function<void(Canvas&)> draw;
    std::vector<std::size_t> slots;
  };
  const Expect expectations[] = {
      {"button", [&](Canvas& c) { button.draw(c); }, {4, 5}},
      {"check box", [&](Canvas& c) { box.draw(c); }, {3, 13, 5}},
      {"stepper", [&](Canvas& c) { stepper.draw(c); }, {3, 13, 4, 5, 12}},
      {"text field", [&](Canvas& c) { field.draw(c); }, {16, 14, 15, 6}},
      {"drop-down", [&](Canvas& c) { list.draw(c); }, {4, 5, 23, 24, 25, 30, 31}},
      {"pane frame", [&](Canvas& c) { frame.draw(c); }, {35, 5, 34}},
  };
  // The widgets were set up once, under the dark table, and are drawn again after the switch. One
  // that had stored its colours earlier would fail in the daylight round.
  for (const bool daylight : {false, true}) {
    daylightTheme = daylight;
    const ThemePalette& table = daylight ? daylightPalette() : darkPalette();
    const ThemePalette& other = daylight ? darkPalette() : daylightPalette();
    for (const Expect& e : expectations) {
      RecordingCanvas c;
      e.draw(c);
      for (const std::size_t slot : e.slots) {
        EXPECT_TRUE(drew(c, table[slot])) << e.what << " slot " << slot << " daylight " << daylight;
        // A slot with the same colour in both tables, such as 25, cannot tell them apart, so its
        // absence is not demanded. A listed slot can also clash with another one: daylight slot 13
        // is the same white as dark slot 25, so a widget drawing both would fail in the dark
        // round.
        if (table[slot] != other[slot]) {
          EXPECT_FALSE(drew(c, other[slot])) << e.what << " slot " << slot << " from the other table";
        }
      }
    }
  }
}

}  // namespace
}  // namespace vek::player_ui::sdl
