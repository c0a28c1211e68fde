#include "core/library/search/glob_matcher.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/library/track_rows.h"
#include "core/library/track_search.h"

namespace vek::core::library::search {
namespace {

using namespace std::string_literals;

// The matcher's answer for a stored text, given as the search index gives
// it: with its byte mask, as a C string or (when `copy`) without the NUL
// after it, so that the matcher makes its own.
bool matcherSays(const GlobMatcher& matcher, const std::string& text, bool copy) {
  return matcher.matches(copy ? nullptr : text.c_str(), text, byteMask(text));
}

// What SQLite's GLOB says: it reads both as C strings.
bool sqliteSays(const std::string& pattern, const std::string& text) {
  return sqlite3_strglob(pattern.c_str(), text.c_str()) == 0;
}

// Every typed pattern, as a column filter (the whole text) and as a
// wildcard word of the free text (stars around it), against every stored
// text: the matcher agrees with SQLite's GLOB on each pair, whichever way it
// decides (byte mask, runs between stars, a literal run, SQLite itself).
TEST(GlobMatcher, AgreesWithSqlitesGlobOnEveryPatternAndText) {
  const std::vector<std::string> typed{
      "",        "*",      "?",     "**",     "a",       "ab",    "AB",       "ab*",   "*ab",   "*ab*",    "a?c",
      "a*b*c",   "?*?",    "*?",    "ab?",    "nova",    "nova*", "*nova",    "a[b]*", "[",     "[[]",     "]",
      "a]",      "*[*",    "199?",  "19*9",   "*9",      "café",  "caf?",     "*é*",   "ü?",    "straße*", "*\xc3*",
      "\xff",    "*\xff*", "a\nb",  "*\n*",   "dj-kool", "*-*",   "%",        "_",     "*.mp3", "a*a*a*a", "aaa",
      "*aa*aa*", "x y",    "*x y*", "tab\t*", "a\0b"s,   "*\0*"s, "ab*\0zz"s, "\x01*", "*\x7f", "?\x80?",
  };
  const std::vector<std::string> stored{
      "",          "a",          "ab",
      "abc",       "aXbYc",      "nova",
      "nova band", "the nova",   "a[b]",
      "a[b]c",     "[",          "]",
      "a]",        "1990",       "1999",
      "199",       "2019",       "cafe",
      "café",      "caf\xc3",    "uber",
      "über",      "strasse",    "straße mix",
      "\xff",      "a\xff",      "artist\ntitle\nalbum\ngenre\nfile.mp3",
      "a\nb",      "dj-kool",    "100%",
      "a_b",       "aaaa",       "aaaaaaa",
      "x y",       "tab\tthing", "ab\0zz"s,
      "\0"s,       "ab\0"s,      "\x01\x02",
      "end\x7f",   "?\x80?",     std::string(300, 'a') + "b",
  };
  for (const std::string& t : typed) {
    const std::vector<std::pair<std::string, std::string>> forms{
        {foldText(t), globPattern(t)},
        {"*" + foldText(t) + "*", "*" + globPattern(t) + "*"},
    };
    for (const auto& [folded, pattern] : forms) {
      const GlobMatcher matcher(folded, pattern);
      for (const std::string& text : stored) {
        const bool expected = sqliteSays(pattern, text);
        EXPECT_EQ(matcherSays(matcher, text, false), expected)
            << "pattern '" << pattern << "' text '" << text << "' (" << text.size() << " bytes)";
        EXPECT_EQ(matcherSays(matcher, text, true), expected)
            << "pattern '" << pattern << "' text '" << text << "' without its NUL";
      }
    }
  }
}

// A text's mask holds the bit of every byte before its first NUL and says
// whether a NUL follows; what GLOB sees of it ends there.
TEST(GlobMatcher, MasksAndViewsStopAtTheFirstNul) {
  const struct {
    std::string text;
    std::string_view seen;
    bool nul;
  } cases[] = {
      {"", "", false},
      {"abc", "abc", false},
      {"ab\0c"s, "ab", true},
      {"\0abc"s, "", true},
  };
  for (const auto& c : cases) {
    const std::uint64_t mask = byteMask(c.text);
    EXPECT_EQ((mask & nulBit) != 0, c.nul) << c.text.size();
    EXPECT_EQ(globView(c.text, mask), c.seen);
    for (char b : c.seen) {
      EXPECT_NE(mask & (std::uint64_t{1} << byteBit(static_cast<unsigned char>(b))), 0U) << b;
    }
  }
  EXPECT_EQ(byteMask("ab\0c"s) & (std::uint64_t{1} << byteBit('c')), 0U) << "a byte after the NUL counts not";
}

// A needle is found at its first place from a given start, also across the
// sixteen-byte steps of the short-needle search and in long haystacks.
TEST(GlobMatcher, NeedlesAreFoundAtTheirFirstPlace) {
  const std::string hay = std::string(40, 'x') + "needle" + std::string(5, 'y') + "needle" + "zz";
  for (const std::string n : {"needle", "ne", "le", "xn", "ez", "eyy", "x", "zz", "needlex"}) {
    const Needle needle(n);
    for (std::size_t from = 0; from <= hay.size() + 1; ++from) {
      const std::size_t expected = from > hay.size() ? std::string::npos : hay.find(n, from);
      EXPECT_EQ(needle.find(hay, from), expected) << n << " from " << from;
    }
  }
  EXPECT_EQ(Needle("").find("abc", 1), 1U);
  EXPECT_EQ(Needle(std::string(20, 'q')).find(std::string(100, 'q'), 3), 3U);
}

}  // namespace
}  // namespace vek::core::library::search
