// The vocoder stretcher on the audio thread: after its warm-up it allocates
// nothing, takes no lock and touches no memory for the first time (no page
// fault), at any rate from 0.5 to 2, after every reset, while priming,
// running, starving and draining.
#define VEK_COUNTING_ALLOCATOR_MAIN
#include "tests/support/counting_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/engine/stretch/time_stretcher.h"
#include "core/engine/stretch/vocoder_stretcher.h"
#include "tests/support/thread_page_faults.h"
#include "tests/support/fake_source.h"

namespace vek::core::engine {
namespace {

using test::CountingScope;
using test::FakeSource;

std::vector<float> music(std::uint64_t frames) {
  std::vector<float> s(2 * frames);
  std::uint32_t noise = 1;
  for (std::uint64_t i = 0; i < frames; ++i) {
    noise = noise * 1'664'525U + 1'013'904'223U;
    const double t = static_cast<double>(i) / 48'000.0;
    const float n = static_cast<float>(noise >> 8) / 16'777'216.0F - 0.5F;
    s[2 * i] = static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * 220.0 * t)) + 0.05F * n;
    s[2 * i + 1] = static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * 331.0 * t)) - 0.05F * n;
    if (i % 12'000 == 0) s[2 * i] += 0.8F;
  }
  return s;
}

class VocoderAllocation : public ::testing::TestWithParam<std::uint8_t> {
 protected:
  void SetUp() override { ASSERT_TRUE(test::allocationCountingInstalled()); }
};

// Both ways of building it: the factory's vocoder kind and the seeded one.
INSTANTIATE_TEST_SUITE_P(Builders, VocoderAllocation, ::testing::Values(0, 1));

TEST_P(VocoderAllocation, NothingIsAllocatedOrLockedAfterTheWarmUp) {
  auto st = GetParam() == 0 ? makeTimeStretcher(StretcherKind::vocoder, 48'000) : makeVocoderStretcher(48'000, 4);
  FakeSource track(music(150'000));
  std::vector<float> out(2 * 4'096);
  std::vector<double> rates;
  for (int i = 0; i <= 30; ++i) rates.push_back(0.5 + 0.05 * i);
  rates.insert(rates.end(), {0.501, 0.7071, 1.08, 1.999, 0.25, 3.0, std::nan("")});
  const std::uint64_t sizes[] = {256, 512, 2, 1, 0, 8'192, 1'000, 4'094};

  test::AllocationCounts counts;
  std::uint64_t produced = 0;
  // Every buffer it touches was faulted in when it was built (the thread's
  // own stack and the test's buffers were touched before, too).
  const std::int64_t faults = test::threadPageFaults();
  {
    CountingScope scope;
    std::uint64_t call = 0;
    for (double rate : rates) {
      // A reset into the middle, running at one rate, then a rate change.
      const std::uint64_t start = (call * 7'919) % 100'000;
      track.seek(start);
      st->reset(start);
      for (int i = 0; i < 24; ++i, ++call) {
        const double r = i < 12 ? rate : 2.5 - rate;
        produced += st->process(track, out.data(), sizes[call % std::size(sizes)], r);
      }
      // A source with nothing ready inside the priming, then at the end.
      track.seek(start);
      st->reset(start);
      track.setAvailableFrames(start + 1'000);
      produced += st->process(track, out.data(), 512, rate);
      track.setAvailableFrames(std::numeric_limits<std::uint64_t>::max());
      produced += st->process(track, out.data(), 512, rate);
      // Priming that gathered at a high rate and completes at a low one.
      track.seek(start);
      st->reset(start);
      track.setAvailableFrames(start + 7'000);
      produced += st->process(track, out.data(), 512, 2.0);
      track.setAvailableFrames(std::numeric_limits<std::uint64_t>::max());
      produced += st->process(track, out.data(), 512, 0.5);
      // Near the end: the tail drains.
      track.seek(track.frames() - 20'000);
      st->reset(track.frames() - 20'000);
      while (!st->drained()) {
        const auto got = st->process(track, out.data(), 1'024, rate);
        produced += got;
        if (got == 0) break;
      }
      st->process(track, out.data(), 512, rate);  // drained: nothing more
    }
    counts = scope.counts();
  }
  const std::int64_t faulted = test::threadPageFaults() - faults;
  EXPECT_EQ(counts.allocations, 0U);
  if (test::lockCountingAvailable()) {
    EXPECT_EQ(counts.locks, 0U);
  }
  EXPECT_GT(produced, 1'000'000U);  // the loop really ran the stretcher
  if (test::kCountsPageFaults) {
    EXPECT_EQ(faulted, 0) << "page faults";
  }
}

}  // namespace
}  // namespace vek::core::engine
