#include "player_ui/sdl/dialogs/confirm_dialog.h"

#include <gtest/gtest.h>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"
#include "tests/support/widget_clicks.h"

namespace vek::player_ui::sdl {
namespace {

using test::CanvasOp;
using test::RecordingCanvas;

using test::centre;

class ConfirmDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daylightTheme = false;
    dialog.cancelButton.active = true;  // as the application creates the quit question
    dialog.collectWidgets(widgets);
    frame();
  }
  void frame(Rect area = Rect{0, 0, 1000, 600}) {
    dialog.layout(area);
    dialog.update();
  }
  // A press goes to the last collected widget under the point, as in a window.
  void click(Point p) { test::clickAt(widgets, p); }

  Translator translator;
  ConfirmDialog dialog{translator, "menu.file.quit", "dialog.quit.playing", "menu.file.quit"};
  std::vector<Widget*> widgets;
};

TEST_F(ConfirmDialogTest, BoxRowsAndButtons) {
  EXPECT_EQ(dialog.box, (Rect{260, 208, 480, 184}));
  EXPECT_EQ(dialog.titleRow, (Rect{280, 228, 440, 44}));
  EXPECT_EQ(dialog.messageRow, (Rect{280, 278, 440, 44}));
  EXPECT_EQ(dialog.confirmButton.bounds, (Rect{390, 328, 160, 44}));
  EXPECT_EQ(dialog.cancelButton.bounds, (Rect{560, 328, 160, 44}));
  EXPECT_EQ(dialog.blocker.bounds, (Rect{0, 0, 1000, 600}));
  EXPECT_EQ(widgets, (std::vector<Widget*>{&dialog.blocker, &dialog.confirmButton, &dialog.cancelButton}));

  // A low box keeps its buttons; the rows above them show one at a time,
  // the question first, and the wheel brings the title.
  frame(Rect{0, 0, 300, 160});
  EXPECT_EQ(dialog.box, (Rect{0, 0, 300, 160}));
  EXPECT_EQ(dialog.messageRow, (Rect{20, 20, 260, 44}));
  EXPECT_EQ(dialog.titleRow, Rect{});
  EXPECT_EQ(dialog.cancelButton.bounds.y, 96);
  dialog.scroll(Point{}, -1);
  frame(Rect{0, 0, 300, 160});
  EXPECT_EQ(dialog.messageRow, Rect{});
  EXPECT_EQ(dialog.titleRow, (Rect{20, 20, 260, 44}));
  dialog.scroll(Point{}, 1);
  // Lower still: no row above the buttons fits.
  frame(Rect{0, 0, 300, 100});
  EXPECT_EQ(dialog.box, (Rect{0, 0, 300, 100}));
  EXPECT_EQ(dialog.titleRow.w, 0);
  EXPECT_EQ(dialog.cancelButton.bounds, (Rect{120, 36, 160, 44}));
  frame(Rect{0, 0, 30, 30});
  EXPECT_EQ(dialog.titleRow.w, 0);
  EXPECT_EQ(dialog.box.w, 30);
}

TEST_F(ConfirmDialogTest, EnterAndEscapeBothCancelTheQuitQuestion) {
  for (InputKey key : {InputKey::enter, InputKey::escape}) {
    ConfirmDialog question(translator, "menu.file.quit", "dialog.quit.playing", "menu.file.quit");
    question.handleInput(InputEvent{key});
    EXPECT_TRUE(question.done);
    EXPECT_TRUE(question.cancelled);
  }
  dialog.handleInput(InputEvent{std::string("y")});
  dialog.handleInput(InputEvent{DeckAction{}});
  dialog.handleInput(InputEvent{InputKey::tab});
  EXPECT_FALSE(dialog.done);
}

TEST_F(ConfirmDialogTest, OnlyTheConfirmButtonConfirms) {
  click(Point{5, 5});  // outside the box: the blocker swallows it
  frame();
  EXPECT_FALSE(dialog.done);

  click(centre(dialog.confirmButton.bounds));
  frame();
  EXPECT_TRUE(dialog.done);
  EXPECT_FALSE(dialog.cancelled);
  EXPECT_FALSE(dialog.confirmButton.clicked);
}

TEST_F(ConfirmDialogTest, CancelWinsWhenBothButtonsClickInOneFrame) {
  click(centre(dialog.confirmButton.bounds));
  click(centre(dialog.cancelButton.bounds));
  frame();
  EXPECT_TRUE(dialog.done);
  EXPECT_TRUE(dialog.cancelled);
}

TEST_F(ConfirmDialogTest, DrawsDimmedBackgroundBoxAndTranslatedTexts) {
  translator.setLanguage(Language::german);
  frame();
  RecordingCanvas canvas;
  dialog.draw(canvas);
  ASSERT_GE(canvas.calls.size(), 2u);
  EXPECT_EQ(canvas.calls[0].op, CanvasOp::fillRect);
  EXPECT_EQ(canvas.calls[0].rect, (Rect{0, 0, 1000, 600}));
  EXPECT_EQ(canvas.calls[0].color, rgba(0, 0, 0, 140));
  EXPECT_EQ(canvas.calls[1].rect, dialog.box);  // the raised box's outline
  EXPECT_FLOAT_EQ(canvas.calls[1].value, 10);

  const auto* title = canvas.findText("Beenden");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->color, themeColor(5));
  EXPECT_EQ(title->points[0], (Point{280, 228 + 12}));
  EXPECT_FLOAT_EQ(title->value, 432);
  const auto* message = canvas.findText("Ein Titel läuft. Trotzdem beenden?");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->points[0], (Point{280, 278 + 12}));
  EXPECT_EQ(dialog.cancelButton.label, "Abbrechen");
  EXPECT_EQ(canvas.texts(),
            (std::vector<std::string>{"Beenden", "Ein Titel läuft. Trotzdem beenden?", "Beenden", "Abbrechen"}));
  // Cancel keeps the active face the application gave it.
  bool activeFace = false;
  for (const auto& call : canvas.calls) {
    if (call.op == CanvasOp::fillRoundedRect && call.color == shade(themeColor(10), 28)) activeFace = true;
  }
  EXPECT_TRUE(activeFace);
}

// A window too low for both rows (480 x 150: room for one above the
// buttons) still shows the question, and a position bar at the right says
// that the rows scroll; the bar's thumb moves when they do.
TEST_F(ConfirmDialogTest, ALowWindowShowsTheQuestionAndAPositionBar) {
  const Rect window{0, 0, 480, 150};
  frame(window);
  RecordingCanvas canvas;
  dialog.draw(canvas);
  const auto* question = canvas.findText("A track is playing. Quit anyway?");
  ASSERT_NE(question, nullptr) << "the question is hidden";
  EXPECT_GE(question->points[0].y, dialog.box.y);
  EXPECT_LE(question->points[0].y + canvas.lineHeight(), dialog.confirmButton.bounds.y);

  // The bar: a track and a thumb beside the rows, inside the box.
  const auto barParts = [&](const RecordingCanvas& drawn) {
    std::vector<Rect> parts;
    for (const auto& call : drawn.callsOf(CanvasOp::fillRect)) {
      if (call.rect.w == 4 && call.rect.x > dialog.messageRow.x + dialog.messageRow.w) parts.push_back(call.rect);
    }
    return parts;
  };
  const std::vector<Rect> bar = barParts(canvas);
  ASSERT_EQ(bar.size(), 2u) << "no position bar";
  EXPECT_LE(bar[0].x + 4, dialog.box.x + dialog.box.w);
  EXPECT_LT(bar[1].h, bar[0].h) << "the thumb covers part of the track";

  dialog.scroll(Point{}, -1);
  frame(window);
  RecordingCanvas scrolled;
  dialog.draw(scrolled);
  EXPECT_GT(dialog.titleRow.w, 0) << "the wheel brings the title";
  const std::vector<Rect> moved = barParts(scrolled);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_GT(moved[1].y, bar[1].y);

  // With room for both rows there is no bar.
  frame();
  RecordingCanvas roomy;
  dialog.draw(roomy);
  EXPECT_TRUE(barParts(roomy).empty());
}

}  // namespace
}  // namespace vek::player_ui::sdl
