// The SoundTouch key-lock stretcher: tempo limits, pitch kept, position
// tracking, the end of the source, and no allocation on the audio thread.
#define VEK_COUNTING_ALLOCATOR_MAIN
#include "tests/support/counting_allocator.h"

#include <gtest/gtest.h>
#include <soundtouch/SoundTouch.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/engine/stretch/time_stretcher.h"
#include "tests/core/engine/stretch/stretch_signals.h"
#include "tests/support/fake_source.h"
#include "tests/support/module_load_failures.h"

namespace {

using vek::core::engine::StretcherKind;
using vek::core::engine::makeSoundTouchStretcher;
using vek::core::engine::makeTimeStretcher;
using vek::core::engine::soundTouchAvailable;
using vek::core::engine::TimeStretcher;
using vek::core::engine::stretch_test::pullFrames;
using vek::test::FakeSource;

constexpr std::uint32_t kRate = 48'000;

// Frequency from rising zero crossings of the left channel, between the
// first and the last one in [from, to).
double frequency(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    const float a = samples[2 * (i - 1)];
    const float b = samples[2 * i];
    if (a < 0.0F && b >= 0.0F) {
      const double at = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0.0) {
        first = at;
      } else {
        ++crossings;
      }
      last = at;
    }
  }
  return crossings > 0 ? crossings * kRate / (last - first) : 0.0;
}

TEST(SoundTouchStretcher, TheModuleLoadsAndItsLoadingFailuresSayWhy) {
  EXPECT_TRUE(soundTouchAvailable()) << soundTouchAvailable().error();
  vek::test::expectModuleLoadFailuresSayWhy(vek::core::engine::loadSoundTouchFactory, "libvek_no_such_stretcher.so",
                                            "cannot load the SoundTouch stretcher ",
                                            "it lacks the stretcher's factory");
}

TEST(SoundTouchStretcher, RatesAreClampedToHalfAndDoubleSpeed) {
  struct Case {
    double rate;
    double tempo;
  };
  for (const Case c : {Case{3.0, 2.0}, Case{0.25, 0.5}, Case{1.5, 1.5}, Case{0.8, 0.8}}) {
    SCOPED_TRACE(c.rate);
    FakeSource source(vek::test::sineSamples(10 * kRate, 440.0, kRate, 0.5F));
    auto stretcher = makeSoundTouchStretcher(kRate);
    ASSERT_NE(stretcher, nullptr);
    stretcher->reset(0);
    const auto out = pullFrames(*stretcher, source, 2 * kRate, c.rate);
    ASSERT_EQ(out.size(), 2U * 2 * kRate);
    // SoundTouch copies sequences at the original speed, so its position runs
    // in a saw-tooth of up to half a sequence around the mean.
    EXPECT_NEAR(stretcher->sourcePosition(), c.tempo * 2.0 * kRate, 2'000.0);
  }
}

TEST(SoundTouchStretcher, KeepsThePitchWhileChangingTheTempo) {
  // Else the stretcher below would be the phase vocoder.
  ASSERT_TRUE(soundTouchAvailable()) << soundTouchAvailable().error();
  for (double tempo : {0.8, 1.25}) {
    SCOPED_TRACE(tempo);
    FakeSource source(vek::test::sineSamples(8 * kRate, 1'000.0, kRate, 0.5F));
    auto stretcher = makeTimeStretcher(StretcherKind::soundTouch, kRate);
    stretcher->reset(0);
    const auto out = pullFrames(*stretcher, source, 3 * kRate, tempo);
    ASSERT_EQ(out.size(), 2U * 3 * kRate);
    EXPECT_NEAR(frequency(out, kRate / 2, 3 * kRate), 1'000.0, 1.0);  // within 0.1 %
  }
}

TEST(SoundTouchStretcher, PositionStartsAtTheResetFrameAndFollowsTheInput) {
  FakeSource source(vek::test::sineSamples(4 * kRate, 440.0, kRate, 0.5F));
  auto stretcher = makeSoundTouchStretcher(kRate);
  ASSERT_NE(stretcher, nullptr);
  source.seek(100'000);
  stretcher->reset(100'000);
  EXPECT_EQ(stretcher->sourcePosition(), 100'000.0);
  // 512 frames go in and stay inside SoundTouch: nothing heard yet.
  source.setAvailableFrames(100'512);
  std::vector<float> out(2 * 256);
  EXPECT_EQ(stretcher->process(source, out.data(), out.size(), 1.0), 0U);
  EXPECT_NEAR(stretcher->sourcePosition(), 100'000.0, 4.0);
  // The source was only not ready: the next calls go on normally.
  source.setAvailableFrames(4 * kRate);
  const auto more = pullFrames(*stretcher, source, kRate, 1.0);
  EXPECT_EQ(more.size(), 2U * kRate);
  // At tempo 1 the output lines up with the input: exact.
  EXPECT_NEAR(stretcher->sourcePosition(), 100'000.0 + kRate, 1.0);
}

// What SoundTouch itself gives for the same input with its own flush(),
// which the stretcher must match without calling it.
std::vector<float> referenceWithFlush(const std::vector<float>& input, double tempo) {
  soundtouch::SoundTouch touch;
  touch.setSampleRate(kRate);
  touch.setChannels(2);
  touch.setSetting(SETTING_USE_QUICKSEEK, 1);
  touch.setSetting(SETTING_USE_AA_FILTER, 0);
  // The stretcher's fixed sequence, seek window and overlap.
  touch.setSetting(SETTING_SEQUENCE_MS, 40);
  touch.setSetting(SETTING_SEEKWINDOW_MS, 15);
  touch.setSetting(SETTING_OVERLAP_MS, 8);
  touch.setTempo(tempo);
  std::vector<float> out;
  std::vector<float> block(2 * 4'096);
  auto drain = [&] {
    while (const unsigned n = touch.receiveSamples(block.data(), 4'096)) {
      out.insert(out.end(), block.begin(), block.begin() + 2 * n);
    }
  };
  for (std::size_t i = 0; i < input.size() / 2; i += 512) {
    touch.putSamples(input.data() + 2 * i, static_cast<unsigned>(std::min<std::size_t>(512, input.size() / 2 - i)));
    drain();
  }
  touch.flush();
  drain();
  return out;
}

TEST(SoundTouchStretcher, AtTheEndTheLastAudioComesOutThenItIsDrained) {
  for (double tempo : {0.5, 1.0, 1.7, 2.0}) {
    SCOPED_TRACE(tempo);
    constexpr std::uint64_t kFrames = kRate + 100;
    const auto input = vek::test::sineSamples(kFrames, 440.0, kRate, 0.5F);
    FakeSource source(input);
    auto stretcher = makeSoundTouchStretcher(kRate);
    ASSERT_NE(stretcher, nullptr);
    stretcher->reset(0);
    const auto out = pullFrames(*stretcher, source, 10 * kFrames, tempo);
    EXPECT_TRUE(stretcher->drained());
    EXPECT_NEAR(static_cast<double>(out.size() / 2), kFrames / tempo, 2.0);
    const auto reference = referenceWithFlush(input, tempo);
    ASSERT_EQ(out.size(), reference.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(double{out[i]} - reference[i]));
    EXPECT_LT(worst, 1e-4);

    std::vector<float> block(2 * 64);
    EXPECT_EQ(stretcher->process(source, block.data(), block.size(), tempo), 0U);
    EXPECT_NEAR(stretcher->sourcePosition(), static_cast<double>(kFrames), 2.0);
    // A reset starts it again.
    source.seek(0);
    stretcher->reset(0);
    EXPECT_FALSE(stretcher->drained());
    EXPECT_EQ(pullFrames(*stretcher, source, 1'000, tempo).size(), 2U * 1'000);
  }
}

TEST(SoundTouchStretcher, ProcessAllocatesNothingAfterTheWarmUp) {
  ASSERT_TRUE(vek::test::allocationCountingInstalled());
  FakeSource source(vek::test::sineSamples(3 * kRate, 440.0, kRate, 0.5F));
  auto stretcher = makeSoundTouchStretcher(kRate);
  ASSERT_NE(stretcher, nullptr);
  std::vector<float> block(2 * 1'024);
  vek::test::CountingScope scope;
  const double rates[] = {1.0, 0.5, 2.0, 0.73, 1.9, 1.0, 5.0, 0.1};
  for (int round = 0; round < 3; ++round) {
    source.seek(round * 1'000);
    stretcher->reset(static_cast<std::uint64_t>(round) * 1'000);
    for (int i = 0; !stretcher->drained() && i < 100'000; ++i) {
      const double rate = rates[(i / 40) % std::size(rates)];
      stretcher->process(source, block.data(), 2 * (64 + (i * 37) % 960), rate);
      (void)stretcher->sourcePosition();
    }
    EXPECT_TRUE(stretcher->drained());  // through the end of the source and its flush
  }
  EXPECT_EQ(scope.counts().allocations, 0U);
}

}  // namespace
