// The six user-interface languages: their numbers, settings codes and the
// names the language chooser shows (each in its own language).
// Pure functions and constants; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vek::player_ui::sdl {

// Stored as a byte in the settings; any value outside 0..5 counts as English.
enum class Language : std::uint8_t {
  english = 0,
  german = 1,
  french = 2,
  spanish = 3,
  greek = 4,
  russian = 5,
};

// The last language's value plus one: a new language is added last and named here.
inline constexpr std::size_t languageCount = static_cast<std::size_t>(Language::russian) + 1;

// In chooser order (the order of the numbers).
inline constexpr std::array<Language, languageCount> allLanguages = {
    Language::english, Language::german, Language::french,
    Language::spanish, Language::greek,  Language::russian};

// A value outside 0..5 becomes English.
constexpr Language normalizedLanguage(Language language) {
  return static_cast<std::uint8_t>(language) < languageCount ? language : Language::english;
}

// "en", "de", "fr", "es", "el", "ru"; "en" for a value outside 0..5.
std::string_view languageCode(Language language);

// "English", "Deutsch", "Français", "Español", "Ελληνικά", "Русский" (never
// translated); "English" for a value outside 0..5.
std::string_view languageName(Language language);

// The language part of a code such as "de", "de_AT.UTF-8", "fr-CA" or "EN":
// the text up to the first '-', '.', '@' or '_' must be exactly two bytes
// and name one of the six codes, letter case ignored. Anything else gives
// nothing ("eng", "pt", "").
std::optional<Language> parseLanguageCode(std::string_view text);

}  // namespace vek::player_ui::sdl
