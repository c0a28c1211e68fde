/*
 * Fills the list once with the language names in allLanguages order; each update turns a picked
 * index back into a Language through that order and then marks the row of the current choice.
 */
#include "player_ui/sdl/dialogs/language_dialog.h"

#include <string>
#include <vector>

namespace vek::player_ui::sdl {

LanguageDialog::LanguageDialog(const Translator& translator)
    : ListChoiceDialog(translator, languageList, "dialog.language.title"),
      chosen(normalizedLanguage(translator.language())) {
  // Each language's name is its own, never translated: the entries never change.
  std::vector<std::string> names;
  names.reserve(languageCount);
  for (const Language language : allLanguages) names.emplace_back(languageName(language));
  languageList.setItems(std::move(names));
}

void LanguageDialog::layout(Rect area) {
  const float heights[] = {dialogRowHeight, dialogRowHeight};
  layoutFrame(area, boxWidth, boxHeight, buttonWidth, heights, 2, 1);
  languageList.place(rows.at(1), area);
}

void LanguageDialog::update() {
  relabelButtons();
  if (languageList.chosen) {
    const std::size_t index = *languageList.chosen;
    languageList.chosen.reset();
    if (index < languageCount) chosen = allLanguages[index];
  }
  // The enum value serves as the row index, while a pick is read through allLanguages, so both
  // must keep the same order, counted from 0.
  languageList.selected = static_cast<std::size_t>(normalizedLanguage(chosen));
  takeButtonClicks();
}

}  // namespace vek::player_ui::sdl
