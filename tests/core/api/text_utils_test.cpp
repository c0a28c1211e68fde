#include "core/api/text_utils.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace {

using vek::core::api::appendUtf8;
using vek::core::api::isUtf8Continuation;
using vek::core::api::trimBlanks;
using vek::core::api::utf8CharLength;
using vek::core::api::utf8CharStartBefore;

TEST(TrimBlanks, Table) {
  EXPECT_EQ(trimBlanks(""), "");
  EXPECT_EQ(trimBlanks(" \t\r\n"), "");
  EXPECT_EQ(trimBlanks("  a b \n"), "a b");
  EXPECT_EQ(trimBlanks("\va\f"), "\va\f");  // vertical tab and form feed are kept
  EXPECT_EQ(trimBlanks("x"), "x");
}

TEST(AppendUtf8, EveryLengthAtItsBounds) {
  const struct {
    char32_t code;
    std::string_view bytes;
  } table[] = {
      {0x0, std::string_view("\0", 1)},
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {U'\u00E9', "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {U'\u20AC', "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {U'\U0001F3B5', "\xF0\x9F\x8E\xB5"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& row : table) {
    std::string out = "x";
    appendUtf8(out, row.code);
    EXPECT_EQ(out, "x" + std::string(row.bytes)) << static_cast<unsigned>(row.code);
  }
}

// Stepping through whole characters, forward and back, also through damaged
// text: a stray continuation byte stands for a character of its own, a lead
// byte cut short ends where the next character starts.
TEST(Utf8Stepping, Table) {
  EXPECT_FALSE(isUtf8Continuation('a'));
  EXPECT_FALSE(isUtf8Continuation('\xC3'));
  EXPECT_TRUE(isUtf8Continuation('\x80'));
  EXPECT_TRUE(isUtf8Continuation('\xBF'));
  EXPECT_FALSE(isUtf8Continuation('\xF4'));

  const struct {
    std::string_view text;
    std::size_t at;
    std::size_t length;  // of the character at `at`
  } forward[] = {
      {"abc", 0, 1},
      {"\xC3\xA9t\xC3\xA9", 0, 2},
      {"\xC3\xA9t\xC3\xA9", 2, 1},
      {"\xC3\xA9t\xC3\xA9", 3, 2},
      {"\xE2\x82\xAC!", 0, 3},
      {"\xF0\x9F\x8E\xB5", 0, 4},
      {"\xA9\xA9x", 0, 2},  // stray continuation bytes
      {"\xE2\x82", 0, 2},   // cut short at the end
      {"\xE2x", 0, 1},       // cut short before another character
  };
  for (const auto& row : forward) {
    EXPECT_EQ(utf8CharLength(row.text, row.at), row.length) << row.at << " in " << row.text;
  }

  const struct {
    std::string_view text;
    std::size_t end;
    std::size_t start;  // of the character ending at `end`
  } back[] = {
      {"", 0, 0},
      {"abc", 3, 2},
      {"ab\xC3\xA9", 4, 2},
      {"a\xE2\x82\xAC", 4, 1},
      {"a\xE2\x82\xAC", 1, 0},
      {"\xF0\x9F\x8E\xB5", 4, 0},
      {"\xA9\xA9", 2, 0},  // nothing but continuation bytes
      {"x\xA9\xA9", 3, 0},
  };
  for (const auto& row : back) {
    EXPECT_EQ(utf8CharStartBefore(row.text, row.end), row.start) << row.end << " in " << row.text;
  }
}

}  // namespace
