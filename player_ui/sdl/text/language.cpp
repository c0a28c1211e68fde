/*
 * Indexes two tables by a language's number to get its code or display name, and searches the code
 * table to turn text back into a language.
 */
#include "player_ui/sdl/text/language.h"

namespace vek::player_ui::sdl {
namespace {

// Entry order must follow the enum's numbers, since the parser casts the matching index straight
// to a Language.
constexpr std::array<std::string_view, languageCount> codes = {"en", "de", "fr", "es", "el", "ru"};
constexpr std::array<std::string_view, languageCount> names = {
    "English", "Deutsch", "Fran\u00e7ais", "Espa\u00f1ol",
    "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac", "\u0420\u0443\u0441\u0441\u043a\u0438\u0439"};

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view languageCode(Language language) {
  return codes[static_cast<std::size_t>(normalizedLanguage(language))];
}

std::string_view languageName(Language language) {
  return names[static_cast<std::size_t>(normalizedLanguage(language))];
}

std::optional<Language> parseLanguageCode(std::string_view text) {
  // With no separator, end is npos and substr keeps the whole text; "de_AT.UTF-8" is cut at the
  // underscore to "de".
  const auto end = text.find_first_of("-.@_");
  const std::string_view part = text.substr(0, end);
  if (part.size() != 2) return std::nullopt;
  const char a = asciiLower(part[0]);
  const char b = asciiLower(part[1]);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i][0] == a && codes[i][1] == b) return static_cast<Language>(i);
  }
  return std::nullopt;
}

}  // namespace vek::player_ui::sdl
