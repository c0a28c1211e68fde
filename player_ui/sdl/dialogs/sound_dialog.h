// The modal chooser of the key-lock quality: which time stretcher the engine
// uses from the next start (0 the SoundTouch stretcher, "Standard"; 1 the
// phase-vocoder stretcher, "High").
//
// It edits only the key-lock engine of its copy of the settings record (read
// from the settings file when the dialog opens) and never writes anything:
// when done and not cancelled, the application writes `settings` back.
// Enter confirms; Escape first closes an open list, and cancels only when
// none is open.
//
// Threads: main thread only.
#pragma once

#include <array>
#include <cstdint>

#include "player_ui/sdl/dialogs/dialog.h"
#include "player_ui/sdl/files/settings_file.h"
#include "player_ui/sdl/text/translator.h"
#include "player_ui/sdl/toolkit/drop_down_list.h"

namespace vek::player_ui::sdl {

class SoundDialog : public ListChoiceDialog {
 public:
  static constexpr float boxWidth = 560;
  static constexpr float boxHeight = 284;
  static constexpr float buttonWidth = 140;
  static constexpr float labelShare = 0.4f;
  // The offered engines, in list order.
  static constexpr std::array<core::api::StretcherKind, 2> engines = {core::api::StretcherKind::soundTouch,
                                                                     core::api::StretcherKind::vocoder};

  // The translator must outlive the dialog.
  SoundDialog(const Translator& translator, Settings settingsCopy);

  void layout(Rect area) override;
  void update() override;

  // The whole record; the choice is its keylockEngine.
  Settings settings;
  Rect labelRow{};
  Rect noteRow{};
  DropDown qualityList;

 private:
  void drawTexts(Canvas& canvas) override;
};

}  // namespace vek::player_ui::sdl
