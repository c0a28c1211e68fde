/*
 * Expands message text with named arguments, plural branches and apostrophe quoting into a string.
 * The message formatter copies literal text and hands what stands between a pair of braces to the
 * placeholder formatter, which for a plural picks one branch and calls the message formatter again
 * on it, so branches may hold placeholders and further plurals. Both rely on one brace search,
 * whose quoting rules must agree with those of the copying loop. The first error stops the work
 * and is passed up as text through the nested calls.
 */
#include "player_ui/sdl/text/message_format.h"

#include "core/api/text_utils.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::trimBlanks;

void appendDecimal(std::string& output, std::int64_t value) { output += std::to_string(value); }

// Plural categories go by absolute value: -1 gives 1 and so the English category "one".
std::uint64_t magnitudeOf(std::int64_t value) {
  // Negating in unsigned arithmetic keeps INT64_MIN well defined.
  const auto bits = static_cast<std::uint64_t>(value);
  return value < 0 ? ~bits + 1 : bits;
}

std::string_view categoryName(PluralCategory category) {
  switch (category) {
    case PluralCategory::one:
      return "one";
    case PluralCategory::few:
      return "few";
    case PluralCategory::many:
      return "many";
    case PluralCategory::other:
      break;
  }
  return "other";
}

// The first argument of that name wins. The pointer refers into the caller's span, and null means
// no match.
const MessageArgument* findArgument(std::span<const MessageArgument> arguments,
                                    std::string_view name) {
  for (const auto& argument : arguments) {
    if (argument.name == name) return &argument;
  }
  return nullptr;
}

struct Branch {
  std::string_view key;
  std::string_view body;
};

// Takes the text between the braces, such as "n" or "n, plural, one {# file} other {# files}", and
// appends its expansion to output. The argument is looked up before the type is checked, so an
// unknown name is reported first.
std::expected<void, std::string> formatPlaceholder(Language language,
                                                   std::span<const MessageArgument> arguments,
                                                   std::string& output,
                                                   std::string_view placeholder) {
  const auto firstComma = placeholder.find(',');
  const std::string_view name = trimBlanks(placeholder.substr(0, firstComma));
  const MessageArgument* argument = findArgument(arguments, name);
  if (argument == nullptr) return std::unexpected("missing argument " + std::string(name));

  if (firstComma == std::string_view::npos) {
    if (argument->isNumber) {
      appendDecimal(output, argument->number);
    } else {
      output += argument->text;
    }
    return {};
  }

  const std::string_view afterType = placeholder.substr(firstComma + 1);
  const auto secondComma = afterType.find(',');
  const std::string_view type = trimBlanks(afterType.substr(0, secondComma));
  // A plural without a second comma, as in "{n, plural}", has no branches to read and is refused
  // here.
  if (type != "plural" || secondComma == std::string_view::npos) {
    return std::unexpected("only plural is supported in " + std::string(argument->name));
  }
  if (!argument->isNumber) return std::unexpected(std::string(argument->name) + " must be a number");

  const std::int64_t n = argument->number;
  // The exact key keeps the sign while the category drops it: for -1, "=-1" matches and "=1" does
  // not, yet "one" still can.
  const std::string exactKey = "=" + std::to_string(n);
  const std::string_view category = categoryName(pluralCategory(language, magnitudeOf(n)));

  std::optional<std::string_view> exact;
  std::optional<std::string_view> byCategory;
  std::optional<std::string_view> other;
  std::string_view rest = afterType.substr(secondComma + 1);
  // The loop reads on after a match, so a malformed later branch fails the message whichever
  // branch applies. Of branches with equal keys the first is kept. For n = 1 in English, "=0
  // {none} one {# file} other {# files}" leaves exact empty and byCategory as "# file", which
  // gives "1 file".
  while (true) {
    rest = trimBlanks(rest);
    if (rest.empty()) break;
    const auto open = rest.find('{');
    if (open == std::string_view::npos) return std::unexpected("plural branch without {");
    const auto close = findClosingBrace(rest, open);
    if (!close) return std::unexpected("plural branch without }");
    const Branch branch{trimBlanks(rest.substr(0, open)), rest.substr(open + 1, *close - open - 1)};
    if (!exact && branch.key == exactKey) exact = branch.body;
    if (!byCategory && branch.key == category) byCategory = branch.body;
    if (!other && branch.key == "other") other = branch.body;
    rest = rest.substr(*close + 1);
  }

  const auto chosen = exact ? exact : byCategory ? byCategory : other;
  if (!chosen) return std::unexpected("plural of " + std::string(argument->name) + " has no other");
  // Passing n makes '#' in the branch show this plural's number; a plural nested inside passes its
  // own instead.
  return formatMessage(language, arguments, output, *chosen, n, true);
}

}  // namespace

PluralCategory pluralCategory(Language language, std::uint64_t m) {
  switch (normalizedLanguage(language)) {
    case Language::french:
      if (m == 0 || m == 1) return PluralCategory::one;
      // Zero has already returned above; the Spanish case needs its own test because 0 % 1'000'000
      // is 0 as well.
      if (m % 1'000'000 == 0) return PluralCategory::many;
      return PluralCategory::other;
    case Language::spanish:
      if (m == 1) return PluralCategory::one;
      if (m != 0 && m % 1'000'000 == 0) return PluralCategory::many;
      return PluralCategory::other;
    case Language::russian: {
      const auto lastDigit = m % 10;
      const auto lastTwo = m % 100;
      // The last two digits take out the teens: 21 is one and 22 is few, but 11 and 12 are many.
      if (lastDigit == 1 && lastTwo != 11) return PluralCategory::one;
      if (lastDigit >= 2 && lastDigit <= 4 && (lastTwo < 12 || lastTwo > 14)) return PluralCategory::few;
      return PluralCategory::many;
    }
    case Language::english:
    case Language::german:
    case Language::greek:
      break;
  }
  return m == 1 ? PluralCategory::one : PluralCategory::other;
}

// Expects open to be the index of a '{' and returns the index of the '}' that matches it, counting
// nested pairs and passing over quoted braces. In "{a {b} c}" from 0, depth rises to 2 at the
// inner brace, falls back to 1, and index 8 is returned.
std::optional<std::size_t> findClosingBrace(std::string_view text, std::size_t open) {
  std::size_t depth = 1;
  std::size_t i = open + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'') {
      if (i + 1 >= text.size()) return std::nullopt;
      const char next = text[i + 1];
      if (next == '\'') {
        i += 2;
        continue;
      }
      if (next == '{' || next == '}') {
        // A quoted section: find its closing apostrophe, skipping doubled ones.
        std::size_t j = i + 2;
        while (true) {
          const auto quote = text.find('\'', j);
          // An apostrophe that is missing or is the last character leaves no room for a closing
          // brace after it.
          if (quote == std::string_view::npos || quote + 1 >= text.size()) return std::nullopt;
          if (text[quote + 1] == '\'') {
            j = quote + 2;
            continue;
          }
          i = quote + 1;
          break;
        }
        continue;
      }
      ++i;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return i;
      --depth;
    }
    ++i;
  }
  return std::nullopt;
}

// Appends to output as it goes, so on an error the text expanded so far stays there. The number is
// used only for '#' when insidePlural is set.
std::expected<void, std::string> formatMessage(Language language,
                                               std::span<const MessageArgument> arguments,
                                               std::string& output, std::string_view text,
                                               std::int64_t number, bool insidePlural) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'') {
      if (i + 1 >= text.size()) {
        output += '\'';
        ++i;
        continue;
      }
      const char next = text[i + 1];
      if (next == '\'') {
        output += '\'';
        i += 2;
        continue;
      }
      if (next == '{' || next == '}') {
        // Literal up to the next single apostrophe (or the end of the text).
        std::size_t j = i + 1;
        while (j < text.size()) {
          if (text[j] == '\'') {
            if (j + 1 < text.size() && text[j + 1] == '\'') {
              output += '\'';
              j += 2;
              continue;
            }
            ++j;  // the closing apostrophe is not shown
            break;
          }
          output += text[j];
          ++j;
        }
        i = j;
        continue;
      }
      // An apostrophe before any other character is plain text, so "don't" needs no doubling.
      output += '\'';
      ++i;
      continue;
    }
    if (c == '{') {
      const auto close = findClosingBrace(text, i);
      if (!close) return std::unexpected("missing }");
      if (auto placed = formatPlaceholder(language, arguments, output, text.substr(i + 1, *close - i - 1));
          !placed) {
        return placed;
      }
      i = *close + 1;
      continue;
    }
    // Braces that close a placeholder are skipped with it above, so one met here has no partner.
    if (c == '}') return std::unexpected("unexpected }");
    if (c == '#' && insidePlural) {
      appendDecimal(output, number);
    } else {
      output += c;
    }
    ++i;
  }
  return {};
}

std::expected<std::string, std::string> formatTranslation(
    Language language, std::string_view text, std::span<const MessageArgument> arguments) {
  std::string output;
  // Outside a plural '#' is ordinary text, so the 0 is not shown. On failure the partial output is
  // dropped and only the error is returned.
  if (auto formatted = formatMessage(language, arguments, output, text, 0, false); !formatted) {
    return std::unexpected(std::move(formatted.error()));
  }
  return output;
}

}  // namespace vek::player_ui::sdl
