#include "player_ui/sdl/player/beat_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::TrackPeaks;
using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;

constexpr std::uint32_t rate = 48000;
constexpr Color lowLate = rgba(235, 45, 40);
constexpr Color lowEarly = rgba(120, 30, 28);
constexpr Color cueColor = rgba(255, 165, 0);
constexpr Color white = rgba(255, 255, 255);

// A 100-second track whose peaks are silent except where a test puts a
// low-band peak: one frame folded in at the start of a bin gives that bin a
// low band of the frame's level and nothing in the other bands.
std::shared_ptr<TrackPeaks> silentTrack() { return std::make_shared<TrackPeaks>(100 * rate, rate); }

void lowPeakAt(TrackPeaks& peaks, double seconds, float level = 1.0f) {
  const auto bin = static_cast<std::uint64_t>(std::floor(seconds * rate / 256.0));
  const float frame[2] = {level, level};
  peaks.fold(frame, bin * 256, 1);
}

BeatLane lane(std::uint32_t number, double position, float pitch, std::shared_ptr<TrackPeaks> peaks,
              bool loaded = true) {
  BeatLane out;
  out.number = number;
  out.status.loaded = loaded;
  out.status.position = position;
  out.status.pitch = pitch;
  out.status.cue = 0;
  out.peaks = std::move(peaks);
  return out;
}

std::vector<CanvasCall> fills(const RecordingCanvas& canvas, Color color) {
  std::vector<CanvasCall> out;
  for (const auto& call : canvas.callsOf(CanvasOp::fillRect)) {
    if (call.color == color) out.push_back(call);
  }
  return out;
}

// The contrast ratio of two opaque colours from their relative luminance.
double contrastRatio(Color a, Color b) {
  const auto luminance = [](Color c) {
    const auto linear = [](std::uint8_t v) {
      const double s = v / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class BeatViewTest : public ::testing::Test {
 protected:
  void SetUp() override { daylightTheme = false; }

  // Stacked lanes 606 wide: an inner time axis of 600 units, 0.01 s each at
  // speed 1, the play position at 300.
  void frame(Rect area = Rect{0, 0, 618, 200}) {
    view.layout(area);
    view.update();
    canvas.clear();
    view.draw(canvas);
  }

  Translator translator;
  BeatLanes lanes;
  BeatView view{translator, [this] { return lanes; }, rate};
  RecordingCanvas canvas;
};

TEST_F(BeatViewTest, LanesLieStackedOrSideBySide) {
  view.layout(Rect{10, 20, 618, 200});
  EXPECT_EQ(view.turnButton.bounds, (Rect{16 + 606 - 34, 26, 34, 34}));
  EXPECT_EQ(view.laneARect, (Rect{16, 26, 606, 91}));
  EXPECT_EQ(view.laneBRect, (Rect{16, 26 + 97, 606, 91}));

  view.vertical = true;
  view.relayout();
  EXPECT_EQ(view.laneARect, (Rect{16, 26, 300, 188}));
  EXPECT_EQ(view.laneBRect, (Rect{16 + 306, 26, 300, 188}));

  view.layout(Rect{0, 0, 10, 30});  // never negative
  EXPECT_EQ(view.turnButton.bounds, (Rect{6, 6, 0, 0}));
  EXPECT_EQ(view.laneARect.w, 0);
}

TEST_F(BeatViewTest, TheTurnButtonSwitchesAndNamesWhatAPressDoes) {
  frame();
  EXPECT_FALSE(view.vertical);
  EXPECT_EQ(view.turnButton.icon, IconKind::sideBySideBars);
  EXPECT_EQ(view.turnButton.tip, "Vertical lanes");
  for (bool expected : {true, false}) {
    view.turnButton.press(Point{});
    view.turnButton.release(Point{view.turnButton.bounds.x + 1, view.turnButton.bounds.y + 1});
    frame();
    EXPECT_EQ(view.vertical, expected);
    EXPECT_EQ(view.turnButton.icon, expected ? IconKind::stackedBars : IconKind::sideBySideBars);
    EXPECT_EQ(view.turnButton.tip, expected ? "Horizontal lanes" : "Vertical lanes");
  }
  std::vector<Widget*> widgets;
  view.collectWidgets(widgets);
  EXPECT_EQ(widgets, std::vector<Widget*>{&view.turnButton});
}

TEST_F(BeatViewTest, BarsShowSixSecondsTimesTheSpeedAroundThePlayPosition) {
  auto peaks = silentTrack();
  const double p = 50;
  // Just inside and just outside the lane at speed 1 (3 s either side) and
  // at speed 1.5 (4.5 s either side).
  for (double offset : {-4.6, -4.4, -3.05, -2.95, 2.01, 2.95, 3.05, 4.4, 4.6}) lowPeakAt(*peaks, p + offset);

  lanes.sideA = lane(1, p, 0, peaks);
  frame();
  auto late = fills(canvas, lowLate);
  auto early = fills(canvas, lowEarly);
  ASSERT_EQ(early.size(), 1u);
  EXPECT_FLOAT_EQ(early[0].rect.x, 9 + 4);  // -2.95 s / 0.01 + 300 = 5
  ASSERT_EQ(late.size(), 2u);
  EXPECT_FLOAT_EQ(late[0].rect.x, 9 + 500);  // +2.01 s
  EXPECT_FLOAT_EQ(late[1].rect.x, 9 + 594);  // +2.95 s
  // A full-level peak spans the lane across, 1.5 units thick.
  EXPECT_EQ(late[0].rect, (Rect{509, 9, 1.5f, 85}));

  lanes.sideA = lane(1, p, 50, peaks);  // speed 1.5: 9 seconds of track
  frame();
  late = fills(canvas, lowLate);
  early = fills(canvas, lowEarly);
  ASSERT_EQ(early.size(), 3u);  // -4.4, -3.05, -2.95
  ASSERT_EQ(late.size(), 4u);   // 2.01, 2.95, 3.05, 4.4
  EXPECT_FLOAT_EQ(late[1].rect.x, 9 + 496);  // 2.95 / 0.015 + 300 = 496.7
  EXPECT_FLOAT_EQ(late[3].rect.x, 9 + 592);  // 4.4 / 0.015 + 300 = 593.3
}

TEST_F(BeatViewTest, SpeedIsHeldAboveZero) {
  // At -100 % the speed is 0.01: the lane covers 0.06 s, so one bin (50.016 s
  // to 50.0213 s) spreads over the steps from 460 to 513 units.
  auto peaks = silentTrack();
  lowPeakAt(*peaks, 50.0201);
  lanes.sideA = lane(1, 50, -100, peaks);
  frame();
  const auto late = fills(canvas, lowLate);
  ASSERT_EQ(late.size(), 27u);
  EXPECT_FLOAT_EQ(late.front().rect.x, 9 + 460);
  EXPECT_FLOAT_EQ(late.back().rect.x, 9 + 512);
}

TEST_F(BeatViewTest, BandsDrawCentredWithTheirLevelAndBinsPastTheEndAddNothing) {
  auto peaks = std::make_shared<TrackPeaks>(2 * rate, rate);  // a 2-second track
  lowPeakAt(*peaks, 1.0, 0.5f);                             // level 128
  lanes.sideB = lane(2, 1.5, 0, peaks);
  frame();
  const auto early = fills(canvas, lowEarly);
  ASSERT_EQ(early.size(), 1u);
  const float across = 128.0f / 255.0f * 85;
  EXPECT_FLOAT_EQ(early[0].rect.h, across);
  EXPECT_FLOAT_EQ(early[0].rect.y, 9 + 97 + (85 - across) / 2);  // lane B
  EXPECT_FLOAT_EQ(early[0].rect.x, 9 + 250);                    // -0.5 s
  EXPECT_TRUE(fills(canvas, lowLate).empty());  // after 2 s there is no track
}

TEST_F(BeatViewTest, EachStepDrawsLowThenMidThenHighAndSkipsSilentBands) {
  // A bin of a bright tone has every band; a bin of one full-level frame only
  // the low one.
  auto peaks = std::make_shared<TrackPeaks>(100 * rate, rate);
  const std::uint64_t toneBin = 9751;  // 52.005 s .. 52.011 s: step 250
  std::vector<float> tone(2 * 256);
  for (std::size_t i = 0; i < 256; ++i) tone[2 * i] = tone[2 * i + 1] = (i % 4 < 2) ? 0.9f : -0.9f;
  peaks->fold(tone.data(), toneBin * 256, 256);
  const std::uint32_t v = peaks->bin(toneBin);
  ASSERT_NE(TrackPeaks::low(v), 0);
  ASSERT_NE(TrackPeaks::mid(v), 0);
  ASSERT_NE(TrackPeaks::high(v), 0);
  lowPeakAt(*peaks, 48.01);  // -1.99 s: 100 units

  lanes.sideA = lane(1, 50, 0, peaks);
  frame();
  std::vector<CanvasCall> bars;
  for (const auto& call : canvas.callsOf(CanvasOp::fillRect)) {
    if (call.rect.w == 1.5f) bars.push_back(call);
  }
  ASSERT_EQ(bars.size(), 4u);
  EXPECT_EQ(bars[0].color, lowEarly);
  EXPECT_FLOAT_EQ(bars[0].rect.x, 9 + 100);
  const Color late[3] = {lowLate, rgba(60, 205, 70), rgba(70, 130, 255)};
  const std::uint8_t levels[3] = {TrackPeaks::low(v), TrackPeaks::mid(v), TrackPeaks::high(v)};
  for (int band = 0; band < 3; ++band) {
    const CanvasCall& bar = bars[1 + band];
    EXPECT_EQ(bar.color, late[band]);
    EXPECT_FLOAT_EQ(bar.rect.x, 9 + 500);
    EXPECT_FLOAT_EQ(bar.rect.h, std::max(levels[band] / 255.0f * 85, 1.0f));
  }
}

TEST_F(BeatViewTest, SideBySideLanesRunTimeDownwards) {
  auto peaks = silentTrack();
  lowPeakAt(*peaks, 52.01);
  lanes.sideA = lane(1, 50, 0, peaks);
  lanes.sideA->status.cue = 51;
  view.vertical = true;
  frame(Rect{0, 0, 200, 618});
  // Lane A {6, 6, 91, 606}: inner {9, 9, 85, 600}.
  const auto late = fills(canvas, lowLate);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].rect, (Rect{9, 9 + 500, 85, 1.5f}));
  const auto cue = fills(canvas, cueColor);
  ASSERT_EQ(cue.size(), 1u);
  EXPECT_EQ(cue[0].rect, (Rect{9, 9 + 399, 85, 2}));
  const auto centre = fills(canvas, white);
  ASSERT_EQ(centre.size(), 2u);  // both lanes
  EXPECT_EQ(centre[0].rect, (Rect{9, 9 + 299, 85, 2}));
}

TEST_F(BeatViewTest, TheCueIsMarkedOnlyWithinTheLane) {
  auto peaks = silentTrack();
  lanes.sideA = lane(1, 50, 0, peaks);
  lanes.sideA->status.cue = 49;
  frame();
  auto cue = fills(canvas, cueColor);
  ASSERT_EQ(cue.size(), 1u);
  EXPECT_EQ(cue[0].rect, (Rect{9 + 199, 9, 2, 85}));

  lanes.sideA->status.cue = 53.5;  // more than 3 s away at speed 1
  frame();
  EXPECT_TRUE(fills(canvas, cueColor).empty());
  lanes.sideA->status.pitch = 10;  // 3.3 s at speed 1.1
  frame();
  EXPECT_TRUE(fills(canvas, cueColor).empty());
  lanes.sideA->status.cue = 53.2;
  frame();
  EXPECT_EQ(fills(canvas, cueColor).size(), 1u);
}

TEST_F(BeatViewTest, LanesWithoutTrackOrPeaksShowLabelAndCentreLineOnly) {
  auto peaks = silentTrack();
  lowPeakAt(*peaks, 50.5);
  lanes.sideA = lane(1, 50, 0, peaks, /*loaded=*/false);
  lanes.sideA->status.cue = 50.2;
  lanes.sideB = lane(12, 50, 0, nullptr);  // a streamed track
  lanes.sideB->status.cue = 50.2;
  frame();
  EXPECT_TRUE(fills(canvas, lowLate).empty());
  EXPECT_TRUE(fills(canvas, cueColor).empty());
  EXPECT_EQ(fills(canvas, white).size(), 2u);
  EXPECT_EQ(canvas.texts(), (std::vector<std::string>{"A  Player 01", "B  Player 12"}));
}

TEST_F(BeatViewTest, LabelsNameTheDeckOrNoneAndMakeRoomForTheButton) {
  lanes.sideA = lane(3, 0, 0, nullptr);
  frame();
  const auto* a = canvas.findText("A  Player 03");
  const auto* b = canvas.findText("B  (none)");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->points[0], (Point{12, 12}));
  EXPECT_FLOAT_EQ(a->value, 594 - 34);  // lane A lies under the turn button
  EXPECT_FLOAT_EQ(b->value, 594);
  for (const bool daylight : {false, true}) {
    daylightTheme = daylight;
    frame();
    const auto* label = canvas.findText("A  Player 03");
    ASSERT_NE(label, nullptr);
    EXPECT_GE(contrastRatio(label->color, rgba(0, 0, 0)), 4.5) << "daylight " << daylight;
  }
  daylightTheme = false;

  translator.setLanguage(Language::german);
  lanes = {};
  frame();
  EXPECT_NE(canvas.findText("A  (keiner)"), nullptr);

  view.data = {};  // without a function both lanes are cleared
  lanes.sideA = lane(3, 0, 0, nullptr);
  frame();
  EXPECT_FALSE(view.laneA);
  EXPECT_NE(canvas.findText("A  (keiner)"), nullptr);
}

TEST_F(BeatViewTest, ALaneSixUnitsThinDrawsNothing) {
  lanes.sideA = lane(1, 0, 0, silentTrack());
  frame(Rect{0, 0, 400, 30});  // lanes 6 units high
  EXPECT_EQ(view.laneARect.h, 6);
  for (const auto& call : canvas.calls) {
    EXPECT_NE(call.color, rgba(0, 0, 0)) << call;  // no lane box
    EXPECT_NE(call.color, white) << call;
  }
  EXPECT_TRUE(canvas.texts().empty());
}

}  // namespace
}  // namespace vek::player_ui::sdl
