/*
 * Draws two scrolling waveform lanes and a button that turns them between stacked and side by
 * side. update handles the click and fetches the data of both lanes; draw then paints what the
 * last update left. layout stores its area so that relayout can place everything again after a
 * turn. drawLane computes in distances along and across the time axis and its bar helper maps them
 * to x and y, so one drawing path serves both arrangements.
 */
#include "player_ui/sdl/player/beat_view.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "player_ui/sdl/toolkit/text_fitting.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {
namespace {

std::string twoDigits(std::uint32_t number) {
  std::string text = std::to_string(number);
  if (number < 10) text.insert(0, 1, '0');
  return text;
}

// Strict comparisons: rectangles that merely share an edge do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Indexed low, mid, high. The bright set is for what is still to be played, the dim earlyColors
// for what lies before the play position.
constexpr Color lateColors[3] = {rgba(235, 45, 40), rgba(60, 205, 70), rgba(70, 130, 255)};
constexpr Color earlyColors[3] = {rgba(120, 30, 28), rgba(35, 105, 40), rgba(40, 70, 135)};

}  // namespace

BeatView::BeatView(const Translator& translator, std::function<BeatLanes()> dataFunction,
                   std::uint32_t sampleRate)
    : data(std::move(dataFunction)),
      binsPerSecond(static_cast<double>(sampleRate) / static_cast<double>(core::api::TrackPeaks::kFramesPerBin)),
      translator_(&translator) {}

void BeatView::layout(Rect area) {
  viewRect = area;
  relayout();
}

void BeatView::relayout() {
  const Rect& r = viewRect;
  const float iw = std::max(r.w - 2 * margin, 0.0f);
  const float ih = std::max(r.h - 2 * margin, 0.0f);
  // The square button takes no space from the lanes but lies over one of them: lane A when
  // stacked, lane B when side by side. drawLane shortens the label there.
  const float g = std::min({iw, buttonSideMax, ih});
  turnButton.bounds = Rect{r.x + margin + iw - g, r.y + margin, g, g};
  if (vertical) {
    const float lw = std::max((iw - margin) / 2, 0.0f);
    laneARect = Rect{r.x + margin, r.y + margin, lw, ih};
    laneBRect = Rect{r.x + margin + lw + margin, r.y + margin, lw, ih};
  } else {
    // Two lanes and the gap between them fill the inner height: an area 200 high leaves 188, and
    // each lane gets (188 - 6) / 2 = 91.
    const float lh = std::max((ih - margin) / 2, 0.0f);
    laneARect = Rect{r.x + margin, r.y + margin, iw, lh};
    laneBRect = Rect{r.x + margin, r.y + margin + lh + margin, iw, lh};
  }
}

void BeatView::collectWidgets(std::vector<Widget*>& out) { out.push_back(&turnButton); }

void BeatView::update() {
  if (turnButton.clicked) {
    // Cleared here so that one click turns the view once.
    turnButton.clicked = false;
    vertical = !vertical;
    relayout();
  }
  // The icon shows the arrangement a press gives, the tip names it.
  turnButton.icon = vertical ? IconKind::stackedBars : IconKind::sideBySideBars;
  turnButton.tip = translator_->text(vertical ? "beats.turn_horizontal" : "beats.turn_vertical");
  if (data) {
    BeatLanes lanes = data();
    laneA = std::move(lanes.sideA);
    laneB = std::move(lanes.sideB);
  } else {
    laneA.reset();
    laneB.reset();
  }
}

void BeatView::draw(Canvas& canvas) {
  drawLane(canvas, laneARect, "A", laneA);
  drawLane(canvas, laneBRect, "B", laneB);
  turnButton.draw(canvas);
}

void BeatView::drawLane(Canvas& canvas, const Rect& lane, const char* letter,
                        const std::optional<BeatLane>& laneData) {
  // The frame takes 3 units on each side, so nothing is left to draw in at 6 or less. The negated
  // form also rejects not-a-number, and it guarantees that A, a divisor below, is above zero.
  if (!(lane.w > 6) || !(lane.h > 6)) return;
  drawBox(canvas, lane, rgba(0, 0, 0), 4);
  const float x0 = lane.x + 3;
  const float y0 = lane.y + 3;
  const float W = std::max(lane.w - 6, 0.0f);
  const float H = std::max(lane.h - 6, 0.0f);
  const float A = vertical ? H : W;  // along the time axis
  const float C = vertical ? W : H;  // across it
  const float c = A / 2;             // the play position

  auto bar = [&](float along, float thickness, float across, float length, Color color) {
    if (vertical) {
      canvas.fillRect(Rect{x0 + across, y0 + along, length, thickness}, color);
    } else {
      canvas.fillRect(Rect{x0 + along, y0 + across, thickness, length}, color);
    }
  };

  if (laneData && laneData->status.loaded && laneData->peaks) {
    const core::api::TrackPeaks& peaks = *laneData->peaks;
    // A lane 600 units long gives 0.01 s per unit. At a pitch of +10 k is 1.1, so that lane spans
    // 6.6 s of track; the lower limit of 0.01 keeps the division by k for the cue mark defined.
    const double u = laneSeconds / A;  // track seconds per unit at speed 1
    const double k = std::max(1.0 + static_cast<double>(laneData->status.pitch) / 100.0, 0.01);
    const double p = laneData->status.position;
    const double b = binsPerSecond;
    const double binCount = static_cast<double>(peaks.binCount());
    // Each step covers 2 units and c is half the lane, so floor(c) steps fill it: 300 steps for
    // 600 units.
    const long steps = static_cast<long>(std::floor(c));
    for (long i = 0; i < steps; ++i) {
      const double along = 2.0 * static_cast<double>(i);
      // With A = 600, k = 1 and the deck at 10 s, the first step starts at (0 - 300) * 0.01 + 10 =
      // 7 s, and the step at 300 units starts at 10 s.
      const double startTime = (along - c) * u * k + p;
      const double endTime = (along + 2.0 - c) * u * k + p;
      // Bin indices stay doubles until they are known to lie in the track, so
      // that no conversion can overflow.
      const double e = std::floor(endTime * b);
      // Skips steps before the start of the track, such as the whole first half at position 0.
      // Written negated so that a not-a-number time is skipped as well.
      if (!(e > 0)) continue;
      double s = std::floor(startTime * b);
      if (!(s < binCount)) continue;
      s = std::max(s, 0.0);
      // Bins past the end count as 0, so the scan stops at the last bin.
      const double end = std::min(std::max(e, s + 1.0), binCount);
      std::uint32_t low = 0, mid = 0, high = 0;
      for (auto bin = static_cast<std::size_t>(s); bin < static_cast<std::size_t>(end); ++bin) {
        const std::uint32_t v = peaks.bin(bin);
        // Keeps the peak of each band over the step, so a short beat is not averaged away.
        low = std::max<std::uint32_t>(low, core::api::TrackPeaks::low(v));
        mid = std::max<std::uint32_t>(mid, core::api::TrackPeaks::mid(v));
        high = std::max<std::uint32_t>(high, core::api::TrackPeaks::high(v));
      }
      const std::uint32_t bands[3] = {low, mid, high};
      const Color* colors = along >= c ? lateColors : earlyColors;
      for (int band = 0; band < 3; ++band) {
        if (bands[band] == 0) continue;
        // A value of 255 fills the lane across; anything above zero gets at least one unit to stay
        // visible. The bands share one centre and are painted low, mid, high, so a later one
        // covers an earlier one.
        const float length = std::max(static_cast<float>(bands[band]) / 255.0f * C, 1.0f);
        bar(static_cast<float>(along), 1.5f, (C - length) / 2, length, colors[band]);
      }
    }
    // The inverse of the startTime formula: with A = 600 and k = 1, a cue 1 s ahead lands at 1 /
    // 0.01 + 300 = 400. A cue outside the visible time is not drawn.
    const double m = (laneData->status.cue - p) / k / u + c;
    if (m >= 0 && m <= A) bar(static_cast<float>(m) - 1, 2, 0, C, rgba(255, 165, 0));
  }

  // Painted after the waveform and the cue mark so that it stays on top; an empty lane shows it
  // too.
  bar(c - 1, 2, 0, C, rgba(255, 255, 255));

  std::string label = letter;
  label += "  ";
  if (laneData) {
    const MessageArgument argument[] = {textArgument("number", twoDigits(laneData->number))};
    label += translator_->translate("mixer.player", argument);
  } else {
    label += translator_->text("mixer.none");
  }
  float width = W - 6;
  if (overlaps(Rect{x0, y0, W, H}, turnButton.bounds)) width -= turnButton.bounds.w;
  // The lane's box is black in both themes, so the label has a colour of its
  // own that reads on black (a contrast of about 7:1) whatever the theme.
  constexpr Color laneLabel = rgba(150, 152, 158);
  drawLabelKeepingNumber(canvas, label, laneLabel, Point{x0 + 3, y0 + 3}, width);
}

}  // namespace vek::player_ui::sdl
