// The modal chooser of the user-interface language. The list shows the six
// language names each in its own language, whatever the current one is; the
// title and buttons follow the current language.
//
// It never acts itself: when done and not cancelled, the application applies
// `chosen`. Enter confirms the current choice; Escape first closes an open
// list, and cancels only when none is open.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "player_ui/sdl/dialogs/dialog.h"
#include "player_ui/sdl/text/language.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/drop_down_list.h"
#include "player_ui/sdl/toolkit/simple_controls.h"
#include "player_ui/sdl/toolkit/view.h"

namespace vek::player_ui::sdl {

class LanguageDialog : public View {
 public:
  static constexpr float boxWidth = 420;
  static constexpr float boxHeight = 234;
  static constexpr float buttonWidth = 140;

  // Starts with the translator's current language chosen. The translator must
  // outlive the dialog.
  explicit LanguageDialog(const Translator& translator);

  void layout(Rect area) override;
  void collectWidgets(std::vector<Widget*>& out) override;
  void update() override;
  void draw(Canvas& canvas) override;
  void scroll(Point where, float amount) override;
  void handleInput(const InputEvent& event) override;

  Language chosen = Language::english;
  bool cancelled = false;
  bool done = false;

  Rect viewRect{};
  Rect box{};
  Rect titleRow{};
  Blocker blocker;
  DialogRows rows;  // scroll when the box is lower than they need
  DropDown languageList;
  TextButton okButton;
  TextButton cancelButton;

 private:
  const Translator* translator_;
};

}  // namespace vek::player_ui::sdl
