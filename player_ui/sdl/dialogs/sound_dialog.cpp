/*
 * Offers the entries of engines as list rows and keeps the choice in settings.keylockEngine alone:
 * update stores a pick there first, then rebuilds the row texts in the current language and finds
 * the selected row from that field.
 */
#include "player_ui/sdl/dialogs/sound_dialog.h"

#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

SoundDialog::SoundDialog(const Translator& translator, Settings settingsCopy)
    : ListChoiceDialog(translator, qualityList, "dialog.sound.title"), settings(std::move(settingsCopy)) {}

void SoundDialog::layout(Rect area) {
  const float heights[] = {dialogRowHeight, dialogRowHeight, dialogRowHeight};
  const Rect in = layoutFrame(area, boxWidth, boxHeight, buttonWidth, heights, 3, 1);
  // At full size the inner width is 560 - 40 = 520: 208 for the label, the rest of the row for the
  // list.
  const float labelWidth = labelShare * in.w;
  const Rect quality = rows.at(1);
  labelRow = quality.w > 0 ? Rect{quality.x, quality.y, labelWidth, quality.h} : Rect{};
  // A hidden row is empty; without the check the list's width would be 0 - labelWidth, below zero.
  qualityList.place(quality.w > 0 ? Rect{quality.x + labelWidth, quality.y, quality.w - labelWidth, quality.h} : Rect{},
                    area);
  noteRow = rows.at(2);
}

void SoundDialog::update() {
  relabelButtons();
  if (qualityList.chosen) {
    const std::size_t index = *qualityList.chosen;
    qualityList.chosen.reset();
    if (index < engines.size()) settings.keylockEngine = engines[index];
  }
  std::vector<std::string> items;
  items.reserve(engines.size());
  // Stays empty when the settings hold an engine that is not offered; that setting is kept until a
  // pick replaces it.
  qualityList.selected.reset();
  for (std::size_t i = 0; i < engines.size(); ++i) {
    const bool high = engines[i] == core::api::StretcherKind::vocoder;
    items.push_back(translator_->text(high ? "dialog.sound.quality_high" : "dialog.sound.quality_standard"));
    if (!qualityList.selected && engines[i] == settings.keylockEngine) qualityList.selected = i;
  }
  qualityList.setItems(std::move(items));
  takeButtonClicks();
}

void SoundDialog::drawTexts(Canvas& canvas) {
  drawDialogText(canvas, translator_->text("dialog.sound.keylock_quality"), themeColor(5), labelRow);
  drawDialogText(canvas, translator_->text("dialog.devices.next_start"), themeColor(6), noteRow);
}

}  // namespace vek::player_ui::sdl
