// Engine commands: the deck state table, clamping, dropped commands and the
// take-over of newly loaded sources.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/core/engine/engine_test_harness.h"

namespace {

using vek::core::api::CommandType;
using vek::core::api::EngineCommand;
using vek::core::engine::DeckState;
using vek::core::engine::Engine;
using vek::test::EngineHarness;
using vek::test::FakeSource;
using vek::test::constantSamples;
using vek::test::rampSamples;

// A power of two, so a float holds the step exactly and the ramp tests can compare samples with
// EXPECT_EQ.
constexpr float kStep = 1.0F / 65536.0F;
// Turns the seconds used in commands and status into frames: a seek to 1.5 is frame 72000.
constexpr double kRate = 48000.0;

// ---- the state table ----

enum class Setup { stopped, playing, fadingOut, previewing, leavingPreview, scratching, scratchingFromPlay, cueHeld };

// One transition: bring a new deck into `setup`, apply `command`, expect `expected`. The three
// flags are ints because they need a third value besides 0 for false and 1 for true; a row leaves
// a flag at -1 where the table makes no promise about it.
struct Row {
  const char* name;
  Setup setup;
  EngineCommand command;
  DeckState expected;
  int cueHeldPlay = -1;  // -1: not checked
  int returnToCue = -1;
  int resumePlaying = -1;
};

// The rows build their commands before any engine exists, so the deck number has to be fixed here.
// It is the number a new engine gives its first deck, and the test asserts that before it uses a
// row.
constexpr std::uint32_t kDeck = 1;

// Applies the commands straight to the slot and renders nothing in between. That matters for the
// passing states: a rendered block would carry a fade to its end, and fadingOut or leavingPreview
// would be gone before the row's command arrives.
void prepare(Engine::DeckSlot& s, Setup setup) {
  switch (setup) {
    case Setup::stopped:
      break;
    case Setup::playing:
      s.apply(EngineCommand::play(kDeck));
      break;
    case Setup::fadingOut:
      s.apply(EngineCommand::play(kDeck));
      s.apply(EngineCommand::pause(kDeck));
      break;
    case Setup::previewing:
      s.apply(EngineCommand::preview(kDeck, 2.0, true));
      break;
    // This CUE also moves the cue point to the previewed spot, so the deck is on its way to a stop
    // at 2.0 s, not back to frame 0.
    case Setup::leavingPreview:
      s.apply(EngineCommand::preview(kDeck, 2.0, true));
      s.apply(EngineCommand::cue(kDeck, true));
      break;
    case Setup::scratching:
      s.apply(EngineCommand::scratch(kDeck, 1.0F, true));
      break;
    // Differs from plain scratching in resumePlaying, which the touch sets because the deck was
    // playing. Release reads it to choose between playing and stopped.
    case Setup::scratchingFromPlay:
      s.apply(EngineCommand::play(kDeck));
      s.apply(EngineCommand::scratch(kDeck, 1.0F, true));
      break;
    // A new deck stands on its cue point, so the press starts it. The state is then plain playing,
    // and cueHeldPlay is what marks that letting go must stop the deck and return it to the cue.
    case Setup::cueHeld:
      s.apply(EngineCommand::cue(kDeck, true));
      break;
  }
}

// Three patterns help when changing a row. While scratching, play and pause leave the state alone
// and change resumePlaying, which decides where the release leads. A preview of a deck that is
// playing or fading out keeps the state, as a seek does. A second CUE in leavingPreview stops at
// once instead of waiting for the fade.
const Row kRows[] = {
    {"PlayStopped", Setup::stopped, EngineCommand::play(kDeck), DeckState::playing, 0, 0},
    {"PlayPlaying", Setup::playing, EngineCommand::play(kDeck), DeckState::playing, 0, 0},
    {"PlayFadingOut", Setup::fadingOut, EngineCommand::play(kDeck), DeckState::playing, 0, 0},
    {"PlayPreviewing", Setup::previewing, EngineCommand::play(kDeck), DeckState::playing, 0, 0, 0},
    {"PlayLeavingPreview", Setup::leavingPreview, EngineCommand::play(kDeck), DeckState::playing, 0, 0, 0},
    {"PlayScratching", Setup::scratching, EngineCommand::play(kDeck), DeckState::scratching, -1, -1, 1},
    {"PauseStopped", Setup::stopped, EngineCommand::pause(kDeck), DeckState::stopped, 0},
    {"PausePlaying", Setup::playing, EngineCommand::pause(kDeck), DeckState::fadingOut, 0},
    {"PauseCueHeld", Setup::cueHeld, EngineCommand::pause(kDeck), DeckState::fadingOut, 0, 0},
    {"PauseFadingOut", Setup::fadingOut, EngineCommand::pause(kDeck), DeckState::fadingOut, 0},
    {"PausePreviewing", Setup::previewing, EngineCommand::pause(kDeck), DeckState::previewing},
    {"PauseLeavingPreview", Setup::leavingPreview, EngineCommand::pause(kDeck), DeckState::leavingPreview, 0},
    {"PauseScratching", Setup::scratchingFromPlay, EngineCommand::pause(kDeck), DeckState::scratching, -1, -1, 0},
    {"CueStoppedAtCuePoint", Setup::stopped, EngineCommand::cue(kDeck, true), DeckState::playing, 1},
    {"CuePlaying", Setup::playing, EngineCommand::cue(kDeck, true), DeckState::fadingOut, -1, 1},
    {"CueFadingOut", Setup::fadingOut, EngineCommand::cue(kDeck, true), DeckState::fadingOut, -1, 1},
    {"CuePreviewing", Setup::previewing, EngineCommand::cue(kDeck, true), DeckState::leavingPreview},
    {"CueLeavingPreview", Setup::leavingPreview, EngineCommand::cue(kDeck, true), DeckState::stopped},
    {"CueScratching", Setup::scratching, EngineCommand::cue(kDeck, true), DeckState::scratching},
    {"CueReleaseStopped", Setup::stopped, EngineCommand::cue(kDeck, false), DeckState::stopped, 0},
    {"CueReleaseHeld", Setup::cueHeld, EngineCommand::cue(kDeck, false), DeckState::fadingOut, 0, 1},
    {"CueReleaseNotHeld", Setup::playing, EngineCommand::cue(kDeck, false), DeckState::playing, 0, 0},
    {"CueReleaseFadingOut", Setup::fadingOut, EngineCommand::cue(kDeck, false), DeckState::fadingOut, 0, 0},
    {"CueReleasePreviewing", Setup::previewing, EngineCommand::cue(kDeck, false), DeckState::previewing},
    {"CueReleaseScratching", Setup::scratching, EngineCommand::cue(kDeck, false), DeckState::scratching},
    {"SeekStopped", Setup::stopped, EngineCommand::seek(kDeck, 3.0), DeckState::stopped},
    {"SeekPlaying", Setup::playing, EngineCommand::seek(kDeck, 3.0), DeckState::playing},
    {"SeekFadingOut", Setup::fadingOut, EngineCommand::seek(kDeck, 3.0), DeckState::fadingOut},
    {"SeekPreviewing", Setup::previewing, EngineCommand::seek(kDeck, 3.0), DeckState::previewing},
    {"SeekLeavingPreview", Setup::leavingPreview, EngineCommand::seek(kDeck, 3.0), DeckState::leavingPreview},
    {"SeekScratching", Setup::scratching, EngineCommand::seek(kDeck, 3.0), DeckState::scratching},
    {"PreviewStopped", Setup::stopped, EngineCommand::preview(kDeck, 3.0, true), DeckState::previewing, 0, 0, 0},
    {"PreviewPlayingSeeks", Setup::playing, EngineCommand::preview(kDeck, 3.0, true), DeckState::playing},
    {"PreviewFadingOutSeeks", Setup::fadingOut, EngineCommand::preview(kDeck, 3.0, true), DeckState::fadingOut},
    {"PreviewPreviewing", Setup::previewing, EngineCommand::preview(kDeck, 3.0, true), DeckState::previewing},
    {"PreviewLeavingPreview", Setup::leavingPreview, EngineCommand::preview(kDeck, 3.0, true),
     DeckState::previewing},
    {"PreviewScratching", Setup::scratching, EngineCommand::preview(kDeck, 3.0, true), DeckState::previewing},
    {"PreviewOffStopped", Setup::stopped, EngineCommand::preview(kDeck, 3.0, false), DeckState::stopped},
    {"PreviewOffPreviewing", Setup::previewing, EngineCommand::preview(kDeck, 3.0, false),
     DeckState::leavingPreview, -1, -1, 0},
    {"PreviewOffLeavingPreview", Setup::leavingPreview, EngineCommand::preview(kDeck, 3.0, false),
     DeckState::leavingPreview},
    {"PreviewOffPlaying", Setup::playing, EngineCommand::preview(kDeck, 3.0, false), DeckState::playing},
    {"ScratchStopped", Setup::stopped, EngineCommand::scratch(kDeck, 2.0F, true), DeckState::scratching, 0, 0, 0},
    {"ScratchPlaying", Setup::playing, EngineCommand::scratch(kDeck, 2.0F, true), DeckState::scratching, 0, 0, 1},
    {"ScratchFadingOut", Setup::fadingOut, EngineCommand::scratch(kDeck, 2.0F, true), DeckState::scratching, 0, 0,
     0},
    {"ScratchPreviewing", Setup::previewing, EngineCommand::scratch(kDeck, 2.0F, true), DeckState::previewing},
    {"ScratchLeavingPreview", Setup::leavingPreview, EngineCommand::scratch(kDeck, 2.0F, true),
     DeckState::leavingPreview},
    {"ScratchScratching", Setup::scratching, EngineCommand::scratch(kDeck, 2.0F, true), DeckState::scratching},
    {"ScratchOffStopped", Setup::stopped, EngineCommand::scratch(kDeck, 0.0F, false), DeckState::stopped},
    {"ScratchOffPlaying", Setup::playing, EngineCommand::scratch(kDeck, 0.0F, false), DeckState::playing},
    {"ScratchOffPreviewing", Setup::previewing, EngineCommand::scratch(kDeck, 0.0F, false),
     DeckState::previewing},
    {"ScratchOffFromStopped", Setup::scratching, EngineCommand::scratch(kDeck, 0.0F, false), DeckState::stopped, -1,
     -1, 0},
    {"ScratchOffFromPlaying", Setup::scratchingFromPlay, EngineCommand::scratch(kDeck, 0.0F, false),
     DeckState::playing, -1, -1, 0},
};

class DeckStateTable : public ::testing::TestWithParam<Row> {};

// Each row gets its own engine, so no state leaks from one row to the next. The track is 480000
// frames, or 10 s, which keeps the 2.0 and 3.0 s targets of the rows well inside it.
TEST_P(DeckStateTable, CommandMovesTheDeckAsTheTableSays) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(480000, 0.5F, 0.5F));
  ASSERT_EQ(deck, kDeck);
  // Working on the slot directly lets the checks see the state right after the command. They must
  // stay ahead of the run below, which may finish a fade and change the state.
  auto& s = h.slot(deck);
  prepare(s, GetParam().setup);
  s.apply(GetParam().command);
  EXPECT_EQ(s.state, GetParam().expected);
  if (GetParam().cueHeldPlay >= 0) {
    EXPECT_EQ(s.cueHeldPlay, GetParam().cueHeldPlay == 1);
  }
  if (GetParam().returnToCue >= 0) {
    EXPECT_EQ(s.returnToCue, GetParam().returnToCue == 1);
  }
  if (GetParam().resumePlaying >= 0) {
    EXPECT_EQ(s.resumePlaying, GetParam().resumePlaying == 1);
  }
  // Every state renders finite audio of the track's level (a cubic may overshoot
  // a little at the silence before frame 0).
  h.run(1024);
  for (float v : h.out) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 0.6F);
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters and
// digits; GoogleTest refuses duplicates and other characters such as spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Commands, DeckStateTable, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- rules in detail ----

TEST(DeckCommands, CuePressedAwayFromTheCuePointMovesItAndCountsTheChange) {
  // The cue point of this deck starts at frame 0 and the seek puts the deck at 1.5 * 48000 =
  // 72000. Because the two differ, CUE stores the position and the deck stays stopped; with both
  // equal it would start to play, as in the row CueStoppedAtCuePoint.
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(480000, 0.5F, 0.5F));
  h.send(EngineCommand::seek(deck, 1.5));
  h.send(EngineCommand::cue(deck, true));
  h.run(256);
  EXPECT_EQ(h.slot(deck).cuePoint, 72000U);
  EXPECT_EQ(h.slot(deck).state, DeckState::stopped);
  // The counter starts at 0, so 1 means that the one press was counted once.
  EXPECT_EQ(h.status(deck).cueGeneration, 1U);
  EXPECT_EQ(h.status(deck).cue, 1.5);
}

// CUE while the waveform preview is held marks the previewed spot: the cue
// point moves there, the change is counted, and the deck stops there once the
// loop has faded out. A preview of a playing deck is a seek, so CUE there is
// the playing deck's cue.
TEST(DeckCommands, CueDuringAHeldPreviewSetsTheCuePointThere) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(480000, 0.5F, 0.5F));
  h.send(EngineCommand::preview(deck, 2.5, true));
  h.run(256);
  ASSERT_EQ(h.slot(deck).state, DeckState::previewing);
  h.send(EngineCommand::cue(deck, true));
  // Zero frames: the engine acts on the command but renders nothing, so the fade cannot end and
  // leavingPreview can still be seen.
  h.run(0);
  EXPECT_EQ(h.slot(deck).state, DeckState::leavingPreview);
  EXPECT_EQ(h.slot(deck).cuePoint, 120000U);
  EXPECT_EQ(h.status(deck).cueGeneration, 1U);
  EXPECT_EQ(h.status(deck).cue, 2.5);
  h.send(EngineCommand::cue(deck, false));
  // 512 frames are enough for the fade to finish. The position must then be exactly the marked
  // spot, wherever in the loop the fade ended, and letting go of CUE must not count a second
  // change.
  h.run(512);
  EXPECT_EQ(h.slot(deck).state, DeckState::stopped);
  EXPECT_EQ(h.status(deck).position, 2.5);
  EXPECT_EQ(h.status(deck).cueGeneration, 1U);
}

TEST(DeckCommands, PlayOnAPreviewPlaysFromThePreviewFrame) {
  EngineHarness h;
  const auto samples = rampSamples(200000, kStep);
  const auto deck = h.addLoadedDeck(samples);
  h.send(EngineCommand::preview(deck, 30000.0 / kRate, true));
  // Moves the preview on by 300 frames, so that a play which merely continued from there would
  // give other samples than those expected below.
  h.run(300);
  h.send(EngineCommand::pause(deck));  // ignored while previewing
  h.send(EngineCommand::play(deck));
  h.run(256);
  EXPECT_EQ(h.slot(deck).state, DeckState::playing);
  // Samples are interleaved in pairs, so frame 30000 starts at index 60000. The match is exact
  // from the first frame of the block, which leaves no room for a fade-in or an offset.
  EXPECT_EQ(h.at(0), samples[2 * 30000]);
  EXPECT_EQ(h.at(255), samples[2 * (30000 + 255)]);
}

// A play and a preview sent in one frame used to leave the deck looping its
// preview for good (refusing pause); the preview of a playing deck is a seek.
TEST(DeckCommands, PreviewOfAPlayingDeckSeeksAndPauseStillWorks) {
  EngineHarness h;
  const auto samples = rampSamples(200000, kStep);
  const auto deck = h.addLoadedDeck(samples);
  // Both commands are sent before the run, so the preview finds a deck that has been told to play
  // but has not rendered a frame yet.
  h.send(EngineCommand::play(deck));
  h.send(EngineCommand::preview(deck, 40000.0 / kRate, true));
  h.run(256);
  EXPECT_EQ(h.slot(deck).state, DeckState::playing);
  EXPECT_EQ(h.at(0), samples[2 * 40000]);
  EXPECT_TRUE(h.status(deck).playing);
  h.send(EngineCommand::pause(deck));
  // One block of 256 frames is enough for the pause to fade out and reach stopped.
  h.run(256);
  EXPECT_EQ(h.slot(deck).state, DeckState::stopped);
  EXPECT_FALSE(h.status(deck).playing);
}

TEST(DeckCommands, SeekWhileScratchingMovesOnlyTheScratchPosition) {
  EngineHarness h;
  FakeSource* src = nullptr;
  const auto deck = h.addLoadedDeck(constantSamples(480000, 0.5F, 0.5F), &src);
  // A target speed of 0 on a stopped deck holds the record still, so the block rendered next
  // cannot add movement to the position checked later.
  h.send(EngineCommand::scratch(deck, 0.0F, true));
  h.run(256);
  h.send(EngineCommand::seek(deck, 2.0));
  h.run(0);
  // 2.0 s is frame 96000. The value is compared exactly, which works because the run of zero
  // frames comes between the seek and the check.
  EXPECT_EQ(h.slot(deck).scratchPosition, 96000.0);
  EXPECT_EQ(h.slot(deck).state, DeckState::scratching);
  h.send(EngineCommand::scratch(deck, 0.0F, false));
  h.run(0);
  EXPECT_EQ(h.slot(deck).state, DeckState::stopped);
  // Letting go hands the scratch position over to the source, so a later play goes on from where
  // the scratch left the deck.
  EXPECT_EQ(src->lastSeek(), 96000U);
  EXPECT_EQ(h.status(deck).position, 2.0);
}

TEST(DeckCommands, ScratchTouchClampsTheTargetAndReleaseFromPlayPlaysOn) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(480000, 0.5F, 0.5F));
  h.send(EngineCommand::play(deck));
  h.send(EngineCommand::scratch(deck, 20.0F, true));
  h.run(0);
  // The target is limited to 8 times normal speed, while the current speed still is the play
  // speed: no frame has been rendered since the touch, so it has not begun to move towards the
  // target.
  EXPECT_EQ(h.slot(deck).scratchTarget, 8.0);
  EXPECT_EQ(h.slot(deck).scratchSpeed, 1.0);  // taken over at the play speed
  h.run(512);
  // Taken before the release, since the scratch position may lie between two frames. Playing
  // resumes on the nearest whole frame, hence the rounding below; the small tolerance covers the
  // conversion to seconds and back.
  const double at = h.slot(deck).scratchPosition;
  h.send(EngineCommand::scratch(deck, 0.0F, false));
  h.run(0);
  EXPECT_EQ(h.slot(deck).state, DeckState::playing);
  EXPECT_NEAR(h.status(deck).position * kRate, std::round(at), 1e-6);
}

TEST(DeckCommands, KeyLockTogglesKeepThePosition) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(480000, 0.5F, 0.5F));
  h.send(EngineCommand::seek(deck, 1.0));
  h.send(EngineCommand::keylock(deck, true));
  h.run(0);
  EXPECT_TRUE(h.status(deck).keylock);
  EXPECT_EQ(h.status(deck).position, 1.0);
  h.send(EngineCommand::play(deck));
  // 4800 frames are 0.1 s, so the deck should be near 1.1 s. The tolerance of 0.02 s is 960
  // frames: with key lock on, the position is not held to an exact frame.
  h.run(4800);
  const double withLock = h.status(deck).position;
  EXPECT_NEAR(withLock, 1.1, 0.02);
  h.send(EngineCommand::keylock(deck, false));
  h.run(0);
  // Switching key lock off may move the position to the nearest whole frame but no further, so the
  // toggle makes no audible jump.
  EXPECT_NEAR(h.status(deck).position, std::round(withLock * kRate) / kRate, 1e-9);
  EXPECT_FALSE(h.status(deck).keylock);
}

TEST(DeckCommands, ValuesAreClampedOrReducedToTheirSign) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(480000, 0.5F, 0.5F));
  auto& s = h.slot(deck);
  s.apply(EngineCommand::pitch(deck, 25.0F));
  EXPECT_EQ(s.pitch, 10.0F);
  // Infinity is clamped like any other value that is too large; NaN is the one that is dropped, as
  // the next test checks.
  s.apply(EngineCommand::pitch(deck, -std::numeric_limits<float>::infinity()));
  EXPECT_EQ(s.pitch, -10.0F);
  // Bend keeps its sign alone: 100 becomes 1 and -3 becomes -1, so the size a caller sends has no
  // effect on the speed.
  s.apply(EngineCommand::bend(deck, 100));
  EXPECT_EQ(s.bend, 1);
  s.apply(EngineCommand::bend(deck, -3));
  EXPECT_EQ(s.bend, -1);
  // The two factors multiply: a pitch of -10 percent gives 0.9 and a bend of -1 gives 0.96,
  // together 0.864.
  EXPECT_DOUBLE_EQ(s.speed(), 0.96 * 0.9);
  s.apply(EngineCommand::volume(deck, 1.5F));
  EXPECT_EQ(s.volume, 1.0F);
  s.apply(EngineCommand::volume(deck, -0.2F));
  EXPECT_EQ(s.volume, 0.0F);
  s.apply(EngineCommand::headphoneLevel(deck, 7.0F));
  EXPECT_EQ(s.headphoneLevel, 1.0F);
  s.apply(EngineCommand::crossfaderSide(deck, 9));
  EXPECT_EQ(s.crossfaderSide, 9);  // stored unchanged, mixed as no side
  // Seeks are limited at both ends of a track whose length is known: -5 s becomes frame 0 and
  // infinity becomes frame 480000, the end.
  s.apply(EngineCommand::seek(deck, -5.0));
  EXPECT_EQ(s.resampler.position(), 0.0);
  s.apply(EngineCommand::seek(deck, std::numeric_limits<double>::infinity()));
  EXPECT_EQ(s.resampler.position(), 480000.0);  // limited to the length

  // These belong to the master section and not to a deck, so they go through the engine and take
  // effect in the run. The crossfader's lower limit is -1, while the headphone mix stops at 0; the
  // cut value is stored as sent.
  h.send(EngineCommand::crossfader(-4.0F));
  h.send(EngineCommand::crossfaderCut(7));
  h.send(EngineCommand::masterVolume(2.0F));
  h.send(EngineCommand::headphoneMix(-1.0F));
  h.send(EngineCommand::headphoneVolume(std::numeric_limits<float>::infinity()));
  h.run(0);
  const auto m = h.master();
  EXPECT_EQ(m.crossfader, -1.0F);
  EXPECT_EQ(m.crossfaderCut, 7);
  EXPECT_EQ(m.masterVolume, 1.0F);
  EXPECT_EQ(m.headphoneMix, 0.0F);
  EXPECT_EQ(m.headphoneVolume, 1.0F);
}

TEST(DeckCommands, NotANumberValuesAreDroppedAndKeepTheStoredValue) {
  // NaN has to be caught before any clamping: its comparisons are all false, so std::clamp would
  // pass it through, and it would then spread into the samples and the position.
  EngineHarness h;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto deck = h.addLoadedDeck(constantSamples(480000, 0.5F, 0.5F));
  // Values other than the defaults go in first, so that keeping the stored value can be told from
  // falling back to the default.
  h.send(EngineCommand::pitch(deck, 3.0F));
  h.send(EngineCommand::volume(deck, 0.5F));
  h.send(EngineCommand::headphoneLevel(deck, 0.25F));
  h.send(EngineCommand::crossfader(0.5F));
  h.send(EngineCommand::pitch(deck, nan));
  h.send(EngineCommand::volume(deck, nan));
  h.send(EngineCommand::headphoneLevel(deck, nan));
  h.send(EngineCommand::crossfader(nan));
  h.send(EngineCommand::masterVolume(nan));
  h.send(EngineCommand::headphoneMix(nan));
  h.send(EngineCommand::headphoneVolume(nan));
  // Had this been accepted, the deck would be scratching and the play below would change
  // resumePlaying alone. Ending up in playing therefore shows that the command was dropped.
  h.send(EngineCommand::scratch(deck, nan, true));
  h.send(EngineCommand::seek(deck, std::numeric_limits<double>::quiet_NaN()));
  h.send(EngineCommand::play(deck));
  h.run(1024);
  const auto st = h.status(deck);
  EXPECT_EQ(st.pitch, 3.0F);
  EXPECT_EQ(st.volume, 0.5F);
  EXPECT_EQ(st.headphoneLevel, 0.25F);
  EXPECT_EQ(h.slot(deck).state, DeckState::playing);  // the scratch was dropped
  const auto m = h.master();
  EXPECT_EQ(m.crossfader, 0.5F);
  // This and the two headphone values were never set here, so what must survive is what a new
  // engine starts with.
  EXPECT_EQ(m.masterVolume, 1.0F);
  EXPECT_EQ(m.headphoneMix, 0.0F);
  EXPECT_EQ(m.headphoneVolume, 1.0F);
  for (float v : h.out) ASSERT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(st.position));
}

TEST(DeckCommands, HugeSecondsOnAStreamOfUnknownLengthStayARealFrame) {
  // Without a known length there is no end to limit the seek to, and 1e300 s is far more frames
  // than 64 bits can count. Converting such a double to an integer is undefined in C++, so it has
  // to be limited before the conversion.
  EngineHarness h;
  FakeSource* src = nullptr;
  const auto deck =
      h.addLoadedDeck(constantSamples(4800, 0.5F, 0.5F), &src, {.inMemory = false, .lengthKnown = false});
  h.send(EngineCommand::seek(deck, 1e300));
  h.run(256);
  // The target must stay huge, not wrap round to a small frame, and must also stay below 2^63, so
  // that it still fits a signed 64-bit integer.
  EXPECT_GT(src->lastSeek(), std::uint64_t{1} << 62);
  EXPECT_LT(src->lastSeek(), std::uint64_t{1} << 63);
}

TEST(DeckCommands, CommandsNeedingATrackOrAKnownDeckAreDropped) {
  EngineHarness h;
  const auto empty = h.engine.addDeck();
  h.send(EngineCommand::play(empty));
  h.send(EngineCommand::cue(empty, true));
  h.send(EngineCommand::scratch(empty, 1.0F, true));
  h.send(EngineCommand::pause(empty));
  h.send(EngineCommand::play(99));
  // Starts as a valid command and has its type overwritten with a value that no command uses,
  // which the engine must ignore instead of acting on.
  EngineCommand bogus = EngineCommand::play(empty);
  bogus.type = static_cast<CommandType>(42);
  h.send(bogus);
  h.run(256);
  EXPECT_EQ(h.slot(empty).state, DeckState::stopped);
  EXPECT_FALSE(h.status(empty).loaded);

  // This deck has a track, but a streamed one. Scratching needs the track in memory, so the deck
  // stays stopped.
  const auto streamed = h.addLoadedDeck(constantSamples(48000, 0.5F, 0.5F), nullptr, {.inMemory = false});
  h.send(EngineCommand::scratch(streamed, 1.0F, true));
  h.run(256);
  EXPECT_EQ(h.slot(streamed).state, DeckState::stopped);

  // After the removal there is no slot left to look at; the check is that the engine accepts a
  // command for a deck that is gone and still renders the block.
  EXPECT_TRUE(h.engine.removeDeck(streamed));
  h.send(EngineCommand::play(streamed));  // gone: dropped
  h.run(256);
}

// ---- new sources ----

TEST(DeckTakeOver, StartFrameBecomesCueAndPositionUnlessBeyondTheTrack) {
  EngineHarness h;
  auto inside = std::make_unique<FakeSource>(constantSamples(100000, 0.5F, 0.5F));
  // Has to be set before the source is moved into the harness, because the engine reads it when it
  // takes the source over.
  inside->startFrame = 44100;
  const auto a = h.addLoadedDeck(std::move(inside));
  EXPECT_EQ(h.status(a).cue, 44100.0 / kRate);
  EXPECT_EQ(h.status(a).position, 44100.0 / kRate);
  EXPECT_TRUE(h.status(a).loaded);
  EXPECT_EQ(h.status(a).duration, 100000.0 / kRate);

  auto beyond = std::make_unique<FakeSource>(constantSamples(1000, 0.5F, 0.5F));
  // Frame 5000 of a 1000-frame track is not clamped to the end, where the deck would have nothing
  // to play. Both cue and position fall back to 0.
  beyond->startFrame = 5000;
  const auto b = h.addLoadedDeck(std::move(beyond));
  EXPECT_EQ(h.status(b).cue, 0.0);
  EXPECT_EQ(h.status(b).position, 0.0);
}

TEST(DeckTakeOver, ALoadStopsThePlayingDeckAndAPlaySentWithItStartsTheNewTrack) {
  EngineHarness h;
  const auto first = rampSamples(100000, kStep);
  const auto deck = h.addLoadedDeck(first);
  h.send(EngineCommand::play(deck));
  h.send(EngineCommand::cue(deck, true));  // sets returnToCue on the old track
  h.run(256);
  auto second = std::make_unique<FakeSource>(constantSamples(100000, 0.25F, 0.25F));
  second->startFrame = 1000;
  h.engine.publishSource(deck, std::move(second));
  // Sent after the new source is published and before the next run. The engine must take the
  // source over first and then act on the command; the other way round, the play would go to the
  // old track and be lost with it.
  h.send(EngineCommand::play(deck));
  h.run(256);
  EXPECT_EQ(h.slot(deck).state, DeckState::playing);
  EXPECT_FALSE(h.slot(deck).returnToCue);
  // The new track's level from the first frame of the block, so nothing of the old ramp is mixed
  // in.
  EXPECT_EQ(h.at(0), 0.25F);
  EXPECT_EQ(h.status(deck).cue, 1000.0 / kRate);
  // A cue point that arrives with a track is not counted as a change, so the count stays 0
  // although the cue is now frame 1000.
  EXPECT_EQ(h.status(deck).cueGeneration, 0U);
}

// With numbers used once, a command or a status lookup that still carries the number of a removed
// deck cannot reach a newer deck by mistake. Deck 1 is removed here, and the next deck gets 3, not
// 1.
TEST(DeckNumbers, AreNeverReused) {
  EngineHarness h;
  EXPECT_EQ(h.engine.addDeck(), 1U);
  EXPECT_EQ(h.engine.addDeck(), 2U);
  EXPECT_TRUE(h.engine.removeDeck(1));
  EXPECT_FALSE(h.engine.removeDeck(1));
  EXPECT_EQ(h.engine.addDeck(), 3U);
  EXPECT_EQ(h.engine.deckIds(), (std::vector<vek::core::api::DeckId>{2, 3}));
  // The status of a removed deck is a null pointer, so a caller must check it before reading.
  EXPECT_EQ(h.engine.deckStatus(1), nullptr);
  // Read without any run, so the status of a new deck must be valid as soon as addDeck returns.
  // With no track there is nothing left to load, and the progress is therefore 1, not 0.
  const auto fresh = h.engine.deckStatus(3)->read();
  EXPECT_EQ(fresh.deck, 3U);
  EXPECT_FALSE(fresh.loaded);
  EXPECT_EQ(fresh.volume, 1.0F);
  EXPECT_EQ(fresh.loadProgress, 1.0F);
}

}  // namespace
