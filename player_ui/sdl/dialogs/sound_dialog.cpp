#include "player_ui/sdl/dialogs/sound_dialog.h"

#include <string>

#include "player_ui/sdl/dialogs/dialog.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

SoundDialog::SoundDialog(const Translator& translator, Settings settingsCopy)
    : settings(std::move(settingsCopy)),
      okButton(translator.text("dialog.ok")),
      cancelButton(translator.text("dialog.cancel")),
      translator_(&translator) {}

void SoundDialog::layout(Rect area) {
  viewRect = area;
  const DialogBox frame = layoutDialogBox(area, boxWidth, boxHeight);
  box = frame.box;
  const Rect& in = frame.inner;
  const float heights[] = {dialogRowHeight, dialogRowHeight, dialogRowHeight};
  rows.followDrag(blocker);
  rows.layout(dialogRowRoom(in), heights, 3);
  titleRow = rows.at(0);
  const float labelWidth = labelShare * in.w;
  const Rect quality = rows.at(1);
  labelRow = quality.w > 0 ? Rect{quality.x, quality.y, labelWidth, quality.h} : Rect{};
  if (!rows.shown(1)) closeDropDownList(qualityList);
  qualityList.place(quality.w > 0 ? Rect{quality.x + labelWidth, quality.y, quality.w - labelWidth, quality.h} : Rect{},
                    area);
  noteRow = rows.at(2);
  const DialogButtons buttons = layoutDialogButtons(in, buttonWidth);
  okButton.bounds = buttons.confirm;
  cancelButton.bounds = buttons.cancel;
  blocker.bounds = area;
}

void SoundDialog::scroll(Point, float amount) {
  if (!qualityList.scrollBy(amount)) rows.scroll(amount);
}

void SoundDialog::collectWidgets(std::vector<Widget*>& out) {
  out.push_back(&blocker);
  out.push_back(&okButton);
  out.push_back(&cancelButton);
  out.push_back(&qualityList);
}

void SoundDialog::update() {
  okButton.label = translator_->text("dialog.ok");
  cancelButton.label = translator_->text("dialog.cancel");

  if (qualityList.chosen) {
    const std::size_t index = *qualityList.chosen;
    qualityList.chosen.reset();
    if (index < engines.size()) settings.keylockEngine = engines[index];
  }
  std::vector<std::string> items;
  items.reserve(engines.size());
  qualityList.selected.reset();
  for (std::size_t i = 0; i < engines.size(); ++i) {
    const bool high = engines[i] == core::api::StretcherKind::vocoder;
    items.push_back(translator_->text(high ? "dialog.sound.quality_high" : "dialog.sound.quality_standard"));
    if (!qualityList.selected && engines[i] == settings.keylockEngine) qualityList.selected = i;
  }
  qualityList.setItems(std::move(items));

  takeOkCancelClicks(okButton, cancelButton, cancelled, done);
}

void SoundDialog::draw(Canvas& canvas) {
  drawDialogBackdrop(canvas, viewRect, box);
  drawDialogText(canvas, translator_->text("dialog.sound.title"), themeColor(5), titleRow);
  drawDialogText(canvas, translator_->text("dialog.sound.keylock_quality"), themeColor(5), labelRow);
  drawDialogText(canvas, translator_->text("dialog.devices.next_start"), themeColor(6), noteRow);
  okButton.draw(canvas);
  cancelButton.draw(canvas);
  qualityList.draw(canvas);
}

void SoundDialog::handleInput(const InputEvent& event) {
  const InputKey* key = std::get_if<InputKey>(&event);
  if (key == nullptr) return;
  if (*key == InputKey::enter) {
    cancelled = false;
    done = true;
  } else if (*key == InputKey::escape) {
    if (closeDropDownList(qualityList)) return;
    cancelled = true;
    done = true;
  }
}

}  // namespace vek::player_ui::sdl
