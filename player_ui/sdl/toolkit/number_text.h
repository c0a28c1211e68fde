// Numbers shown with exactly two decimals (tempo read-outs), the same text for
// the same value everywhere. Pure; any thread.
#pragma once

#include <string>

namespace vek::player_ui::sdl {

// max(value, 0) rounded to hundredths (halves away from zero), "." as the
// separator, no grouping, no sign, no exponent, independent of the locale.
// NaN, infinities and negative values give "0.00"; huge finite values are
// capped at "9999999999999999.99".
std::string formatTwoDecimals(double value);

}  // namespace vek::player_ui::sdl
