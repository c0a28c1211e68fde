/*
 * Drives the language dialog without a window: the fixture lays it out in an 800 by 600 area,
 * sends clicks to the collected widgets and reads the dialog's public state. Clicks are followed
 * by frame(), whose update() carries them into that state, while keys act inside handleInput. A
 * row chosen in the list reaches the dialog's own choice before any confirmation, so done and
 * cancelled tell what became of it.
 */
#include "player_ui/sdl/dialogs/language_dialog.h"

#include <gtest/gtest.h>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"
#include "tests/support/widget_clicks.h"

namespace vek::player_ui::sdl {
namespace {

using test::RecordingCanvas;

using test::centre;

class LanguageDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daylightTheme = false;
    dialog.collectWidgets(widgets);
    frame();
  }
  void frame() {
    dialog.layout(Rect{0, 0, 800, 600});
    dialog.update();
  }
  void click(Point p) { test::clickAt(widgets, p); }
  void openList() {
    click(centre(dialog.languageList.header));
    frame();
    ASSERT_TRUE(dialog.languageList.open);
  }
  void chooseRow(std::size_t row) {
    openList();
    // Rows are 40 high and the click goes to the middle of one: row 4 is hit at listTop() + 160 +
    // 20.
    click(Point{dialog.languageList.header.x + 20,
                dialog.languageList.listTop() + 40.0f * static_cast<float>(row) + 20});
    frame();
  }

  Translator translator{Language::german};
  LanguageDialog dialog{translator};
  // Pointers to widgets inside dialog, collected once in SetUp, so dialog must stay in place while
  // they are used.
  std::vector<Widget*> widgets;
};

TEST_F(LanguageDialogTest, NamesEachLanguageInItselfAndStartsAtTheCurrentOne) {
  EXPECT_EQ(dialog.chosen, Language::german);
  EXPECT_EQ(dialog.languageList.items,
            (std::vector<std::string>{"English", "Deutsch", "Français", "Español", "Ελληνικά", "Русский"}));
  EXPECT_EQ(dialog.languageList.selected, 1u);
  EXPECT_EQ(dialog.okButton.label, "OK");
  EXPECT_EQ(dialog.cancelButton.label, "Abbrechen");

  RecordingCanvas canvas;
  dialog.draw(canvas);
  EXPECT_EQ(canvas.texts().front(), "Sprache");  // the title follows the current language
  EXPECT_EQ(canvas.texts().back(), "Deutsch");   // the list header, drawn last
}

TEST_F(LanguageDialogTest, Layout) {
  // The box is centred: (800 - 420) / 2 = 190 and (600 - 234) / 2 = 183. A margin of 20 then gives
  // the rows x = 210 and width 380.
  EXPECT_EQ(dialog.box, (Rect{190, 183, 420, 234}));
  EXPECT_EQ(dialog.titleRow, (Rect{210, 203, 380, 44}));
  EXPECT_EQ(dialog.languageList.header, (Rect{210, 253, 380, 44}));
  EXPECT_EQ(dialog.languageList.area, (Rect{0, 0, 800, 600}));
  EXPECT_EQ(dialog.okButton.bounds, (Rect{300, 353, 140, 44}));
  EXPECT_EQ(dialog.cancelButton.bounds, (Rect{450, 353, 140, 44}));
  EXPECT_EQ(widgets.back(), &dialog.languageList);
  EXPECT_EQ(widgets.front(), &dialog.blocker);
}

TEST_F(LanguageDialogTest, AChoiceConfirmedWithOk) {
  chooseRow(4);
  EXPECT_EQ(dialog.chosen, Language::greek);
  EXPECT_EQ(dialog.languageList.selected, 4u);
  EXPECT_FALSE(dialog.done);
  click(centre(dialog.okButton.bounds));
  frame();
  EXPECT_TRUE(dialog.done);
  EXPECT_FALSE(dialog.cancelled);
  EXPECT_EQ(dialog.chosen, Language::greek);
}

TEST_F(LanguageDialogTest, EnterConfirmsTheCurrentChoice) {
  chooseRow(2);
  dialog.handleInput(InputEvent{InputKey::enter});
  EXPECT_TRUE(dialog.done);
  EXPECT_FALSE(dialog.cancelled);
  EXPECT_EQ(dialog.chosen, Language::french);
}

TEST_F(LanguageDialogTest, EscapeFirstClosesAnOpenList) {
  openList();
  dialog.handleInput(InputEvent{InputKey::escape});
  EXPECT_FALSE(dialog.languageList.open);
  // No frame() has run since the key, so handleInput itself must shrink the bounds back to the
  // header.
  EXPECT_EQ(dialog.languageList.bounds, dialog.languageList.header);
  EXPECT_FALSE(dialog.done);
  dialog.handleInput(InputEvent{InputKey::escape});
  EXPECT_TRUE(dialog.done);
  EXPECT_TRUE(dialog.cancelled);
}

TEST_F(LanguageDialogTest, CancelWinsAndAChoiceBeyondTheLanguagesIsIgnored) {
  // The six languages take rows 0 to 5, so 6 is the first value past the end. The frame must still
  // use it up, or it would come back in every later one.
  dialog.languageList.chosen = 6;
  frame();
  EXPECT_EQ(dialog.chosen, Language::german);
  EXPECT_FALSE(dialog.languageList.chosen);
  click(centre(dialog.okButton.bounds));
  // Both clicks come before the same frame(), and the cancel has to win although OK was clicked
  // first.
  click(centre(dialog.cancelButton.bounds));
  frame();
  EXPECT_TRUE(dialog.done);
  EXPECT_TRUE(dialog.cancelled);
}

}  // namespace
}  // namespace vek::player_ui::sdl
