#include "player_ui/sdl/toolkit/text_fitting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasOp;
using test::RecordingCanvas;

// The recording canvas makes every character 8 units wide and a line 20 high.
TEST(FitKeepingNumber, ADeckNameKeepsItsNumberWhenCut) {
  RecordingCanvas canvas;
  struct Case {
    const char* text;
    float width;
    const char* fitted;
  };
  const Case cases[] = {
      {"Player 01", 72, "Player 01"},                 // fits
      {"Player 01", 60, "Pla\xE2\x80\xA6 01"},         // "…" and " 01" take 32
      {"Player 01", 40, "P\xE2\x80\xA6 01"},
      {"Player 01", 30, "01"},                         // only the number fits
      {"\xCE\x91\xCE\xBD\xCE\xB1\xCF\x80\xCE\xB1\xCF\x81\xCE\xB1\xCE\xB3\xCF\x89\xCE\xB3\xCE\xAE 07", 80,
       "\xCE\x91\xCE\xBD\xCE\xB1\xCF\x80\xCE\xB1\xCF\x81\xE2\x80\xA6 07"},  // whole Greek letters
      {"Player 1 12", 60, "Pla\xE2\x80\xA6 12"},
      {"Damaged file", 40, "Damaged file"},           // no number: cut at the end when drawn
      {"Player01", 40, "Player01"},
      {"01", 8, "01"},
  };
  for (const Case& c : cases) EXPECT_EQ(fitKeepingNumber(canvas, c.text, c.width), c.fitted) << c.text << " " << c.width;

  drawLabelKeepingNumber(canvas, "Player 02", rgba(1, 2, 3), Point{4, 5}, 60);
  ASSERT_EQ(canvas.calls.size(), 1u);
  EXPECT_EQ(canvas.calls[0].op, CanvasOp::drawTextFitted);
  EXPECT_EQ(canvas.calls[0].text, "Pla\xE2\x80\xA6 02");
  EXPECT_FLOAT_EQ(canvas.calls[0].value, 60);
}

TEST(WrapText, BreaksAtSpacesAndSplitsOnlyWordsWiderThanALine) {
  RecordingCanvas canvas;
  bool broken = true;
  EXPECT_EQ(wrapText(canvas, "Damaged or unsupported file", 96, &broken),
            (std::vector<std::string>{"Damaged or", "unsupported", "file"}));
  EXPECT_FALSE(broken);
  EXPECT_EQ(wrapText(canvas, "Damaged or unsupported file", 80, &broken),
            (std::vector<std::string>{"Damaged or", "unsupporte", "d file"}));
  EXPECT_TRUE(broken);
  EXPECT_EQ(wrapText(canvas, "  two   spaces ", 200), (std::vector<std::string>{"two spaces"}));
  EXPECT_TRUE(wrapText(canvas, "", 100).empty());
  EXPECT_EQ(wrapText(canvas, "ab", 4), (std::vector<std::string>{"a", "b"}));  // one character a line at least
}

TEST(DrawWrappedText, WrapsThenShrinksAndCutsOnlyAsALastResort) {
  RecordingCanvas canvas;
  // Three lines of 20 in a box 70 high: the text size stays, centred.
  drawWrappedText(canvas, "Damaged or unsupported file", rgba(9, 9, 9), Rect{10, 100, 96, 70}, 1);
  std::vector<std::string> texts = canvas.texts();
  EXPECT_EQ(texts, (std::vector<std::string>{"Damaged or", "unsupported", "file"}));
  const auto drawn = canvas.callsOf(CanvasOp::drawTextFitted);
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0].points[0], (Point{10, 105}));
  EXPECT_EQ(drawn[2].points[0], (Point{10, 145}));
  EXPECT_FLOAT_EQ(canvas.textScale, 1) << "the scale given is back";

  // "unsupported" is wider than 84: a smaller size keeps the word whole.
  canvas.clear();
  drawWrappedText(canvas, "Damaged or unsupported file", rgba(9, 9, 9), Rect{0, 0, 84, 70}, 1);
  texts = canvas.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "unsupported"), texts.end());
  const auto scales = canvas.callsOf(CanvasOp::setTextScale);
  ASSERT_GE(scales.size(), 2u);
  EXPECT_LT(scales[scales.size() - 2].value, 1);
  EXPECT_FLOAT_EQ(scales.back().value, 1);

  // Far too little room even at half the size: the last line shown ends in "…".
  canvas.clear();
  drawWrappedText(canvas, "one two three four five six seven eight", rgba(9, 9, 9), Rect{0, 0, 40, 20}, 1);
  texts = canvas.texts();
  ASSERT_EQ(texts.size(), 2u);  // 20 units hold two lines of 10 at half size
  EXPECT_TRUE(texts.back().ends_with("\xE2\x80\xA6"));
}

}  // namespace
}  // namespace vek::player_ui::sdl
