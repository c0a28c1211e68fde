// The modal yes-or-no question, shown over the whole main window (the quit
// question while a track plays: title and confirm key "menu.file.quit",
// message key "dialog.quit.playing", Cancel marked active by the application).
//
// It never acts itself: done says it is finished and cancelled how. Only the
// confirm button confirms; Enter and Escape both cancel, so a stray Enter
// never ends the program.
//
// Threads: main thread only.
#pragma once

#include <string>
#include <vector>

#include "player_ui/sdl/dialogs/dialog.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/toolkit/view.h"

namespace vek::player_ui::sdl {

class ConfirmDialog : public View {
 public:
  static constexpr float boxWidth = 480;
  static constexpr float boxHeight = 184;
  static constexpr float buttonWidth = 160;

  // The translator must outlive the dialog.
  ConfirmDialog(const Translator& translator, std::string titleKey, std::string messageKey,
                std::string confirmKey);

  void layout(Rect area) override;
  void collectWidgets(std::vector<Widget*>& out) override;
  void update() override;
  void draw(Canvas& canvas) override;
  void scroll(Point where, float amount) override;
  void handleInput(const InputEvent& event) override;

  std::string titleKey;
  std::string messageKey;
  std::string confirmKey;
  bool cancelled = false;
  bool done = false;

  Rect viewRect{};
  Rect box{};
  Rect titleRow{};
  Rect messageRow{};
  Blocker blocker;
  DialogRows rows;  // scroll when the box is lower than they need
  TextButton confirmButton;
  TextButton cancelButton;

 private:
  const Translator* translator_;
};

}  // namespace vek::player_ui::sdl
