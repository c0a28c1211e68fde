// Small text helpers shared by the user interface and the controller code.
// Pure functions on UTF-8 bytes; safe on any thread.
#pragma once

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

}  // namespace vek::core::api
