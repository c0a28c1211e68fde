/*
 * Checks the FFT used by the stretcher against slow transforms written straight from the
 * definition in double precision. Random input with fixed seeds goes through the complex and the
 * half-bin real transforms, forward and back, and a relative error over the whole result is
 * compared with a small bound. The inverses do not normalise, so a round trip is expected to
 * return the input times the transform length. Further tests cover the choice of fast sizes, the
 * factoring of a size, and a default-constructed transform.
 */
#include "core/engine/stretch/stretch_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace vek::core::engine {
namespace {

using Complex = std::complex<float>;
using ComplexD = std::complex<double>;

std::vector<Complex> randomComplex(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
  std::vector<Complex> v(n);
  for (auto& z : v) z = {dist(gen), dist(gen)};
  return v;
}

std::vector<float> randomReal(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(gen);
  return v;
}

// Roots of unity e^(-2 pi i k / n) in double, so the naive transforms below
// need no sincos per term.
std::vector<ComplexD> roots(std::size_t n) {
  // The table holds one full turn, so any product of indices can be looked up after reducing it
  // modulo n.
  std::vector<ComplexD> r(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    r[k] = {std::cos(a), std::sin(a)};
  }
  return r;
}

std::vector<ComplexD> naiveDft(const std::vector<Complex>& x) {
  const std::size_t n = x.size();
  const auto w = roots(n);
  std::vector<ComplexD> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    ComplexD acc{};
    // The modulo is exact in integers, so no phase error builds up for large products: with n = 8,
    // j = 3 and k = 5 the index is 15 % 8 = 7. The sum takes n squared steps, which is fine only
    // for test sizes.
    for (std::size_t j = 0; j < n; ++j) acc += ComplexD(x[j]) * w[(j * k) % n];
    out[k] = acc;
  }
  return out;
}

// X_k = sum x_n e^(-2 pi i (k + 1/2) n / N), k < N / 2.
std::vector<ComplexD> naiveHalfBin(const std::vector<float>& x) {
  const std::size_t n = x.size();
  // Half-bin shifts need steps of half a root: (k + 1/2) j / N equals (2k + 1) j / 2N. For N = 4,
  // k = 1 and j = 3 the index is 9 % 8 = 1.
  const auto w = roots(2 * n);  // e^(-2 pi i q / 2N)
  // Half the bins are enough for real input, because bin N - 1 - k is the conjugate of bin k.
  std::vector<ComplexD> out(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k) {
    ComplexD acc{};
    for (std::size_t j = 0; j < n; ++j) acc += static_cast<double>(x[j]) * w[((2 * k + 1) * j) % (2 * n)];
    out[k] = acc;
  }
  return out;
}

// Gives the root of error energy over reference energy, so one figure covers all elements and does
// not depend on the scale. `got` must be at least as long as `want`, and `want` must not be all
// zero, or the division has no meaning.
template <typename A, typename B>
double relativeError(const A& got, const B& want) {
  double err = 0.0, ref = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    err += std::norm(ComplexD(got[i]) - ComplexD(want[i]));
    ref += std::norm(ComplexD(want[i]));
  }
  return std::sqrt(err / ref);
}

TEST(StretchFastSize, FollowsTheEngineRuleAndIsTheSmallestFastSizeAboveForty) {
  EXPECT_EQ(stretchFastSize(1440), 1536U);  // 44,100 and 48,000 Hz
  EXPECT_EQ(stretchFastSize(1323), 1536U);
  EXPECT_EQ(stretchFastSize(2880), 3072U);  // 96,000 Hz
  EXPECT_EQ(stretchFastSize(1024), 1024U);
  EXPECT_EQ(stretchFastSize(1025), 1280U);
  EXPECT_EQ(stretchFastSize(100), 128U);
  // A size is fast when removing all factors of two leaves 1, 3 or 5: 1536 leaves 3, while 448
  // leaves 7 and is not.
  auto isFast = [](std::size_t f) {
    while (f % 2 == 0) f /= 2;
    return f == 1 || f == 3 || f == 5;
  };
  // The slow search steps up from each target to the next fast size, so 1025 ends at 1280 = 5 x
  // 256.
  for (std::size_t t = 41; t <= 20'000; ++t) {
    std::size_t want = t;
    while (!isFast(want)) ++want;
    ASSERT_EQ(stretchFastSize(t), want) << "target " << t;
  }
}

TEST(StretchFft, FactorsTheSizeAndSizesTheOuterTwiddles) {
  const StretchFft pow2(1024);
  EXPECT_EQ(pow2.powerOfTwo(), 1024U);
  EXPECT_EQ(pow2.oddFactor(), 1U);
  EXPECT_EQ(pow2.outerTwiddleCount(), 0U);
  const StretchFft three(3072);
  EXPECT_EQ(three.powerOfTwo(), 1024U);
  EXPECT_EQ(three.oddFactor(), 3U);
  // The count is (odd factor - 1) times the power of two, so 3 x 1024 needs 2048 and a pure power
  // of two needs none.
  EXPECT_EQ(three.outerTwiddleCount(), 2U * 1024U);
  const StretchFft five(1280);
  EXPECT_EQ(five.oddFactor(), 5U);
  EXPECT_EQ(five.realSize(), 2560U);
}

// The parameter is the complex size; the real transform in these tests works on twice as many
// samples.
class StretchFftSizes : public ::testing::TestWithParam<std::size_t> {};

// 1,024 (radix-4 only), 2,048 (with a radix-2 pass), 1,280 (5-point kernel),
// 3,072 (3-point kernel), 448 (direct 7-point combine), tiny sizes.
INSTANTIATE_TEST_SUITE_P(Sizes, StretchFftSizes,
                         ::testing::Values(1024, 2048, 1280, 3072, 448, 6, 2, 1));

TEST_P(StretchFftSizes, ComplexTransformMatchesNaiveDft) {
  const std::size_t n = GetParam();
  StretchFft fft(n);
  const auto x = randomComplex(n, 7);
  std::vector<Complex> y(n);
  fft.forward(x.data(), y.data());
  EXPECT_LT(relativeError(y, naiveDft(x)), 2e-6);
}

TEST_P(StretchFftSizes, ForwardThenInverseGivesSizeTimesInput) {
  const std::size_t n = GetParam();
  StretchFft fft(n);
  const auto x = randomComplex(n, 11);
  std::vector<Complex> y(n);
  fft.forward(x.data(), y.data());
  // Input and output are the same buffer here, so this also checks that the inverse does not
  // overwrite values it has yet to read.
  fft.inverse(y.data(), y.data());  // in place
  std::vector<ComplexD> scaled(n);
  for (std::size_t i = 0; i < n; ++i) scaled[i] = ComplexD(x[i]) * static_cast<double>(n);
  EXPECT_LT(relativeError(y, scaled), 2e-6);
}

TEST_P(StretchFftSizes, HalfBinRealTransformMatchesNaiveAndInvertsToNTimesInput) {
  const std::size_t c = GetParam();
  StretchFft fft(c);
  // A transform of c complex points handles 2c real samples and gives c bins. The round trip
  // therefore scales by 2c, for example 2560 for c = 1280.
  const std::size_t n = 2 * c;
  const auto x = randomReal(n, 13);
  std::vector<Complex> bins(c);
  fft.forwardReal(x.data(), bins.data());
  EXPECT_LT(relativeError(bins, naiveHalfBin(x)), 2e-6);

  std::vector<float> back(n);
  fft.inverseReal(bins.data(), back.data());
  std::vector<double> want(n);
  for (std::size_t i = 0; i < n; ++i) want[i] = static_cast<double>(x[i]) * static_cast<double>(n);
  EXPECT_LT(relativeError(back, want), 2e-6);
}

TEST(StretchFft, InverseRealOfArbitraryBinsIsTwiceTheRealPartOfTheSum) {
  const std::size_t c = 1280;
  const std::size_t n = 2 * c;
  StretchFft fft(c);
  const auto bins = randomComplex(c, 17);
  std::vector<float> out(n);
  fft.inverseReal(bins.data(), out.data());
  const auto w = roots(2 * n);
  std::vector<double> want(n);
  for (std::size_t j = 0; j < n; ++j) {
    ComplexD acc{};
    // The conjugated roots turn the sign of the exponent for the inverse. Only half the spectrum
    // is summed; the other half is its conjugate, so adding it doubles the real part and cancels
    // the imaginary one.
    for (std::size_t k = 0; k < c; ++k) acc += ComplexD(bins[k]) * std::conj(w[((2 * k + 1) * j) % (2 * n)]);
    want[j] = 2.0 * acc.real();
  }
  EXPECT_LT(relativeError(out, want), 2e-6);
}

TEST(StretchFft, CosineAtABinCentreGivesOneDominantBin) {
  const std::size_t c = 3072;
  const std::size_t n = 2 * c;
  StretchFft fft(c);
  const std::size_t k = 100;
  std::vector<float> x(n);
  for (std::size_t j = 0; j < n; ++j) {
    // The cosine makes 100.5 turns in the 6144 samples, which is the centre of bin 100 because
    // bins sit at k + 1/2.
    x[j] = static_cast<float>(std::cos(2.0 * std::numbers::pi * (static_cast<double>(k) + 0.5) *
                                       static_cast<double>(j) / static_cast<double>(n)));
  }
  std::vector<Complex> bins(c);
  fft.forwardReal(x.data(), bins.data());
  // A unit cosine splits its energy between a bin and its conjugate, so the expected magnitude is
  // n / 2 = 3072, here within about 61. The other bins must stay below about 6.
  EXPECT_NEAR(std::abs(bins[k]), static_cast<double>(n) / 2.0, 1e-2 * static_cast<double>(n));
  for (std::size_t b = 0; b < c; ++b) {
    if (b != k) {
      ASSERT_LT(std::abs(bins[b]), 1e-3 * static_cast<double>(n)) << "bin " << b;
    }
  }
}

TEST(StretchFft, SizeZeroDoesNothing) {
  StretchFft fft;
  Complex z{1.0F, 2.0F};
  // With size zero both calls must leave their buffers alone; each buffer holds a single element,
  // so any write would show below.
  fft.forward(&z, &z);
  float x = 3.0F;
  fft.inverseReal(&z, &x);
  EXPECT_EQ(z, Complex(1.0F, 2.0F));
  EXPECT_EQ(x, 3.0F);
}

}  // namespace
}  // namespace vek::core::engine
