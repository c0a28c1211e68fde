/*
 * Checks formatTwoDecimals against tables of fixed texts, covering rounding, negative input and
 * the ends of the double range.
 */
#include "player_ui/sdl/toolkit/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vek::player_ui::sdl {
namespace {

struct Case {
  double value;
  const char* text;
};

TEST(FormatTwoDecimals, RoundsToHundredthsWithoutSignOrGrouping) {
  // Halves round up: 0.005 is half a hundredth and gives 0.01, while 0.004999 stays at 0.00. A
  // carry can lengthen the number, as 99.999 becomes 100.00. Negative values give zero.
  const Case cases[] = {
      {128, "128.00"},      {5.07, "5.07"},     {0.1, "0.10"},       {174.456, "174.46"},
      {0.005, "0.01"},      {99.999, "100.00"}, {-3.2, "0.00"},      {0, "0.00"},
      {-0.0, "0.00"},       {1234567.891, "1234567.89"},             {0.004999, "0.00"},
      {0.09, "0.09"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatTwoDecimals(c.value), c.text) << c.value;
}

TEST(FormatTwoDecimals, NotANumberAndInfinitiesGiveZeroHugeValuesTheCap) {
  EXPECT_EQ(formatTwoDecimals(std::numeric_limits<double>::quiet_NaN()), "0.00");
  EXPECT_EQ(formatTwoDecimals(-std::numeric_limits<double>::quiet_NaN()), "0.00");
  EXPECT_EQ(formatTwoDecimals(-std::numeric_limits<double>::infinity()), "0.00");
  EXPECT_EQ(formatTwoDecimals(std::numeric_limits<double>::infinity()), "0.00");
  // Values whose hundredths leave the 64-bit range are capped, not undefined.
  EXPECT_EQ(formatTwoDecimals(1e300), "9999999999999999.99");
  // The largest finite value gets the cap, though infinity gives zero. 1e15 is 1e17 hundredths,
  // which fits in 64 bits and lies below the cap.
  EXPECT_EQ(formatTwoDecimals(std::numeric_limits<double>::max()), "9999999999999999.99");
  // Just below the cap the value is shown as it is.
  EXPECT_EQ(formatTwoDecimals(1e15), "1000000000000000.00");
}

}  // namespace
}  // namespace vek::player_ui::sdl
