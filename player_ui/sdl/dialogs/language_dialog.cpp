#include "player_ui/sdl/dialogs/language_dialog.h"

#include <string>

#include "player_ui/sdl/dialogs/dialog.h"
#include "player_ui/sdl/toolkit/theme.h"

namespace vek::player_ui::sdl {

LanguageDialog::LanguageDialog(const Translator& translator)
    : chosen(normalizedLanguage(translator.language())),
      okButton(translator.text("dialog.ok")),
      cancelButton(translator.text("dialog.cancel")),
      translator_(&translator) {
  // Each language's name is its own, never translated: the entries never change.
  std::vector<std::string> names;
  names.reserve(languageCount);
  for (const Language language : allLanguages) names.emplace_back(languageName(language));
  languageList.setItems(std::move(names));
}

void LanguageDialog::layout(Rect area) {
  viewRect = area;
  const DialogBox frame = layoutDialogBox(area, boxWidth, boxHeight);
  box = frame.box;
  const Rect& in = frame.inner;
  const float heights[] = {dialogRowHeight, dialogRowHeight};
  rows.followDrag(blocker);
  rows.layout(dialogRowRoom(in), heights, 2);
  titleRow = rows.at(0);
  if (!rows.shown(1)) closeDropDownList(languageList);
  languageList.place(rows.at(1), area);
  const DialogButtons buttons = layoutDialogButtons(in, buttonWidth);
  okButton.bounds = buttons.confirm;
  cancelButton.bounds = buttons.cancel;
  blocker.bounds = area;
}

void LanguageDialog::scroll(Point, float amount) {
  if (!languageList.scrollBy(amount)) rows.scroll(amount);
}

void LanguageDialog::collectWidgets(std::vector<Widget*>& out) {
  out.push_back(&blocker);
  out.push_back(&okButton);
  out.push_back(&cancelButton);
  out.push_back(&languageList);
}

void LanguageDialog::update() {
  okButton.label = translator_->text("dialog.ok");
  cancelButton.label = translator_->text("dialog.cancel");

  if (languageList.chosen) {
    const std::size_t index = *languageList.chosen;
    languageList.chosen.reset();
    if (index < languageCount) chosen = allLanguages[index];
  }
  languageList.selected = static_cast<std::size_t>(normalizedLanguage(chosen));

  takeOkCancelClicks(okButton, cancelButton, cancelled, done);
}

void LanguageDialog::draw(Canvas& canvas) {
  drawDialogBackdrop(canvas, viewRect, box);
  drawDialogText(canvas, translator_->text("dialog.language.title"), themeColor(5), titleRow);
  okButton.draw(canvas);
  cancelButton.draw(canvas);
  languageList.draw(canvas);
}

void LanguageDialog::handleInput(const InputEvent& event) {
  const InputKey* key = std::get_if<InputKey>(&event);
  if (key == nullptr) return;
  if (*key == InputKey::enter) {
    cancelled = false;
    done = true;
  } else if (*key == InputKey::escape) {
    if (closeDropDownList(languageList)) return;
    cancelled = true;
    done = true;
  }
}

}  // namespace vek::player_ui::sdl
