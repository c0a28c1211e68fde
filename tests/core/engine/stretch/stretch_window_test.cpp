/*
 * Checks the stretch window against the properties that overlap-add relies on. The Bessel series
 * is compared with the standard library, the window's squares must sum to one across hops, and the
 * peak scan must find the centre.
 */
#include "core/engine/stretch/stretch_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vek::core::engine {
namespace {

TEST(StretchWindow, BesselSeriesMatchesTheLibraryFunction) {
  for (double x : {0.0, 0.5, 1.0, 2.5, 5.7356, 10.0}) {
    const double want = std::cyl_bessel_i(0.0, x);
    // The allowance is relative: 1e-4 at x = 0, where the function is 1, and growing with the
    // value.
    EXPECT_NEAR(stretchBesselI0(x), want, 1e-4 * want) << "x = " << x;
  }
}

struct WindowCase {
  std::size_t block;
  std::size_t interval;
};

class StretchWindowShapes : public ::testing::TestWithParam<WindowCase> {};

// 48,000 Hz and 44,100 Hz settings, and an overlap of 3 that is not a whole
// number of hops.
INSTANTIATE_TEST_SUITE_P(Settings, StretchWindowShapes,
                         ::testing::Values(WindowCase{5760, 1440}, WindowCase{5292, 1323},
                                           WindowCase{1000, 333}));

TEST_P(StretchWindowShapes, SquaresSumToOneOverTheHops) {
  const auto [block, interval] = GetParam();
  const auto w = stretchWindow(block, interval);
  ASSERT_EQ(w.size(), block);
  for (std::size_t p = 0; p < interval; ++p) {
    double s = 0.0;
    // Walks the samples that overlap at one output phase. With 1000 and 333, phase 0 has four (0,
    // 333, 666, 999) and the other phases three, yet both sums must be 1.
    for (std::size_t i = p; i < block; i += interval) s += static_cast<double>(w[i]) * w[i];
    ASSERT_NEAR(s, 1.0, 1e-6) << "phase " << p;
  }
}

TEST_P(StretchWindowShapes, IsSymmetricWithItsPeakAtTheCentre) {
  const auto [block, interval] = GetParam();
  const auto w = stretchWindow(block, interval);
  for (std::size_t i = 0; i < block; ++i) ASSERT_EQ(w[i], w[block - 1 - i]) << i;
  // For these even blocks the two middle samples are equal, and the upper one must win.
  EXPECT_EQ(stretchWindowPeak(w), block / 2);
  EXPECT_GT(w[block / 2], 10.0F * w[0]);  // a real taper, not a flat window
}

TEST(StretchWindow, PeakScanKeepsTheCentreOnTiesAndMovesOnlyForGreaterValues) {
  EXPECT_EQ(stretchWindowPeak({1.0F, 2.0F, 2.0F, 1.0F}), 2U);
  EXPECT_EQ(stretchWindowPeak({1.0F, 3.0F, 2.0F, 1.0F}), 1U);
  EXPECT_EQ(stretchWindowPeak({}), 0U);
}

}  // namespace
}  // namespace vek::core::engine
