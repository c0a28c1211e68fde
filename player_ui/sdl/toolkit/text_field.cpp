/*
 * Edits one line of text at its end and draws it with a caret. A press sets focused, which
 * handleInput requires before it accepts input, and draw uses it for the border colour and the
 * caret. Releasing or dragging changes nothing, and focus stays until the owner takes it away.
 */
#include "player_ui/sdl/toolkit/text_field.h"

#include <algorithm>

#include "core/api/text_utils.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

void removeLastCharacter(std::string& text) { text.resize(core::api::utf8CharStartBefore(text, text.size())); }

void TextField::press(Point) {
  focused = true;
  focusEvent = true;
}

void TextField::drag(Point) {}

void TextField::release(Point) {}

bool TextField::handleInput(const InputEvent& event) {
  if (!focused) return false;
  if (const auto* typed = std::get_if<std::string>(&event)) {
    text += *typed;
    return !typed->empty();
  }
  if (const auto* key = std::get_if<InputKey>(&event)) {
    if (*key == InputKey::backspace) {
      // Comparing lengths makes Backspace on text that did not shrink report no change.
      const std::size_t before = text.size();
      removeLastCharacter(text);
      return text.size() != before;
    }
    if (*key == InputKey::escape) {
      const bool hadText = !text.empty();
      text.clear();
      return hadText;
    }
  }
  return false;
}

void TextField::draw(Canvas& canvas) {
  const Rect& r = bounds;
  const Color border = focused ? rgba(80, 160, 255) : themeColor(16);
  canvas.fillRoundedRect(r, border, border, 5);
  const Rect inner{r.x + 2, r.y + 2, std::max(r.w - 4, 0.0f), std::max(r.h - 4, 0.0f)};
  canvas.fillRoundedRect(inner, themeColor(14), themeColor(15), 4);

  const float lineHeight = canvas.lineHeight();
  const float ty = r.y + (r.h - lineHeight) / 2;
  const float room = std::max(inner.w - 22, 0.0f);
  if (text.empty()) {
    canvas.drawTextFitted(placeholder, themeColor(6), Point{inner.x + 10, ty}, room);
  } else {
    canvas.drawTextFitted(text, themeColor(5), Point{inner.x + 10, ty}, room);
  }
  if (focused) {
    const float textEnd = text.empty() ? 0.0f : canvas.textWidth(text);
    // The caret stops at the right end of the room when the text is wider: a field 200 wide has
    // 174 units of room, so a text of 300 puts the caret at 174.
    canvas.fillRect(Rect{inner.x + 10 + std::min(room, textEnd), ty, 2, lineHeight}, themeColor(5));
  }
}

}  // namespace vek::player_ui::sdl
