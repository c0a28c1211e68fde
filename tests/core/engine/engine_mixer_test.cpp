// Mixing and outputs: blocks and ramps, the crossfader law and cuts, the
// limiters, the meters, the output channel layout and the headphone bus.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/engine/limiter.h"
#include "core/engine/mixer.h"
#include "core/engine/peak_meter.h"
#include "tests/core/engine/engine_test_harness.h"

namespace {

using vek::core::api::EngineCommand;
using vek::core::engine::DeckState;
using vek::core::engine::PeakMeter;
using vek::test::EngineHarness;
using vek::test::FakeSource;
using vek::test::constantSamples;
using vek::test::squareSamples;

// With 256-frame blocks, a callback of 1000 frames splits into 256 + 256 + 256 + 232. The read log
// counts samples, two per frame, hence 512, 512, 512 and 464. The previewing deck holds zeros, so
// the output shows the second deck's fader alone.
TEST(EngineBlocks, ALongCallbackIsRenderedInBlocksAndEachBlockRampsAfresh) {
  EngineHarness h(256);
  FakeSource* looped = nullptr;
  const auto preview = h.addLoadedDeck(constantSamples(100000, 0.0F, 0.0F), &looped);
  const auto deck = h.addLoadedDeck(constantSamples(100000, 1.0F, 1.0F));
  h.send(EngineCommand::preview(preview, 0.5, true));
  h.send(EngineCommand::play(deck));
  h.send(EngineCommand::volume(deck, 0.5F));
  // Drops reads logged before this point, so the list compared below holds those of the one long
  // callback.
  looped->clearReadLog();
  h.run(1000);
  // The preview loop asks for exactly one block at a time.
  EXPECT_EQ(looped->recentReadRequests(), (std::vector<std::uint64_t>{512, 512, 512, 464}));
  // The fader ramps over the first block only: 1 -> 0.5 in 256 steps.
  for (std::uint64_t j = 0; j < 256; ++j) {
    // The ramp moves before the sample is scaled: frame 0 is already one step down, at 1 -
    // 0.5/256, and frame 255 lands on the target itself. That is why 0.5 can be compared exactly
    // from there on.
    ASSERT_FLOAT_EQ(h.at(j), 1.0F + static_cast<float>(j + 1) * -0.5F / 256.0F) << j;
  }
  EXPECT_EQ(h.at(255), 0.5F);
  for (std::uint64_t j = 256; j < 1000; ++j) ASSERT_EQ(h.at(j), 0.5F) << j;
  // The next change ramps over the next callback's first block.
  h.send(EngineCommand::volume(deck, 0.0F));
  h.run(1000);
  // Frame 127 is step 128 of 256, halfway from 0.5 to 0.
  EXPECT_FLOAT_EQ(h.at(127), 0.25F);
  EXPECT_EQ(h.at(255), 0.0F);
  EXPECT_EQ(h.at(999), 0.0F);
}

TEST(EngineBlocks, MasterVolumeRampsOverOneBlock) {
  EngineHarness h(128);
  const auto deck = h.addLoadedDeck(constantSamples(100000, 0.8F, 0.8F));
  h.send(EngineCommand::play(deck));
  h.send(EngineCommand::masterVolume(0.0F));
  h.run(256);
  // Frame 63 is step 64 of 128, so the gain is 0.5 and the sample 0.4. The ramp length follows the
  // block size given to the harness, not a fixed time.
  EXPECT_FLOAT_EQ(h.at(63), 0.8F * (1.0F - 64.0F / 128.0F));
  EXPECT_EQ(h.at(127), 0.0F);
  EXPECT_EQ(h.at(200), 0.0F);
  EXPECT_EQ(h.master().masterVolume, 0.0F);
}

struct FaderCase {
  const char* name;
  float position;
  // 1 gives side one full level and mutes side two, 2 does the opposite. 0 and values outside that
  // range leave the level to the position.
  std::uint8_t cut;
  // 1 and 2 are the two sides of the fader. 0 and unknown values such as 7 take the deck off the
  // fader, so it keeps its full level.
  std::uint8_t side;
  // Expected gain on the deck once the ramp is over.
  float factor;
};

class EngineCrossfader : public ::testing::TestWithParam<FaderCase> {};

// The deck plays a constant 0.5, so the output divided by 0.5 is the crossfader gain. It is read
// at the last frame of the ramp block and again at both ends of the next block, to show that the
// ramp arrives and then holds.
TEST_P(EngineCrossfader, GivesTheSideItsLevel) {
  const FaderCase& c = GetParam();
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(100000, 0.5F, 0.5F));
  h.send(EngineCommand::play(deck));
  h.send(EngineCommand::crossfaderSide(deck, c.side));
  h.send(EngineCommand::crossfader(c.position));
  h.send(EngineCommand::crossfaderCut(c.cut));
  h.run(256);  // the ramp to the new level
  EXPECT_FLOAT_EQ(h.at(255), 0.5F * c.factor);
  h.run(256);
  EXPECT_FLOAT_EQ(h.at(0), 0.5F * c.factor);
  EXPECT_FLOAT_EQ(h.at(255, 1), 0.5F * c.factor);
}

// The crossfade is an equal-power law: the position from -1 to 1 maps to an angle of (position +
// 1) * 45 degrees, side one gets its cosine and side two its sine. At 0 both get cos 45 = 0.7071;
// at 0.5 side two gets sin 67.5 = 0.9239. The cut rows put the fader at the end that would give
// the opposite result, so they pass only if the cut overrides the position.
INSTANTIATE_TEST_SUITE_P(
    Law, EngineCrossfader,
    ::testing::Values(FaderCase{"CentreSideOne", 0.0F, 0, 1, 0.70710677F},
                      FaderCase{"CentreSideTwo", 0.0F, 0, 2, 0.70710677F},
                      FaderCase{"FullSideOneHearsSideOne", -1.0F, 0, 1, 1.0F},
                      FaderCase{"FullSideOneMutesSideTwo", -1.0F, 0, 2, 0.0F},
                      FaderCase{"FullSideTwoMutesSideOne", 1.0F, 0, 1, 0.0F},
                      FaderCase{"HalfwaySideTwo", 0.5F, 0, 2, 0.9238795F},
                      FaderCase{"NoSideIsNeverMuted", 1.0F, 0, 0, 1.0F},
                      FaderCase{"UnknownSideIsNoSide", 1.0F, 0, 7, 1.0F},
                      FaderCase{"CutTwoMutesSideOne", -1.0F, 2, 1, 0.0F},
                      FaderCase{"CutTwoGivesSideTwoFull", -1.0F, 2, 2, 1.0F},
                      FaderCase{"CutOneMutesSideTwo", 1.0F, 1, 2, 0.0F},
                      FaderCase{"CutOneGivesSideOneFull", 1.0F, 1, 1, 1.0F},
                      FaderCase{"CutLeavesNoSideAlone", 0.0F, 2, 0, 1.0F},
                      FaderCase{"UnknownCutCrossfades", 0.0F, 9, 1, 0.70710677F}),
    [](const auto& row) { return std::string(row.param.name); });

// The two squares are equal and start together, so they add up to 2.0 and the limiter has to
// settle at a gain of 0.5. Frame 0 must already be held to 1.0: a gain that needed time to come
// down would let the first peak through.
TEST(EngineLimiter, TwoFullScaleSquaresNeverLeaveFullScale) {
  EngineHarness h;
  const auto a = h.addLoadedDeck(squareSamples(200000, 96, 1.0F));
  const auto b = h.addLoadedDeck(squareSamples(200000, 96, 1.0F));
  h.send(EngineCommand::play(a));
  h.send(EngineCommand::play(b));
  h.run(256);
  EXPECT_EQ(h.at(0), 1.0F);  // limited from the first frame on
  // Checking before running includes the block rendered above, so the very first attack is covered
  // too.
  for (int i = 0; i < 40; ++i) {
    for (float v : h.out) ASSERT_TRUE(v >= -1.0F && v <= 1.0F) << v;
    h.run(256);
  }
  EXPECT_FLOAT_EQ(h.master().limiterGain, 0.5F);
  EXPECT_FLOAT_EQ(h.master().peakLeft, 1.0F);  // the master meter reads after the limiter
  // The deck meter sees one square by itself, before the sum, and so reads 1.0 although the mix is
  // being halved.
  EXPECT_FLOAT_EQ(h.status(a).peakLeft, 1.0F);
}

// During release the distance of the gain from 1 shrinks exponentially. Over one time constant,
// 4800 frames at 48 kHz, it must fall to exp(-1), about 0.368 of what it was, whatever value it
// started from. That makes the ratio independent of the exact gain at the first reading.
TEST(EngineLimiter, GainRecoversWithATenthOfASecondTimeConstant) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(squareSamples(200000, 96, 2.0F));
  h.send(EngineCommand::play(deck));
  h.run(4800);
  h.send(EngineCommand::pause(deck));
  h.run(240);  // the fade
  // Moves the first reading well clear of the fade, so that both readings lie on the pure release
  // curve over silent input.
  h.run(960);
  const float before = h.master().limiterGain;
  // The ratio below divides by 1 - before, so a good part of the gain reduction has to be left at
  // this point.
  ASSERT_LT(before, 0.75F);
  h.run(4800);  // 0.1 s of silence
  const float after = h.master().limiterGain;
  EXPECT_NEAR((1.0F - after) / (1.0F - before), std::exp(-1.0F), 1e-3);
}

// Twenty decibels are a factor of 10, so 1.0 falls to 0.1 and 0.5 to 0.05. The single loud frame
// must be taken up at once, and 320 calls of 255 frames show that the fall depends on elapsed
// frames and adds up over many calls.
TEST(EngineMeters, PeakFallsTwentyDecibelsInOnePointSevenSeconds) {
  PeakMeter meter(48000);
  const float loud[2] = {1.0F, 0.5F};
  meter.process(loud, 1);
  // Interleaved stereo: two samples for each of the 255 frames that process() is told about.
  std::vector<float> quiet(2 * 255, 0.0F);
  for (int i = 0; i < 320; ++i) meter.process(quiet.data(), 255);  // 81,600 frames = 1.7 s
  EXPECT_NEAR(meter.peakLeft(), 0.1F, 1e-5);
  EXPECT_NEAR(meter.peakRight(), 0.05F, 1e-5);
}

// With the fader on its way to 0 the deck meter still shows the track's own level, and as an
// absolute value: -0.6 reads as 0.6.
TEST(EngineMeters, DeckMeterReadsBeforeTheFader) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(100000, 0.3F, -0.6F));
  h.send(EngineCommand::volume(deck, 0.0F));
  h.send(EngineCommand::play(deck));
  h.run(512);
  EXPECT_FLOAT_EQ(h.status(deck).peakLeft, 0.3F);
  EXPECT_FLOAT_EQ(h.status(deck).peakRight, 0.6F);
  // Not compared with 0, because the first block ramps the fader down from 1 and lets sound
  // through. Its first frame is 0.3 * 255/256, already below 0.3.
  EXPECT_LT(h.master().peakLeft, 0.3F);
}

struct LayoutCase {
  std::uint32_t channels;
};

class EngineOutputLayout : public ::testing::TestWithParam<std::uint32_t> {};

// Left and right differ in level and sign, so a swapped or misplaced channel shows up. Phones need
// a complete second pair: with three channels the third stays silent.
TEST_P(EngineOutputLayout, MasterOnOneAndTwoPhonesOnThreeAndFourRestSilent) {
  const std::uint32_t channels = GetParam();
  EngineHarness h(256, channels);
  const auto deck = h.addLoadedDeck(constantSamples(100000, 0.5F, -0.25F));
  h.send(EngineCommand::play(deck));
  h.send(EngineCommand::headphoneCue(deck, true));
  // Takes the ramps. The next callback is longer than a block, so the steady layout is also
  // checked across a block edge.
  h.run(256);
  h.run(300);
  const bool phones = channels >= 4;
  EXPECT_EQ(h.master().hasHeadphoneOutputs, phones);
  for (std::uint64_t f = 0; f < 300; ++f) {
    ASSERT_EQ(h.at(f, 0), 0.5F);
    ASSERT_EQ(h.at(f, 1), -0.25F);
    for (std::uint32_t c = 2; c < channels; ++c) {
      // Channel indexes start at 0: 2 and 3 carry the cued deck's left and right, and those from 4
      // up stay at 0. With six channels a frame reads 0.5, -0.25, 0.5, -0.25, 0, 0.
      const float expected = !phones || c > 3 ? 0.0F : c == 2 ? 0.5F : -0.25F;
      ASSERT_EQ(h.at(f, c), expected) << "channel " << c + 1 << " frame " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Channels, EngineOutputLayout, ::testing::Values(2U, 3U, 4U, 6U));

TEST(EngineHeadphones, CueBusIsBeforeTheFaderAndTheMixBringsInTheMaster) {
  EngineHarness h(256, 4);
  const auto cued = h.addLoadedDeck(constantSamples(100000, 0.5F, 0.5F));
  const auto other = h.addLoadedDeck(constantSamples(100000, 0.25F, 0.25F));
  h.send(EngineCommand::play(cued));
  h.send(EngineCommand::play(other));
  h.send(EngineCommand::volume(cued, 0.0F));
  h.send(EngineCommand::headphoneCue(cued, true));
  h.run(256);
  // Changes of level ramp over one block, so here and below a first callback takes the ramp and a
  // second one is measured.
  h.run(256);
  EXPECT_EQ(h.at(10, 0), 0.25F);  // master: only the other deck
  EXPECT_EQ(h.at(10, 2), 0.5F);   // phones: the cued deck at its fader 0
  // At a mix of 1 this level must not be heard: the phones carry the master's 0.25 at volume 0.5,
  // which is 0.125. It counts again once the mix moves back to 0.5.
  h.send(EngineCommand::headphoneLevel(cued, 0.5F));
  h.send(EngineCommand::headphoneMix(1.0F));
  h.send(EngineCommand::headphoneVolume(0.5F));
  h.run(256);
  h.run(256);
  EXPECT_FLOAT_EQ(h.at(10, 2), 0.125F);  // the master only, at half volume
  h.send(EngineCommand::headphoneMix(0.5F));
  h.send(EngineCommand::headphoneVolume(1.0F));
  h.run(256);
  h.run(256);
  // Cue and master each contribute half. The cue is 0.5 times its headphone level 0.5, the master
  // is the other deck's 0.25, so the sum is 0.25. The mix is linear; an equal-power mix would give
  // about 0.354.
  EXPECT_FLOAT_EQ(h.at(10, 2), 0.5F * 0.25F + 0.5F * 0.25F);
}

// An output that mixes channels 3/4 into the speakers: the cue must stay
// out, and the master goes on every pair so a mix-down keeps its level.
TEST(EngineHeadphones, MasterOnlyKeepsTheCueOutUntilSwitchedBack) {
  EngineHarness h(256, 4);
  const auto cued = h.addLoadedDeck(constantSamples(100000, 0.5F, 0.5F));
  const auto other = h.addLoadedDeck(constantSamples(100000, 0.25F, -0.25F));
  h.send(EngineCommand::play(cued));
  h.send(EngineCommand::play(other));
  h.send(EngineCommand::volume(cued, 0.0F));
  h.send(EngineCommand::headphoneCue(cued, true));
  h.run(256);
  EXPECT_TRUE(h.master().hasHeadphoneOutputs);
  // Set on the engine directly, not sent as a command. The following callback is checked from
  // frame 0, so the cue may not leak out through a ramp.
  h.engine.setHeadphoneOutputs(false);
  h.run(256);
  EXPECT_FALSE(h.engine.headphoneOutputs());
  EXPECT_FALSE(h.master().hasHeadphoneOutputs);
  for (std::uint64_t f = 0; f < 256; ++f) {
    ASSERT_EQ(h.at(f, 0), 0.25F) << f;
    ASSERT_EQ(h.at(f, 1), -0.25F) << f;
    ASSERT_EQ(h.at(f, 2), 0.25F) << f;
    ASSERT_EQ(h.at(f, 3), -0.25F) << f;
  }
  // The cue flag is not sent again: the deck must still be cued when the phones come back.
  h.engine.setHeadphoneOutputs(true);
  h.run(256);
  h.run(256);
  EXPECT_TRUE(h.master().hasHeadphoneOutputs);
  EXPECT_EQ(h.at(10, 0), 0.25F);
  EXPECT_EQ(h.at(10, 2), 0.5F);

  // Two channels never have headphone outputs.
  EngineHarness stereo(256, 2);
  // The request is made but has no effect, as the getter and the master record both show.
  stereo.engine.setHeadphoneOutputs(true);
  stereo.run(256);
  EXPECT_FALSE(stereo.engine.headphoneOutputs());
  EXPECT_FALSE(stereo.master().hasHeadphoneOutputs);
}

// The square peaks at 3.0 on the master pair as well as on the phones, so the loop over all four
// channels covers both limiters.
TEST(EngineHeadphones, PhonesLimiterKeepsALoudCueInsideFullScale) {
  EngineHarness h(256, 4);
  const auto deck = h.addLoadedDeck(squareSamples(100000, 64, 3.0F));
  h.send(EngineCommand::play(deck));
  h.send(EngineCommand::headphoneCue(deck, true));
  for (int i = 0; i < 10; ++i) {
    h.run(256);
    for (float v : h.out) ASSERT_TRUE(v >= -1.0F && v <= 1.0F);
  }
  // Frame 0 may fall in either half of the square. The check accepts both signs but demands
  // exactly full scale, so the limiter must not pull the cue down further than needed.
  EXPECT_EQ(h.at(0, 2), h.at(0, 2) > 0 ? 1.0F : -1.0F);
}

TEST(EngineOutput, SamplesThatMakeNoWholeFrameAreZeroed) {
  EngineHarness h(256, 4);
  const auto deck = h.addLoadedDeck(constantSamples(100000, 0.5F, 0.5F));
  h.send(EngineCommand::play(deck));
  // Ten whole frames of four channels and three samples left over. The 7.0 fill reveals any sample
  // that process() leaves unwritten.
  std::vector<float> out(4 * 10 + 3, 7.0F);
  h.engine.process(out.data(), out.size());
  // Index 36 is channel 1 of the tenth and last whole frame; the leftover samples are 40 to 42.
  EXPECT_EQ(out[36], 0.5F);
  for (std::size_t i = 40; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0F);
}

TEST(EngineStatus, DeckAndMasterRecordsDescribeTheCallback) {
  EngineHarness h;
  auto src = std::make_unique<FakeSource>(constantSamples(96000, 0.5F, 0.5F),
                                          FakeSource::Options{.inMemory = true, .loadProgress = 0.25F});
  const auto deck = h.addLoadedDeck(std::move(src));
  h.send(EngineCommand::play(deck));
  h.send(EngineCommand::pitch(deck, -4.0F));
  h.send(EngineCommand::crossfaderSide(deck, 2));
  h.send(EngineCommand::crossfader(0.25F));
  h.send(EngineCommand::crossfaderCut(1));
  h.run(480);
  const auto s = h.status(deck);
  EXPECT_EQ(s.deck, deck);
  EXPECT_TRUE(s.loaded);
  EXPECT_TRUE(s.playing);
  // A pitch of -4 percent plays at speed 0.96, so 480 output frames move the position by 460.8
  // track frames, or 0.0096 s.
  EXPECT_NEAR(s.position, 480 * 0.96 / 48000.0, 1e-9);
  EXPECT_EQ(s.duration, 2.0);
  EXPECT_EQ(s.loadProgress, 0.25F);
  EXPECT_TRUE(s.inMemory);
  EXPECT_EQ(s.pitch, -4.0F);
  EXPECT_EQ(s.crossfaderSide, 2);
  const auto m = h.master();
  EXPECT_EQ(m.crossfader, 0.25F);
  EXPECT_EQ(m.crossfaderCut, 1);
  EXPECT_FALSE(m.hasHeadphoneOutputs);
  // Peaks of 0.5 give the limiter nothing to do.
  EXPECT_EQ(m.limiterGain, 1.0F);
}

}  // namespace

namespace {

// The meters and the limiter carry state from block to block, where a NaN would stay for good.
// Finite meters and a limiter gain of exactly 1.0 show that bad samples are replaced before they
// get that far: an infinite peak would have pulled the gain down.
TEST(EngineOutput, NotANumberOrInfiniteSamplesOfACorruptTrackBecomeSilence) {
  EngineHarness h(256, 4);
  auto samples = vek::test::constantSamples(48000, 0.5F, 0.5F);
  // The samples are interleaved and the strides 7 and 11 are odd, so bad values hit both the left
  // and the right channel.
  for (std::size_t i = 0; i < samples.size(); i += 7) samples[i] = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = 3; i < samples.size(); i += 11) samples[i] = std::numeric_limits<float>::infinity();
  const auto deck = h.addLoadedDeck(std::move(samples));
  h.send(vek::core::api::EngineCommand::play(deck));
  h.send(vek::core::api::EngineCommand::headphoneCue(deck, true));
  for (int i = 0; i < 8; ++i) {
    h.run(256);
    for (float v : h.out) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0F);
  }
  EXPECT_TRUE(std::isfinite(h.status(deck).peakLeft));
  EXPECT_TRUE(std::isfinite(h.master().peakLeft));
  EXPECT_EQ(h.master().limiterGain, 1.0F);
}

}  // namespace
