#include "player_ui/sdl/toolkit/text_field.h"

#include <gtest/gtest.h>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;

TEST(TextFieldTest, PressFocusesAndReportsIt) {
  TextField field;
  field.bounds = Rect{0, 0, 200, 30};
  field.press(Point{5, 5});
  EXPECT_TRUE(field.focused);
  EXPECT_TRUE(field.focusEvent);
  field.release(Point{500, 5});
  EXPECT_TRUE(field.focused);  // only the owner takes focus away
}

// Even escape, which empties a focused field, leaves the text alone here.
TEST(TextFieldTest, UnfocusedFieldIgnoresEverything) {
  TextField field;
  field.text = "abc";
  EXPECT_FALSE(field.handleInput(InputEvent{std::string("x")}));
  EXPECT_FALSE(field.handleInput(InputEvent{InputKey::backspace}));
  EXPECT_FALSE(field.handleInput(InputEvent{InputKey::escape}));
  EXPECT_EQ(field.text, "abc");
}

TEST(TextFieldTest, TypingBackspaceAndEscape) {
  TextField field;
  field.focused = true;
  // The steps run on one field, so each expected text builds on the step before and the order
  // matters. Empty input, keys without an editing role and a second escape return false because
  // the text stays the same.
  struct Step {
    InputEvent event;
    bool changed;
    const char* text;
  };
  const Step steps[] = {
      {std::string("ab"), true, "ab"},
      {std::string(""), false, "ab"},
      {std::string("\xC3\xA9"), true, "ab\xC3\xA9"},                  // é, two bytes
      {std::string("\xE2\x82\xAC"), true, "ab\xC3\xA9\xE2\x82\xAC"},  // €, three bytes
      {std::string("\xF0\x9F\x8E\xB5"), true, "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},  // four bytes
      {InputKey::backspace, true, "ab\xC3\xA9\xE2\x82\xAC"},
      {InputKey::backspace, true, "ab\xC3\xA9"},
      {InputKey::backspace, true, "ab"},
      {InputKey::enter, false, "ab"},
      {InputKey::left, false, "ab"},
      {DeckAction{DeckActionCode::playPause, 0}, false, "ab"},
      {InputKey::backspace, true, "a"},
      {InputKey::escape, true, ""},
      {InputKey::escape, false, ""},
      {InputKey::backspace, false, ""},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(field.handleInput(step.event), step.changed) << step.text;
    EXPECT_EQ(field.text, step.text);
  }
}

// Removal drops trailing continuation bytes and then one byte more. For "a\x80\x80" that takes
// both stray bytes and the letter; for "ab\xC3" the last byte is no continuation, so it goes
// alone.
TEST(TextFieldTest, BackspaceOnBrokenUtf8StopsAtTheFirstNonContinuationByte) {
  std::string text = "a\x80\x80";  // stray continuation bytes
  removeLastCharacter(text);
  EXPECT_EQ(text, "");
  text = "ab\xC3";  // a lead byte without its continuation
  removeLastCharacter(text);
  EXPECT_EQ(text, "ab");
}

TEST(TextFieldTest, DrawsBorderInnerFieldTextAndCaret) {
  daylightTheme = false;
  TextField field;
  field.bounds = Rect{0, 0, 200, 30};
  field.placeholder = "Search";
  RecordingCanvas canvas;
  field.draw(canvas);
  auto rounded = canvas.callsOf(CanvasOp::fillRoundedRect);
  ASSERT_EQ(rounded.size(), 2u);
  EXPECT_EQ(rounded[0].color, themeColor(16));
  EXPECT_EQ(rounded[0].value, 5);
  EXPECT_EQ(rounded[1].rect, (Rect{2, 2, 196, 26}));
  EXPECT_EQ(rounded[1].color, themeColor(14));
  EXPECT_EQ(rounded[1].bottom, themeColor(15));
  const CanvasCall* placeholder = canvas.findText("Search");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->color, themeColor(6));
  // The text starts 12 from the left and at (30 - 20) / 2 = 5 from the top. Its room is 200 - 2 *
  // 12 - 2 = 174, where the last 2 leave space for the caret.
  EXPECT_EQ(placeholder->points[0], (Point{12, 5}));
  EXPECT_EQ(placeholder->value, 174);
  EXPECT_TRUE(canvas.callsOf(CanvasOp::fillRect).empty());  // no caret

  canvas.clear();
  field.focused = true;
  field.text = "abc";
  field.draw(canvas);
  rounded = canvas.callsOf(CanvasOp::fillRoundedRect);
  // The focused border is a fixed blue rather than theme slot 16.
  EXPECT_EQ(rounded[0].color, rgba(80, 160, 255));
  EXPECT_EQ(canvas.findText("Search"), nullptr);
  ASSERT_NE(canvas.findText("abc"), nullptr);
  EXPECT_EQ(canvas.findText("abc")->color, themeColor(5));
  const auto caret = canvas.callsOf(CanvasOp::fillRect);
  ASSERT_EQ(caret.size(), 1u);
  // The caret follows the text: three characters of 8 units put it 24 past the start.
  EXPECT_EQ(caret[0].rect, (Rect{12 + 24, 5, 2, 20}));

  // A text wider than the room keeps the caret at the room's end.
  canvas.clear();
  // 40 characters are 320 wide against a room of 174, so the caret stops at 186 and ends exactly
  // at the right margin, 188.
  field.text = std::string(40, 'x');
  field.draw(canvas);
  EXPECT_EQ(canvas.callsOf(CanvasOp::fillRect)[0].rect.x, 12 + 174);
}

}  // namespace
}  // namespace vek::player_ui::sdl
