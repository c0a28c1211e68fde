/*
 * Checks that the sound dialog turns a row of its quality list into a keylock engine and hands
 * back all other settings as it got them. Each test builds its own dialog from the settings it
 * needs, runs frame() so that there is a layout to click on, and then reads the settings, done and
 * cancelled from the dialog. Clicks take effect through update() in the next frame(), keys
 * directly in handleInput.
 */
#include "player_ui/sdl/dialogs/sound_dialog.h"

#include <gtest/gtest.h>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/recording_canvas.h"
#include "tests/support/widget_clicks.h"

namespace vek::player_ui::sdl {
namespace {

using test::RecordingCanvas;

using test::centre;

// A settings file with every field away from its default.
Settings fromFile() {
  return parseSettings(
      "vek-settings 1\n"
      "buffer-frames 512\n"
      "output-device USB Audio\n"
      "output-channels 4\n"
      "keylock soundtouch\n"
      "colors daylight\n"
      "language fr\n"
      "controller Port 1\tDJ Map\n");
}

class SoundDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { daylightTheme = false; }
  void frame(SoundDialog& dialog) {
    dialog.layout(Rect{0, 0, 800, 600});
    dialog.update();
  }
  void click(SoundDialog& dialog, Point p) { test::clickAt(dialog, p); }
  // Needs an earlier frame(), because the header's position comes from the layout. The frame
  // between the two clicks opens the list; without it the second click would find no rows.
  void chooseRow(SoundDialog& dialog, std::size_t row) {
    click(dialog, centre(dialog.qualityList.header));
    frame(dialog);
    ASSERT_TRUE(dialog.qualityList.open);
    // With rows 40 high, row 1 is clicked at listTop() + 40 + 20, its middle.
    click(dialog, Point{dialog.qualityList.header.x + 20,
                        dialog.qualityList.listTop() + 40.0f * static_cast<float>(row) + 20});
    frame(dialog);
  }

  Translator translator;
};

TEST_F(SoundDialogTest, ChoosingHighLeavesEngineOneAndEverythingElseAsRead) {
  const Settings original = fromFile();
  ASSERT_EQ(original.keylockEngine, vek::core::api::StretcherKind::soundTouch);
  SoundDialog dialog(translator, original);
  frame(dialog);
  EXPECT_EQ(dialog.qualityList.items,
            (std::vector<std::string>{"Standard (little computing power)", "High (more computing power)"}));
  EXPECT_EQ(dialog.qualityList.selected, 0u);

  chooseRow(dialog, 1);
  EXPECT_EQ(dialog.qualityList.selected, 1u);
  click(dialog, centre(dialog.okButton.bounds));
  frame(dialog);
  ASSERT_TRUE(dialog.done);
  EXPECT_FALSE(dialog.cancelled);
  // Comparing whole Settings objects, with only the engine changed in the expected one, also
  // catches a dialog that loses a field it does not show.
  Settings expected = original;
  expected.keylockEngine = vek::core::api::StretcherKind::vocoder;
  EXPECT_EQ(dialog.settings, expected);
}

TEST_F(SoundDialogTest, ChoosingStandardGivesEngineZero) {
  SoundDialog dialog(translator, Settings{});  // engine 1 by default
  frame(dialog);
  EXPECT_EQ(dialog.qualityList.selected, 1u);
  chooseRow(dialog, 0);
  dialog.handleInput(InputEvent{InputKey::enter});
  EXPECT_TRUE(dialog.done);
  EXPECT_FALSE(dialog.cancelled);
  EXPECT_EQ(dialog.settings.keylockEngine, vek::core::api::StretcherKind::soundTouch);
}

TEST_F(SoundDialogTest, AnEngineNotOfferedSelectsNothing) {
  Settings settings;
  // Neither row stands for 7, so the list has no selection to start from.
  settings.keylockEngine = static_cast<vek::core::api::StretcherKind>(7);
  SoundDialog dialog(translator, settings);
  frame(dialog);
  EXPECT_FALSE(dialog.qualityList.selected);
  dialog.handleInput(InputEvent{InputKey::enter});
  // Confirming without a selection must keep the unknown engine instead of replacing it with one
  // of the two offered.
  EXPECT_EQ(dialog.settings.keylockEngine, static_cast<vek::core::api::StretcherKind>(7));
}

TEST_F(SoundDialogTest, EscapeFirstClosesTheListThenCancels) {
  SoundDialog dialog(translator, Settings{});
  frame(dialog);
  click(dialog, centre(dialog.qualityList.header));
  frame(dialog);
  ASSERT_TRUE(dialog.qualityList.open);
  // The first Escape is used up by the open list. No frame() lies between the keys, so the list
  // must count as closed as soon as handleInput returns.
  dialog.handleInput(InputEvent{InputKey::escape});
  EXPECT_FALSE(dialog.qualityList.open);
  EXPECT_FALSE(dialog.done);
  dialog.handleInput(InputEvent{InputKey::escape});
  EXPECT_TRUE(dialog.done);
  EXPECT_TRUE(dialog.cancelled);
}

TEST_F(SoundDialogTest, LayoutAndDrawing) {
  SoundDialog dialog(translator, Settings{});
  frame(dialog);
  // Centred: (800 - 560) / 2 = 120 and (600 - 284) / 2 = 158. Inside a margin of 20 the width of
  // 520 is split into 208 for the label and 312 for the list, hence the header at 140 + 208 = 348.
  EXPECT_EQ(dialog.box, (Rect{120, 158, 560, 284}));
  EXPECT_EQ(dialog.labelRow, (Rect{140, 228, 208, 44}));
  EXPECT_EQ(dialog.qualityList.header, (Rect{348, 228, 312, 44}));
  EXPECT_EQ(dialog.noteRow, (Rect{140, 278, 520, 44}));
  EXPECT_EQ(dialog.okButton.bounds, (Rect{370, 378, 140, 44}));
  EXPECT_EQ(dialog.cancelButton.bounds, (Rect{520, 378, 140, 44}));

  RecordingCanvas canvas;
  dialog.draw(canvas);
  // The texts are in drawing order, with the list header last. The list is closed, so the
  // "Standard" row does not appear.
  EXPECT_EQ(canvas.texts(), (std::vector<std::string>{"Sound", "Keylock quality",
                                                      "Audio settings take effect at the next start.", "OK",
                                                      "Cancel", "High (more computing power)"}));
  EXPECT_EQ(canvas.findText("Keylock quality")->color, themeColor(5));
  EXPECT_EQ(canvas.findText("Audio settings take effect at the next start.")->color, themeColor(6));
  EXPECT_FLOAT_EQ(canvas.findText("Keylock quality")->value, 200);
}

}  // namespace
}  // namespace vek::player_ui::sdl
