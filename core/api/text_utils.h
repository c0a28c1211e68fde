// Small text helpers shared by the user interface, the library and the
// controller code. Pure functions on UTF-8 bytes; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vek::core::api {

// The view without leading and trailing spaces, tabs, line feeds and carriage
// returns (vertical tab and form feed are kept); all blanks give an empty view.
constexpr std::string_view trimBlanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// UTF-8 is stepped through by its continuation bytes (10xxxxxx), which never
// start a character. Damaged text steps safely: a stray continuation byte
// where a character should start counts as one that starts there.
constexpr bool isUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The bytes of the character starting at `at` (below text.size()): that byte
// and the continuation bytes after it.
constexpr std::size_t utf8CharLength(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() && isUtf8Continuation(text[end])) ++end;
  return end - at;
}

// Where the character ending at `end` starts: the last byte before `end`
// that is no continuation byte; 0 when there is none.
constexpr std::size_t utf8CharStartBefore(std::string_view text, std::size_t end) {
  while (end > 0) {
    --end;
    if (!isUtf8Continuation(text[end])) return end;
  }
  return 0;
}

// Appends the UTF-8 bytes of a code point of at most U+10FFFF; the caller
// keeps out what must not be written (surrogates, say).
inline void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace vek::core::api
