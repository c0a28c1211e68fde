/*
 * Holds the two colour tables and builds the look of widgets from filled rectangles, rounded
 * gradients and triangles. Slot colours are fetched through currentPalette during the draw, while
 * meter segments, the lamp and the knob faces keep fixed colours in both themes. Outlines are not
 * stroked: a shape is filled whole, then filled again one unit smaller, and the rim left uncovered
 * is the outline. Level meters derive their segment count and spacing from the sides of the
 * rectangle, so they adapt to any layout.
 */
#include "player_ui/sdl/toolkit/theme.h"

#include <algorithm>
#include <cmath>

namespace vek::player_ui::sdl {

bool daylightTheme = false;

namespace {

// Entries stand in slot order, four to a row, so row r, column c (both from 0) is slot 4r + c:
// slot 17 is the second entry of the fifth row, rgba(18, 19, 22). Both tables must keep the same
// order.
constexpr ThemePalette kDark{{{
    rgba(20, 20, 20),    rgba(40, 42, 46),    rgba(24, 25, 28),    rgba(70, 72, 78),
    rgba(14, 14, 16),    rgba(232, 232, 235), rgba(150, 152, 158), rgba(205, 205, 205),
    rgba(160, 160, 160), rgba(68, 70, 75),    rgba(40, 75, 120),   rgba(42, 42, 42),
    rgba(110, 110, 110), rgba(35, 35, 35),    rgba(16, 17, 20),    rgba(30, 32, 36),
    rgba(70, 70, 70),    rgba(18, 19, 22),    rgba(44, 46, 51),    rgba(28, 28, 28),
    rgba(34, 34, 34),    rgba(160, 160, 160), rgba(205, 105, 105), rgba(62, 112, 172),
    rgba(36, 72, 118),   rgba(255, 255, 255), rgba(58, 60, 66),    rgba(30, 31, 35),
    rgba(64, 66, 72),    rgba(44, 46, 51),    rgba(64, 66, 72),    rgba(50, 52, 57),
    rgba(80, 80, 80),    rgba(45, 45, 45),    rgba(62, 64, 70),    rgba(34, 35, 38),
    rgba(30, 62, 104),   rgba(36, 37, 41),
}}};

constexpr ThemePalette kDaylight{{{
    rgba(236, 236, 233), rgba(242, 242, 240), rgba(218, 219, 222), rgba(120, 122, 128),
    rgba(80, 82, 88),    rgba(12, 12, 14),    rgba(82, 84, 90),    rgba(30, 30, 34),
    rgba(60, 60, 64),    rgba(206, 208, 213), rgba(120, 170, 232), rgba(226, 226, 226),
    rgba(150, 150, 150), rgba(255, 255, 255), rgba(255, 255, 255), rgba(244, 245, 247),
    rgba(130, 130, 130), rgba(176, 178, 184), rgba(214, 216, 220), rgba(255, 255, 255),
    rgba(240, 241, 243), rgba(72, 72, 76),    rgba(176, 30, 30),   rgba(40, 100, 180),
    rgba(24, 70, 140),   rgba(255, 255, 255), rgba(232, 233, 236), rgba(208, 210, 214),
    rgba(252, 252, 253), rgba(234, 235, 238), rgba(226, 228, 232), rgba(212, 214, 218),
    rgba(170, 170, 170), rgba(214, 216, 220), rgba(140, 142, 148), rgba(218, 220, 224),
    rgba(70, 130, 210),  rgba(255, 252, 230),
}}};

// A NaN side fails the comparison too, so such a rectangle counts as empty.
bool hasArea(const Rect& r) { return r.w > 0 && r.h > 0; }

Rect insetByOne(const Rect& r) {
  // Sides shorter than 2 become 0 instead of negative.
  return Rect{r.x + 1, r.y + 1, std::max(r.w - 2, 0.0f), std::max(r.h - 2, 0.0f)};
}

void fillSolid(Canvas& canvas, const Rect& r, Color c, float radius) {
  canvas.fillRoundedRect(r, c, c, radius);
}

Color withAlpha(Color c, std::uint8_t alpha) {
  // Alpha is the top byte of the packed value; the mask clears the old one before the new one is
  // put in.
  return Color{(c.value & 0x00FFFFFFu) | (static_cast<std::uint32_t>(alpha) << 24)};
}

// The whole part of a float as an int, held inside a range that no layout
// reaches, so the conversion is always defined.
int wholePart(float v) {
  // The negated tests also catch NaN, which becomes 0; infinities end at the limits. Casting such
  // values directly would be undefined.
  if (!(v > -1.0e6f)) return v != v ? 0 : -1000000;
  if (!(v < 1.0e6f)) return 1000000;
  return static_cast<int>(v);
}

}  // namespace

const ThemePalette& darkPalette() { return kDark; }
const ThemePalette& daylightPalette() { return kDaylight; }
const ThemePalette& currentPalette() { return daylightTheme ? kDaylight : kDark; }
Color themeColor(std::size_t slot) { return currentPalette()[slot]; }

Color shade(Color c, int delta) {
  auto channel = [delta](std::uint8_t v) {
    // The sum is made as int, so 250 + 28 clamps to 255 instead of wrapping round to 22.
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + delta, 0, 255));
  };
  return rgba(channel(c.red()), channel(c.green()), channel(c.blue()), c.alpha());
}

void drawRaisedBox(Canvas& canvas, const Rect& r, Color face, bool pressed, float radius) {
  if (!hasArea(r)) return;
  fillSolid(canvas, r, themeColor(4), radius);
  const Rect inset = insetByOne(r);
  // One unit less than the outer radius, so the rim keeps an even width round the corners.
  const float innerRadius = std::max(radius - 1, 0.0f);
  if (pressed) {
    canvas.fillRoundedRect(inset, shade(face, -32), shade(face, -10), innerRadius);
  } else {
    canvas.fillRoundedRect(inset, shade(face, 28), shade(face, -18), innerRadius);
    // The highlight runs along the straight part of the top edge; when the corners take up the
    // whole width there is none.
    if (inset.w > 2 * radius) {
      canvas.fillRect(Rect{inset.x + radius, inset.y + 1, inset.w - 2 * radius, 1}, rgba(255, 255, 255, 60));
    }
  }
}

void drawBox(Canvas& canvas, const Rect& r, Color fill, float radius) {
  if (!hasArea(r)) return;
  fillSolid(canvas, r, themeColor(3), radius);
  fillSolid(canvas, insetByOne(r), fill, std::max(radius - 1, 0.0f));
}

void drawTrack(Canvas& canvas, const Rect& r, bool vertical, Color fill, float fraction) {
  if (!hasArea(r)) return;
  const float radius = std::min(r.w, r.h) / 2;
  fillSolid(canvas, r, themeColor(4), radius);
  const Rect inset = insetByOne(r);
  canvas.fillRoundedRect(inset, themeColor(17), themeColor(18), std::max(radius - 1, 0.0f));
  // The second test is true for NaN alone, which leaves the groove empty like a negative fraction.
  if (fraction < 0 || fraction != fraction) return;
  const float f = std::min(fraction, 1.0f);
  // A second inset keeps one unit of groove visible around the fill.
  const Rect area = insetByOne(inset);
  Rect filled;
  float fillRadius;
  if (vertical) {
    // With area.h 100 and f 0.25 the fill starts 75 down and is 25 high, so its bottom edge stays
    // put as it grows.
    filled = Rect{area.x, area.y + area.h - f * area.h, area.w, f * area.h};
    // A fill shorter than the groove is wide gets half its own length as radius, so the corners
    // never exceed the shape.
    fillRadius = std::min(f * area.h, area.w) / 2;
  } else {
    filled = Rect{area.x, area.y, f * area.w, area.h};
    fillRadius = std::min(f * area.w, area.h) / 2;
  }
  canvas.fillRoundedRect(filled, shade(fill, 40), shade(fill, -40), fillRadius);
}

int levelMeterSegments(float length, float thickness) {
  // 40 % of the thickness, at least 6 units but no more than a quarter of the length.
  // drawLevelMeter repeats this formula, and the two must stay equal or the segments no longer fit
  // beside the clip box.
  const float clipBox = std::min(std::max(0.4f * thickness, 6.0f), 0.25f * length);
  // About one segment per 4 units: length 200 and thickness 20 give a clip box of 8 and 0.25 * 191
  // = 47.75, so 47. The minimum of 4 also keeps the caller's divisions by the count away from
  // zero.
  return std::max(4, wholePart(0.25f * (length - clipBox - 1)));
}

float meterLevel(float peak) {
  // Also stops NaN, and keeps zero away from the logarithm.
  if (!(peak > 0)) return 0;
  // Decibels mapped linearly: peak 1 gives 1, 0.1 (-20 dB) gives 0.5, and 0.01 (-40 dB) or less
  // gives 0.
  return std::clamp((20.0f * std::log10(peak) + 40.0f) / 40.0f, 0.0f, 1.0f);
}

void drawLevelMeter(Canvas& canvas, const Rect& r, bool vertical, bool clip, float peakLeft,
                    float peakRight) {
  if (!hasArea(r)) return;
  const float length = vertical ? r.h : r.w;
  const float thickness = vertical ? r.w : r.h;
  const float clipBox = std::min(std::max(0.4f * thickness, 6.0f), 0.25f * length);
  const int n = levelMeterSegments(length, thickness);
  const float pitch = (length - clipBox - 1) / static_cast<float>(n);
  const float segment = std::max(pitch - 1, 1.0f);
  // Two lanes with a gap of one unit: a thickness of 20 gives lanes of 9.5, the second starting at
  // 10.5.
  const float lane = (thickness - 1) / 2;
  const float levels[2] = {meterLevel(peakLeft), meterLevel(peakRight)};

  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < n; ++i) {
      const float threshold = static_cast<float>(i) / static_cast<float>(n);
      // Strictly above, so a level of 0 leaves even the first segment, whose threshold is 0, dark.
      const bool lit = levels[k] > threshold;
      Color c;
      // Colour follows the segment's place, not the level: yellow starts at 0.7 (-12 dB) and red
      // at 0.925 (-3 dB). With 40 segments those are indices 28 and 37.
      if (threshold >= 0.925f) {
        c = lit ? rgba(230, 50, 40) : rgba(80, 0, 0);
      } else if (threshold >= 0.7f) {
        c = lit ? rgba(240, 200, 40) : rgba(90, 50, 0);
      } else {
        c = lit ? rgba(60, 210, 80) : rgba(0, 60, 0);
      }
      const float along = static_cast<float>(i) * pitch;
      const float across = static_cast<float>(k) * (lane + 1);
      if (vertical) {
        canvas.fillRect(Rect{r.x + across, r.y + r.h - along - segment, lane, segment}, c);
      } else {
        canvas.fillRect(Rect{r.x + along, r.y + across, segment, lane}, c);
      }
    }
  }
  const Color clipColor = clip ? rgba(255, 40, 30) : rgba(70, 18, 16);
  if (vertical) {
    canvas.fillRect(Rect{r.x, r.y, thickness, clipBox}, clipColor);
  } else {
    canvas.fillRect(Rect{r.x + length - clipBox, r.y, clipBox, thickness}, clipColor);
  }
}

void drawThickLine(Canvas& canvas, Color color, Point a, Point b, float width) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float length = std::sqrt(dx * dx + dy * dy);
  // Equal points have no direction, and the divisions below would be by zero.
  if (!(length > 0)) return;
  // The normal of the line, half the width long: from (0, 0) to (10, 0) with width 4 it is (0, 2),
  // so the corners lie 2 units to either side. The two triangles share the diagonal from a + n to
  // b - n.
  const float nx = -dy / length * width / 2;
  const float ny = dx / length * width / 2;
  canvas.fillTriangle(color, Point{a.x + nx, a.y + ny}, Point{a.x - nx, a.y - ny}, Point{b.x - nx, b.y - ny});
  canvas.fillTriangle(color, Point{a.x + nx, a.y + ny}, Point{b.x - nx, b.y - ny}, Point{b.x + nx, b.y + ny});
}

void drawLed(Canvas& canvas, const Rect& r, bool lit) {
  if (!hasArea(r)) return;
  const float side = std::min(r.w, r.h);
  const Rect square{r.x + (r.w - side) / 2, r.y + (r.h - side) / 2, side, side};
  // The lamp takes the middle 60 % of the square: a side of 20 gives a lamp of 12 set in by 4. The
  // margin around it holds the glow when lit.
  const float lampSide = std::max(side - 0.4f * side, 0.0f);
  const Rect lamp{square.x + 0.2f * side, square.y + 0.2f * side, lampSide, lampSide};
  if (lit) {
    fillSolid(canvas, square, rgba(255, 190, 0, 80), side / 2);
    canvas.fillRoundedRect(lamp, rgba(255, 225, 120), rgba(255, 170, 0), lampSide / 2);
  } else {
    canvas.fillRoundedRect(lamp, rgba(85, 60, 15), rgba(60, 40, 10), lampSide / 2);
  }
}

void drawKnob(Canvas& canvas, const Rect& r, bool pressed, bool vertical, std::uint8_t alpha) {
  if (!hasArea(r)) return;
  fillSolid(canvas, r, withAlpha(themeColor(4), alpha), 4);
  const Rect inset = insetByOne(r);
  if (pressed) {
    canvas.fillRoundedRect(inset, rgba(250, 250, 252, alpha), rgba(150, 152, 158, alpha), 3);
  } else {
    canvas.fillRoundedRect(inset, rgba(228, 228, 233, alpha), rgba(116, 118, 124, alpha), 3);
  }
  const Color grip = rgba(40, 42, 46, 230);
  // The grip line lies across the direction of travel; the half unit centres its thickness of 1.
  if (vertical) {
    canvas.fillRect(Rect{inset.x + 3, inset.y + inset.h / 2 - 0.5f, std::max(inset.w - 6, 0.0f), 1}, grip);
  } else {
    canvas.fillRect(Rect{inset.x + inset.w / 2 - 0.5f, inset.y + 3, 1, std::max(inset.h - 6, 0.0f)}, grip);
  }
}

void drawFocusFrameRect(Canvas& canvas, const Rect& p) {
  if (!hasArea(p)) return;
  const Color c = themeColor(36);
  // The strips overlap in the corners, which does not show because slot 36 is opaque.
  canvas.fillRect(Rect{p.x, p.y, p.w, 2}, c);
  canvas.fillRect(Rect{p.x, p.y + p.h - 2, p.w, 2}, c);
  canvas.fillRect(Rect{p.x, p.y, 2, p.h}, c);
  canvas.fillRect(Rect{p.x + p.w - 2, p.y, 2, p.h}, c);
}

}  // namespace vek::player_ui::sdl
