/*
 * Checks how Translator picks, switches and formats texts, and which characters textCharacters
 * reports for a language. The expected strings are the literal wording of the translation tables,
 * so rewording one of those entries means changing the matching check here. Every test builds its
 * own Translator, so a language set in one doesn't carry over to another. Failures show up as
 * values: a missing key or a message that can't be formatted comes back as the key itself.
 */
#include "player_ui/sdl/text/translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vek::player_ui::sdl {
namespace {

TEST(TranslatorTest, StartsInTheRequestedLanguage) {
  EXPECT_EQ(Translator().language(), Language::english);
  const Translator german(Language::german);
  EXPECT_EQ(german.language(), Language::german);
  EXPECT_EQ(german.text("dialog.cancel"), "Abbrechen");
  EXPECT_EQ(Translator(Language::english).text("dialog.cancel"), "Cancel");
}

TEST(TranslatorTest, LanguageChangeShowsAtOnce) {
  Translator translator;
  EXPECT_EQ(translator.text("menu.file.quit"), "Quit");
  translator.setLanguage(Language::russian);
  EXPECT_EQ(translator.language(), Language::russian);
  EXPECT_EQ(translator.text("menu.file.quit"), "Выход");
  translator.setLanguage(Language::english);
  EXPECT_EQ(translator.text("menu.file.quit"), "Quit");
}

TEST(TranslatorTest, LanguageOutsideTheSixBehavesAsEnglish) {
  Translator translator(static_cast<Language>(7));
  EXPECT_EQ(translator.language(), Language::english);
  EXPECT_EQ(translator.text("dialog.cancel"), "Cancel");
  translator.setLanguage(Language::french);
  // Starting from French makes the fallback visible: had the call been ignored, the text would
  // still be "Annuler".
  translator.setLanguage(static_cast<Language>(200));
  EXPECT_EQ(translator.text("dialog.cancel"), "Cancel");
  // Addresses are compared, so the fallback has to be the English table itself and not an equal
  // copy.
  EXPECT_EQ(&languageTable(static_cast<Language>(6)), &translations::english);
  EXPECT_EQ(&languageTable(Language::greek), &translations::greek);
}

TEST(TranslatorTest, UnknownKeyShowsItselfInEveryLanguage) {
  for (const auto language : allLanguages) {
    const Translator translator(language);
    EXPECT_EQ(translator.text("no.such.key"), "no.such.key");
    // text() hides a missing key by returning it; lookup() is the call that reports the miss.
    EXPECT_FALSE(translator.lookup("no.such.key"));
    EXPECT_EQ(translator.text(""), "");
  }
}

TEST(TranslatorTest, LookupPrefersTheCurrentLanguage) {
  const Translator french(Language::french);
  EXPECT_EQ(french.lookup("dialog.ok"), "OK");
  EXPECT_EQ(french.lookup("dialog.cancel"), "Annuler");
  const Translator spanish(Language::spanish);
  EXPECT_EQ(spanish.lookup("dialog.ok"), "Aceptar");
}

TEST(TranslatorTest, FailedFormattingShowsTheKey) {
  const Translator translator;
  // The argument "number" is missing.
  EXPECT_EQ(translator.text("window.deck"), "window.deck");
  // A plural needs a number.
  EXPECT_EQ(translator.translate("tracks.count", {textArgument("count", "3")}), "tracks.count");
  // A null array with a count of 5 must end as a formatting failure before any argument is read.
  EXPECT_EQ(translator.translate("tracks.count", nullptr, 5), "tracks.count");
}

TEST(TranslatorTest, ArgumentsFillTheText) {
  Translator translator;
  // A text argument goes in unchanged, so the leading zero of "01" survives.
  EXPECT_EQ(translator.translate("window.deck", {textArgument("number", "01")}), "vek - Player 01");
  EXPECT_EQ(translator.translate("mixer.player", {textArgument("number", "03")}), "Player 03");
  translator.setLanguage(Language::french);
  EXPECT_EQ(translator.translate("mixer.player", {textArgument("number", "03")}), "Lecteur 03");

  const std::vector<MessageArgument> arguments = {numberArgument("count", 2)};
  EXPECT_EQ(translator.translate("tracks.count", arguments), "2 pistes");
  EXPECT_EQ(translator.translate("tracks.count", arguments.data(), arguments.size()), "2 pistes");
  // Extra arguments are ignored.
  EXPECT_EQ(translator.translate("dialog.cancel", arguments), "Annuler");
}

TEST(TranslatorTest, RussianTrackCounts) {
  const Translator translator(Language::russian);
  // The last two digits choose among three forms. 21 ends in 1 and takes the form of 1, and 22
  // takes that of 2, but 11 and 112 take the form of 5 because they end in 11 and 12. The sign
  // doesn't count: -3 is treated like 3.
  const struct {
    std::int64_t count;
    std::string_view text;
  } rows[] = {
      {1, "1 трек"},    {2, "2 трека"},   {5, "5 треков"},  {11, "11 треков"},
      {21, "21 трек"},  {22, "22 трека"}, {25, "25 треков"}, {0, "0 треков"},
      {112, "112 треков"}, {-3, "-3 трека"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(translator.translate("tracks.count", {numberArgument("count", row.count)}), row.text);
  }
  EXPECT_EQ(translator.translate("files.count", {numberArgument("count", 3)}), "3 файла");
  // Here the plural is only part of the message, so the text before it must be kept.
  EXPECT_EQ(translator.translate("library.analyzing", {numberArgument("count", 21)}), "анализ: 21 трек");
}

TEST(TranslatorTest, ResultsAreIndependentStrings) {
  Translator translator;
  const std::string kept = translator.text("player.state.playing");
  translator.setLanguage(Language::greek);
  EXPECT_EQ(kept, "playing");
  EXPECT_NE(translator.text("player.state.playing"), kept);
}

TEST(TextCharactersTest, AsciiFirstThenEachOtherCharacterOfTheTextsOnce) {
  // Space to '~' is 95 characters. The loop ends with c at 0x7F, which still fits a signed char.
  const std::string ascii = [] {
    std::string s;
    for (char c = ' '; c <= '~'; ++c) s.push_back(c);
    return s;
  }();
  std::vector<std::string> seen;
  for (const Language language : {Language::english, Language::german, Language::greek, Language::russian}) {
    const std::string characters = textCharacters(language);
    // Has to stop the test on failure, since the substr below relies on this prefix being there.
    ASSERT_TRUE(characters.starts_with(ascii));
    // Every character of every text of the language is in, each once.
    const std::string_view rest = std::string_view(characters).substr(ascii.size());
    std::vector<std::string_view> others;
    for (std::size_t i = 0; i < rest.size();) {
      // One lead byte, then every following byte of the form 10xxxxxx. For CE B1, B1 & C0 is 80,
      // so n becomes 2.
      std::size_t n = 1;
      while (i + n < rest.size() && (static_cast<unsigned char>(rest[i + n]) & 0xC0) == 0x80) ++n;
      const std::string_view one = rest.substr(i, n);
      EXPECT_GE(static_cast<unsigned char>(one[0]), 0x80u);
      // Counted before the push_back, so a first occurrence gives 0 and a repeat fails.
      EXPECT_EQ(std::count(others.begin(), others.end(), one), 0) << one;
      others.push_back(one);
      i += n;
    }
    for (const TranslationEntry& entry : languageTable(language)) {
      for (const unsigned char c : entry.text) {
        // This also rejects control characters such as a tab or newline in a text; bytes from 0x80
        // up are left to the next loop.
        if (c < 0x80) {
          EXPECT_NE(ascii.find(static_cast<char>(c)), std::string::npos);
        }
      }
      for (std::size_t i = 0; i < entry.text.size(); ++i) {
        // Skips ASCII and continuation bytes, so i can advance by one and still handle each
        // multi-byte character once, at its lead byte.
        if (static_cast<unsigned char>(entry.text[i]) < 0xC0) continue;
        std::size_t n = 1;
        while (i + n < entry.text.size() && (static_cast<unsigned char>(entry.text[i + n]) & 0xC0) == 0x80) ++n;
        EXPECT_NE(rest.find(entry.text.substr(i, n)), std::string_view::npos) << entry.key;
      }
    }
    // The indexes used below follow the loop's order: 0 English, 1 German, 2 Greek, 3 Russian.
    seen.push_back(characters);
  }
  // Greek and Russian letters only where those texts are.
  EXPECT_EQ(seen[0].find("\xCE\xB1"), std::string::npos);  // U+03B1
  EXPECT_NE(seen[2].find("\xCE\xB1"), std::string::npos);
  EXPECT_NE(seen[3].find("\xD0\xB0"), std::string::npos);  // U+0430
}

}  // namespace
}  // namespace vek::player_ui::sdl
