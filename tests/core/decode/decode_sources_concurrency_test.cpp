// Stress of the two track sources' thread hand-overs (also run under
// ThreadSanitizer): an audio thread reading and seeking while the fill or
// loader thread decodes, and a view reading the peaks meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/api/track_peaks.h"
#include "core/decode/memory_track.h"
#include "core/decode/streaming_source.h"
#include "tests/support/deadline.h"
#include "tests/support/fake_decoder.h"

namespace {

using vek::core::decode::MemoryTrack;
using vek::core::decode::StreamingSource;
using vek::test::FakeDecoder;
using vek::test::FakeDecoderControl;
using vek::test::numberedSamples;

TEST(StreamingSourceStress, RandomReadsAndSeeksAlwaysDeliverTheRightFrames) {
  constexpr std::uint64_t kFrames = 600'000;
  auto control = std::make_shared<FakeDecoderControl>(numberedSamples(kFrames));
  control->setMaxFramesPerRead(1'500);  // short decoder reads, as real decoders make
  // A small ring so that the fill thread wraps, fills up and sleeps often.
  StreamingSource source(std::make_unique<FakeDecoder>(control), 6'000);

  std::mt19937 random(7);
  std::vector<float> out(2 * 700);
  std::uint64_t expected = 0;  // the frame the next delivery must start with
  std::uint64_t checked = 0;
  // Runs for a while, and on a slow machine until enough was delivered to
  // judge by; the guard only ends a source that delivers nothing.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1'500);
  const auto guard = vek::test::deadlineAfter(std::chrono::seconds(60));
  while ((std::chrono::steady_clock::now() < end || checked <= 10'000) && std::chrono::steady_clock::now() < guard) {
    if (random() % 50 == 0) {
      expected = random() % (kFrames + 10);
      if (expected > kFrames) expected = kFrames;
      source.seek(expected);
    }
    const std::uint64_t samples = 1 + random() % out.size();
    const std::uint64_t n = source.read(out.data(), samples);
    ASSERT_LE(n, samples / 2);
    for (std::uint64_t i = 0; i < n; ++i) {
      ASSERT_EQ(out[2 * i], static_cast<float>(expected + i));
      ASSERT_EQ(out[2 * i + 1], -static_cast<float>(expected + i) - 1.0F);
    }
    expected += n;
    checked += n;
    if (source.atEnd()) {
      ASSERT_EQ(expected, kFrames);
      source.seek(expected = random() % kFrames);
    }
  }
  EXPECT_GT(checked, 10'000U);
}

TEST(MemoryTrackStress, ReadsSeeksAndPeaksWhileTheLoaderRuns) {
  constexpr std::uint64_t kFrames = 12 * MemoryTrack::kChunkFrames + 123;
  auto control = std::make_shared<FakeDecoderControl>(numberedSamples(kFrames));
  control->setMaxFramesPerRead(777);
  MemoryTrack track(std::make_unique<FakeDecoder>(control), MemoryTrack::Layout{kFrames, MemoryTrack::kChunkFrames, 48'000},
                    vek::core::decode::SampleBuffer(2 * kFrames));
  const auto peaks = track.peaks();
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> passes{0};
  std::thread view([&] {
    std::uint64_t sum = 0;
    while (!done.load()) {
      for (std::size_t b = 0; b < peaks->binCount(); b += 97) sum += peaks->bin(b);
      sum += static_cast<std::uint64_t>(track.loadProgress() * 10.0F);
      passes.fetch_add(1);
    }
    EXPECT_GT(sum, 0U);
  });
  std::mt19937 random(3);
  std::vector<float> out(2 * 1'000);
  std::uint64_t position = 0;
  while (track.loadProgress() < 1.0F) {
    if (random() % 20 == 0) track.seek(position = random() % kFrames);
    const std::uint64_t n = track.read(out.data(), out.size());
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(out[2 * i], static_cast<float>(position + i));
    position += n;
    if (track.atEnd()) track.seek(position = 0);
  }
  // The view ends only after a whole pass over the loaded track, however
  // late its thread got to run.
  const std::uint64_t loadedAt = passes.load();
  EXPECT_TRUE(vek::test::waitUntil([&] { return passes.load() >= loadedAt + 2; }, std::chrono::seconds(10)));
  done.store(true);
  view.join();
}

}  // namespace
