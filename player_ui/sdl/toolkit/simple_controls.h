// The general-purpose widgets: the push button, the check box, the horizontal
// slider, the integer stepper and the invisible blocker of modal dialogs.
//
// Pointer handling only sets flags; the owning view reads and clears the
// one-shot flags (clicked, pressedEvent, releasedEvent, changed) in its update.
// held, dragging and pressedPart last from press to release. Only TextButton
// can be disabled, and only by its owner.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/toolkit/widget.h"

namespace vek::player_ui::sdl {

enum class IconKind : std::uint8_t {
  none = 0,
  clearFilters = 1,    // a funnel with a cross
  stackedBars = 2,     // two bars above each other
  sideBySideBars = 3,  // two bars side by side
  cross = 4,           // a diagonal cross, for closing
};

class TextButton : public Widget {
 public:
  TextButton() = default;
  explicit TextButton(std::string labelText) : label(std::move(labelText)) {}

  void press(Point p) override;
  void drag(Point p) override;
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  std::string label;
  std::optional<Color> faceColor;  // replaces slots 9 and 10 while enabled
  std::optional<Color> textColor;  // replaces slot 5 while enabled
  IconKind icon = IconKind::none;
  bool ledLit = false;
  bool hasLed = false;
  bool active = false;  // latched look (slot 10)
  bool enabled = true;  // a disabled button ignores presses
  bool held = false;
  bool clicked = false;        // one-shot: released inside after a press
  bool pressedEvent = false;   // one-shot: a press was accepted
  bool releasedEvent = false;  // one-shot: a held button was released, inside or not
};

class CheckBox : public Widget {
 public:
  CheckBox() = default;
  explicit CheckBox(std::string labelText) : label(std::move(labelText)) {}

  void press(Point p) override;
  void drag(Point p) override;
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  std::string label;
  bool checked = false;
  bool held = false;
  bool changed = false;  // one-shot: toggled by a release inside
};

class Slider : public Widget {
 public:
  static constexpr float knobWidthMax = 18;

  void press(Point p) override;
  void drag(Point p) override;
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  float value = 0;  // 0..1, 0 at the left
  bool dragging = false;
  bool changed = false;  // one-shot
  std::optional<Color> fillColor;  // when set, the groove is filled up to the knob
};

class Stepper : public Widget {
 public:
  enum Part : std::uint8_t { noPart = 0, decreasePart = 1, increasePart = 2 };

  void press(Point p) override;
  void drag(Point p) override;
  void release(Point p) override;
  void draw(Canvas& canvas) override;

  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t value = 0;
  std::uint8_t pressedPart = noPart;
  bool changed = false;  // one-shot

 private:
  float partWidth() const;
  std::uint8_t partAt(Point p) const;
};

// Listed first (bottom-most) by a modal dialog with bounds covering the whole
// view, so every press that misses the dialog's widgets is captured here and
// reaches nothing below.
// It also keeps where a press began and where it was dragged to, so that a
// dialog can scroll its rows with the drag.
class Blocker : public Widget {
 public:
  void press(Point p) override {
    pressedAt = p;
    draggedTo = p;
  }
  void drag(Point p) override {
    if (pressedAt) draggedTo = p;
  }
  void release(Point) override { pressedAt.reset(); }
  void draw(Canvas&) override {}

  std::optional<Point> pressedAt;
  Point draggedTo{};
};

}  // namespace vek::player_ui::sdl
