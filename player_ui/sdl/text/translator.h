// Translated texts of the user interface. Every text a view shows comes from
// a dotted translation key ("player.state.playing") looked up in the
// compiled-in table of the current language, then in the English table, and
// formatted with named arguments (see message_format.h). The tables are
// constant and live for the whole program; the Translator's maps only point
// into them.
//
// Threads: a Translator is used on the main thread only (no locking). The
// tables themselves are immutable and may be read from anywhere.
//
// Failure: nothing fails. A key no table holds, a key whose text is empty and
// a text that cannot be formatted (missing argument, text where a number is
// needed, syntax error) all show the key itself.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "player_ui/sdl/text/language.h"
#include "player_ui/sdl/text/message_format.h"

namespace vek::player_ui::sdl {

inline constexpr std::size_t translationKeyCount = 141;

struct TranslationEntry {
  std::string_view key;
  std::string_view text;  // UTF-8, never empty
};

// One language's texts: the same keys in the same order in every language.
using LanguageTable = std::array<TranslationEntry, translationKeyCount>;

namespace translations {
extern const LanguageTable english;
extern const LanguageTable german;
extern const LanguageTable french;
extern const LanguageTable spanish;
extern const LanguageTable greek;
extern const LanguageTable russian;
}  // namespace translations

// The table of a language; the English table for any value outside 1..5.
const LanguageTable& languageTable(Language language);

// The characters the user interface is likely to show in a language, each
// once, as UTF-8: the printable ASCII characters, then every other character
// of the language's texts and of the English ones (the fallback), in order of
// first use. What start-up makes glyphs for before the first frame.
std::string textCharacters(Language language);

class Translator {
 public:
  explicit Translator(Language language = Language::english);

  Language language() const { return language_; }

  // Refills the current map from the language's table (a value outside 0..5
  // is English); the English map never changes.
  void setLanguage(Language language);

  // The current language's text, else the English one, else nothing.
  std::optional<std::string_view> lookup(std::string_view key) const;

  // The text of the key formatted with the arguments; the key itself when
  // the key is unknown, its text empty or the formatting fails.
  std::string translate(std::string_view key, std::span<const MessageArgument> arguments) const;
  std::string translate(std::string_view key, std::initializer_list<MessageArgument> arguments) const;
  std::string translate(std::string_view key, const MessageArgument* arguments,
                        std::size_t count) const;

  // translate without arguments.
  std::string text(std::string_view key) const;

 private:
  using Map = std::unordered_map<std::string_view, std::string_view>;

  Language language_ = Language::english;
  Map current_;
  Map english_;
};

}  // namespace vek::player_ui::sdl
