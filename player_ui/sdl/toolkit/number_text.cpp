#include "player_ui/sdl/toolkit/number_text.h"

#include <cmath>
#include <cstdint>

namespace vek::player_ui::sdl {

std::string formatTwoDecimals(double value) {
  // lround of a value outside the 64-bit range is undefined, so the hundredths
  // are capped first.
  constexpr std::int64_t kMaxHundredths = 999'999'999'999'999'999;
  std::int64_t hundredths = 0;
  // Infinities are no tempo at all and read as NaN does.
  if (value > 0 && std::isfinite(value)) {
    const double scaled = value * 100.0;
    hundredths = scaled >= static_cast<double>(kMaxHundredths) ? kMaxHundredths
                                                               : static_cast<std::int64_t>(std::llround(scaled));
  }
  const std::int64_t fraction = hundredths % 100;
  std::string text = std::to_string(hundredths / 100);
  text += '.';
  text += static_cast<char>('0' + fraction / 10);
  text += static_cast<char>('0' + fraction % 10);
  return text;
}

}  // namespace vek::player_ui::sdl
