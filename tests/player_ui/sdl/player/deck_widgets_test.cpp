/*
 * Drives the deck's fader, play button and waveform bar without a window: input goes straight into
 * press, drag and release, and results are read from the widgets' public fields. Drawing is
 * checked by letting a widget draw into a recording canvas, then comparing the recorded calls by
 * kind, position in the list and colour. Those checks therefore fix the drawing order as well as
 * the geometry, and a shape added to a widget shifts the indexes used here. Time matters to the
 * fader alone, whose tests mostly replace its clock with a settable number.
 */
#include "player_ui/sdl/player/deck_widgets.h"

#include <gtest/gtest.h>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;

// The knob's centre can run from y 12 to y 112, so the value is (112 - y) / 100: the taps at y 62
// set it to 0.5.
class FaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fader.bounds = Rect{0, 0, 40, 124};  // knob 24, travel 100
    // The lambda reads now at the moment of the press, so tap() has to set the time before it
    // presses.
    fader.clock = [this] { return now; };
  }
  void tap(std::int64_t at) {
    now = at;
    fader.press(Point{20, 62});
    fader.release(Point{20, 62});
  }
  Fader fader;
  std::int64_t now = 0;
};

// Times are in nanoseconds and the limit is inclusive. A completed pair empties firstTap, so a
// press can't count both as the end of one pair and the start of the next.
TEST_F(FaderTest, DoubleTapWithin400Milliseconds) {
  tap(1'000'000'000);
  EXPECT_FALSE(fader.doubleTap);
  tap(1'400'000'000);  // exactly 400 ms
  EXPECT_TRUE(fader.doubleTap);
  EXPECT_FALSE(fader.firstTap);

  // A third press right after starts a new pair.
  fader.doubleTap = false;
  tap(1'400'000'001);
  EXPECT_FALSE(fader.doubleTap);
  EXPECT_EQ(fader.firstTap, 1'400'000'001);

  // 400 ms and 1 ns: no double tap; the second press starts a new pair.
  tap(1'800'000'002);
  EXPECT_FALSE(fader.doubleTap);
  EXPECT_EQ(fader.firstTap, 1'800'000'002);
  // 99,999,998 ns after the press that started this pair, so well inside the limit.
  tap(1'900'000'000);
  EXPECT_TRUE(fader.doubleTap);
}

TEST_F(FaderTest, ValueFollowsThePointer) {
  fader.press(Point{20, 12});
  EXPECT_TRUE(fader.dragging);
  EXPECT_EQ(fader.value, 1);
  fader.drag(Point{20, 112});
  EXPECT_EQ(fader.value, 0);
  fader.drag(Point{20, 62});
  EXPECT_FLOAT_EQ(fader.value, 0.5f);
  // Positions beyond the travel are clamped: (112 + 500) / 100 would be 6.12, but the value stops
  // at 1.
  fader.drag(Point{20, -500});
  EXPECT_EQ(fader.value, 1);
  fader.release(Point{20, 500});
  EXPECT_FALSE(fader.dragging);

  // A 24-unit knob fills this height completely, which leaves a travel of 0. No position can be
  // turned into a value then, so the old one has to survive both press and drag.
  Fader small;
  small.bounds = Rect{0, 0, 40, 24};
  small.value = 0.3f;
  small.press(Point{5, 0});
  small.drag(Point{5, 24});
  EXPECT_FLOAT_EQ(small.value, 0.3f);
}

// No time is set here: the test relies on both presses really happening within 400 ms of each
// other.
TEST_F(FaderTest, WithoutAnInstalledClockUsesTheSteadyClock) {
  Fader plain;
  plain.bounds = Rect{0, 0, 40, 124};
  plain.press(Point{1, 1});
  plain.release(Point{1, 1});
  plain.press(Point{1, 1});
  EXPECT_TRUE(plain.doubleTap);
}

TEST_F(FaderTest, NormalModeFillsToTheKnobCentre) {
  fader.value = 0.5f;
  RecordingCanvas canvas;
  fader.draw(canvas);
  const auto rounded = canvas.callsOf(CanvasOp::fillRoundedRect);
  ASSERT_EQ(rounded.size(), 5u);  // groove 2, fill, knob 2
  EXPECT_EQ(rounded[0].rect, (Rect{15, 0, 10, 124}));
  // ky = 62: fill fraction 62 / 124 of the fill area {17, 2, 6, 120}.
  EXPECT_EQ(rounded[2].rect, (Rect{17, 62, 6, 60}));
  EXPECT_EQ(rounded[2].color, rgba(60, 170, 255));
  EXPECT_EQ(rounded[3].rect, (Rect{0, 50, 40, 24}));
  EXPECT_EQ(rounded[3].color.alpha(), 255);
}

// At value 1 the knob's centre is at y 12, so its top is 0. It is 28 wide instead of 40, centred
// by the 6 units at each side, and its alpha of 170 lets the meter show through.
TEST_F(FaderTest, MeterModeDrawsAMeterAndATranslucentKnob) {
  fader.meterMode = true;
  fader.meterClip = true;
  fader.meterPeakLeft = 1;
  fader.meterPeakRight = 0.1f;
  fader.value = 1;
  RecordingCanvas canvas;
  fader.draw(canvas);
  const auto rounded = canvas.callsOf(CanvasOp::fillRoundedRect);
  ASSERT_EQ(rounded.size(), 4u);  // groove 2, knob 2: no fill
  EXPECT_EQ(rounded[0].rect, (Rect{11, 0, 18, 124}));
  EXPECT_EQ(rounded[2].rect, (Rect{6, 0, 28, 24}));
  EXPECT_EQ(rounded[2].color.alpha(), 170);
  const auto rects = canvas.callsOf(CanvasOp::fillRect);
  // Meter {14, 3, 12, 118}: 2 lanes of n segments and the clip box, then the grip.
  const int n = levelMeterSegments(118, 12);
  // The total doesn't depend on the peaks: the lane at 0.1 contributes as many segments as the one
  // at 1. Index 2 * n is thus the clip box, whatever the levels are.
  ASSERT_EQ(rects.size(), static_cast<std::size_t>(2 * n + 2));
  EXPECT_EQ(rects[2 * n].rect, (Rect{14, 3, 12, 6}));
  EXPECT_EQ(rects[2 * n].color, rgba(255, 40, 30));
}

// The release far outside the button ends held but does not take the click back, so clicked is
// still set for whoever reads it later.
TEST(PlayButtonTest, ClickCountsOnThePress) {
  PlayButton button;
  button.bounds = Rect{0, 0, 60, 40};
  button.press(Point{5, 5});
  EXPECT_TRUE(button.clicked);
  EXPECT_TRUE(button.held);
  button.release(Point{500, 500});
  EXPECT_FALSE(button.held);
  EXPECT_TRUE(button.clicked);
}

// The symbol is a 20-unit square centred in 60 x 40, so it starts at (20, 10). Each pause bar
// takes a third of its width, and the second ends at the right edge, x 40. The face is the second
// recorded call, lightened by 28 when idle and darkened by 32 while held.
TEST(PlayButtonTest, SymbolFollowsThePlayingFlag) {
  PlayButton button;
  button.bounds = Rect{0, 0, 60, 40};
  RecordingCanvas canvas;
  button.draw(canvas);
  auto triangles = canvas.callsOf(CanvasOp::fillTriangle);
  ASSERT_EQ(triangles.size(), 1u);
  EXPECT_EQ(triangles[0].points[0], (Point{20, 10}));
  EXPECT_EQ(triangles[0].points[2], (Point{40, 20}));
  EXPECT_EQ(canvas.calls[1].color, shade(rgba(40, 200, 30), 28));

  // Without this, calls[1] below would still be the face from the first drawing.
  canvas.clear();
  button.playing = true;
  button.held = true;
  button.draw(canvas);
  EXPECT_TRUE(canvas.callsOf(CanvasOp::fillTriangle).empty());
  const auto bars = canvas.callsOf(CanvasOp::fillRect);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_FLOAT_EQ(bars[0].rect.w, 20.0f / 3);
  EXPECT_FLOAT_EQ(bars[1].rect.x, 20 + 20 - 20.0f / 3);
  EXPECT_EQ(canvas.calls[1].color, shade(rgba(70, 215, 70), -32));
}

class WaveformBarTest : public ::testing::Test {
 protected:
  WaveformBar bar;
  RecordingCanvas canvas;
  // Works only after a draw, since pop_back needs at least one rectangle, and only with no cue
  // set: a cue line would be left in the result as if it were a bar.
  std::vector<CanvasCall> bars() const {
    // After the box (two rounded rectangles) come the bars, then the play line.
    auto rects = canvas.callsOf(CanvasOp::fillRect);
    rects.pop_back();
    return rects;
  }
};

TEST_F(WaveformBarTest, PressAndDragSeek) {
  bar.bounds = Rect{0, 0, 106, 30};  // inner 100 from x 3
  bar.press(Point{53, 5});
  EXPECT_TRUE(bar.held);
  EXPECT_TRUE(bar.seekRequest);
  EXPECT_FLOAT_EQ(bar.seekFraction, 0.5f);
  EXPECT_FLOAT_EQ(bar.position, 0.5f);
  // Left of the inner area the fraction would be (1 - 3) / 100, so it is clamped to 0; x 105 is
  // clamped to 1 in the same way.
  bar.drag(Point{1, 5});  // in the margin
  EXPECT_EQ(bar.seekFraction, 0);
  bar.drag(Point{105, 5});
  EXPECT_EQ(bar.seekFraction, 1);
  bar.release(Point{105, 5});
  EXPECT_FALSE(bar.held);

  // The margins of 3 on both sides use up the whole width. There is nothing to divide by, so the
  // press holds the bar but asks for no seek.
  WaveformBar thin;
  thin.bounds = Rect{0, 0, 6, 30};
  thin.press(Point{3, 3});
  EXPECT_TRUE(thin.held);
  EXPECT_FALSE(thin.seekRequest);
}

// The base line, the loaded part and the play line are drawn in that order. The loaded part is
// recorded even at width 0, so the play line stays at index 2.
TEST_F(WaveformBarTest, WithoutLevelsABaseLineAndTheLoadedPart) {
  bar.bounds = Rect{0, 0, 106, 30};
  bar.loadedFraction = 0;
  bar.draw(canvas);
  const auto rects = canvas.callsOf(CanvasOp::fillRect);
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0].rect, (Rect{3, 14, 100, 2}));
  EXPECT_EQ(rects[0].color, rgba(70, 72, 78));
  EXPECT_EQ(rects[1].rect.w, 0);
  EXPECT_EQ(rects[2].color, rgba(255, 255, 255));
  EXPECT_EQ(canvas.callsOf(CanvasOp::fillRoundedRect)[1].color, rgba(0, 0, 0));
}

// A bar takes two units of width: 6 / 2 gives 3 bars at height 54, while at height 108 the unit is
// 2 and 300 / 4 gives 75. The drawn bar covers 0.7 of its step (1.4 of 2, 2.8 of 4), and even a
// width of 1 gets one bar.
TEST_F(WaveformBarTest, BarCountAndWidthFollowTheInnerArea) {
  EXPECT_EQ(WaveformBar::barCount(6, 54), 3);
  EXPECT_EQ(WaveformBar::barCount(300, 108), 75);
  EXPECT_EQ(WaveformBar::barCount(1, 54), 1);
  EXPECT_EQ(WaveformBar::barUnit(108), 2);

  bar.bounds = Rect{0, 0, 12, 60};
  bar.levels = {255};
  bar.draw(canvas);
  auto drawn = bars();
  ASSERT_EQ(drawn.size(), 3u);
  for (const CanvasCall& c : drawn) {
    EXPECT_FLOAT_EQ(c.rect.w, 1.4f);
    EXPECT_FLOAT_EQ(c.rect.h, 54 * 0.92f);  // the one byte in every bar
  }
  canvas.clear();
  bar.bounds = Rect{0, 0, 306, 114};
  bar.draw(canvas);
  drawn = bars();
  ASSERT_EQ(drawn.size(), 75u);
  EXPECT_FLOAT_EQ(drawn[0].rect.w, 2.8f);
  EXPECT_FLOAT_EQ(drawn[1].rect.x, 3 + 4);
}

// Bar i covers the levels from 7i / 3 up to 7(i + 1) / 3, rounded down, so the seven levels are
// split 2, 2 and 3 with none skipped.
TEST_F(WaveformBarTest, BarsTakeTheLargestLevelOfTheirRange) {
  bar.bounds = Rect{0, 0, 12, 60};  // 3 bars
  bar.levels = {10, 200, 30, 40, 0, 0, 255};  // ranges [0,2) [2,4) [4,7)
  EXPECT_FLOAT_EQ(bar.barHeight(200, 54), 200.0f / 255 * 54 * 0.92f);
  bar.draw(canvas);
  const auto drawn = bars();
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_FLOAT_EQ(drawn[0].rect.h, 200.0f / 255 * 54 * 0.92f);
  EXPECT_FLOAT_EQ(drawn[1].rect.h, 40.0f / 255 * 54 * 0.92f);
  EXPECT_FLOAT_EQ(drawn[2].rect.h, 54 * 0.92f);
}

TEST_F(WaveformBarTest, LevelsBelowTheFloorDrawTheMinimumHeight) {
  bar.floorLevel = 100;
  bar.topLevel = 100;  // divides by 1
  EXPECT_EQ(bar.barHeight(50, 54), 2);
  EXPECT_EQ(bar.barHeight(100, 54), 2);
  // One step above the floor is already full height, as (101 - 100) / 1 is 1.
  EXPECT_FLOAT_EQ(bar.barHeight(101, 54), 54 * 0.92f);
  bar.floorLevel = 200;
  bar.topLevel = 10;  // top below the floor
  EXPECT_EQ(bar.barHeight(0, 54), 2);
  EXPECT_FLOAT_EQ(bar.barHeight(255, 54), 54 * 0.92f);
}

// A bar's colour depends on its left edge: before the play position it is played, then decoded up
// to the loaded edge, then grey. Both edges are exclusive, which is why bar 75, exactly at 153, is
// grey.
TEST_F(WaveformBarTest, ColoursByDecodedAndPlayedParts) {
  bar.bounds = Rect{0, 0, 306, 60};  // inner 300: 150 bars at x 3 + 2i
  bar.levels.assign(300, 128);
  bar.position = 0.25f;        // px 78
  bar.loadedFraction = 0.5f;   // lx 153
  bar.cueFraction = 2.0f;      // clamped to the end
  bar.draw(canvas);
  auto rects = canvas.callsOf(CanvasOp::fillRect);
  ASSERT_EQ(rects.size(), 150u + 2);
  EXPECT_EQ(rects[0].color, rgba(255, 205, 0));
  EXPECT_EQ(rects[37].color, rgba(255, 205, 0));   // x 77 < 78
  EXPECT_EQ(rects[38].color, rgba(40, 140, 245));  // x 79
  EXPECT_EQ(rects[74].color, rgba(40, 140, 245));  // x 151
  EXPECT_EQ(rects[75].color, rgba(105, 108, 115)); // x 153, not decoded
  // Lines are 2 wide and centred on their position: the clamped cue at 303 starts at 302, the play
  // line at 78 starts at 77. The play line comes last, on top of the cue.
  EXPECT_EQ(rects[150].rect, (Rect{302, 3, 2, 54}));  // cue line at the end
  EXPECT_EQ(rects[150].color, rgba(235, 55, 55));
  EXPECT_EQ(rects[151].rect, (Rect{77, 3, 2, 54}));   // play position
  const auto cue = canvas.callsOf(CanvasOp::fillTriangle);
  ASSERT_EQ(cue.size(), 1u);
  EXPECT_EQ(cue[0].points[2], (Point{303, 10}));
}

}  // namespace
}  // namespace vek::player_ui::sdl
