#include "player_ui/sdl/text/message_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vek::player_ui::sdl {
namespace {

// The common call under formatted and failure. It puts the text first so that arguments and
// language can be left out.
std::expected<std::string, std::string> format(std::string_view text,
                                               const std::vector<MessageArgument>& arguments = {},
                                               Language language = Language::english) {
  return formatTranslation(language, text, arguments);
}

// Uses EXPECT and not ASSERT because ASSERT needs a function that returns void. On failure the
// caller still gets "<error>", so its own comparison fails too. The error() call is reached only
// when the check fails, which matters because error() must not be called on a result that holds a
// value.
std::string formatted(std::string_view text, const std::vector<MessageArgument>& arguments = {},
                      Language language = Language::english) {
  const auto result = format(text, arguments, language);
  EXPECT_TRUE(result.has_value()) << "text '" << text << "' failed: " << result.error();
  return result.value_or("<error>");
}

// The mirror of formatted: an unexpected success is reported with the text it gave, and
// "<success>" is returned so that the caller's comparison fails as well.
std::string failure(std::string_view text, const std::vector<MessageArgument>& arguments = {}) {
  const auto result = format(text, arguments);
  EXPECT_FALSE(result.has_value()) << "text '" << text << "' gave '" << result.value_or("") << "'";
  return result.has_value() ? std::string("<success>") : result.error();
}

constexpr std::string_view tracks = "{count, plural, one {# track} other {# tracks}}";

TEST(MessageFormatTest, PlainTextAndPlaceholders) {
  EXPECT_EQ(formatted(""), "");
  EXPECT_EQ(formatted("plain text, # and all"), "plain text, # and all");
  EXPECT_EQ(formatted("vek - Player {number}", {textArgument("number", "01")}), "vek - Player 01");
  EXPECT_EQ(formatted("{a}{b}", {numberArgument("a", -42), textArgument("b", "x")}), "-42x");
  // Blanks around the name are trimmed before the lookup; the next case shows that tabs and line
  // ends count as blanks.
  EXPECT_EQ(formatted("{ count }", {numberArgument("count", 3)}), "3");
  EXPECT_EQ(formatted("{\tcount\r\n}", {numberArgument("count", 3)}), "3");
  // The first argument of a name wins.
  EXPECT_EQ(formatted("{n}", {textArgument("n", "first"), textArgument("n", "second")}), "first");
  // Arguments are inserted, not formatted again.
  EXPECT_EQ(formatted("{n}", {textArgument("n", "{x} '{y}' #")}), "{x} '{y}' #");
  // The smallest 64-bit number has no positive counterpart in its own type, so printing it by
  // negating first would overflow.
  EXPECT_EQ(formatted("{n}", {numberArgument("n", std::numeric_limits<std::int64_t>::min())}),
            "-9223372036854775808");
}

TEST(MessageFormatTest, ApostropheQuoting) {
  EXPECT_EQ(formatted("It''s"), "It's");
  EXPECT_EQ(formatted("'{name}'"), "{name}");
  // An apostrophe with no brace or second apostrophe after it is ordinary text, as is one at the
  // very end. Before a brace it opens a quote, and an unclosed quote, as in the next case, runs to
  // the end of the text without an error.
  EXPECT_EQ(formatted("a'b"), "a'b");
  EXPECT_EQ(formatted("'{open"), "{open");
  EXPECT_EQ(formatted("end'"), "end'");
  EXPECT_EQ(formatted("'}' closes"), "} closes");
  // Within a quote a doubled apostrophe gives one apostrophe and does not end the quote, so the
  // closing brace after "it''s" is still literal.
  EXPECT_EQ(formatted("'{it''s}' ok"), "{it's} ok");
  EXPECT_EQ(formatted("x '{a}' {n}", {numberArgument("n", 5)}), "x {a} 5");
  // Inside a plural branch a quoted brace does not end the branch.
  EXPECT_EQ(formatted("{n, plural, other {'}' #}}", {numberArgument("n", 2)}), "} 2");
  EXPECT_EQ(formatted("{n, plural, other {it''s #}}", {numberArgument("n", 2)}), "it's 2");
}

TEST(MessageFormatTest, EnglishPluralAndNumberSign) {
  EXPECT_EQ(formatted(tracks, {numberArgument("count", 1)}), "1 track");
  EXPECT_EQ(formatted(tracks, {numberArgument("count", 0)}), "0 tracks");
  // The category comes from the magnitude, here 1, while '#' prints the signed number.
  EXPECT_EQ(formatted(tracks, {numberArgument("count", -1)}), "-1 track");
  EXPECT_EQ(formatted(tracks, {numberArgument("count", 2)}), "2 tracks");
  // Outside a plural '#' is plain text, so the first one stays and the second becomes 3. A branch
  // body can hold placeholders of its own.
  EXPECT_EQ(formatted("# {n, plural, other {# of {total}}}",
                      {numberArgument("n", 3), textArgument("total", "9")}),
            "# 3 of 9");
  // "#" stands for the innermost plural's number.
  EXPECT_EQ(formatted("{a, plural, other {# {b, plural, other {#}} #}}",
                      {numberArgument("a", 1), numberArgument("b", 2)}),
            "1 2 1");
  // Text between a closing brace and the next key belongs to that key, so
  // "junk other" is no "other" branch.
  EXPECT_EQ(formatted("{n, plural, one {x} junk other {y}}", {numberArgument("n", 1)}), "x");
  // With 2 the "one" branch does not match and no "other" is found, so the same text that worked
  // for 1 now fails.
  EXPECT_FALSE(format("{n, plural, one {x} junk other {y}}", {numberArgument("n", 2)}));
  // The body is not trimmed.
  EXPECT_EQ(formatted("[{n, plural, other { # }}]", {numberArgument("n", 4)}), "[ 4 ]");
}

TEST(MessageFormatTest, ExactBranchBeatsTheCategory) {
  constexpr std::string_view items = "{n, plural, =0 {none} one {# item} other {# items}}";
  for (const auto language : allLanguages) {
    // Zero is "one" in French, "many" in Russian and "other" in English, yet "=0" must win in
    // every language.
    EXPECT_EQ(formatted(items, {numberArgument("n", 0)}, language), "none");
  }
  // Exact keys compare the signed number, unlike categories. So "=-2" matches -2, while "=2" in
  // the next case does not and "other" is taken.
  EXPECT_EQ(formatted("{n, plural, =-2 {minus two} other {#}}", {numberArgument("n", -2)}), "minus two");
  EXPECT_EQ(formatted("{n, plural, =2 {exactly} other {#}}", {numberArgument("n", -2)}), "-2");
  // The first matching branch wins.
  EXPECT_EQ(formatted("{n, plural, other {a} other {b}}", {numberArgument("n", 1)}), "a");
}

TEST(MessageFormatTest, PluralRulesOfEachLanguage) {
  const struct {
    Language language;
    std::uint64_t number;
    PluralCategory category;
  } rows[] = {
      {Language::english, 0, PluralCategory::other},   {Language::english, 1, PluralCategory::one},
      {Language::english, 2, PluralCategory::other},   {Language::german, 1, PluralCategory::one},
      {Language::german, 21, PluralCategory::other},   {Language::greek, 1, PluralCategory::one},
      {Language::greek, 0, PluralCategory::other},     {Language::french, 0, PluralCategory::one},
      {Language::french, 1, PluralCategory::one},      {Language::french, 2, PluralCategory::other},
      {Language::french, 1'000'000, PluralCategory::many},
      {Language::french, 2'000'000, PluralCategory::many},
      {Language::french, 1'000'001, PluralCategory::other},
      {Language::spanish, 0, PluralCategory::other},   {Language::spanish, 1, PluralCategory::one},
      {Language::spanish, 2, PluralCategory::other},   {Language::spanish, 1'000'000, PluralCategory::many},
      {Language::russian, 1, PluralCategory::one},     {Language::russian, 2, PluralCategory::few},
      {Language::russian, 4, PluralCategory::few},     {Language::russian, 5, PluralCategory::many},
      {Language::russian, 0, PluralCategory::many},    {Language::russian, 11, PluralCategory::many},
      {Language::russian, 12, PluralCategory::many},   {Language::russian, 14, PluralCategory::many},
      {Language::russian, 21, PluralCategory::one},    {Language::russian, 22, PluralCategory::few},
      {Language::russian, 25, PluralCategory::many},   {Language::russian, 111, PluralCategory::many},
      {Language::russian, 101, PluralCategory::one},   {Language::russian, 1'000'000, PluralCategory::many},
      {static_cast<Language>(9), 1, PluralCategory::one},
      {static_cast<Language>(9), 0, PluralCategory::other},
  };
  // The rule takes an unsigned magnitude. Russian looks at the last digits: 21 ends in 1 and is
  // "one", but 11 and 111 end in 11 and are "many". French uses "many" for 1'000'000 and 2'000'000
  // but not for 1'000'001. The value 9 is no language and follows the English rule.
  for (const auto& row : rows) {
    EXPECT_EQ(pluralCategory(row.language, row.number), row.category)
        << "language " << int(row.language) << " number " << row.number;
  }
}

TEST(MessageFormatTest, CategoriesUsedThroughTheText) {
  constexpr std::string_view french = "{count, plural, one {# piste} many {# de pistes} other {# pistes}}";
  EXPECT_EQ(formatted(french, {numberArgument("count", 0)}, Language::french), "0 piste");
  EXPECT_EQ(formatted(french, {numberArgument("count", 1)}, Language::french), "1 piste");
  EXPECT_EQ(formatted(french, {numberArgument("count", 2)}, Language::french), "2 pistes");
  EXPECT_EQ(formatted(french, {numberArgument("count", 1'000'000)}, Language::french), "1000000 de pistes");
  // The magnitude 1'000'000 selects "many", and the minus sign is kept in the output.
  EXPECT_EQ(formatted(french, {numberArgument("count", -1'000'000)}, Language::french), "-1000000 de pistes");
  // A language without a "many" form falls back to "other".
  EXPECT_EQ(formatted(french, {numberArgument("count", 1'000'000)}, Language::english), "1000000 pistes");
  // Magnitude of the most negative number.
  EXPECT_EQ(formatted("{n, plural, one {one} other {other}}",
                      {numberArgument("n", std::numeric_limits<std::int64_t>::min())}, Language::russian),
            "other");
}

TEST(MessageFormatTest, TheEightErrorTexts) {
  EXPECT_EQ(failure("{name"), "missing }");
  EXPECT_EQ(failure("}"), "unexpected }");
  EXPECT_EQ(failure("a } b"), "unexpected }");
  // Argument names are case sensitive, and the error repeats the name as the text spells it.
  EXPECT_EQ(failure("{Count}", {numberArgument("count", 1)}), "missing argument Count");
  EXPECT_EQ(failure("{}"), "missing argument ");
  EXPECT_EQ(failure("{count, select, a {x}}", {numberArgument("count", 1)}), "only plural is supported in count");
  // The keyword alone is not enough: without a comma and branches after it, the text gets the same
  // error as an unknown kind.
  EXPECT_EQ(failure("{count, plural}", {numberArgument("count", 1)}), "only plural is supported in count");
  // The blank before the second comma is trimmed, so "plural" is recognized and the check reaches
  // the argument's type. A text argument is refused even when it holds digits.
  EXPECT_EQ(failure("{count, plural , other {x}}", {textArgument("count", "3")}), "count must be a number");
  EXPECT_EQ(failure("{n, plural, one x}", {numberArgument("n", 1)}), "plural branch without {");
  // The "one" branch matches 1, but the branches after it are still read, so the broken "other"
  // makes the whole text fail.
  EXPECT_EQ(failure("{n, plural, one {x} other}", {numberArgument("n", 1)}), "plural branch without {");
  EXPECT_EQ(failure("{n, plural, one {x}}", {numberArgument("n", 2)}), "plural of n has no other");
  // Only a blank follows the second comma, which means no branches at all and not a malformed
  // branch.
  EXPECT_EQ(failure("{n, plural, }", {numberArgument("n", 2)}), "plural of n has no other");
  // A branch whose closing brace is quoted away never closes.
  EXPECT_EQ(failure("{n, plural, other {x'}'}", {numberArgument("n", 2)}), "missing }");
  // Errors inside the chosen body are the result.
  EXPECT_EQ(failure("{n, plural, other {{missing}}}", {numberArgument("n", 2)}), "missing argument missing");
  // A missing argument is reported before the type is looked at.
  EXPECT_EQ(failure("{gone, plural, other {x}}"), "missing argument gone");
}

TEST(MessageFormatTest, FindClosingBrace) {
  const struct {
    std::string_view text;
    std::size_t open;
    std::optional<std::size_t> close;
  } rows[] = {
      {"{}", 0, 1},
      {"{a{b}c}", 0, 6},
      {"{a{b}c}", 2, 4},
      {"{a'}'b}", 0, 6},
      {"{a'{'}", 0, 5},
      {"{a''}", 0, 4},
      {"{it'}''s'}", 0, 9},
      {"{a'", 0, std::nullopt},
      {"{a'}", 0, std::nullopt},
      {"{a'}'", 0, std::nullopt},
      {"{a'b}", 0, 4},
      {"{{}", 0, std::nullopt},
      {"{", 0, std::nullopt},
  };
  // Positions count bytes from 0, and close is the brace that matches the one at open. In
  // "{it'}''s'}" the quote opens at 3, the pair at 5 and 6 is a literal apostrophe, the quote
  // closes at 8, and the brace at 9 matches. In "{a'b}" the apostrophe opens no quote, so the
  // brace at 4 counts.
  for (const auto& row : rows) {
    EXPECT_EQ(findClosingBrace(row.text, row.open), row.close) << "text '" << row.text << "'";
  }
}

TEST(MessageFormatTest, FormatMessageAppendsToTheCallersOutput) {
  std::string output = "> ";
  const MessageArgument arguments[] = {numberArgument("n", 7)};
  // The number 3 replaces '#' although this text has no plural around it, while {n} is still
  // looked up in the arguments. The text already in output must stay in front of the result.
  ASSERT_TRUE(formatMessage(Language::english, arguments, output, "# {n} #", 3, true));
  EXPECT_EQ(output, "> 3 7 3");
}

}  // namespace
}  // namespace vek::player_ui::sdl
