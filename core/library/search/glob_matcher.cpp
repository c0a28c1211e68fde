/*
 * Prepares what the inline matching calls need: a bit mask per text, and per pattern its required
 * bits, its longest literal run and, for simple patterns, the runs between stars.
 */
#include "core/library/search/glob_matcher.h"

#include <utility>

namespace vek::core::library::search {

int byteBit(unsigned char b) {
  if (b >= 'a' && b <= 'z') {
    return b - 'a';
  }
  if (b >= '0' && b <= '9') {
    return 26 + (b - '0');
  }
  // Other bytes share bits 36 to 62, leaving bit 63 to nulBit: '-' is 45, 45 % 27 is 18, so bit
  // 54.
  return 36 + b % 27;
}

std::uint64_t byteMask(std::string_view text) {
  std::uint64_t mask = 0;
  for (char c : text) {
    if (c == '\0') {
      return mask | nulBit;
    }
    mask |= std::uint64_t{1} << byteBit(static_cast<unsigned char>(c));
  }
  return mask;
}

GlobMatcher::GlobMatcher(std::string_view folded, std::string pattern) : pattern_(std::move(pattern)) {
  folded = folded.substr(0, folded.find('\0'));  // GLOB reads the pattern as a C string
  simple_ = true;
  std::size_t start = 0;
  std::string_view literal;
  // The extra turn at i == size closes the last run. For "*ab?cde*" the literal is "cde", and the
  // '?' clears simple_.
  for (std::size_t i = 0; i <= folded.size(); ++i) {
    const bool cut =
        i == folded.size() || folded[i] == '*' || folded[i] == '?' || static_cast<unsigned char>(folded[i]) >= 0x80;
    if (cut) {
      if (i - start > literal.size()) {
        literal = folded.substr(start, i - start);
      }
      start = i + 1;
      simple_ = simple_ && (i == folded.size() || folded[i] == '*');
    } else {
      need_ |= std::uint64_t{1} << byteBit(static_cast<unsigned char>(folded[i]));
    }
  }
  literal_ = Needle(literal);
  if (simple_) {
    std::size_t from = 0;
    while (true) {
      const std::size_t star = folded.find('*', from);
      // Stars at the ends give empty runs, which anchor nothing: "ab*cd*" becomes "ab", "cd" and
      // "".
      segments_.emplace_back(folded.substr(from, star == std::string_view::npos ? star : star - from));
      if (star == std::string_view::npos) {
        break;
      }
      from = star + 1;
    }
  }
}

}  // namespace vek::core::library::search
