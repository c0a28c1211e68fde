// The message format of the translated texts: "{name}" placeholders filled
// from named arguments, plural constructs such as
// "{count, plural, =0 {none} one {# track} other {# tracks}}" chosen by the
// language's plural rule, and apostrophe quoting ("It''s", "'{literal}'").
// Works on the bytes of UTF-8 text (all syntax characters are ASCII).
// Pure functions of their inputs; safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "player_ui/sdl/text/language.h"

namespace vek::player_ui::sdl {

// One named argument of a text. A number argument is written in decimal and
// may select a plural form; a text argument is inserted as it is.
struct MessageArgument {
  std::string_view name;  // not owned: callers use literals or live strings
  std::string text;
  std::int64_t number = 0;
  bool isNumber = false;
};

inline MessageArgument textArgument(std::string_view name, std::string text) {
  return MessageArgument{name, std::move(text), 0, false};
}

inline MessageArgument numberArgument(std::string_view name, std::int64_t number) {
  return MessageArgument{name, {}, number, true};
}

enum class PluralCategory : std::uint8_t { one, few, many, other };

// The integer cases of the language's cardinal plural rule, applied to the
// magnitude of a number. A language value outside 0..5 follows English.
PluralCategory pluralCategory(Language language, std::uint64_t magnitude);

// The formatted text, or on failure the error text: "missing }",
// "unexpected }", "missing argument <name>", "only plural is supported in
// <name>", "<name> must be a number", "plural branch without {", "plural
// branch without }", "plural of <name> has no other".
std::expected<std::string, std::string> formatTranslation(
    Language language, std::string_view text, std::span<const MessageArgument> arguments);

// Appends the formatted text to `output`. `number` is what "#" stands for
// while `insidePlural` is set (the innermost plural's number). On failure
// the output holds an unusable partial text.
std::expected<void, std::string> formatMessage(Language language,
                                               std::span<const MessageArgument> arguments,
                                               std::string& output, std::string_view text,
                                               std::int64_t number, bool insidePlural);

// The position of the brace that closes the one at `open` (quoted braces and
// nested pairs skipped), or nothing when it is never closed.
std::optional<std::size_t> findClosingBrace(std::string_view text, std::size_t open);

}  // namespace vek::player_ui::sdl
