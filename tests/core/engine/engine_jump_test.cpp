// Jumps of a playing deck (a seek, a preview move, a key-lock switch) fade
// the old place out under the new one instead of cutting; a stopped deck and
// a scratch move at once; phase-vocoder primings after simultaneous seeks
// are spread over callbacks while the decks play on from their old places.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "tests/core/engine/engine_test_harness.h"

namespace {

using vek::core::api::DeckId;
using vek::core::api::EngineCommand;
using vek::core::engine::DeckState;
using vek::core::engine::Engine;
using vek::test::EngineHarness;
using vek::test::rampSamples;
using vek::test::sineSamples;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kFade = Engine::DeckSlot::jumpFadeFrames;
constexpr double kAmplitude = 0.5;
// The largest step from one sample to the next of a 1 kHz sine of amplitude
// 0.5 (a hard cut to a quarter period away steps by up to 0.5).
const double kSineStep = 2.0 * 3.141592653589793 * 1000.0 / kRate * kAmplitude;

enum class Change { seek, previewMove, previewRelease, keylockSwitch };

struct JumpCase {
  const char* name;
  std::uint8_t kind;  // 0 SoundTouch, 1 phase vocoder
  bool keylock;
  Change change;
  bool primer = false;  // vocoder primings on the primer's thread, waited for between callbacks
};

EngineCommand changeFor(const JumpCase& c, DeckId deck) {
  // 3 s + 12 frames: a quarter period of the sine away from where it plays.
  const double target = 3.0 + 12.0 / kRate;
  switch (c.change) {
    case Change::seek:
      return EngineCommand::seek(deck, target);
    case Change::previewMove:
      return EngineCommand::preview(deck, target, true);
    case Change::previewRelease:
      return EngineCommand::preview(deck, target, false);
    case Change::keylockSwitch:
      return EngineCommand::keylock(deck, !c.keylock);
  }
  return EngineCommand::seek(deck, target);
}

class PlayingDeckJump : public ::testing::TestWithParam<JumpCase> {};

TEST_P(PlayingDeckJump, FadesTheOldPlaceOutWithoutAStep) {
  const JumpCase c = GetParam();
  EngineHarness h(256, 2, c.kind);
  if (c.primer) h.engine.enableBackgroundPriming();
  const auto deck = h.addLoadedDeck(sineSamples(48000 * 6, 1000.0, kRate, static_cast<float>(kAmplitude)));
  if (c.keylock) h.send(EngineCommand::keylock(deck, true));
  h.send(EngineCommand::play(deck));
  for (int i = 0; i < 30; ++i) h.run(256);  // 7,680 frames: a whole number of periods
  float last = h.at(255);
  double largest = 0.0;
  double quietest = 1.0;  // the loudest frame of each callback, the lowest of them
  for (int i = 0; i < 12; ++i) {
    if (i == 2) h.send(changeFor(c, deck));
    h.run(256);
    ASSERT_TRUE(h.primingsAnswered());
    float loudest = 0.0F;
    for (std::uint64_t j = 0; j < 256; ++j) {
      largest = std::max(largest, static_cast<double>(std::fabs(h.at(j) - last)));
      loudest = std::max(loudest, std::fabs(h.at(j)));
      last = h.at(j);
    }
    quietest = std::min(quietest, static_cast<double>(loudest));
  }
  EXPECT_LT(largest, 1.5 * kSineStep);
  EXPECT_GT(quietest, 0.3);  // the deck never went quiet on the way
  EXPECT_EQ(h.slot(deck).state, DeckState::playing);
  EXPECT_EQ(h.status(deck).keylock, c.change == Change::keylockSwitch ? !c.keylock : c.keylock);
  if (c.change == Change::keylockSwitch) {
    // The timeline goes on: 42 callbacks played at speed 1, none twice.
    EXPECT_NEAR(h.status(deck).position * kRate, 42 * 256.0, 4.0);
  } else {
    // It plays from the new place: 3 s plus the callbacks since it got there
    // (a primed jump gets there one callback after it was sent).
    const int since = c.primer ? 9 : 10;
    EXPECT_NEAR(h.status(deck).position * kRate, 3.0 * kRate + 12.0 + since * 256.0, 4.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, PlayingDeckJump,
                         ::testing::Values(JumpCase{"ResamplerSeek", 0, false, Change::seek},
                                           JumpCase{"ResamplerPreviewMove", 0, false, Change::previewMove},
                                           JumpCase{"ResamplerPreviewRelease", 0, false, Change::previewRelease},
                                           JumpCase{"ResamplerKeylockOn", 0, false, Change::keylockSwitch},
                                           JumpCase{"SoundTouchSeek", 0, true, Change::seek},
                                           JumpCase{"SoundTouchKeylockOff", 0, true, Change::keylockSwitch},
                                           JumpCase{"VocoderSeek", 1, true, Change::seek},
                                           JumpCase{"VocoderKeylockOff", 1, true, Change::keylockSwitch},
                                           JumpCase{"VocoderKeylockOn", 1, false, Change::keylockSwitch},
                                           JumpCase{"PrimedVocoderSeek", 1, true, Change::seek, true},
                                           JumpCase{"PrimedVocoderKeylockOff", 1, true, Change::keylockSwitch, true},
                                           JumpCase{"PrimedVocoderKeylockOn", 1, false, Change::keylockSwitch, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Through the resampler at speed 1 the samples are exact: the old place and
// the new one are mixed with gains that add up to 1, over a fixed length,
// then the new place plays alone.
TEST(PlayingDeckJumpMix, OldAndNewPlacesAreMixedWithEqualGains) {
  EngineHarness h;
  const auto samples = rampSamples(200000, 1.0F / 65536.0F);
  const auto deck = h.addLoadedDeck(samples);
  h.send(EngineCommand::play(deck));
  h.run(1000);
  h.send(EngineCommand::seek(deck, 50000.0 / kRate));
  h.run(512);
  for (std::uint64_t j = 0; j < 512; ++j) {
    const float now = samples[2 * (50000 + j)];
    float expected = now;
    if (j < kFade) {
      const float in = static_cast<float>(j + 1) / static_cast<float>(kFade);
      expected = now * in + samples[2 * (1000 + j)] * (1.0F - in);
    }
    ASSERT_FLOAT_EQ(h.at(j), expected) << j;
  }
}

// A second jump inside the first one's fade starts from what was heard: the
// mix of both earlier places, not a cut to the middle place.
TEST(PlayingDeckJumpMix, AJumpDuringAFadeStartsFromWhatWasHeard) {
  EngineHarness h;
  const auto samples = rampSamples(200000, 1.0F / 262144.0F);  // below 1 everywhere
  const auto deck = h.addLoadedDeck(samples);
  h.send(EngineCommand::play(deck));
  h.run(1000);
  h.send(EngineCommand::seek(deck, 50000.0 / kRate));
  h.run(100);
  const float before = h.at(99);
  h.send(EngineCommand::seek(deck, 90000.0 / kRate));
  h.run(512);
  EXPECT_LT(std::fabs(h.at(0) - before), 0.003F);
  EXPECT_EQ(h.at(kFade), samples[2 * (90000 + kFade)]);
}

TEST(PlayingDeckJumpMix, StoppedDeckAndScratchMoveAtOnce) {
  EngineHarness h;
  const auto samples = rampSamples(200000, 1.0F / 65536.0F);
  const auto deck = h.addLoadedDeck(samples);
  h.send(EngineCommand::seek(deck, 50000.0 / kRate));
  h.send(EngineCommand::play(deck));  // starts in the same callback: nothing was heard to fade
  h.run(256);
  EXPECT_EQ(h.at(0), samples[2 * 50000]);
  h.send(EngineCommand::scratch(deck, 1.0F, true));
  h.run(256);
  h.send(EngineCommand::seek(deck, 20000.0 / kRate));
  h.run(0);
  EXPECT_EQ(h.slot(deck).scratchPosition, 20000.0);
}

// Four key-locked decks seek in one callback: one primes at once, the others
// play on from their old places and follow one per callback, none silent.
TEST(SimultaneousSeeks, VocoderPrimingsAreSpreadOverCallbacks) {
  EngineHarness h(256, 2, 1);
  std::vector<DeckId> decks;
  for (int i = 0; i < 4; ++i) {
    decks.push_back(h.addLoadedDeck(sineSamples(48000 * 8, 300.0 + 100.0 * i, kRate, 0.5F)));
    h.send(EngineCommand::keylock(decks.back(), true));
    h.send(EngineCommand::play(decks.back()));
  }
  for (int i = 0; i < 10; ++i) h.run(256);
  std::vector<double> before;
  for (const DeckId d : decks) before.push_back(h.status(d).position * kRate);
  for (const DeckId d : decks) h.send(EngineCommand::seek(d, 5.0));
  for (int callback = 1; callback <= 4; ++callback) {
    h.run(256);
    int moved = 0;
    for (std::size_t i = 0; i < decks.size(); ++i) {
      const double at = h.status(decks[i]).position * kRate;
      EXPECT_TRUE(h.status(decks[i]).playing);
      if (at > 4.0 * kRate) {
        ++moved;
        continue;
      }
      EXPECT_NEAR(at, before[i] + 256.0 * callback, 4.0) << "deck " << i << " plays on where it was";
    }
    EXPECT_EQ(moved, callback) << "after callback " << callback;
  }
  // A callback of 1,024 frames has room for four.
  for (const DeckId d : decks) h.send(EngineCommand::seek(d, 1.0));
  h.run(1024);
  for (const DeckId d : decks) EXPECT_LT(h.status(d).position, 2.0);
}

// A pause (or any state change) sent behind a seek in the same callback
// applies to the new place, even when the seek would have waited.
TEST(SimultaneousSeeks, AStateChangeBehindAWaitingSeekMakesItFirst) {
  EngineHarness h(256, 2, 1);
  const auto a = h.addLoadedDeck(sineSamples(48000 * 8, 300.0, kRate, 0.5F));
  const auto b = h.addLoadedDeck(sineSamples(48000 * 8, 400.0, kRate, 0.5F));
  for (const DeckId d : {a, b}) {
    h.send(EngineCommand::keylock(d, true));
    h.send(EngineCommand::play(d));
  }
  for (int i = 0; i < 4; ++i) h.run(256);
  h.send(EngineCommand::seek(a, 5.0));
  h.send(EngineCommand::seek(b, 5.0));
  h.send(EngineCommand::pause(b));
  h.run(256);
  h.run(256);
  EXPECT_EQ(h.slot(b).state, DeckState::stopped);
  EXPECT_NEAR(h.status(b).position, 5.0, 0.01);
  EXPECT_NEAR(h.status(a).position * kRate, 5.0 * kRate + 512.0, 4.0);
}

}  // namespace
