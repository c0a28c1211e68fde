// How a deck renders in each state: the resampler, the fades, the preview
// loop, the scratch reader and the end of a track.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/core/engine/engine_test_harness.h"

namespace {

using vek::core::api::EngineCommand;
using vek::core::engine::DeckState;
using vek::test::EngineHarness;
using vek::test::FakeSource;
using vek::test::constantSamples;
using vek::test::rampSamples;

// A power of two, so a frame number times this step is exact in float. That lets the tests compare
// samples with ==, and a sample value tells which track frame it came from.
constexpr float kStep = 1.0F / 65536.0F;

// Exact equality covers the whole path: interpolation at whole positions, unit gains and an idle
// limiter must all leave the samples untouched. Callbacks of 1000 frames also end in a short
// block, so no frame may be lost or repeated there.
TEST(EngineResampler, SpeedOneReproducesTheSourceSampleForSample) {
  EngineHarness h;
  const auto samples = rampSamples(5000, kStep);
  const auto deck = h.addLoadedDeck(samples);
  h.send(EngineCommand::play(deck));
  std::uint64_t frame = 0;
  for (int callback = 0; callback < 4; ++callback) {
    h.run(1000);
    for (std::uint64_t i = 0; i < 1000; ++i, ++frame) {
      ASSERT_EQ(h.at(i, 0), samples[2 * frame]) << "frame " << frame;
      ASSERT_EQ(h.at(i, 1), samples[2 * frame + 1]) << "frame " << frame;
    }
  }
  EXPECT_DOUBLE_EQ(h.status(deck).position, 4000.0 / 48000.0);
}

// Interpolating a straight line gives the same line, so a frame dropped or doubled when the buffer
// shifts shows as a step of one kStep, about 1.5e-5. That is far above the tolerance of 2e-7,
// which leaves room for rounding only.
TEST(EngineResampler, LinearRampAtSpeedOnePointOneStaysLinearAcrossBufferShifts) {
  EngineHarness h;
  // Frame -1 of this line is 0, like the silent frame the resampler starts with.
  const auto deck = h.addLoadedDeck(rampSamples(8000, kStep, 1));
  h.send(EngineCommand::pitch(deck, 10.0F));
  h.send(EngineCommand::play(deck));
  std::uint64_t k = 0;
  for (int callback = 0; callback < 12; ++callback) {  // 3,072 frames: about 3,380 source frames
    h.run(256);
    for (std::uint64_t i = 0; i < 256; ++i, ++k) {
      // Output frame k sits at track position 1.1 * k, and the line is shifted up by one frame.
      // For k = 10 the position is 11 and the value 12 * kStep.
      const double expected = (1.0 + 1.1 * static_cast<double>(k)) * kStep;
      ASSERT_NEAR(h.at(i, 0), expected, 2e-7) << "output frame " << k;
      ASSERT_NEAR(h.at(i, 1), -expected, 2e-7) << "output frame " << k;
    }
  }
}

TEST(EngineResampler, UnderrunGivesSilenceAndTheDeckPlaysOn) {
  EngineHarness h;
  FakeSource* src = nullptr;
  const auto deck = h.addLoadedDeck(constantSamples(10000, 0.25F, 0.25F), &src, {.inMemory = false});
  // 300 frames are ready. The first callback uses 256, so at most 44 are left for the second: its
  // first frame still sounds and its last is silent.
  src->setAvailableFrames(300);
  h.send(EngineCommand::play(deck));
  h.run(256);
  h.run(256);
  EXPECT_EQ(h.at(0), 0.25F);
  EXPECT_EQ(h.at(255), 0.0F);  // nothing more is ready
  // Running dry is not the end of the track. The deck stays in play and picks up by itself once
  // frames arrive.
  EXPECT_EQ(h.slot(deck).state, DeckState::playing);
  EXPECT_TRUE(h.status(deck).playing);
  src->setAvailableFrames(10000);
  h.run(256);
  EXPECT_EQ(h.at(255), 0.25F);
}

TEST(EngineFades, PauseFadesOverTwoHundredFortyFramesThenExactZeros) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(20000, 0.5F, -0.5F));
  h.send(EngineCommand::play(deck));
  h.run(256);
  h.send(EngineCommand::pause(deck));
  h.run(256);
  for (std::uint64_t j = 0; j < 240; ++j) {
    // The gain drops before the first faded frame: frame 0 is at 239/240 and frame 239 at exactly
    // 0.
    const float g = static_cast<float>(239 - j) / 240.0F;
    ASSERT_FLOAT_EQ(h.at(j, 0), 0.5F * g) << j;
    ASSERT_FLOAT_EQ(h.at(j, 1), -0.5F * g) << j;
  }
  EXPECT_FLOAT_EQ(h.at(0), 0.5F * 239.0F / 240.0F);
  // Starts at 239 because the last frame of the fade is already zero.
  for (std::uint64_t j = 239; j < 256; ++j) ASSERT_EQ(h.at(j), 0.0F) << j;
  EXPECT_EQ(h.slot(deck).state, DeckState::stopped);
  h.run(256);
  for (float v : h.out) ASSERT_EQ(v, 0.0F);
  EXPECT_FALSE(h.status(deck).playing);
}

// The deck stands at its cue point, frame 0, so pressing cue plays instead of setting a new point.
// After 512 frames the release fades on from frame 512 and then puts the position back to 0.
TEST(EngineFades, CueHeldAtTheCuePointPlaysAndReleaseFadesBackToIt) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(rampSamples(20000, kStep));
  h.send(EngineCommand::cue(deck, true));
  h.run(512);
  EXPECT_EQ(h.slot(deck).state, DeckState::playing);
  EXPECT_TRUE(h.slot(deck).cueHeldPlay);
  EXPECT_EQ(h.at(511), 511 * kStep);
  h.send(EngineCommand::cue(deck, false));
  h.run(256);
  EXPECT_FLOAT_EQ(h.at(0), 512 * kStep * 239.0F / 240.0F);
  EXPECT_EQ(h.at(240), 0.0F);
  EXPECT_EQ(h.slot(deck).state, DeckState::stopped);
  EXPECT_EQ(h.status(deck).position, 0.0);
  // The generation counts changes of the cue point, and holding cue there did not move it.
  EXPECT_EQ(h.status(deck).cueGeneration, 0U);
}

TEST(EngineFades, CuePressedWhilePlayingFadesThenStandsAtTheCuePoint) {
  EngineHarness h;
  auto src = std::make_unique<FakeSource>(rampSamples(100000, kStep));
  // The source's start frame becomes both the first position and the first cue point.
  src->startFrame = 44100;
  const auto deck = h.addLoadedDeck(std::move(src));
  EXPECT_EQ(h.status(deck).cue, 44100.0 / 48000.0);
  EXPECT_EQ(h.status(deck).position, 44100.0 / 48000.0);
  h.send(EngineCommand::play(deck));
  h.run(1024);
  EXPECT_EQ(h.at(0), 44100 * kStep);
  h.send(EngineCommand::cue(deck, true));
  // 256 frames are enough for the 240-frame fade, so stop and jump back are complete in this one
  // callback.
  h.run(256);
  EXPECT_EQ(h.slot(deck).state, DeckState::stopped);
  EXPECT_EQ(h.status(deck).position, 44100.0 / 48000.0);
  EXPECT_FALSE(h.status(deck).playing);
}

struct EndCase {
  const char* name;
  bool keylock;
};

class EngineTrackEnd : public ::testing::TestWithParam<EndCase> {};

// Without key lock the end can be predicted to the frame. With it the stretcher holds back an
// amount the test does not assume, so that branch waits for the stop with an upper limit of 200
// callbacks.
TEST_P(EngineTrackEnd, PlayingThroughTheEndStopsTheDeck) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(1000, 0.5F, 0.5F));
  if (GetParam().keylock) h.send(EngineCommand::keylock(deck, true));
  h.send(EngineCommand::play(deck));
  if (!GetParam().keylock) {
    for (int i = 0; i < 3; ++i) {
      h.run(256);
      EXPECT_TRUE(h.status(deck).playing);
    }
    h.run(256);  // frames 768..1023: the last track frame is 999
    // 768 + 231 = 999, the last frame of the track. The remaining 24 frames of the block must be
    // silent.
    EXPECT_EQ(h.at(231), 0.5F);
    for (std::uint64_t j = 232; j < 256; ++j) ASSERT_EQ(h.at(j), 0.0F) << j;
    EXPECT_FALSE(h.status(deck).playing);
    EXPECT_EQ(h.slot(deck).state, DeckState::stopped);
    return;
  }
  // The status says playing only after a callback has carried out the command, so one has to run
  // before the loop condition is read.
  h.run(256);
  int callbacks = 1;
  while (h.status(deck).playing && callbacks < 200) {
    h.run(256);
    ++callbacks;
  }
  EXPECT_FALSE(h.status(deck).playing);
  EXPECT_LT(callbacks, 200);
  // The deck may stop only when the stretcher has given out everything it held, or the tail of the
  // track would be cut off.
  EXPECT_TRUE(h.slot(deck).stretcher->drained());
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineTrackEnd,
                         ::testing::Values(EndCase{"resampler", false}, EndCase{"keylock", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The preview loop: 2,880 frames (60 ms) from the preview frame, each pass
// faded in and out over 192 frames, restarting across block edges.
float previewGain(std::uint64_t p) {
  // p = 0 gives 0, p = 96 gives 0.5, p from 192 to 2688 gives 1 and p = 2879 gives 1/192. p must
  // not exceed 2880, because the unsigned subtraction would wrap around.
  return std::min({static_cast<float>(p) / 192.0F, static_cast<float>(2880 - p) / 192.0F, 1.0F});
}

// 2880 is not a multiple of 256: the second pass begins 64 frames into the twelfth block, so the
// restart has to happen inside a block. The comparison is exact, which means one rounded product
// of sample and gain per frame.
TEST(EnginePreview, LoopRepeatsSixtyMillisecondsWithFadesAcrossBlockEdges) {
  EngineHarness h;
  const auto samples = rampSamples(100000, kStep);
  const auto deck = h.addLoadedDeck(samples);
  h.send(EngineCommand::preview(deck, 10000.0 / 48000.0, true));
  std::uint64_t t = 0;
  for (int callback = 0; callback < 30; ++callback) {  // 7,680 frames: more than two passes
    h.run(256);
    for (std::uint64_t i = 0; i < 256; ++i, ++t) {
      const std::uint64_t p = t % 2880;
      const float expected = samples[2 * (10000 + p)] * previewGain(p);
      ASSERT_EQ(h.at(i, 0), expected) << "loop frame " << p << " at " << t;
    }
  }
  EXPECT_EQ(h.slot(deck).state, DeckState::previewing);
  // The position stays at the previewed frame while the loop runs and does not follow the loop.
  EXPECT_EQ(h.status(deck).position, 10000.0 / 48000.0);
}

// From frame 990 only ten frames remain, 990 to 999, so the pass breaks off during its fade-in at
// a gain of 9/192. The rest of the block stays silent, and the next block seeks back to 990: one
// seek per callback, no matter how short the pass.
TEST(EnginePreview, NearTheEndPlaysTheLastFramesAndRestartsNextBlock) {
  EngineHarness h;
  const auto samples = constantSamples(1000, 0.5F, 0.5F);
  FakeSource* src = nullptr;
  const auto deck = h.addLoadedDeck(samples, &src);
  h.send(EngineCommand::preview(deck, 990.0 / 48000.0, true));
  for (int callback = 0; callback < 2; ++callback) {
    const auto seeks = src->seekCount();
    h.run(256);
    EXPECT_EQ(src->seekCount(), seeks + 1);
    EXPECT_EQ(src->lastSeek(), 990U);
    EXPECT_EQ(h.at(0), 0.0F);  // faded in from 0
    EXPECT_FLOAT_EQ(h.at(9), 0.5F * 9.0F / 192.0F);
    for (std::uint64_t j = 10; j < 256; ++j) ASSERT_EQ(h.at(j), 0.0F);
  }
}

// Three empty reads give three silent callbacks. The fourth must start at loop frame 0 with its
// fade-in, so waiting may not use up any of the pass. Seeking again on an empty read would start
// the source's wait over.
TEST(EnginePreview, StreamThatIsNotReadyAfterTheSeekIsWaitedForNotSeekedAgain) {
  EngineHarness h;
  const auto samples = rampSamples(100000, kStep);
  FakeSource* src = nullptr;
  const auto deck = h.addLoadedDeck(samples, &src, {.inMemory = false, .lengthKnown = false});
  src->setEmptyReadsAfterSeek(3);
  h.send(EngineCommand::preview(deck, 5000.0 / 48000.0, true));
  // Taken after the command is sent but before it is carried out, so the one seek allowed is the
  // preview's own.
  const auto seeks = src->seekCount();
  for (int callback = 0; callback < 3; ++callback) {
    h.run(256);
    for (float v : h.out) ASSERT_EQ(v, 0.0F);
  }
  h.run(256);
  EXPECT_EQ(src->seekCount(), seeks + 1);
  for (std::uint64_t p = 0; p < 256; ++p) ASSERT_EQ(h.at(p), samples[2 * (5000 + p)] * previewGain(p)) << p;
}

// CUE during a held preview marks the previewed frame as the cue point.
TEST(EnginePreview, CueFadesTheLoopOutAndSetsTheCuePointThere) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(100000, 0.5F, 0.5F));
  h.send(EngineCommand::seek(deck, 0.25));
  h.send(EngineCommand::cue(deck, true));  // the cue point: 0.25 s
  h.send(EngineCommand::cue(deck, false));
  // Carries out the waiting commands without rendering a frame, so the cue point is set and let go
  // before playback can move the position.
  h.run(0);
  ASSERT_EQ(h.status(deck).cueGeneration, 1U);
  h.send(EngineCommand::preview(deck, 1.0, true));
  h.run(512);
  h.send(EngineCommand::cue(deck, true));
  h.run(256);
  // 512 frames into the pass (full gain), faded over 240 frames.
  EXPECT_FLOAT_EQ(h.at(0), 0.5F * 239.0F / 240.0F);
  EXPECT_EQ(h.at(240), 0.0F);
  EXPECT_EQ(h.slot(deck).state, DeckState::stopped);
  // Position and cue point are the frame the preview was started at, 1.0 s, not the 512 frames the
  // loop had advanced by.
  EXPECT_EQ(h.status(deck).position, 1.0);
  EXPECT_EQ(h.status(deck).cue, 1.0);
  EXPECT_EQ(h.status(deck).cueGeneration, 2U);
}

// The preview sounds only while it is held: letting go fades the loop out
// within the callback that follows and leaves the deck stopped where it was
// let go, so play and pause work as on any stopped deck.
TEST(EnginePreview, LettingGoIsSilentWithinOneCallback) {
  // The fade of 240 frames just fits into the smaller callback and covers only the beginning of
  // the larger one. The silence has to start at frame 240 in both.
  for (const std::uint64_t callback : {256, 1024}) {
    SCOPED_TRACE(callback);
    EngineHarness h(static_cast<std::uint32_t>(callback));
    const auto samples = rampSamples(200000, kStep / 4);  // below 1 everywhere
    const auto deck = h.addLoadedDeck(samples);
    h.send(EngineCommand::preview(deck, 1.0, true));
    for (int i = 0; i < 12; ++i) h.run(callback);  // several passes of the loop
    float loudest = 0.0F;
    for (float v : h.out) loudest = std::max(loudest, std::fabs(v));
    // Proves that the loop was audible, since the silence checked below would otherwise mean
    // nothing.
    ASSERT_GT(loudest, 0.1F);
    // The release carries its own position, 1.5 s, and that is where the deck must stand, not at
    // the 1.0 s being previewed.
    h.send(EngineCommand::preview(deck, 1.5, false));
    h.run(callback);
    for (std::uint64_t j = 240; j < callback; ++j) ASSERT_EQ(h.at(j), 0.0F) << j;
    EXPECT_EQ(h.slot(deck).state, DeckState::stopped);
    EXPECT_FALSE(h.status(deck).playing);
    EXPECT_EQ(h.status(deck).position, 1.5);
    for (int i = 0; i < 4; ++i) {
      h.run(callback);
      for (float v : h.out) ASSERT_EQ(v, 0.0F);
    }
    h.send(EngineCommand::play(deck));
    h.run(callback);
    // 1.5 s is frame 72000, and the samples are interleaved. Equality at frame 0 also shows that
    // play starts without a fade-in.
    EXPECT_EQ(h.at(0), samples[2 * 72000]);
    h.send(EngineCommand::pause(deck));
    h.run(callback);
    // The callback before this one contains the fade, so silence is checked one callback later.
    h.run(callback);
    for (float v : h.out) ASSERT_EQ(v, 0.0F);
  }
}

// Both ends clamp exactly: 0 going back and 4000, one past the last frame, going forward. From
// frame 100 at up to 8 times speed each end is reached well within the loops, and the rest of them
// push against the limit.
TEST(EngineScratch, StaysWithinTheTrackInBothDirections) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(4000, 0.5F, 0.5F));
  h.send(EngineCommand::seek(deck, 100.0 / 48000.0));
  h.send(EngineCommand::scratch(deck, -8.0F, true));
  for (int i = 0; i < 20; ++i) {
    h.run(256);
    const double pos = h.status(deck).position;
    ASSERT_GE(pos, 0.0);
    for (float v : h.out) ASSERT_TRUE(std::isfinite(v));
  }
  EXPECT_EQ(h.slot(deck).scratchPosition, 0.0);
  h.send(EngineCommand::scratch(deck, 20.0F, true));
  for (int i = 0; i < 40; ++i) {
    h.run(256);
    ASSERT_LE(h.status(deck).position, 4000.0 / 48000.0);
  }
  // The request for 20 is limited to 8 times play speed.
  EXPECT_EQ(h.slot(deck).scratchTarget, 8.0);
  EXPECT_EQ(h.slot(deck).scratchPosition, 4000.0);
}

// The scratch takes over at the speed the deck was playing at, 1.0, and glides to 0. Each callback
// may not be faster than the one before, and no step may be negative, so the speed neither jumps
// nor overshoots into reverse.
TEST(EngineScratch, TargetZeroFromPlaySpeedSlowsSmoothlyToAStop) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(rampSamples(100000, kStep));
  h.send(EngineCommand::play(deck));
  h.run(1000);
  h.send(EngineCommand::scratch(deck, 0.0F, true));
  h.run(256);
  // The first reading comes one callback into the scratch, so each difference below spans 256
  // frames of scratching.
  double last = h.slot(deck).scratchPosition;
  double lastStep = 1.0;
  for (int i = 0; i < 40; ++i) {
    h.run(256);
    const double pos = h.slot(deck).scratchPosition;
    // Mean speed over the callback, in track frames per output frame.
    const double stepNow = (pos - last) / 256.0;
    ASSERT_LE(stepNow, lastStep + 1e-12);
    ASSERT_GE(stepNow, 0.0);
    last = pos;
    lastStep = stepNow;
  }
  EXPECT_LT(h.slot(deck).scratchSpeed, 1e-6);
  EXPECT_TRUE(h.status(deck).playing);  // it plays on once let go
  h.send(EngineCommand::scratch(deck, 0.0F, false));
  h.run(256);
  EXPECT_EQ(h.slot(deck).state, DeckState::playing);
}

// A jog reversed at full speed: the piece's window must follow the path the
// position takes (forward first, then back), never go silent in the middle.
TEST(EngineScratch, FullSpeedReversalStaysOnTheTrack) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(rampSamples(200000, kStep, 1));
  h.send(EngineCommand::seek(deck, 50000.0 / 48000.0));
  h.send(EngineCommand::scratch(deck, 8.0F, true));
  for (int i = 0; i < 20; ++i) h.run(256);
  // The speed approaches 8 gradually, so the test makes sure it is nearly there before turning
  // round.
  ASSERT_GT(h.slot(deck).scratchSpeed, 7.9);
  h.send(EngineCommand::scratch(deck, -8.0F, true));
  const double pos = h.slot(deck).scratchPosition;
  h.run(256);
  for (std::uint64_t j = 0; j < 256; ++j) {
    ASSERT_GT(h.at(j), 0.0F) << "silent frame " << j << " near " << pos;
  }
  // The speed has fallen from nearly 8 to below 0.5 within one callback, so the position first ran
  // on and then slowed or turned inside the frames just checked.
  EXPECT_LT(h.slot(deck).scratchSpeed, 0.5);
}

}  // namespace
