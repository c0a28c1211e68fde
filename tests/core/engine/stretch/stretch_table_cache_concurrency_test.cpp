// Stretchers built on several threads at once (decks may be made off the
// main thread, the primer's spares beside them) share their FFT tables and
// windows: the first of each size makes them while the others wait for it.
// Run under ThreadSanitizer too. Every stretcher then plays exactly as one
// built alone, and the shared window is the one the window design gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "core/engine/stretch/stretch_core.h"
#include "core/engine/stretch/stretch_window.h"
#include "core/engine/stretch/vocoder_stretcher.h"
#include "tests/core/engine/stretch/stretch_signals.h"
#include "tests/support/fake_source.h"

namespace {

using vek::core::engine::makeVocoderStretcher;
using vek::core::engine::StretchCore;
using vek::core::engine::stretchWindow;
using vek::core::engine::stretch_test::pullFrames;
using vek::test::FakeSource;
using vek::test::sineSamples;

constexpr std::uint32_t kRates[] = {44'100, 48'000, 96'000};
constexpr int kThreads = 6;

// The first output frames of a seeded stretcher at `rate` over a sine, at
// tempo 0.8.
std::vector<float> play(std::uint32_t rate) {
  auto stretcher = makeVocoderStretcher(rate, 5);
  FakeSource source(sineSamples(40'000, 440.0, static_cast<double>(rate), 0.5F));
  return pullFrames(*stretcher, source, 12'000, 0.8);
}

TEST(StretchTableCache, StretchersBuiltOnManyThreadsAtOncePlayAsOneBuiltAlone) {
  std::vector<std::vector<float>> played(kThreads);
  {
    std::latch start(kThreads);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        played[t] = play(kRates[t % std::size(kRates)]);
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    const std::vector<float> alone = play(kRates[t % std::size(kRates)]);
    ASSERT_EQ(played[t].size(), 2U * 12'000) << "thread " << t;
    EXPECT_TRUE(played[t] == alone) << "thread " << t << " at " << kRates[t % std::size(kRates)] << " Hz";
  }
  for (const std::uint32_t rate : kRates) {
    StretchCore core;
    const auto block = static_cast<std::size_t>(static_cast<double>(rate) * 0.12);
    const auto interval = static_cast<std::size_t>(static_cast<double>(rate) * 0.03);
    core.configure(2, block, interval, false);
    EXPECT_TRUE(core.stft().analysisWindow() == stretchWindow(block, interval)) << rate << " Hz";
  }
}

}  // namespace
