// Every control of every dialog can be reached with the pointer in the
// library window's default sizes (1224 x 506 on a 1920 x 1080 screen, 1224 x
// 300 on 1366 x 768): the share of each control's area that a press reaches,
// at each scroll position of the dialog's rows. OK and Cancel must take
// every press on them at every position; every other control must be whole
// (100 %) where it shows and show at some position. The shares are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player_ui/sdl/dialogs/confirm_dialog.h"
#include "player_ui/sdl/dialogs/devices_dialog.h"
#include "player_ui/sdl/dialogs/language_dialog.h"
#include "player_ui/sdl/dialogs/sound_dialog.h"

namespace vek::player_ui::sdl {
namespace {

struct Control {
  std::string name;
  const Widget* widget;
  bool fixed;  // OK and Cancel: reachable at every position
};

// The share of the widget's bounds (inside the window) where the top-most
// widget under the point is this one, on a grid of 1-unit steps.
double hitShare(const std::vector<Widget*>& widgets, const Widget& widget, const Rect& window) {
  const Rect b = widget.bounds;
  if (!(b.w > 0) || !(b.h > 0)) return 0;
  long inside = 0;
  long reached = 0;
  for (float y = b.y + 0.5f; y < b.y + b.h; y += 1) {
    for (float x = b.x + 0.5f; x < b.x + b.w; x += 1) {
      ++inside;
      const Point p{x, y};
      if (!window.contains(p)) continue;
      for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
        if ((*it)->inside(p)) {
          reached += *it == &widget ? 1 : 0;
          break;
        }
      }
    }
  }
  return inside == 0 ? 0 : 100.0 * static_cast<double>(reached) / static_cast<double>(inside);
}

// Scrolls the dialog's rows from the top to the end with the wheel, one
// notch at a time, and checks every control at every position.
void checkReach(const std::string& title, View& dialog, const std::vector<Control>& controls, const Rect& window,
                const std::function<std::size_t()>& firstRow) {
  std::vector<double> best(controls.size(), 0);
  std::vector<int> shownAt(controls.size(), 0);
  int positions = 0;
  for (int notch = 0; notch < 40; ++notch) {
    dialog.layout(window);
    dialog.update();
    dialog.layout(window);
    std::vector<Widget*> widgets;
    dialog.collectWidgets(widgets);
    ++positions;
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const double share = hitShare(widgets, *controls[i].widget, window);
      if (controls[i].fixed) {
        EXPECT_DOUBLE_EQ(share, 100) << title << ": " << controls[i].name << " at position " << notch;
      } else {
        EXPECT_TRUE(share == 0 || share == 100) << title << ": " << controls[i].name << " cut to " << share
                                                << " % at position " << notch;
      }
      if (share > 0) ++shownAt[i];
      best[i] = std::max(best[i], share);
    }
    const std::size_t before = firstRow();
    dialog.scroll(Point{window.w / 2, window.h / 2}, -1);
    dialog.layout(window);
    if (firstRow() == before) break;  // the end
  }
  std::printf("%s: %d scroll position(s)\n", title.c_str(), positions);
  for (std::size_t i = 0; i < controls.size(); ++i) {
    EXPECT_DOUBLE_EQ(best[i], 100) << title << ": " << controls[i].name << " is never reachable";
    std::printf("  %-22s %5.1f %% where shown, shown at %d of %d\n", controls[i].name.c_str(), best[i], shownAt[i],
                positions);
  }
}

const Rect windows[] = {{0, 0, 1224, 506}, {0, 0, 1224, 300}, {0, 0, 800, 200}};

std::string sizeName(const Rect& window) {
  return std::to_string(static_cast<int>(window.w)) + "x" + std::to_string(static_cast<int>(window.h));
}

TEST(DialogReach, EveryDevicesDialogControlIsReachableWithAnyNumberOfPorts) {
  Translator translator;
  for (const Rect& window : windows) {
    for (const std::size_t portCount : {0u, 1u, 2u, 4u}) {
      std::vector<std::string> ports;
      for (std::size_t k = 0; k < portCount; ++k) ports.push_back("Controller " + std::to_string(k + 1));
      DevicesDialog dialog(translator, Settings{}, periodLatencies(48000), {"Speakers"}, ports, {"Basic Map", "Pro Map"},
                           std::vector<std::string>(portCount), "");
      std::vector<Control> controls = {
          {"OK", &dialog.okButton, true},         {"Cancel", &dialog.cancelButton, true},
          {"output", &dialog.outputList, false},  {"channels", &dialog.channelsList, false},
          {"latency", &dialog.latencyList, false}, {"Import", &dialog.importButton, false},
      };
      for (std::size_t k = 0; k < portCount; ++k) {
        controls.push_back({"port " + std::to_string(k + 1) + " mapping", &dialog.portLists[k], false});
      }
      checkReach("devices, " + std::to_string(portCount) + " ports, " + sizeName(window), dialog, controls, window,
                 [&] { return dialog.rows.first; });
    }
  }
}

TEST(DialogReach, TheOtherDialogsKeepTheirControlsReachable) {
  Translator translator;
  for (const Rect& window : windows) {
    SoundDialog sound(translator, Settings{});
    checkReach("sound, " + sizeName(window), sound,
               {{"OK", &sound.okButton, true}, {"Cancel", &sound.cancelButton, true},
                {"quality", &sound.qualityList, false}},
               window, [&] { return sound.rows.first; });
    LanguageDialog language(translator);
    checkReach("language, " + sizeName(window), language,
               {{"OK", &language.okButton, true}, {"Cancel", &language.cancelButton, true},
                {"language", &language.languageList, false}},
               window, [&] { return language.rows.first; });
    ConfirmDialog confirm(translator, "menu.file.quit", "dialog.quit.playing", "menu.file.quit");
    checkReach("confirm, " + sizeName(window), confirm,
               {{"confirm", &confirm.confirmButton, true}, {"Cancel", &confirm.cancelButton, true}}, window,
               [&] { return confirm.rows.first; });
  }
}

TEST(DialogReach, TheRowsFollowADragOnTheBoxAndOkCancelStay) {
  Translator translator;
  const Rect window{0, 0, 1224, 300};
  DevicesDialog dialog(translator, Settings{}, periodLatencies(48000), {"Speakers"}, {"A", "B", "C", "D"}, {"Map"},
                       std::vector<std::string>(4), "");
  dialog.layout(window);
  const Rect ok = dialog.okButton.bounds;
  ASSERT_EQ(dialog.rows.first, 0u);
  EXPECT_EQ(dialog.importButton.bounds, Rect{}) << "below the box at first";
  // A press on the box's free space (the title) and a drag up by three rows.
  const Point start{dialog.titleRow.x + 300, dialog.titleRow.y + 10};
  dialog.blocker.press(start);
  dialog.blocker.drag(Point{start.x, start.y - 3 * dialogRowPitch});
  dialog.layout(window);
  EXPECT_EQ(dialog.rows.first, 3u);
  dialog.blocker.drag(Point{start.x, start.y - 100 * dialogRowPitch});
  dialog.layout(window);
  const std::size_t end = dialog.rows.first;
  EXPECT_GT(dialog.importButton.bounds.w, 0) << "the end shows the import row";
  dialog.blocker.release(start);
  dialog.layout(window);
  EXPECT_EQ(dialog.rows.first, end);
  EXPECT_EQ(dialog.okButton.bounds, ok);
  // The wheel up goes back to the top and no further.
  for (int i = 0; i < 20; ++i) dialog.scroll(Point{}, 1);
  dialog.layout(window);
  EXPECT_EQ(dialog.rows.first, 0u);
  EXPECT_GT(dialog.outputList.header.w, 0);
}

}  // namespace
}  // namespace vek::player_ui::sdl
