/*
 * Checks how language values map to codes and native names, how out-of-range values are handled,
 * and how locale codes are parsed. Each test loops over or lists fixed cases and calls the
 * functions directly. The tests share no state and can run in any order.
 */
#include "player_ui/sdl/text/language.h"

#include <gtest/gtest.h>

namespace vek::player_ui::sdl {
namespace {

TEST(LanguageTest, CodesAndNativeNamesInLanguageOrder) {
  const struct {
    Language language;
    std::string_view code;
    std::string_view name;
  } rows[] = {
      {Language::english, "en", "English"},       {Language::german, "de", "Deutsch"},
      {Language::french, "fr", "Français"},       {Language::spanish, "es", "Español"},
      {Language::greek, "el", "Ελληνικά"},        {Language::russian, "ru", "Русский"},
  };
  ASSERT_EQ(allLanguages.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // The numeric value must equal the row index, so the enum order and allLanguages have to
    // change together.
    EXPECT_EQ(static_cast<std::size_t>(rows[i].language), i);
    EXPECT_EQ(allLanguages[i], rows[i].language);
    EXPECT_EQ(languageCode(rows[i].language), rows[i].code);
    EXPECT_EQ(languageName(rows[i].language), rows[i].name);
    EXPECT_EQ(parseLanguageCode(rows[i].code), rows[i].language);
  }
}

TEST(LanguageTest, ValueOutsideTheSixIsEnglish) {
  // The six languages take the values 0 to 5, so 6 is the first value past the end.
  const auto stray = static_cast<Language>(6);
  EXPECT_EQ(normalizedLanguage(stray), Language::english);
  EXPECT_EQ(normalizedLanguage(static_cast<Language>(255)), Language::english);
  EXPECT_EQ(languageCode(stray), "en");
  EXPECT_EQ(languageName(stray), "English");
  EXPECT_EQ(normalizedLanguage(Language::greek), Language::greek);
}

TEST(LanguageTest, ParsesTheLanguagePartOfLocaleCodes) {
  const struct {
    std::string_view text;
    std::optional<Language> expected;
  } rows[] = {
      {"de_AT.UTF-8", Language::german},
      {"EN", Language::english},
      {"Fr", Language::french},
      {"fr-CA", Language::french},
      {"es.UTF-8", Language::spanish},
      {"el@euro", Language::greek},
      {"ru_RU", Language::russian},
      {"eng", std::nullopt},
      {"pt", std::nullopt},
      {"pt_BR", std::nullopt},
      {"e", std::nullopt},
      {"", std::nullopt},
      {"_de", std::nullopt},
      {"de ", std::nullopt},
      {" de", std::nullopt},
      {"d\xc3", std::nullopt},
  };
  // Case is ignored, and '_', '-', '.' or '@' may end the two letters, so "de_AT.UTF-8" gives
  // german. Blanks are not trimmed, and "eng" fails because a third letter follows "en".
  for (const auto& row : rows) {
    EXPECT_EQ(parseLanguageCode(row.text), row.expected) << "code '" << row.text << "'";
  }
}

}  // namespace
}  // namespace vek::player_ui::sdl
