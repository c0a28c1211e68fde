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

#include "player_ui/sdl/dialogs/dialog.h"
#include "player_ui/sdl/text/language.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/drop_down_list.h"

namespace vek::player_ui::sdl {

class LanguageDialog : public ListChoiceDialog {
 public:
  static constexpr float boxWidth = 420;
  static constexpr float boxHeight = 234;
  static constexpr float buttonWidth = 140;

  // Starts with the translator's current language chosen. The translator must
  // outlive the dialog.
  explicit LanguageDialog(const Translator& translator);

  void layout(Rect area) override;
  void update() override;

  Language chosen = Language::english;
  DropDown languageList;
};

}  // namespace vek::player_ui::sdl
