/*
 * Turns pointer input on the deck's faders, play key and track overview into plain state, and
 * draws them from that state. Press, drag and release only set values and flags; no command is
 * sent from here. The deck view's update later reads and clears the request flags, and writes back
 * what the engine reports, such as play state, position and meter peaks. Pointer mapping and
 * drawing share the same geometry, so a change to an inset or knob size must be made in both.
 */
#include "player_ui/sdl/player/deck_widgets.h"

#include <algorithm>

#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {
namespace {

bool hasArea(const Rect& r) { return r.w > 0 && r.h > 0; }

}  // namespace

// --- Fader ------------------------------------------------------------------

void Fader::follow(Point p) {
  const float k = std::min(bounds.h, knobHeightMax);
  // The knob's centre can travel only this far. A fader no taller than its knob has no travel, so
  // the value stays as it was and the division by zero is avoided.
  const float travel = bounds.h - k;
  if (!(travel > 0)) return;
  // The top is 1. With a height of 120 and a knob of 20, a pointer 35 below the top gives 1 - 25 /
  // 100 = 0.75.
  value = std::clamp(1 - (p.y - (bounds.y + k / 2)) / travel, 0.0f, 1.0f);
}

void Fader::press(Point p) {
  const std::int64_t now = clock ? clock() : steadyNanoseconds();
  // A late second tap starts a new pair. A completed pair clears the time, so a third quick tap
  // counts as a first one again.
  if (!firstTap || now - *firstTap > doubleTapNanoseconds) {
    firstTap = now;
  } else {
    doubleTap = true;
    firstTap.reset();
  }
  dragging = true;
  follow(p);
}

void Fader::drag(Point p) { follow(p); }

void Fader::release(Point) { dragging = false; }

void Fader::draw(Canvas& canvas) {
  const Rect& r = bounds;
  const float k = std::min(r.h, knobHeightMax);
  // Inverse of follow: the knob's centre lands under the pointer that set the value.
  const float ky = (1 - value) * (r.h - k) + r.y + k / 2;
  if (!meterMode) {
    const float groove = std::min(std::max(0.25f * r.w, 10.0f), 18.0f);
    drawTrack(canvas, Rect{r.x + (r.w - groove) / 2, r.y, groove, r.h}, true, rgba(20, 130, 235),
              (r.y + r.h - ky) / std::max(r.h, 1.0f));
    if (r.w > 0 && k > 0) drawKnob(canvas, Rect{r.x, ky - k / 2, r.w, k}, dragging, true, 255);
    return;
  }
  const float groove = std::min(std::max(0.45f * r.w, 12.0f), 40.0f);
  const Rect track{r.x + (r.w - groove) / 2, r.y, groove, r.h};
  drawTrack(canvas, track, true, rgba(20, 130, 235), -1);
  drawLevelMeter(canvas, Rect{track.x + 3, r.y + 3, std::max(groove - 6, 0.0f), std::max(r.h - 6, 0.0f)}, true,
                 meterClip, meterPeakLeft, meterPeakRight);
  if (r.w > 0 && k > 0) drawKnob(canvas, Rect{r.x + 0.15f * r.w, ky - k / 2, 0.7f * r.w, k}, dragging, true, 170);
}

// --- PlayButton -------------------------------------------------------------

void PlayButton::press(Point) {
  held = true;
  // Set on press, so the key acts at once; holding it does not repeat, since update clears the
  // flag and only a new press sets it.
  clicked = true;
}

void PlayButton::drag(Point) {}

void PlayButton::release(Point) { held = false; }

void PlayButton::draw(Canvas& canvas) {
  const Rect& r = bounds;
  drawRaisedBox(canvas, r, held ? rgba(70, 215, 70) : rgba(40, 200, 30), held, 8);
  const float b = std::min(r.w, r.h) / 2;
  const float sx = r.x + (r.w - b) / 2;
  const float sy = r.y + (r.h - b) / 2;
  const Color symbol = rgba(15, 15, 15);
  if (playing) {
    canvas.fillRect(Rect{sx, sy, b / 3, b}, symbol);
    canvas.fillRect(Rect{sx + b - b / 3, sy, b / 3, b}, symbol);
  } else {
    canvas.fillTriangle(symbol, Point{sx, sy}, Point{sx, sy + b}, Point{sx + b, sy + b / 2});
  }
}

// --- WaveformBar ------------------------------------------------------------

void WaveformBar::press(Point p) {
  held = true;
  drag(p);
}

void WaveformBar::drag(Point p) {
  const float innerWidth = std::max(bounds.w - 6, 0.0f);
  if (!(innerWidth > 0)) return;
  const float f = std::clamp((p.x - (bounds.x + 3)) / innerWidth, 0.0f, 1.0f);
  seekFraction = f;
  // Moves the marker at once; update leaves the position alone while the bar is held.
  position = f;
  seekRequest = true;
}

// A pending seekRequest survives the release, so a tap that ends before the next update still
// seeks, but silently.
void WaveformBar::release(Point) { held = false; }

float WaveformBar::barUnit(float innerHeight) { return std::max(1.0f, innerHeight / 54); }

int WaveformBar::barCount(float innerWidth, float innerHeight) {
  const float bars = innerWidth / (2 * barUnit(innerHeight));
  // Bounded before the conversion; no layout comes near the bound.
  if (!(bars >= 1)) return 1;
  if (!(bars < 1.0e6f)) return 1'000'000;
  return static_cast<int>(bars);
}

float WaveformBar::barHeight(int level, float innerHeight) const {
  const int floor = floorLevel;
  // At least 1, so equal or reversed levels cannot divide by zero.
  const int span = std::max(1, static_cast<int>(topLevel) - floor);
  const float fraction = std::clamp(static_cast<float>(level - floor) / static_cast<float>(span), 0.0f, 1.0f);
  return std::max(fraction * innerHeight * 0.92f, 2.0f);
}

void WaveformBar::draw(Canvas& canvas) {
  const Rect& r = bounds;
  if (!hasArea(r)) return;
  drawBox(canvas, r, rgba(0, 0, 0), 6);

  const float left = r.x + 3;
  const float top = r.y + 3;
  const float iw = std::max(r.w - 6, 0.0f);
  const float ih = std::max(r.h - 6, 0.0f);
  const float my = top + ih / 2;
  const float px = left + position * iw;
  const float lx = left + loadedFraction * iw;

  if (levels.empty()) {
    canvas.fillRect(Rect{left, my - 1, iw, 2}, rgba(70, 72, 78));
    canvas.fillRect(Rect{left, my - 1.5f, lx - left, 3}, rgba(40, 140, 245));
  } else {
    const float unit = barUnit(ih);
    const int count = barCount(iw, ih);
    const std::size_t n = levels.size();
    const auto c = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < c; ++i) {
      const std::size_t from = i * n / c;
      // Each bar covers its share of the levels, and at least one when there are fewer levels than
      // bars: 2 levels on 4 bars are read as 0, 0, 1, 1.
      const std::size_t to = std::min(std::max((i + 1) * n / c, from + 1), n);
      int level = 0;
      // The loudest level wins, so short peaks stay visible.
      for (std::size_t j = from; j < to; ++j) level = std::max(level, static_cast<int>(levels[j]));
      const float height = barHeight(level, ih);
      const float bx = left + static_cast<float>(i) * iw / static_cast<float>(count);
      Color color;
      // Tested first: a part not yet loaded stays grey even behind the play position.
      if (bx >= lx) {
        color = rgba(105, 108, 115);
      } else if (bx < px) {
        color = rgba(255, 205, 0);
      } else {
        color = rgba(40, 140, 245);
      }
      canvas.fillRect(Rect{bx, my - height / 2, 1.4f * unit, height}, color);
    }
  }

  if (cueFraction) {
    // Clamped here because update passes cue / duration unchecked.
    const float cx = left + std::clamp(*cueFraction, 0.0f, 1.0f) * iw;
    const Color red = rgba(235, 55, 55);
    canvas.fillRect(Rect{cx - 1, top, 2, ih}, red);
    canvas.fillTriangle(red, Point{cx - 5, top}, Point{cx + 5, top}, Point{cx, top + 7});
  }
  canvas.fillRect(Rect{px - 1, top, 2, ih}, rgba(255, 255, 255));
}

}  // namespace vek::player_ui::sdl
