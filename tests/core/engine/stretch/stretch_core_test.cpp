/*
 * Checks the time-stretching core on synthetic signals, first as a stream and then one spectral
 * step at a time. The streaming tests feed sines, clicks or near silence in fixed-size calls and
 * compare the output with the input, shifted by the latency or scaled by the ratio. Block counters
 * and band records read from the core show which path a call took. Priming and tail-draining tests
 * cover the two ends of a stream, where the usual latency does not apply. The spectral tests skip
 * the streaming, write band records directly and look at magnitudes and phases after one step.
 */
#include "core/engine/stretch/stretch_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "tests/core/engine/stretch/stretch_signals.h"

namespace vek::core::engine {
namespace {

using stretch_test::decibels;
using stretch_test::measureFrequency;
using stretch_test::peakIndex;
using stretch_test::rms;
using stretch_test::sine;

// 5760 samples are 120 ms at 48,000 Hz and 1440 are 30 ms, so four intervals make one block.
constexpr std::size_t kBlock = 5760;     // 48,000 Hz settings
constexpr std::size_t kInterval = 1440;

// A configured two-channel engine and a driver that feeds it in calls of
// `in` input and `out` output samples.
struct Engine {
  explicit Engine(std::uint32_t seed = 1) {
    // The seed is fixed so that runs repeat: above a stretch of 2 the core draws random phases.
    core.seed(seed);
    core.configure(2, kBlock, kInterval, false);
  }

  // Runs left/right through the engine; returns the two output channels.
  std::pair<std::vector<float>, std::vector<float>> run(const std::vector<float>& left,
                                                        const std::vector<float>& right,
                                                        std::size_t in, std::size_t out) {
    std::vector<float> l, r;
    // Only whole calls are made, so a rest shorter than `in` is never fed: 48,000 samples in calls
    // of 512 give 93 calls and 47,616 outputs. `right` must be at least as long as `left`, since
    // only the length of `left` is checked.
    for (std::size_t pos = 0; pos + in <= left.size(); pos += in) {
      const float* ins[2] = {left.data() + pos, right.data() + pos};
      l.resize(l.size() + out);
      r.resize(r.size() + out);
      // The pointers are taken again on every pass, after both resizes, because growing a vector
      // can move its storage.
      float* outs[2] = {l.data() + l.size() - out, r.data() + r.size() - out};
      core.process(ins, in, outs, out);
    }
    return {l, r};
  }

  StretchCore core;
};

// Each latency is half a block, 5760 / 2 = 2880. The FFT size is twice the fast size that fits
// half a block: 2880 and 2646 both go up to 3072, giving 6144, and 5760 goes up to 6144, giving
// 12288.
TEST(StretchCore, ConfigurationAtTheProgramsSampleRates) {
  struct Case {
    std::size_t block, interval, fft, latency, longStep;
  };
  for (const Case c : {Case{5760, 1440, 6144, 2880, 4}, Case{5292, 1323, 6144, 2646, 5},
                       Case{11520, 2880, 12288, 5760, 4}}) {
    StretchCore core;
    core.configure(2, c.block, c.interval, false);
    EXPECT_EQ(core.stft().fftSize(), c.fft);
    EXPECT_EQ(core.bands(), c.fft / 2);
    EXPECT_EQ(core.inputLatency(), c.latency);
    EXPECT_EQ(core.outputLatency(), c.latency);
    EXPECT_EQ(core.stft().analysisOffset(), c.block / 2);
    EXPECT_EQ(core.longStep(), c.longStep);
  }
}

TEST(StretchCore, RatioOneReproducesASteadySineAfterTheLatency) {
  Engine e;
  const std::size_t n = 48'000;
  const auto left = sine(n, 440.0, 0.5F);
  const auto right = sine(n, 3'000.0, 0.25F, 1.0);
  const auto [l, r] = e.run(left, right, 512, 512);
  // Input and output latency add up to 2880 + 2880 = 5760 samples, so output i is compared with
  // input i - 5760.
  const std::size_t latency = e.core.inputLatency() + e.core.outputLatency();
  double err = 0.0, ref = 0.0;
  // The comparison starts at 17,280, well after the first real output at 5760, so that the
  // start-up of the sines does not count as error.
  for (std::size_t i = 3 * latency; i < l.size(); ++i) {
    err += std::pow(l[i] - left[i - latency], 2) + std::pow(r[i] - right[i - latency], 2);
    ref += std::pow(left[i - latency], 2) + std::pow(right[i - latency], 2);
  }
  // -80 dB on energies means the error holds less than one part in 10^8 of the signal's energy,
  // both channels taken together.
  EXPECT_LT(10.0 * std::log10(err / ref), -80.0);
  // Input intervals are exactly I: only the very first block re-analysed.
  EXPECT_EQ(e.core.lastInputInterval(), static_cast<int>(kInterval));
  EXPECT_EQ(e.core.blocksReanalysed(), 1U);
  // 47,616 samples at one block per 1440 make about 33 blocks, so the single re-analysis above is
  // not just the result of too few blocks.
  EXPECT_GT(e.core.blocksStarted(), 20U);
}

struct RatioCase {
  std::size_t in, out;
};

class StretchCoreRatios : public ::testing::TestWithParam<RatioCase> {};

INSTANTIATE_TEST_SUITE_P(Ratios, StretchCoreRatios,
                         ::testing::Values(RatioCase{512, 512}, RatioCase{512, 640}, RatioCase{640, 512},
                                           RatioCase{256, 512}, RatioCase{1024, 512}),
                         [](const auto& row) {
                           return std::to_string(row.param.in) + "_to_" + std::to_string(row.param.out);
                         });

TEST_P(StretchCoreRatios, KeepsPitchAndLevelOfSteadyTones) {
  const auto [in, out] = GetParam();
  Engine e;
  // The input length is chosen so that the output lasts about three seconds at any ratio: 256 to
  // 512 needs 72,000 samples and gives 281 calls, or 143,872 outputs. Multiplying before dividing
  // keeps the integer arithmetic from losing the ratio.
  const std::size_t n = 48'000 * 3 * in / out;
  const auto left = sine(n, 440.0, 0.5F);
  const auto right = sine(n, 3'000.0, 0.5F);
  const auto [l, r] = e.run(left, right, in, out);
  ASSERT_GT(l.size(), 48'000U * 2);
  // The first half second and the last tenth are left out, so only the settled tone is measured.
  const std::size_t from = 24'000, to = l.size() - 4'800;
  EXPECT_NEAR(measureFrequency(l.data(), from, to, 440.0), 440.0, 440.0 * 1e-3);
  EXPECT_NEAR(measureFrequency(r.data(), from, to, 3'000.0), 3'000.0, 3'000.0 * 1e-3);
  // The RMS of a sine is its peak over the square root of two, here about 0.354. The 0.5 dB
  // allowed is roughly 6 % in amplitude.
  const double level = 0.5 / std::sqrt(2.0);
  EXPECT_NEAR(decibels(rms(l.data(), from, to) / level), 0.0, 0.5);
  EXPECT_NEAR(decibels(rms(r.data(), from, to) / level), 0.0, 0.5);
}

TEST(StretchCore, LongSilencePassesInputThroughAndSoundResumesProcessing) {
  Engine e;
  const auto tone = sine(kBlock * 4, 440.0, 0.5F);
  e.run(tone, tone, 512, 512);
  // Input below the energy floor: processed normally until 2 x B samples of
  // it have gone by, then copied straight to the output.
  const std::vector<float> quiet(512, 1e-10F);
  std::vector<float> l(512), r(512);
  const float* ins[2] = {quiet.data(), quiet.data()};
  float* outs[2] = {l.data(), r.data()};
  // The loop makes 23 calls, 11,776 samples in all, which just passes the 2 x 5760 = 11,520 needed
  // before the copying begins.
  for (std::size_t fed = 0; fed <= 2 * kBlock; fed += 512) e.core.process(ins, 512, outs, 512);
  const auto blocks = e.core.blocksStarted();
  e.core.process(ins, 512, outs, 512);
  // Exact equality is intended: copied samples are bit for bit the input, which processed ones
  // would not be.
  EXPECT_EQ(l, quiet);
  EXPECT_EQ(r, quiet);
  EXPECT_TRUE(e.core.bandRecordsZero());
  // More output than input repeats the input.
  std::vector<float> quietRamp(256);
  for (std::size_t i = 0; i < quietRamp.size(); ++i) quietRamp[i] = 1e-12F * static_cast<float>(i);
  const float* rampIns[2] = {quietRamp.data(), quietRamp.data()};
  e.core.process(rampIns, 256, outs, 512);
  // With 256 inputs for 512 outputs, output 300 is the 45th sample of the second pass, index 44.
  EXPECT_EQ(l[300], quietRamp[300 - 256]);
  EXPECT_EQ(e.core.blocksStarted(), blocks);

  // The first call with sound starts blocks again and the tone comes back.
  const auto [l2, r2] = e.run(tone, tone, 512, 512);
  EXPECT_GT(e.core.blocksStarted(), blocks);
  EXPECT_FALSE(e.core.bandRecordsZero());
  // The window opens at 12,000, more than twice the latency of 5760 after the sound returned, so
  // the fade-in of the tone is not measured.
  EXPECT_NEAR(decibels(rms(l2.data(), 12'000, 20'000) / rms(tone.data(), 12'000, 20'000)), 0.0, 0.5);
}

TEST(StretchCore, PrimingStartsOutputAtTheFirstPrimingSample) {
  Engine e;
  const std::size_t n = 48'000;
  const auto x = sine(n, 440.0, 0.5F, 0.3);
  const float* ins[2] = {x.data(), x.data()};
  // Priming takes the input that would otherwise appear as latency, 5760 samples here. Streaming
  // must go on at exactly this position, or the output would jump.
  const std::size_t count = e.core.outputLatency() + e.core.inputLatency();  // ratio 1
  e.core.primeOutput(ins, count);
  std::vector<float> l(512), r(512), out;
  float* outs[2] = {l.data(), r.data()};
  for (std::size_t pos = count; pos + 512 <= n; pos += 512) {
    const float* more[2] = {x.data() + pos, x.data() + pos};
    e.core.process(more, 512, outs, 512);
    out.insert(out.end(), l.begin(), l.end());
  }
  // No latency: output k is input k, from the end of the fold-back region on.
  double err = 0.0, ref = 0.0;
  for (std::size_t k = kInterval; k < out.size(); ++k) {
    err += std::pow(out[k] - x[k], 2);
    ref += std::pow(x[k], 2);
  }
  EXPECT_LT(10.0 * std::log10(err / ref), -80.0);
}

// What the engine says about when its next block comes holds before a
// priming (counted from the first output sample after it) and while it runs.
TEST(StretchCore, SaysWhenItsNextBlockIsComputed) {
  struct Case {
    std::size_t block, interval;
  };
  // The last case has a block that is not a whole number of intervals, 1000 / 300, so the
  // prediction cannot lean on that relation.
  for (const Case c : {Case{kBlock, kInterval}, Case{5292, 1323}, Case{1000, 300}}) {
    StretchCore core;
    core.seed(1);
    core.configure(2, c.block, c.interval, false);
    const auto x = sine(20 * c.block, 440.0, 0.5F, 0.3);
    const auto count = static_cast<std::size_t>(1.08 * static_cast<double>(core.outputLatency())) + core.inputLatency();
    // The prediction has to be read before primeOutput, as the test is whether it already holds at
    // that time.
    const std::size_t predicted = core.samplesToBlockAfterPriming();
    const float* ins[2] = {x.data(), x.data()};
    core.primeOutput(ins, count);
    EXPECT_EQ(core.samplesToNextBlock(), predicted) << c.block;
    // One output sample at a time: a block starts exactly where predicted,
    // then one every interval.
    std::size_t pos = count;
    float l = 0.0F, r = 0.0F;
    float* outs[2] = {&l, &r};
    std::size_t due = predicted;
    for (std::size_t j = 0; j < 3 * c.interval; ++j) {
      const std::uint64_t blocks = core.blocksStarted();
      // Every 25th call takes two inputs, 26 for 25 outputs, so the block schedule is shown to
      // follow the output count and not the input count.
      const std::size_t in = (j % 25 == 0) ? 2 : 1;
      const float* more[2] = {x.data() + pos, x.data() + pos};
      core.process(more, in, outs, 1);
      pos += in;
      // `due` counts outputs from zero: with due = 10, ten calls start no block and the eleventh,
      // j = 10, starts one.
      EXPECT_EQ(core.blocksStarted() - blocks, j == due ? 1U : 0U) << c.block << ", sample " << j;
      if (j == due) due += c.interval;
      // `due` has already moved on when a block has just started, so the distance is then interval
      // - 1, for example 1439, and it falls to 0 just before the next block.
      EXPECT_EQ(core.samplesToNextBlock(), due - j - 1) << c.block << ", sample " << j;
    }
  }
}

class StretchCorePrimedClick : public ::testing::TestWithParam<double> {};

INSTANTIATE_TEST_SUITE_P(Ratios, StretchCorePrimedClick, ::testing::Values(1.0, 1.25, 0.8, 2.0, 0.5));

TEST_P(StretchCorePrimedClick, ClickAfterThePrimingPointLandsAtItsStretchedPosition) {
  const double ratio = GetParam();
  Engine e;
  const std::size_t n = 96'000;
  // The click lies behind the longest priming, 8640 samples at ratio 2, so it always arrives
  // through process().
  const std::size_t click = 12'000;
  std::vector<float> x(n, 0.0F);
  x[click] = 1.0F;
  // The ratio here is input per output: at 1.25 the priming takes 2880 x 1.25 + 2880 = 6480
  // samples.
  const auto count = static_cast<std::size_t>(static_cast<int>(
      static_cast<float>(e.core.outputLatency()) * static_cast<float>(ratio) +
      static_cast<float>(e.core.inputLatency())));
  const float* ins[2] = {x.data(), x.data()};
  e.core.primeOutput(ins, count);
  std::vector<float> out;
  std::vector<float> l(512), r(512);
  float* outs[2] = {l.data(), r.data()};
  double owed = 0.0;
  std::size_t pos = count;
  while (out.size() < 40'000) {
    // The fraction left over is carried to the next call, so rounding never adds up. At 0.8 each
    // call is owed 409.6 samples and takes 409, then 410.
    owed += 512.0 * ratio;
    const auto need = static_cast<std::size_t>(owed);
    owed -= static_cast<double>(need);
    const float* more[2] = {x.data() + pos, x.data() + pos};
    e.core.process(more, need, outs, 512);
    pos += need;
    out.insert(out.end(), l.begin(), l.end());
  }
  // Dividing by the ratio places the click at 9,600 for 1.25 and at 24,000 for 0.5, both inside
  // the 40,000 outputs collected.
  const double expected = static_cast<double>(click) / ratio;
  EXPECT_NEAR(static_cast<double>(peakIndex(out.data(), 0, out.size())), expected, 16.0);
}

TEST(StretchCore, DrainingShortTailsReadsOnlyTheRingLongerOnesProcessSilenceFirst) {
  Engine e;
  const auto x = sine(48'000, 440.0, 0.5F);
  e.run(x, x, 512, 512);
  std::vector<float> l(kBlock), r(kBlock);
  float* outs[2] = {l.data(), r.data()};
  auto blocks = e.core.blocksStarted();
  // One interval of tail can be served from output already computed, so no block starts, yet the
  // drain still clears the band records.
  e.core.drainTail(outs, kInterval, 1.0F);
  EXPECT_EQ(e.core.blocksStarted(), blocks);
  EXPECT_TRUE(e.core.bandRecordsZero());

  Engine e2;
  const auto [l2, r2] = e2.run(x, x, 512, 512);
  blocks = e2.core.blocksStarted();
  e2.core.drainTail(outs, kBlock, 1.0F);  // everything inside at ratio 1
  EXPECT_GT(e2.core.blocksStarted(), blocks);
  EXPECT_TRUE(e2.core.bandRecordsZero());
  // The tail continues the input where the output had got to.
  const std::size_t latency = e2.core.inputLatency() + e2.core.outputLatency();
  const std::size_t fed = l2.size();
  double err = 0.0, ref = 0.0;
  // The last interval is left out because the tail fades there. The indices stay below the 47,616
  // samples fed, so the output is compared only with input the core has seen.
  for (std::size_t k = 0; k < kBlock - kInterval; ++k) {
    err += std::pow(l[k] - x[fed - latency + k], 2);
    ref += std::pow(x[fed - latency + k], 2);
  }
  EXPECT_LT(10.0 * std::log10(err / ref), -40.0);
  // And it fades out instead of being amplified at the end.
  EXPECT_LT(rms(l.data(), kBlock - 200, kBlock), 0.5);
}

// Spectral step on hand-made band records.
class StretchCoreSpectral : public ::testing::Test {
 protected:
  // Equal seeds give equal records in different cores, which the tests below rely on. With `mono`,
  // channel 1 copies channel 0 and draws nothing.
  void fill(StretchCore& core, unsigned seed, bool mono) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0F, 10.0F);
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::size_t band = 0; band < core.bands(); ++band) {
        core.bandInput(c)[band] = mono && c == 1 ? core.bandInput(0)[band] : std::complex<float>(dist(gen), dist(gen));
        core.bandPrevious(c)[band] = mono && c == 1 ? core.bandPrevious(0)[band] : std::complex<float>(dist(gen), dist(gen));
      }
    }
  }
  StretchCore a, b;
  void SetUp() override {
    // The two cores differ only in their random seed, so after equal fills any difference in
    // output comes from the generator.
    a.seed(11);
    b.seed(12);
    a.configure(2, kBlock, kInterval, false);
    b.configure(2, kBlock, kInterval, false);
  }
};

TEST_F(StretchCoreSpectral, SilentBandsGiveSilentOutput) {
  a.spectralStep(1.0F, true);
  a.spectralStep(3.0F, true);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t k = 0; k < a.bands(); ++k) ASSERT_EQ(a.bandOutput(c)[k], std::complex<float>{});
  }
}

TEST_F(StretchCoreSpectral, MagnitudesFollowTheInputAndMonoStaysIdentical) {
  fill(a, 5, true);
  for (float t : {1.0F, 0.5F, 0.9F, 2.0F, 3.0F}) {
    a.spectralStep(t, false);
    for (std::size_t k = 0; k < a.bands(); ++k) {
      // The channels must agree exactly, not nearly, also at 3.0 where phases are random:
      // identical channels may not drift apart.
      ASSERT_EQ(a.bandOutput(0)[k], a.bandOutput(1)[k]) << "band " << k << " t " << t;
      ASSERT_NEAR(std::abs(a.bandOutput(0)[k]), std::abs(a.bandInput(0)[k]),
                  1e-4F * std::abs(a.bandInput(0)[k]));
    }
  }
}

TEST_F(StretchCoreSpectral, StereoChannelsKeepTheirInputPhaseDifference) {
  fill(a, 6, false);
  a.spectralStep(1.0F, false);
  for (std::size_t k = 0; k < a.bands(); ++k) {
    const auto inDiff = a.bandInput(1)[k] * std::conj(a.bandInput(0)[k]);
    const auto outDiff = a.bandOutput(1)[k] * std::conj(a.bandOutput(0)[k]);
    // Multiplying by the conjugate subtracts the angles and wraps the result, so 3.1 and -3.1
    // radians count as about 0.08 apart, not 6.2.
    ASSERT_NEAR(std::arg(outDiff * std::conj(inDiff)), 0.0F, 1e-3F) << "band " << k;
  }
}

TEST_F(StretchCoreSpectral, LongStretchesRandomisePhasesButNotMagnitudes) {
  fill(a, 7, false);
  fill(b, 7, false);
  a.spectralStep(3.0F, false);
  b.spectralStep(3.0F, false);
  std::size_t phaseDiffers = 0;
  for (std::size_t k = 0; k < a.bands(); ++k) {
    const auto ya = a.bandOutput(0)[k], yb = b.bandOutput(0)[k];
    ASSERT_NEAR(std::abs(ya), std::abs(yb), 1e-4F * std::abs(ya));
    // Angles closer than 0.01 radians count as equal. More than half of the 3072 bands must
    // differ, since some random phases may coincide.
    if (std::abs(std::arg(ya * std::conj(yb))) > 1e-2F) ++phaseDiffers;
  }
  EXPECT_GT(phaseDiffers, a.bands() / 2);

  // The same seed repeats exactly; at t <= 2 the generator is not used.
  StretchCore c;
  // This core repeats the steps of `a` with the same seed, fill and stretch. Any other draw in
  // between would shift the random sequence and break the exact match.
  c.seed(11);
  c.configure(2, kBlock, kInterval, false);
  fill(c, 7, false);
  c.spectralStep(3.0F, false);
  for (std::size_t k = 0; k < a.bands(); ++k) ASSERT_EQ(a.bandOutput(1)[k], c.bandOutput(1)[k]);
  const auto state = c.randomState();
  c.spectralStep(2.0F, false);
  EXPECT_EQ(c.randomState(), state);
}

}  // namespace
}  // namespace vek::core::engine
