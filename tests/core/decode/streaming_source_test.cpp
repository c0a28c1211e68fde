// The streamed track: filling ahead, seeks carried out by the fill thread,
// the end of the stream and decoder failures.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/decode/streaming_source.h"
#include "tests/support/fake_decoder.h"
#include "tests/support/deadline.h"

namespace {

using vek::core::decode::StreamingSource;
using vek::test::FakeDecoder;
using vek::test::FakeDecoderControl;
using vek::test::numberedSamples;

constexpr std::uint64_t kBufferFrames = 48'000;  // ring of 65,536 frames, blocks of 4,096

struct Stream {
  std::shared_ptr<FakeDecoderControl> control;
  std::unique_ptr<StreamingSource> source;
};

Stream makeStream(std::uint64_t frames, const std::function<void(FakeDecoderControl&)>& setUp = {},
                  std::uint64_t bufferFrames = kBufferFrames) {
  Stream s;
  s.control = std::make_shared<FakeDecoderControl>(numberedSamples(frames));
  if (setUp) setUp(*s.control);
  s.source = std::make_unique<StreamingSource>(std::make_unique<FakeDecoder>(s.control), bufferFrames);
  return s;
}

// Reads until something arrives (the fill thread may still be busy); empty
// when nothing came within the hang guard.
std::vector<float> readSoon(StreamingSource& source, std::uint64_t samples) {
  std::vector<float> out(samples);
  std::uint64_t frames = 0;
  const auto arrived = [&] {
    frames = source.read(out.data(), samples);
    return frames > 0;
  };
  if (!vek::test::waitUntil(arrived, std::chrono::seconds(5), std::chrono::microseconds(200))) return {};
  out.resize(2 * frames);
  return out;
}

bool endsSoon(StreamingSource& source) {
  return vek::test::waitUntil([&] { return source.atEnd(); }, std::chrono::seconds(5),
                              std::chrono::microseconds(200));
}

TEST(StreamingSource, AShortTrackIsDecodedWholeByTheConstructor) {
  auto stream = makeStream(10'000);
  const std::uint64_t readsAtConstruction = stream.control->readCount();
  EXPECT_EQ(readsAtConstruction, 4U);  // three blocks of 4,096 frames (the last short), then the end
  std::vector<float> all(2 * 10'000);
  EXPECT_EQ(stream.source->read(all.data(), all.size()), 10'000U);
  EXPECT_EQ(all, stream.control->samples());
  EXPECT_TRUE(stream.source->atEnd());
  EXPECT_EQ(stream.source->loadProgress(), 1.0F);
  EXPECT_FALSE(stream.source->inMemory());
  EXPECT_FALSE(stream.source->peaks());
  // The fill thread finds the track ended and reads no more: destroying the
  // source joins it, so any read it started by then counts.
  stream.source.reset();
  EXPECT_EQ(stream.control->readCount(), readsAtConstruction);
}

TEST(StreamingSource, AfterASeekTheFirstFrameDeliveredIsTheTarget) {
  auto stream = makeStream(400'000);
  StreamingSource& source = *stream.source;
  for (std::uint64_t target : {300'000ULL, 5ULL, 199'999ULL, 0ULL, 399'990ULL}) {
    SCOPED_TRACE(target);
    source.seek(target);
    const auto got = readSoon(source, 2 * 1'000);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], static_cast<float>(target));
    for (std::size_t i = 0; i < got.size() / 2; ++i) {
      ASSERT_EQ(got[2 * i], static_cast<float>(target + i));
      ASSERT_EQ(got[2 * i + 1], -static_cast<float>(target + i) - 1.0F);
    }
  }
}

TEST(StreamingSource, TwoQuickSeeksHonourOnlyTheLast) {
  auto stream = makeStream(400'000);
  StreamingSource& source = *stream.source;
  FakeDecoderControl& control = *stream.control;
  control.setGated(true);
  std::vector<float> out(2 * 8'192);
  ASSERT_EQ(source.read(out.data(), out.size()), 8'192U);  // makes room: the fill thread reads and waits
  ASSERT_TRUE(control.waitForBlockedRead());
  source.seek(100'000);
  source.seek(250'000);
  EXPECT_EQ(source.read(out.data(), out.size()), 0U);
  EXPECT_FALSE(source.atEnd());
  control.setGated(false);
  const auto got = readSoon(source, 2 * 10);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], 250'000.0F);
  EXPECT_EQ(control.seeks(), (std::vector<std::uint64_t>{250'000}));
}

TEST(StreamingSource, TheEndComesOnlyAfterTheLastFrameAndASeekBackPlaysAgain) {
  auto stream = makeStream(200'000);
  StreamingSource& source = *stream.source;
  source.seek(200'000 - 3'000);
  std::vector<float> out(2 * 1'000);
  std::uint64_t delivered = 0;
  std::uint64_t last = 0;
  const auto deadline = vek::test::deadlineAfter(std::chrono::seconds(5));
  while (!source.atEnd() && std::chrono::steady_clock::now() < deadline) {
    const std::uint64_t n = source.read(out.data(), 2 * 7);  // small reads
    if (n > 0) last = static_cast<std::uint64_t>(out[2 * (n - 1)]);
    delivered += n;
  }
  EXPECT_EQ(delivered, 3'000U);
  EXPECT_EQ(last, 199'999U);
  EXPECT_TRUE(source.atEnd());
  source.seek(1'000);
  EXPECT_FALSE(source.atEnd());
  const auto again = readSoon(source, 2 * 10);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0], 1'000.0F);
}

TEST(StreamingSource, OddSampleCountsDeliverWholeFrames) {
  auto stream = makeStream(1'000);
  std::vector<float> out(8, 7.0F);
  EXPECT_EQ(stream.source->read(out.data(), 5), 2U);
  EXPECT_EQ(out[3], -2.0F);
  EXPECT_EQ(out[4], 7.0F);
  EXPECT_EQ(stream.source->read(out.data(), 1), 0U);
}

TEST(StreamingSource, ARefusedSeekOfAnUnknownLengthEndsTheTrack) {
  auto stream = makeStream(300'000, [](FakeDecoderControl& c) {
    c.setReportedLength(0);
    c.failSeeksFrom(1'000'000);
  });
  StreamingSource& source = *stream.source;
  EXPECT_EQ(source.totalFrames(), 0U);
  source.seek(5'000'000);
  ASSERT_TRUE(endsSoon(source));
  EXPECT_EQ(stream.control->seeks(), (std::vector<std::uint64_t>{5'000'000}));  // not clamped
  std::vector<float> out(20);
  EXPECT_EQ(source.read(out.data(), out.size()), 0U);
  // A known length clamps the target instead.
  auto known = makeStream(300'000);
  known.source->seek(5'000'000);
  ASSERT_TRUE(endsSoon(*known.source));
  EXPECT_EQ(known.control->seeks(), (std::vector<std::uint64_t>{300'000}));
}

TEST(StreamingSource, AReadErrorPlaysWhatIsBufferedThenEnds) {
  auto stream = makeStream(400'000, [](FakeDecoderControl& c) { c.failReadsFrom(100'000); });
  StreamingSource& source = *stream.source;
  std::vector<float> out(2 * 4'096);
  std::uint64_t delivered = 0;
  const auto deadline = vek::test::deadlineAfter(std::chrono::seconds(5));
  while (!source.atEnd() && std::chrono::steady_clock::now() < deadline) {
    delivered += source.read(out.data(), out.size());
  }
  EXPECT_TRUE(source.atEnd());
  EXPECT_EQ(delivered, 100'000U);
}

}  // namespace

namespace {

// A damaged file holds less than its header says: at its real end the
// stream's length becomes what was decoded; a file of unknown length or one
// that holds what it says keeps its length.
TEST(StreamingSource, ADecoderEndingBeforeTheStatedLengthShortensTheTrack) {
  struct Case {
    std::uint64_t holds;
    std::uint64_t states;
    std::uint64_t length;
    bool early;
  };
  for (const Case c : {Case{150'000, 400'000, 150'000, true}, Case{150'000, 150'000, 150'000, false},
                       Case{150'000, 0, 0, false}}) {
    SCOPED_TRACE(c.states);
    auto stream = makeStream(c.holds, [&](FakeDecoderControl& control) { control.setReportedLength(c.states); });
    StreamingSource& source = *stream.source;
    std::vector<float> out(2 * 4'096);
    std::uint64_t delivered = 0;
    const auto drained = [&] {
      // Reads on while data comes; waits only when nothing is there yet.
      for (std::uint64_t n = 1; n > 0 && !source.atEnd();) {
        n = source.read(out.data(), out.size());
        delivered += n;
      }
      return source.atEnd();
    };
    ASSERT_TRUE(vek::test::waitUntil(drained, std::chrono::seconds(30), std::chrono::microseconds(200)));
    EXPECT_EQ(delivered, c.holds);
    EXPECT_EQ(source.totalFrames(), c.length);
    EXPECT_EQ(source.endedEarly(), c.early);
  }
}

}  // namespace
