/*
 * Turns pointer events into widget state and paints that state for the button, check box, slider
 * and stepper. A press records what was grabbed, a release tests whether the pointer is still over
 * it and then sets the result, and draw reads the same fields to show the pressed look. The slider
 * differs, since it already updates its value on press and drag. The sizes are recomputed from
 * bounds in each call, so hit testing and drawing agree as long as both use the same formulas.
 */
#include "player_ui/sdl/toolkit/simple_controls.h"

#include <algorithm>
#include <string>

#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {
namespace {

// Written with > so that a NaN width or height also counts as no area.
bool hasArea(const Rect& r) { return r.w > 0 && r.h > 0; }

// The icon fills a square of side s at (ix, iy), and its shapes are fractions of s. In the funnel
// the stem spans 0.31 to 0.43 of s, centred on the tip at 0.37, and starts at 0.45, above the tip
// at 0.5, so no gap shows between them.
void drawIcon(Canvas& canvas, IconKind icon, float ix, float iy, float s, Color c) {
  switch (icon) {
    case IconKind::clearFilters: {
      canvas.fillTriangle(c, Point{ix, iy + 0.08f * s}, Point{ix + 0.74f * s, iy + 0.08f * s},
                          Point{ix + 0.37f * s, iy + 0.5f * s});
      canvas.fillRect(Rect{ix + 0.31f * s, iy + 0.45f * s, 0.12f * s, 0.42f * s}, c);
      // Strokes are kept at 2 units or more, a limit that takes effect here when s is below about
      // 18.
      const float width = std::max(2.0f, 0.11f * s);
      drawThickLine(canvas, c, Point{ix + 0.58f * s, iy + 0.56f * s}, Point{ix + 0.96f * s, iy + 0.94f * s}, width);
      drawThickLine(canvas, c, Point{ix + 0.96f * s, iy + 0.56f * s}, Point{ix + 0.58f * s, iy + 0.94f * s}, width);
      break;
    }
    case IconKind::stackedBars:
      canvas.fillRoundedRect(Rect{ix, iy + 0.12f * s, s, 0.32f * s}, c, c, 2);
      canvas.fillRoundedRect(Rect{ix, iy + 0.56f * s, s, 0.32f * s}, c, c, 2);
      break;
    case IconKind::sideBySideBars:
      canvas.fillRoundedRect(Rect{ix + 0.12f * s, iy, 0.32f * s, s}, c, c, 2);
      canvas.fillRoundedRect(Rect{ix + 0.56f * s, iy, 0.32f * s, s}, c, c, 2);
      break;
    case IconKind::cross: {
      const float width = std::max(2.0f, 0.18f * s);
      drawThickLine(canvas, c, Point{ix, iy}, Point{ix + s, iy + s}, width);
      drawThickLine(canvas, c, Point{ix + s, iy}, Point{ix, iy + s}, width);
      break;
    }
    case IconKind::none:
      break;
  }
}

}  // namespace

// --- TextButton -------------------------------------------------------------

void TextButton::press(Point) {
  // The enabled flag is tested only here, so a button disabled while held still reports its
  // release and can still click.
  if (!enabled) return;
  held = true;
  pressedEvent = true;
}

void TextButton::drag(Point) {}

void TextButton::release(Point p) {
  // This is a plain assignment, so a later release outside overwrites a click not yet read, while
  // releasedEvent below stays set until the owner clears it.
  clicked = held && inside(p);
  releasedEvent = releasedEvent || held;
  held = false;
}

void TextButton::draw(Canvas& canvas) {
  const Rect& b = bounds;
  if (!hasArea(b)) return;

  Color face;
  Color labelColor;
  if (enabled) {
    face = faceColor ? *faceColor : themeColor(active ? 10 : 9);
    labelColor = textColor ? *textColor : themeColor(5);
  } else {
    face = themeColor(11);
    labelColor = themeColor(12);
  }
  drawRaisedBox(canvas, b, face, enabled && held, 8);

  const bool hasIcon = icon != IconKind::none;
  Rect content = b;
  if (hasLed) {
    Rect led;
    if (hasIcon || !label.empty()) {
      // With other content the LED is a strip from 6% to 38% of the height and the rest goes to
      // icon and label: at height 50 the strip covers 3 to 19 and the content the remaining 31.
      led = Rect{b.x, b.y + 0.06f * b.h, b.w, 0.32f * b.h};
      content = Rect{b.x, b.y + 0.38f * b.h, b.w, b.h - 0.38f * b.h};
    } else {
      // An LED alone is inset by a fifth of the height on all four sides, and a button too narrow
      // for that gets width 0 instead of a negative one.
      led = Rect{b.x + 0.2f * b.h, b.y + 0.2f * b.h, std::max(b.w - 0.4f * b.h, 0.0f),
                 std::max(b.h - 0.4f * b.h, 0.0f)};
    }
    drawLed(canvas, led, ledLit);
  }

  float s = 0;
  if (hasIcon) {
    // A small icon-only button keeps half its height for the icon rather
    // than shrinking it to nothing.
    const float plain = label.empty() ? std::max(b.h - 16, 0.5f * b.h) : b.h - 16;
    // The icon's side is capped at 26. With a label and no LED, height 40 gives 24 and height 60
    // gives 44, cut to 26; an icon-only button of height 20 gets 10, not 4.
    const float base = hasLed ? 0.75f * content.h : plain;
    s = base > 26 ? 26 : std::max(base, 0.0f);
  }
  const float gap = hasIcon && !label.empty() ? 10.0f : 0.0f;
  // The label may use what is left after 8 units of margin on each side, the icon and the gap. At
  // width 120 with a 20 unit icon the room is 74; a label 50 wide makes a block of 80, so the
  // block starts 20 from the left edge.
  const float room = std::max(b.w - 16 - s - gap, 0.0f);
  const float blockWidth = std::min(room, canvas.textWidth(label)) + gap + s;
  const float left = b.x + (b.w - blockWidth) / 2;
  if (s > 0) drawIcon(canvas, icon, left, content.y + (content.h - s) / 2, s, labelColor);
  if (!label.empty()) {
    canvas.drawTextFitted(label, labelColor,
                          Point{left + s + gap, content.y + (content.h - canvas.lineHeight()) / 2}, room);
  }
}

// --- CheckBox ---------------------------------------------------------------

void CheckBox::press(Point) { held = true; }

void CheckBox::drag(Point) {}

void CheckBox::release(Point p) {
  if (held && inside(p)) {
    checked = !checked;
    // Stays set until the owner clears it, so two toggles between reads leave it set although
    // checked is back where it was.
    changed = true;
  }
  held = false;
}

void CheckBox::draw(Canvas& canvas) {
  const Rect& r = bounds;
  if (!hasArea(r)) return;
  const float side = std::min(r.h, 22.0f);
  const Rect box{r.x, r.y + (r.h - side) / 2, side, side};
  drawBox(canvas, box, themeColor(13), 5);
  if (checked) {
    // The mark is inset by 5 on each side: a box of 22 gets a mark of 12, and a box of 10 or less
    // gets an empty one.
    const float mark = std::max(side - 10, 0.0f);
    canvas.fillRoundedRect(Rect{box.x + 5, box.y + 5, mark, mark}, rgba(0, 190, 90), rgba(0, 150, 70), 3);
  }
  if (!label.empty()) {
    canvas.drawTextFitted(label, themeColor(5), Point{r.x + side + 8, r.y + (r.h - canvas.lineHeight()) / 2},
                          std::max(r.w - side - 8, 0.0f));
  }
}

// --- Slider -----------------------------------------------------------------

void Slider::press(Point p) {
  dragging = true;
  // Goes through drag so that the knob jumps to the pointer at once, without waiting for a move.
  drag(p);
}

void Slider::drag(Point p) {
  const float k = std::min(bounds.w, knobWidthMax);
  const float travel = bounds.w - k;
  // A slider no wider than its knob has no travel; leaving here keeps the old value and avoids a
  // division by zero.
  if (!(travel > 0)) return;
  // The knob's centre follows the pointer. At width 218 the knob takes 18 and the travel is 200,
  // so a pointer 59 from the left edge gives (59 - 9) / 200 = 0.25.
  const float v = std::clamp((p.x - (bounds.x + k / 2)) / travel, 0.0f, 1.0f);
  changed = changed || v != value;
  value = v;
}

void Slider::release(Point) { dragging = false; }

void Slider::draw(Canvas& canvas) {
  const Rect& r = bounds;
  const float k = std::min(r.w, knobWidthMax);
  // The inverse of the mapping in drag: 0.25 over a travel of 200 puts the centre back at 59.
  // Change both together or the knob drifts from the pointer.
  const float cx = (r.w - k) * value + r.x + k / 2;
  const float groove = std::min(std::max(r.h / 3, 8.0f), 14.0f);
  const Rect track{r.x, r.y + (r.h - groove) / 2, r.w, groove};
  if (fillColor) {
    drawTrack(canvas, track, false, *fillColor, (cx - r.x) / std::max(r.w, 1.0f));
  } else {
    drawTrack(canvas, track, false, Color{}, -1);
  }
  if (k > 0 && r.h > 0) drawKnob(canvas, Rect{cx - k / 2, r.y, k, r.h}, dragging, false, 255);
}

// --- Stepper ----------------------------------------------------------------

float Stepper::partWidth() const { return std::min(bounds.w / 3, bounds.h); }

// With bounds 120 by 30 each part is 30 wide: x offsets below 30 decrease, offsets from 90 on
// increase, and the middle hits nothing.
std::uint8_t Stepper::partAt(Point p) const {
  if (!inside(p)) return noPart;
  const float pw = partWidth();
  if (p.x < bounds.x + pw) return decreasePart;
  if (p.x >= bounds.x + bounds.w - pw) return increasePart;
  return noPart;
}

void Stepper::press(Point p) { pressedPart = partAt(p); }

void Stepper::drag(Point) {}

void Stepper::release(Point p) {
  const std::uint8_t was = pressedPart;
  pressedPart = noPart;
  // A step needs press and release over the same part; sliding off, or across to the other part,
  // cancels it.
  if (was == noPart || partAt(p) != was) return;
  // Computed in 64 bits so that stepping past the limits of a 32-bit value cannot overflow.
  const std::int64_t step = was == decreasePart ? -1 : 1;
  // The minimum is applied first, so a maximum below the minimum wins.
  const std::int64_t wanted = std::max<std::int64_t>(static_cast<std::int64_t>(value) + step, minimum);
  // The result is either maximum or a number between the two limits, so it fits 32 bits. A value
  // that starts out of range is pulled in: 20 with a maximum of 10 becomes 10 on either part.
  const auto v = static_cast<std::int32_t>(std::min<std::int64_t>(wanted, maximum));
  changed = changed || v != value;
  value = v;
}

void Stepper::draw(Canvas& canvas) {
  const Rect& r = bounds;
  if (!hasArea(r)) return;
  const float pw = partWidth();
  drawBox(canvas, r, themeColor(13), 5);
  const Rect decrease{r.x, r.y, pw, r.h};
  const Rect increase{r.x + r.w - pw, r.y, pw, r.h};
  drawRaisedBox(canvas, decrease, themeColor(9), pressedPart == decreasePart, 5);
  drawRaisedBox(canvas, increase, themeColor(9), pressedPart == increasePart, 5);

  const float ty = r.y + (r.h - canvas.lineHeight()) / 2;
  const float minusWidth = canvas.textWidth("-");
  const float plusWidth = canvas.textWidth("+");
  // At a limit the sign takes the colour of a disabled button's label, but the part still accepts
  // presses; the release then leaves the value, and so changed, as it was.
  canvas.drawText("-", themeColor(value > minimum ? 5 : 12), Point{decrease.x + (pw - minusWidth) / 2, ty});
  canvas.drawText("+", themeColor(value < maximum ? 5 : 12), Point{increase.x + (pw - plusWidth) / 2, ty});
  const std::string number = std::to_string(value);
  canvas.drawText(number, themeColor(5), Point{r.x + pw + (r.w - 2 * pw - canvas.textWidth(number)) / 2, ty});
}

}  // namespace vek::player_ui::sdl
