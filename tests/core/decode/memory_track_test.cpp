// The track held in memory: chunked loading order, reads at the edge of what
// is decoded, decoder failures, and the track's peaks.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "core/api/track_peaks.h"
#include "core/decode/memory_track.h"
#include "tests/support/fake_decoder.h"
#include "tests/support/deadline.h"

namespace {

using vek::core::api::TrackPeaks;
using vek::core::decode::MemoryTrack;
using vek::core::decode::SampleBuffer;
using vek::test::FakeDecoder;
using vek::test::FakeDecoderControl;
using vek::test::numberedSamples;

constexpr std::uint64_t kChunk = MemoryTrack::kChunkFrames;
constexpr std::uint32_t kRate = 48'000;

struct Loaded {
  std::shared_ptr<FakeDecoderControl> control;
  std::unique_ptr<MemoryTrack> track;
};

Loaded load(std::vector<float> samples, const std::function<void(FakeDecoderControl&)>& setUp = {}) {
  Loaded loaded;
  const std::uint64_t frames = samples.size() / 2;
  loaded.control = std::make_shared<FakeDecoderControl>(std::move(samples));
  if (setUp) setUp(*loaded.control);
  loaded.track = std::make_unique<MemoryTrack>(std::make_unique<FakeDecoder>(loaded.control),
                                               MemoryTrack::Layout{frames, kChunk, kRate},
                                               SampleBuffer(2 * frames));
  return loaded;
}

bool waitLoaded(const MemoryTrack& track) {
  const auto deadline = vek::test::deadlineAfter(std::chrono::seconds(10));
  while (track.loadProgress() < 1.0F) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<float> readFrom(MemoryTrack& track, std::uint64_t frame, std::uint64_t frames) {
  track.seek(frame);
  std::vector<float> out(2 * frames);
  out.resize(2 * track.read(out.data(), out.size()));
  return out;
}

TEST(MemoryTrack, ChunkCountAndPeaksFollowTheLength) {
  struct Case {
    std::uint64_t frames;
    std::size_t bins;
  };
  for (const Case c : {Case{kChunk, 256}, Case{kChunk + 1, 257}}) {
    SCOPED_TRACE(c.frames);
    auto samples = numberedSamples(c.frames);
    auto loaded = load(samples);
    MemoryTrack& track = *loaded.track;
    // Chunk 0 is ready when the constructor returns.
    EXPECT_EQ(readFrom(track, 0, 10), std::vector<float>(samples.begin(), samples.begin() + 20));
    ASSERT_TRUE(waitLoaded(track));
    EXPECT_EQ(readFrom(track, 0, c.frames), samples);
    EXPECT_TRUE(track.atEnd());
    EXPECT_TRUE(track.inMemory());
    EXPECT_EQ(track.totalFrames(), c.frames);
    ASSERT_EQ(track.peaks()->binCount(), c.bins);
  }
  // The last bin, even of one frame, is written (a steady 0.5 is 128 in the
  // low band).
  auto steady = load(std::vector<float>(2 * (kChunk + 1), 0.5F));
  ASSERT_TRUE(waitLoaded(*steady.track));
  EXPECT_EQ(TrackPeaks::low(steady.track->peaks()->bin(256)), 128);
  EXPECT_EQ(TrackPeaks::low(steady.track->peaks()->bin(0)), 128);
  // One chunk: the loader has nothing left to do.
  auto single = load(numberedSamples(kChunk));
  EXPECT_EQ(single.track->loadProgress(), 1.0F);
  EXPECT_EQ(single.control->readCount(), 1U);
}

TEST(MemoryTrack, ASoughtChunkComesFirstThenTheLoaderGoesOnThenFillsTheGaps) {
  auto loaded = load(numberedSamples(10 * kChunk), [](FakeDecoderControl& c) {
    c.setGated(true);
    c.allowReads(1);  // chunk 0, in the constructor
  });
  MemoryTrack& track = *loaded.track;
  FakeDecoderControl& control = *loaded.control;
  ASSERT_TRUE(control.waitForBlockedRead());  // the loader is at chunk 1
  EXPECT_EQ(track.loadProgress(), 0.1F);

  // A read that runs into the undecoded chunk 1 stops at it.
  const auto edge = readFrom(track, kChunk - 100, 300);
  ASSERT_EQ(edge.size(), 200U);
  EXPECT_EQ(edge[0], static_cast<float>(kChunk - 100));
  EXPECT_EQ(track.read(std::vector<float>(20).data(), 20), 0U);
  EXPECT_FALSE(track.atEnd());
  // Peaks of chunks not decoded read 0.
  EXPECT_EQ(track.peaks()->bin(256), 0U);

  track.seek(7 * kChunk + 5);
  EXPECT_EQ(track.read(std::vector<float>(20).data(), 20), 0U);
  control.setGated(false);
  ASSERT_TRUE(waitLoaded(track));

  std::vector<std::uint64_t> chunks;
  for (std::uint64_t start : control.readStarts()) chunks.push_back(start / kChunk);
  EXPECT_EQ(chunks, (std::vector<std::uint64_t>{0, 1, 7, 8, 9, 2, 3, 4, 5, 6}));
  EXPECT_EQ(control.seeks(), (std::vector<std::uint64_t>{7 * kChunk, 2 * kChunk}));
  EXPECT_EQ(readFrom(track, 0, 10 * kChunk), control.samples());
}

TEST(MemoryTrack, SeekingToTheEndAsksForNothingAndBeyondIsClamped) {
  auto loaded = load(numberedSamples(3 * kChunk), [](FakeDecoderControl& c) {
    c.setGated(true);
    c.allowReads(1);
  });
  MemoryTrack& track = *loaded.track;
  ASSERT_TRUE(loaded.control->waitForBlockedRead());
  for (std::uint64_t target : {3 * kChunk, 3 * kChunk + 1'000}) {
    track.seek(target);
    EXPECT_TRUE(track.atEnd());
    EXPECT_EQ(track.read(std::vector<float>(20).data(), 20), 0U);
  }
  loaded.control->setGated(false);
  ASSERT_TRUE(waitLoaded(track));
  EXPECT_TRUE(loaded.control->seeks().empty());  // no chunk was asked for out of order
}

TEST(MemoryTrack, AnErrorAfterOneSecondLeavesThatSecondThenSilence) {
  auto samples = numberedSamples(5 * kRate);
  auto loaded = load(samples, [](FakeDecoderControl& c) { c.failReadsFrom(kRate); });
  MemoryTrack& track = *loaded.track;
  ASSERT_TRUE(waitLoaded(track));
  const auto all = readFrom(track, 0, 5 * kRate);
  ASSERT_EQ(all.size(), samples.size());
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + 2 * kRate, samples.begin()));
  EXPECT_TRUE(std::all_of(all.begin() + 2 * kRate, all.end(), [](float x) { return x == 0.0F; }));
  EXPECT_TRUE(track.atEnd());
}

// After a failed read or seek the decoder's position is unknown: the next
// chunk must seek, or it would keep audio from the wrong place for good.
TEST(MemoryTrack, AfterAFailedReadOrSeekTheNextChunkSeeksFirst) {
  {
    const std::uint64_t failAt = kChunk / 2;
    auto samples = numberedSamples(3 * kChunk);
    auto loaded = load(samples, [&](FakeDecoderControl& c) { c.failOneReadAt(failAt); });
    ASSERT_TRUE(waitLoaded(*loaded.track));
    const auto all = readFrom(*loaded.track, 0, 3 * kChunk);
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + 2 * failAt, samples.begin()));
    EXPECT_TRUE(std::all_of(all.begin() + 2 * failAt, all.begin() + 2 * kChunk, [](float x) { return x == 0.0F; }));
    EXPECT_TRUE(std::equal(all.begin() + 2 * kChunk, all.end(), samples.begin() + 2 * kChunk));
  }
  {
    auto samples = numberedSamples(5 * kChunk);
    auto loaded = load(samples, [](FakeDecoderControl& c) {
      c.failSeeksTo(3 * kChunk);
      c.setGated(true);
      c.allowReads(1);
    });
    ASSERT_TRUE(loaded.control->waitForBlockedRead());
    loaded.track->seek(3 * kChunk);  // after chunk 1 comes chunk 3, whose seek fails; then chunk 4
    loaded.control->setGated(false);
    ASSERT_TRUE(waitLoaded(*loaded.track));
    const auto all = readFrom(*loaded.track, 0, 5 * kChunk);
    EXPECT_TRUE(std::all_of(all.begin() + 2 * 3 * kChunk, all.begin() + 2 * 4 * kChunk,
                            [](float x) { return x == 0.0F; }));
    EXPECT_TRUE(std::equal(all.begin() + 2 * 4 * kChunk, all.end(), samples.begin() + 2 * 4 * kChunk));
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + 2 * 3 * kChunk, samples.begin()));
  }
  {
    // A plain end of data is no error: nothing after it is sought, and the
    // track ends where the data did.
    auto samples = numberedSamples(3 * kChunk);
    auto control = std::make_shared<FakeDecoderControl>(std::vector<float>(samples.begin(), samples.begin() + 2 * kChunk));
    MemoryTrack track(std::make_unique<FakeDecoder>(control), MemoryTrack::Layout{3 * kChunk, kChunk, kRate},
                      SampleBuffer(2 * 3 * kChunk));
    ASSERT_TRUE(waitLoaded(track));
    EXPECT_TRUE(control->seeks().empty());
    track.seek(0);
    std::vector<float> all(2 * 3 * kChunk);
    EXPECT_EQ(track.read(all.data(), all.size()), kChunk);
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + 2 * kChunk, samples.begin()));
  }
}

TEST(MemoryTrack, PeaksSeparateLowMidAndHighBands) {
  // One second each of 60 Hz, 1 kHz and 8 kHz, then a second of silence.
  const double hertz[] = {60.0, 1'000.0, 8'000.0, 0.0};
  std::vector<float> samples;
  for (double f : hertz) {
    for (std::uint32_t i = 0; i < kRate; ++i) {
      const float x = f == 0.0 ? 0.0F : 0.5F * static_cast<float>(std::sin(2.0 * std::numbers::pi * f * i / kRate));
      samples.push_back(x);
      samples.push_back(x);
    }
  }
  auto loaded = load(samples);
  ASSERT_TRUE(waitLoaded(*loaded.track));
  const auto peaks = loaded.track->peaks();
  ASSERT_EQ(peaks->binCount(), 4U * kRate / 256);
  const std::size_t binsPerSecond = kRate / 256;
  for (std::size_t section = 0; section < 4; ++section) {
    SCOPED_TRACE(section);
    // Away from the edges, where the filters settle.
    for (std::size_t b = section * binsPerSecond + 20; b < (section + 1) * binsPerSecond - 5; ++b) {
      const std::uint32_t v = peaks->bin(b);
      const int bands[] = {TrackPeaks::low(v), TrackPeaks::mid(v), TrackPeaks::high(v)};
      EXPECT_EQ(v >> 24, 0U);
      for (int band = 0; band < 3; ++band) {
        if (section == 3) {
          EXPECT_EQ(bands[band], 0) << "bin " << b;
        } else if (band == static_cast<int>(section)) {
          EXPECT_GT(bands[band], 45) << "bin " << b << " band " << band;
        } else {
          EXPECT_LT(bands[band], 30) << "bin " << b << " band " << band;
        }
      }
    }
  }
}

TEST(TrackPeaks, LevelsClampAndOddRatesAreAccepted) {
  for (std::uint32_t rate : {0U, 1U, 44'100U}) {
    TrackPeaks peaks(1'000, rate);
    EXPECT_EQ(peaks.binCount(), 4U);
    std::vector<float> loud(2 * 1'000, 4.0F);
    for (std::size_t i = 1; i < loud.size(); i += 4) loud[i] = -4.0F;
    peaks.fold(loud.data(), 0, 1'000);
    for (std::size_t b = 0; b < 4; ++b) EXPECT_EQ(peaks.bin(b) >> 24, 0U);
    EXPECT_EQ(peaks.bin(4), 0U);  // past the end
  }
}

}  // namespace

namespace {

// A damaged file holds less than its header says: the track ends where the
// decoder did, whether that is inside the first chunk, inside a later one or
// on a chunk boundary.
TEST(MemoryTrack, ADecoderEndingBeforeTheStatedLengthShortensTheTrack) {
  struct Case {
    std::uint64_t holds;
    std::uint64_t states;
    bool early;
  };
  for (const Case c : {Case{30'000, 200'000, true}, Case{100'000, 300'000, true}, Case{2 * kChunk, 300'000, true},
                       Case{200'000, 200'000, false}}) {
    SCOPED_TRACE(c.holds);
    Loaded loaded;
    loaded.control = std::make_shared<FakeDecoderControl>(numberedSamples(c.holds));
    loaded.control->setReportedLength(c.states);
    loaded.track = std::make_unique<MemoryTrack>(std::make_unique<FakeDecoder>(loaded.control),
                                                 MemoryTrack::Layout{c.states, kChunk, kRate},
                                                 SampleBuffer(2 * c.states));
    MemoryTrack& track = *loaded.track;
    ASSERT_TRUE(waitLoaded(track));
    EXPECT_EQ(track.totalFrames(), c.holds);
    EXPECT_EQ(track.endedEarly(), c.early);
    const auto all = readFrom(track, 0, c.states);
    ASSERT_EQ(all.size(), 2 * c.holds);
    EXPECT_EQ(all.back(), numberedSamples(c.holds).back());
    EXPECT_TRUE(track.atEnd());
    track.seek(c.holds - 1);
    EXPECT_FALSE(track.atEnd());
    track.seek(c.states);  // clamped to the real end
    EXPECT_TRUE(track.atEnd());
  }
}

}  // namespace
