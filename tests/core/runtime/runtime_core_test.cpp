/*
 * Drives a RuntimeCore through its public calls and checks what comes back in results, deck and
 * master statuses, track peaks and output samples. The fixture hands the core its device and keeps
 * a raw pointer to it, so a test can run periods by hand: commands pushed into the ring and newly
 * loaded tracks reach the engine in the next pump, and statuses show them after it. Other suites
 * let a device thread run and wait for periods instead. Weak pointers to the peaks show when a
 * retired track is really freed, and a fake opener with a clock moved by the test controls how a
 * lost output comes back.
 */
#include "core/runtime/runtime_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <expected>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/track_peaks.h"
#include "core/audio_io/miniaudio_device.h"
#include "tests/core/runtime/runtime_test_files.h"
#include "tests/support/deadline.h"
#include "tests/support/hostile_files.h"
#include "tests/support/test_device.h"

namespace vek::core::runtime {
namespace {

using namespace std::chrono_literals;
using api::EngineCommand;
using api::LoadOptions;
using test::DecoderOpeners;
using test::ManualAudioDevice;
using test::TempFolder;
using test::TestDeviceSpec;
using test::ThreadedAudioDevice;

// The limit is in seconds and becomes frames at the device's rate: the default of 600 at 48,000 Hz
// gives 28,800,000 frames. Tests that need a streamed track pass 1, so that just over 48,000
// frames is enough.
audio_io::AudioConfig testConfig(std::uint32_t maxInMemorySeconds = 600) {
  audio_io::AudioConfig config;
  // One pump is one period of this many frames; the key lock test computes its expected positions
  // from 256, so the two must change together.
  config.bufferFrames = 256;
  config.maxInMemorySeconds = maxInMemorySeconds;
  config.keylockEngine = vek::core::api::StretcherKind::soundTouch;
  return config;
}

// The samples are interleaved, so the scan starts at the channel's own index and steps by the
// channel count: with 4 channels, channel 2 reads samples 2, 6, 10 and so on. An empty buffer
// gives 0, which looks the same as silence.
float peakOf(const std::vector<float>& out, unsigned channels, unsigned channel) {
  float peak = 0.0F;
  for (std::size_t i = channel; i < out.size(); i += channels) peak = std::max(peak, std::fabs(out[i]));
  return peak;
}

// A core on a device pumped by hand, with files in a private folder.
class ManualCore : public ::testing::Test {
 protected:
  // Can be called again within a test to swap in a core with another configuration or device. The
  // old core and its device go with the assignment, so raw pointers or deck numbers taken before
  // must not be used afterwards.
  void make(audio_io::AudioConfig config = testConfig(), TestDeviceSpec spec = {}) {
    auto device = std::make_unique<ManualAudioDevice>(spec);
    // Taken before the move below, which leaves the local pointer empty.
    device_ = device.get();
    core_ = std::make_unique<RuntimeCore>(std::move(device), config, openers_.opener());
  }
  void SetUp() override { make(); }

  // The silent frames are the first ones and count towards the total: 96,000 frames with 24,000
  // silent are half a second of silence and one and a half of tone at 48,000 Hz.
  std::filesystem::path tone(const std::string& name, std::uint64_t frames, std::uint64_t silent = 0,
                             float amplitude = 0.5F) {
    const auto file = folder_ / name;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
    // in a function that returns one.
    EXPECT_TRUE(test::writeTone(file, frames, silent, amplitude));
    return file;
  }

  // Starts the output when needed and runs one period, after which the deck's
  // status shows everything sent before.
  api::DeckStatus status(api::DeckId deck) {
    // Harmless when the output already runs, since a repeated start succeeds without doing
    // anything. A test that calls this must therefore not rely on the device still being stopped
    // afterwards.
    EXPECT_TRUE(core_->startAudio().has_value());
    device_->pump();
    return core_->deckStatus(deck)->read();
  }

  TempFolder folder_;
  DecoderOpeners openers_;
  // Owned by the core; it is valid only while that core holds the device.
  ManualAudioDevice* device_ = nullptr;
  // Declared last so that it is destroyed first, while the openers and the folder with the track
  // files still exist.
  std::unique_ptr<RuntimeCore> core_;
};

// The frame limit is the configured 600 seconds times the 48,000 Hz the device reports. The ring
// is asked for twice because callers may keep the pointer: each call has to give the same ring.
TEST_F(ManualCore, ReportsTheDeviceAndTheConfiguration) {
  EXPECT_EQ(core_->sampleRate(), 48000U);
  EXPECT_EQ(core_->bufferFrames(), 256U);
  EXPECT_EQ(core_->outputDeviceName(), "Test Output");
  EXPECT_EQ(core_->maxInMemoryFrames(), 28'800'000U);
  ASSERT_NE(core_->commandRing(), nullptr);
  EXPECT_EQ(core_->commandRing(), core_->commandRing());
  ASSERT_NE(core_->masterStatus(), nullptr);
  EXPECT_FALSE(core_->masterStatus()->read().hasHeadphoneOutputs);
}

// The headphone pair is channels 2 and 3, so a device needs at least four channels; three are not
// enough and six are fine. The status is read without a start or a pump, so the flag has to be set
// when the core is built.
TEST_F(ManualCore, FourChannelsGiveHeadphoneOutputs) {
  for (std::uint32_t channels : {1U, 2U, 3U, 4U, 6U}) {
    SCOPED_TRACE(channels);
    TestDeviceSpec spec;
    spec.channels = channels;
    make(testConfig(), spec);
    EXPECT_EQ(core_->masterStatus()->read().hasHeadphoneOutputs, channels > 3);
  }
}

// The deck number is checked before the file is touched: the path given here does not exist, yet
// the error names the deck and not a decoding failure. A deck that existed and was removed is
// refused in the same way as one that never did.
TEST_F(ManualCore, UnknownDecksAreRefusedBeforeAnythingHappens) {
  const auto removed = core_->removeDeck(7);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "unknown deck 7");
  const auto loaded = core_->load(7, folder_ / "missing.wav", {});
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "unknown deck 7");
  EXPECT_EQ(core_->deckStatus(7), nullptr);
  EXPECT_EQ(core_->peaks(7), nullptr);

  const api::DeckId deck = core_->addDeck();
  ASSERT_TRUE(core_->removeDeck(deck).has_value());
  EXPECT_EQ(core_->removeDeck(deck).error(), "unknown deck " + std::to_string(deck));
  EXPECT_EQ(core_->deckStatus(deck), nullptr);
}

// Removing deck 2, the highest number at that moment, still gives 3 next, so the number comes
// neither from the count of decks nor from the highest one left. A late command for a removed deck
// can thus not hit a new one.
TEST_F(ManualCore, DeckNumbersAreNeverGivenOutAgain) {
  EXPECT_EQ(core_->addDeck(), 1U);
  EXPECT_EQ(core_->addDeck(), 2U);
  ASSERT_TRUE(core_->removeDeck(2).has_value());
  EXPECT_EQ(core_->addDeck(), 3U);
  ASSERT_TRUE(core_->removeDeck(1).has_value());
  EXPECT_EQ(core_->addDeck(), 4U);
  EXPECT_NE(core_->deckStatus(3), nullptr);
  EXPECT_NE(core_->deckStatus(4), nullptr);
  EXPECT_EQ(status(4).deck, 4U);
}

// A load must open the new file successfully before it gives up the old track. Both failures, a
// missing file and one that is no audio, leave the same peaks object, the length of one second
// (48,000 frames) and the playing state as they were.
TEST_F(ManualCore, AFailedLoadLeavesThePreviousTrackPlaying) {
  ASSERT_TRUE(core_->startAudio().has_value());
  const api::DeckId deck = core_->addDeck();
  ASSERT_TRUE(core_->load(deck, tone("a.wav", 48000), {}).has_value());
  const auto peaks = core_->peaks(deck);
  ASSERT_NE(peaks, nullptr);
  ASSERT_TRUE(core_->commandRing()->push(EngineCommand::play(deck)));
  ASSERT_TRUE(status(deck).playing);

  const auto missing = folder_ / "missing.wav";
  const auto failed = core_->load(deck, missing, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("cannot decode " + missing.string() + ": ")) << failed.error();

  const auto notAudio = folder_ / "notes.txt";
  std::ofstream(notAudio) << "not audio at all";
  EXPECT_TRUE(core_->load(deck, notAudio, {}).error().starts_with("cannot decode "));

  const api::DeckStatus after = status(deck);
  EXPECT_TRUE(after.loaded);
  EXPECT_TRUE(after.playing);
  EXPECT_DOUBLE_EQ(after.duration, 1.0);
  EXPECT_EQ(core_->peaks(deck), peaks);
  EXPECT_GT(peakOf(device_->pump(), 2, 0), 0.1F);
}

// One row of the table below: the options given to the load and the result expected from it. The
// found flag is true only when a search ran and met sound, so a given start time leaves it false
// and the first sound at 0.
struct StartCase {
  const char* name;
  LoadOptions options;
  bool silentTrack;
  double startSeconds;
  double firstSoundSeconds;
  bool found;
};

class LoadStart : public ManualCore, public ::testing::WithParamInterface<StartCase> {};

// Each row checks the decision twice: in the result of the load, and in the deck's status after
// one period, which shows that the engine received the same start.
TEST_P(LoadStart, DecidesTheStartFrame) {
  const StartCase& c = GetParam();
  // Two seconds: half a second of silence, then a tone (or silence only).
  const auto file = c.silentTrack ? tone("silent.wav", 96000, 96000) : tone("track.wav", 96000, 24000);
  const api::DeckId deck = core_->addDeck();
  const auto result = core_->load(deck, file, c.options);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_DOUBLE_EQ(result->startSeconds, c.startSeconds);
  EXPECT_DOUBLE_EQ(result->firstSoundSeconds, c.firstSoundSeconds);
  EXPECT_EQ(result->firstSoundFound, c.found);

  // The deck takes the start frame over as its position and cue point.
  const api::DeckStatus s = status(deck);
  EXPECT_TRUE(s.loaded);
  EXPECT_FALSE(s.playing);
  EXPECT_DOUBLE_EQ(s.cue, c.startSeconds);
  EXPECT_DOUBLE_EQ(s.position, c.startSeconds);
}

// At 48,000 Hz, 0.00001 s is 0.48 of a frame and rounds to frame 0. The track has 96,000 frames,
// so 95,999 is the last valid start, while 2.0 s is frame 96,000, one past it, and falls back to
// the beginning. 1e300 is far too large for a frame number and has to be caught before it is
// converted to an integer. A given time, even zero or a negative one, rules out the search; only a
// missing time together with the flag runs it, and 24,000 silent frames then give 0.5 s.
INSTANTIATE_TEST_SUITE_P(
    Options, LoadStart,
    ::testing::Values(
        StartCase{"Default", {}, false, 0.0, 0.0, false},
        StartCase{"Given", {1.25, false}, false, 1.25, 0.0, false},
        StartCase{"GivenWinsOverFirstSound", {1.0, true}, false, 1.0, 0.0, false},
        StartCase{"ZeroStartsAtTheBeginningWithoutSearch", {0.0, true}, false, 0.0, 0.0, false},
        StartCase{"NegativeStartsAtTheBeginningWithoutSearch", {-3.0, true}, false, 0.0, 0.0, false},
        StartCase{"RoundedToTheNearestFrame", {0.00001, false}, false, 0.0, 0.0, false},
        StartCase{"OnTheLastFrame", {95999.0 / 48000.0, false}, false, 95999.0 / 48000.0, 0.0, false},
        StartCase{"BeyondTheEnd", {2.0, false}, false, 0.0, 0.0, false},
        StartCase{"FarBeyondTheEnd", {1e300, false}, false, 0.0, 0.0, false},
        StartCase{"FirstSound", {std::nullopt, true}, false, 0.5, 0.5, true},
        StartCase{"NoFirstSoundInSilence", {std::nullopt, true}, true, 0.0, 0.0, false}),
    [](const auto& row) { return std::string(row.param.name); });

// The fake has 144,000 frames but does not tell its length, so 100 s (frame 4,800,000) cannot be
// rejected as beyond the end and is taken as it is. Unknown length shows as a duration of 0, and
// such a track is streamed.
TEST_F(ManualCore, AnyStartIsTakenForATrackOfUnknownLength) {
  openers_.addFake("endless", 48000 * 3, false);
  const api::DeckId deck = core_->addDeck();
  const auto result = core_->load(deck, "endless", {100.0, false});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_DOUBLE_EQ(result->startSeconds, 100.0);
  const api::DeckStatus s = status(deck);
  EXPECT_DOUBLE_EQ(s.cue, 100.0);
  EXPECT_DOUBLE_EQ(s.duration, 0.0);
  EXPECT_FALSE(s.inMemory);
}

// The limit itself still fits: 48,000 frames are held in memory and 48,001 are streamed. The track
// of unknown length has just 48,000 frames too, but is streamed because that cannot be known when
// it is opened.
TEST_F(ManualCore, HoldsTracksUpToTheLimitInMemoryAndStreamsLongerOnes) {
  make(testConfig(1));  // one second: 48,000 frames
  EXPECT_EQ(core_->maxInMemoryFrames(), 48000U);
  openers_.addFake("unknown-length", 48000, false);

  struct Case {
    std::filesystem::path file;
    bool inMemory;
    double duration;
  };
  const Case cases[] = {{tone("limit.wav", 48000), true, 1.0},
                        {tone("longer.wav", 48001), false, 48001.0 / 48000.0},
                        {tone("short.wav", 100), true, 100.0 / 48000.0},
                        {"unknown-length", false, 0.0}};
  // One deck takes all the tracks in turn, so the switches between memory and streaming are
  // covered as well.
  const api::DeckId deck = core_->addDeck();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    ASSERT_TRUE(core_->load(deck, c.file, {}).has_value());
    // Only a track held in memory has peaks; a streamed one gives null.
    EXPECT_EQ(core_->peaks(deck) != nullptr, c.inMemory);
    const api::DeckStatus s = status(deck);
    EXPECT_EQ(s.inMemory, c.inMemory);
    EXPECT_DOUBLE_EQ(s.duration, c.duration);
  }
}

// Peaks belong to the track and not to the deck: they are null before the first load, vanish when
// a streamed track takes over, return with the next one in memory and end with the deck.
TEST_F(ManualCore, PeaksFollowTheDecksCurrentTrack) {
  make(testConfig(1));
  const api::DeckId deck = core_->addDeck();
  EXPECT_EQ(core_->peaks(deck), nullptr);
  ASSERT_TRUE(core_->load(deck, tone("memory.wav", 48000), {}).has_value());
  const auto peaks = core_->peaks(deck);
  ASSERT_NE(peaks, nullptr);
  // Integer division gives 187 for 48,000 / 256, and one more bin takes the 128 frames left over:
  // 188.
  EXPECT_EQ(peaks->binCount(), 48000U / 256 + 1);
  ASSERT_TRUE(core_->load(deck, tone("streamed.wav", 60000), {}).has_value());
  EXPECT_EQ(core_->peaks(deck), nullptr);
  ASSERT_TRUE(core_->load(deck, tone("memory2.wav", 4800), {}).has_value());
  ASSERT_NE(core_->peaks(deck), nullptr);
  ASSERT_TRUE(core_->removeDeck(deck).has_value());
  EXPECT_EQ(core_->peaks(deck), nullptr);
}

// Freeing takes two steps in order: a callback after the replacement, so that the engine has let
// go of the old track, and then a call on the main thread that reclaims. Neither step alone is
// enough, and the pointer is checked after each.
TEST_F(ManualCore, AReplacedTrackIsFreedOnlyAfterALaterCallbackAndAReclaim) {
  ASSERT_TRUE(core_->startAudio().has_value());
  const api::DeckId deck = core_->addDeck();
  ASSERT_TRUE(core_->load(deck, tone("first.wav", 4800), {}).has_value());
  // The peaks live as long as the track that fills them.
  std::weak_ptr<api::TrackPeaks> first = core_->peaks(deck);
  device_->pump();

  ASSERT_TRUE(core_->load(deck, tone("second.wav", 4800), {}).has_value());
  EXPECT_FALSE(first.expired());
  // Even a refused removal reclaims, which makes it a handy trigger that changes no deck.
  EXPECT_FALSE(core_->removeDeck(99).has_value());  // reclaims, but no callback ran since
  EXPECT_FALSE(first.expired());
  device_->pump();
  EXPECT_FALSE(first.expired());  // nothing is freed on the audio thread
  EXPECT_FALSE(core_->removeDeck(99).has_value());
  EXPECT_TRUE(first.expired());
}

// Here no callback ever ran between the loads, so the first two tracks are replaced before the
// engine has rendered a period with them. One callback and one reclaim must still free both and
// leave the third in place.
TEST_F(ManualCore, ATrackLoadedTwiceBeforeACallbackIsFreedToo) {
  ASSERT_TRUE(core_->startAudio().has_value());
  const api::DeckId deck = core_->addDeck();
  ASSERT_TRUE(core_->load(deck, tone("a.wav", 4800), {}).has_value());
  std::weak_ptr<api::TrackPeaks> a = core_->peaks(deck);
  ASSERT_TRUE(core_->load(deck, tone("b.wav", 4800), {}).has_value());
  std::weak_ptr<api::TrackPeaks> b = core_->peaks(deck);
  ASSERT_TRUE(core_->load(deck, tone("c.wav", 4800), {}).has_value());
  device_->pump();
  core_->addDeck();
  EXPECT_TRUE(a.expired());
  EXPECT_TRUE(b.expired());
  EXPECT_NE(core_->peaks(deck), nullptr);
}

// The very first period after the removal has to be silent, although the track still exists then.
// That same period is the callback the reclaim needs, so the next added deck frees the track.
TEST_F(ManualCore, ARemovedDeckIsSilentAtOnceAndFreedLater) {
  ASSERT_TRUE(core_->startAudio().has_value());
  const api::DeckId deck = core_->addDeck();
  ASSERT_TRUE(core_->load(deck, tone("a.wav", 48000), {}).has_value());
  std::weak_ptr<api::TrackPeaks> peaks = core_->peaks(deck);
  ASSERT_TRUE(core_->commandRing()->push(EngineCommand::play(deck)));
  device_->pump();
  EXPECT_GT(peakOf(device_->pump(), 2, 0), 0.1F);

  ASSERT_TRUE(core_->removeDeck(deck).has_value());
  EXPECT_EQ(peakOf(device_->pump(), 2, 0), 0.0F);
  EXPECT_FALSE(peaks.expired());
  core_->addDeck();
  EXPECT_TRUE(peaks.expired());
}

// The play command is pushed before the output starts and must not be lost: the pump of a stopped
// device gives silence and leaves the command waiting in the ring for the first real period.
TEST_F(ManualCore, PlaysTheLoadedTrackOnceStarted) {
  const api::DeckId deck = core_->addDeck();
  ASSERT_TRUE(core_->load(deck, tone("a.wav", 48000), {}).has_value());
  ASSERT_TRUE(core_->commandRing()->push(EngineCommand::play(deck)));
  EXPECT_EQ(peakOf(device_->pump(), 2, 0), 0.0F);  // not started: the device stays silent
  ASSERT_TRUE(core_->startAudio().has_value());
  device_->pump();
  const auto& out = device_->pump();
  EXPECT_NEAR(peakOf(out, 2, 0), 0.5F, 0.05F);
  EXPECT_NEAR(peakOf(out, 2, 1), 0.5F, 0.05F);
  EXPECT_GT(status(deck).position, 0.0);
}

// Key lock switched on and off while a track held in memory plays through
// the phase vocoder (primed on the core's own thread): the deck's timeline
// goes on, whether the periods come at the device's pace or back to back
// (the primer then late), at any pitch.
TEST_F(ManualCore, AKeylockSwitchWhilePlayingKeepsTheTimeline) {
  audio_io::AudioConfig config = testConfig();
  config.keylockEngine = api::StretcherKind::vocoder;
  // The stretcher is fixed when the core is built, so the one from the set-up is replaced.
  make(config);
  ASSERT_TRUE(core_->startAudio().has_value());
  const auto file = tone("a.wav", 48000 * 20);
  for (const bool paced : {true, false}) {
    for (const float pitch : {0.0F, 8.0F}) {
      SCOPED_TRACE(std::string(paced ? "paced" : "back to back") + ", pitch " + std::to_string(pitch));
      const api::DeckId deck = core_->addDeck();
      ASSERT_TRUE(core_->load(deck, file, {}).has_value());
      // The track must be decoded completely first, so that the loader cannot disturb the
      // timeline. The pumping is part of the wait, because a callback publishes the progress; the
      // deck is still stopped and its position does not move.
      ASSERT_TRUE(test::waitUntil(
          [&] {
            device_->pump();
            return core_->deckStatus(deck)->read().loadProgress >= 1.0F;
          },
          std::chrono::seconds(20)));
      // Pushed ahead of the play command, so that the deck runs at one speed from its first frame
      // and the expected position stays a plain product.
      ASSERT_TRUE(core_->commandRing()->push(EngineCommand::pitch(deck, pitch)));
      ASSERT_TRUE(core_->commandRing()->push(EngineCommand::play(deck)));
      // Counts only the periods since play; those pumped while the track loaded are left out.
      int periods = 0;
      // Paced: the primer answers between periods, as it has time to at a
      // device's pace; back to back it may answer late or not at all.
      auto play = [&](int n) {
        // The count goes on over all calls for this deck, since the position is compared with
        // everything played so far and not with the last stretch.
        for (int i = 0; i < n; ++i, ++periods) {
          device_->pump();
          if (paced) {
            ASSERT_TRUE(test::waitUntil([&] { return core_->primingsAnswered(); }, std::chrono::seconds(10)));
          }
        }
      };
      play(20);
      for (const bool on : {true, false, true}) {
        ASSERT_TRUE(core_->commandRing()->push(EngineCommand::keylock(deck, on)));
        play(16);
        const api::DeckStatus s = core_->deckStatus(deck)->read();
        EXPECT_EQ(s.keylock, on);
        // The position may be at most 4 frames off, however often the lock was switched. After 20
        // + 16 periods it should be 36 * 256 = 9,216 frames at pitch 0 and 9,953.28 at pitch 8;
        // after the last switch, with 68 periods, 17,408 and 18,800.64. Frames lost or played
        // twice at each switch would add up and show here.
        EXPECT_NEAR(s.position * 48000.0, periods * 256.0 * (1.0 + pitch / 100.0), 4.0) << "key lock " << on;
      }
      ASSERT_TRUE(core_->removeDeck(deck).has_value());
    }
  }
}

// A failed start must not count as started, or the second call would do nothing and the output
// would stay silent. Of the three calls two reach the device: the one that fails and the one that
// succeeds.
TEST_F(ManualCore, StartsTheDeviceOnceAndRetriesAfterAFailure) {
  device_->failNextStart("cannot start audio output: device busy");
  const auto failed = core_->startAudio();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "cannot start audio output: device busy");
  EXPECT_FALSE(device_->started());
  ASSERT_TRUE(core_->startAudio().has_value());
  ASSERT_TRUE(core_->startAudio().has_value());
  EXPECT_EQ(device_->startCalls(), 2);
  EXPECT_TRUE(device_->started());
}

// The loader of a track held in memory ends once the core retires the track,
// even though the track itself is freed only later.
class RetiredLoader : public ManualCore {
 protected:
  // Chunk size divided by read size, 65,536 / 4,096; it has to match the read limit set on the
  // fake below.
  static constexpr std::uint64_t kReadsPerChunk = 16;  // 65,536 frames in reads of 4,096
  static constexpr std::uint64_t kChunks = 20;

  // A track whose reads wait for permits: the constructor's chunk 0 and the
  // loader's chunk 1 may go, the loader then waits inside chunk 2.
  std::shared_ptr<test::FakeDecoderControl> gatedTrack(const std::string& name) {
    // 20 chunks are 1,310,720 frames, about 27 s and so well below the 600 s limit: the track is
    // held in memory and gets a loader.
    auto control = openers_.addFake(name, kChunks * 65536);
    control->setMaxFramesPerRead(4096);
    control->setGated(true);
    // 32 permits. With fewer than 16 the load itself would wait for ever in chunk 0, as nobody
    // else gives permits on this thread.
    control->allowReads(2 * kReadsPerChunk);
    return control;
  }

  // The loader was told to stop while it waits inside chunk 2: it may finish
  // that chunk (its reads get permits) and must then end. A loader that went
  // on would wait for a permit for its next read, which it never gets. That
  // wait is looked for for a while; only the loader's own step from one read
  // to the next has to fall into it.
  static void expectEndsAfterItsChunk(test::FakeDecoderControl& control) {
    // 16 permits more make 48 in all, exactly enough for chunks 0 to 2, so any further read would
    // block and be noticed.
    control.allowReads(kReadsPerChunk);
    EXPECT_TRUE(control.waitForReads(3 * kReadsPerChunk)) << "the loader did not finish its chunk";
    EXPECT_FALSE(control.waitForBlockedRead(500ms)) << "the loader went on decoding";
    EXPECT_EQ(control.readCount(), 3 * kReadsPerChunk);
    control.setGated(false);  // a loader that went on must not hold up the teardown
  }
};

TEST_F(RetiredLoader, StopsWhenTheTrackIsReplaced) {
  const auto control = gatedTrack("slow");
  const api::DeckId deck = core_->addDeck();
  ASSERT_TRUE(core_->load(deck, "slow", {}).has_value());
  // Makes sure the loader is already inside chunk 2 when it is told to stop. Stopped earlier, it
  // could end before that chunk, and the expected 48 reads would not be reached.
  ASSERT_TRUE(control->waitForBlockedRead());
  ASSERT_TRUE(core_->load(deck, tone("next.wav", 4800), {}).has_value());
  // It finishes the chunk it is in (chunk 2) and ends: not the 320 reads of all.
  expectEndsAfterItsChunk(*control);
}

TEST_F(RetiredLoader, StopsWhenTheDeckIsRemoved) {
  const auto control = gatedTrack("slow");
  const api::DeckId deck = core_->addDeck();
  ASSERT_TRUE(core_->load(deck, "slow", {}).has_value());
  ASSERT_TRUE(control->waitForBlockedRead());
  ASSERT_TRUE(core_->removeDeck(deck).has_value());
  expectEndsAfterItsChunk(*control);
}

// The counterpart of the two tests above: a loader that always ended after chunk 2 would pass
// those but fail here. The new permits alone cover all 320 reads of the track, and full progress
// shows that the last chunk counted.
TEST_F(RetiredLoader, KeepsDecodingTheCurrentTrack) {
  const auto control = gatedTrack("slow");
  const api::DeckId deck = core_->addDeck();
  ASSERT_TRUE(core_->load(deck, "slow", {}).has_value());
  ASSERT_TRUE(control->waitForBlockedRead());
  control->allowReads(kChunks * kReadsPerChunk);
  EXPECT_TRUE(control->waitForReads(kChunks * kReadsPerChunk)) << control->readCount() << " reads";
  EXPECT_TRUE(test::waitUntil([&] { return status(deck).loadProgress == 1.0F; }, 10s))
      << status(deck).loadProgress;
}

// The same operations while a device thread runs the engine.
class ThreadedCore : public ::testing::Test {
 protected:
  // The start is asserted here because a fatal failure in the set-up makes the test framework skip
  // the body, which would otherwise wait for periods that never come.
  void SetUp() override {
    auto device = std::make_unique<ThreadedAudioDevice>(TestDeviceSpec{}, 200us);
    device_ = device.get();
    core_ = std::make_unique<RuntimeCore>(std::move(device), testConfig());
    ASSERT_TRUE(core_->startAudio().has_value());
  }

  TempFolder folder_;
  ThreadedAudioDevice* device_ = nullptr;
  std::unique_ptr<RuntimeCore> core_;
};

// The same rules as on the hand-pumped device, now with callbacks running between the calls. Only
// the first 14 characters of the decoding error are compared, as the rest depends on the path and
// the decoder.
TEST_F(ThreadedCore, RefusesUnknownDecksAndNeverReusesNumbers) {
  EXPECT_EQ(core_->removeDeck(7).error(), "unknown deck 7");
  EXPECT_EQ(core_->load(7, "x.wav", {}).error(), "unknown deck 7");
  EXPECT_EQ(core_->addDeck(), 1U);
  EXPECT_EQ(core_->addDeck(), 2U);
  ASSERT_TRUE(core_->removeDeck(2).has_value());
  EXPECT_EQ(core_->addDeck(), 3U);
  EXPECT_EQ(core_->load(1, folder_ / "missing.wav", {}).error().substr(0, 14), "cannot decode ");
}

TEST_F(ThreadedCore, LoadsPlaysReplacesAndRemovesWhileRunning) {
  const auto file = folder_ / "a.wav";
  ASSERT_TRUE(test::writeTone(file, 96000));
  const api::DeckId deck = core_->addDeck();
  const auto result = core_->load(deck, file, {0.5, false});
  ASSERT_TRUE(result.has_value()) << result.error();
  std::weak_ptr<api::TrackPeaks> first = core_->peaks(deck);
  // Two periods and not one: a period may already be under way when the load returns, but the next
  // one starts after it and sees the new track.
  ASSERT_TRUE(device_->waitPeriods(2));
  EXPECT_DOUBLE_EQ(core_->deckStatus(deck)->read().cue, 0.5);

  ASSERT_TRUE(core_->commandRing()->push(EngineCommand::play(deck)));
  ASSERT_TRUE(device_->waitPeriods(4));
  EXPECT_TRUE(core_->deckStatus(deck)->read().playing);
  EXPECT_GT(core_->deckStatus(deck)->read().position, 0.5);

  ASSERT_TRUE(core_->load(deck, file, {}).has_value());
  ASSERT_TRUE(device_->waitPeriods(2));
  core_->addDeck();  // reclaims
  EXPECT_TRUE(first.expired());
  EXPECT_FALSE(core_->deckStatus(deck)->read().playing);  // a new track stops the deck

  std::weak_ptr<api::TrackPeaks> second = core_->peaks(deck);
  ASSERT_TRUE(core_->removeDeck(deck).has_value());
  ASSERT_TRUE(device_->waitPeriods(2));
  // The refused removal serves as the reclaim here, after the two periods that let the engine drop
  // the removed deck.
  ASSERT_TRUE(core_->removeDeck(99).error() == "unknown deck 99");
  EXPECT_TRUE(second.expired());
}

TEST_F(ThreadedCore, IsDestroyedWhilePlaying) {
  const auto file = folder_ / "a.wav";
  ASSERT_TRUE(test::writeTone(file, 48000));
  for (int i = 0; i < 3; ++i) {
    const api::DeckId deck = core_->addDeck();
    ASSERT_TRUE(core_->load(deck, file, {}).has_value());
    ASSERT_TRUE(core_->commandRing()->push(EngineCommand::play(deck)));
  }
  // Gives the commands time to reach the engine, so that the core is torn down with three decks
  // really playing and not with commands still waiting.
  ASSERT_TRUE(device_->waitPeriods(3));
  core_.reset();  // stops the device thread before the engine goes
}

// A core whose output can be lost, moved and opened again, on a clock the
// test moves.
class OutputCare : public ManualCore {
 protected:
  // Replaces the core from the set-up by one with an opener and a clock. Both read the members of
  // the fixture when they are called, so a test can change the next device, the failures or the
  // time at any point afterwards.
  void care(std::uint32_t channels = 2) {
    TestDeviceSpec spec;
    spec.channels = channels;
    nextSpec_ = spec;
    make(testConfig(), spec);
    core_->setDeviceOpener(
        [this]() -> std::expected<std::unique_ptr<audio_io::AudioDevice>, std::string> {
          // Counted before the failure is decided, so failed attempts are included.
          ++opens_;
          if (failOpens_ > 0) {
            --failOpens_;
            return std::unexpected(std::string("cannot open audio output: no sound server"));
          }
          auto device = std::make_unique<ManualAudioDevice>(nextSpec_);
          // Set before the core gets the device. The device keeps the channel count of its spec
          // while its real output has another, which is how a four-channel engine ends up on a
          // stereo output.
          if (nextOutputChannels_) device->setOutputChannels(*nextOutputChannels_);
          // Follows each device handed out, so that the tests pump and inspect the new one after a
          // reopening.
          device_ = device.get();
          return device;
        },
        [this] { return now_; });
  }

  // Two playing decks: `cued` with its fader down and the headphone cue on
  // (heard only on the headphone pair), `master` at full volume.
  void playTwoDecks() {
    cued_ = core_->addDeck();
    master_ = core_->addDeck();
    ASSERT_TRUE(core_->load(cued_, tone("cued.wav", 480000, 0, 0.5F), {}).has_value());
    ASSERT_TRUE(core_->load(master_, tone("master.wav", 480000, 0, 0.25F), {}).has_value());
    for (const EngineCommand& command :
         {EngineCommand::volume(cued_, 0.0F), EngineCommand::headphoneCue(cued_, true),
          EngineCommand::play(cued_), EngineCommand::play(master_)}) {
      ASSERT_TRUE(core_->commandRing()->push(command));
    }
    ASSERT_TRUE(status(cued_).playing);
    ASSERT_TRUE(status(master_).playing);
  }

  // Reads the status without running a period, unlike the helper of the base fixture. Tests of a
  // lost output need that, because no device is there to pump.
  bool playing(api::DeckId deck) { return core_->deckStatus(deck)->read().playing; }

  std::chrono::steady_clock::time_point now_{};
  int opens_ = 0;
  int failOpens_ = 0;
  TestDeviceSpec nextSpec_;
  std::optional<std::uint32_t> nextOutputChannels_;
  api::DeckId cued_ = 0;
  api::DeckId master_ = 0;
};

// The check that finds the loss only reports it and pauses the decks; reopening starts with the
// check after it. The last known sample rate stays available meanwhile, while the device name
// becomes empty.
TEST_F(OutputCare, ALostOutputPausesEveryDeckAndIsReopenedWithAGrowingPause) {
  care();
  playTwoDecks();
  EXPECT_FALSE(core_->checkOutput().lost);

  device_->loseOutput();
  const api::OutputChanges lost = core_->checkOutput();
  EXPECT_TRUE(lost.lost);
  EXPECT_FALSE(lost.restored);
  EXPECT_TRUE(core_->outputLost());
  EXPECT_FALSE(playing(cued_));  // published although no device runs
  EXPECT_FALSE(playing(master_));
  EXPECT_EQ(core_->outputDeviceName(), "");
  EXPECT_EQ(core_->sampleRate(), 48000U);
  EXPECT_TRUE(core_->startAudio().has_value());  // started once; nothing to do

  // The first attempt comes with the next check, then after 0.25, 0.5, 1
  // and 2 s, and every 2 s from then on.
  failOpens_ = 6;
  for (const int pause : {0, 250, 500, 1000, 2000, 2000}) {
    SCOPED_TRACE(pause);
    const int before = opens_;
    if (pause > 0) {
      // Stops one millisecond short of the pause to show that no attempt comes early; the last
      // millisecond then makes it due. With 250, the check at 249 ms opens nothing and the one at
      // 250 ms does.
      now_ += std::chrono::milliseconds{pause - 1};
      EXPECT_FALSE(core_->checkOutput().restored);
      EXPECT_EQ(opens_, before);
      now_ += 1ms;
    }
    EXPECT_FALSE(core_->checkOutput().restored);
    EXPECT_EQ(opens_, before + 1);
  }
  // The six failures set up above; the seventh attempt, 2 s after the last of them, succeeds.
  EXPECT_EQ(core_->reopenAttempts(), 6);
  now_ += 2000ms;
  const api::OutputChanges back = core_->checkOutput();
  EXPECT_TRUE(back.restored);
  EXPECT_FALSE(back.lost);
  EXPECT_FALSE(back.masterOnly);
  EXPECT_FALSE(core_->outputLost());
  EXPECT_TRUE(device_->started());
  EXPECT_EQ(core_->outputDeviceName(), "Test Output");

  // The decks stay paused until asked to play again.
  EXPECT_EQ(peakOf(device_->pump(), 2, 0), 0.0F);
  ASSERT_TRUE(core_->commandRing()->push(EngineCommand::play(master_)));
  device_->pump();
  EXPECT_NEAR(peakOf(device_->pump(), 2, 0), 0.25F, 0.03F);
  EXPECT_FALSE(core_->checkOutput().lost);
}

// Commands sent while there is no output take effect at the next check, and
// nothing they start plays on when the sound returns.
TEST_F(OutputCare, CommandsSentWhileTheOutputIsLostApplyAtOnceButStartNothing) {
  care();
  playTwoDecks();
  device_->loseOutput();
  ASSERT_TRUE(core_->checkOutput().lost);
  // Keeps the output lost through the next check, so that the effect of the commands can be seen
  // with no device running at all.
  failOpens_ = 1;
  for (const EngineCommand& command : {EngineCommand::seek(master_, 4.0), EngineCommand::play(master_),
                                       EngineCommand::play(cued_)}) {
    ASSERT_TRUE(core_->commandRing()->push(command));
  }
  EXPECT_FALSE(core_->checkOutput().restored);
  // The seek shows in the status without any pump, so the check itself has to take the commands
  // from the ring and publish the result. The play commands were taken too, but leave the decks
  // paused.
  EXPECT_NEAR(core_->deckStatus(master_)->read().position, 4.0, 0.05);
  EXPECT_FALSE(playing(master_));
  EXPECT_FALSE(playing(cued_));

  // The first attempt failed, so the next one is due after 250 ms.
  now_ += 250ms;
  ASSERT_TRUE(core_->checkOutput().restored);
  device_->pump();
  EXPECT_EQ(peakOf(device_->pump(), 2, 0), 0.0F);
  EXPECT_FALSE(playing(master_));
}

// The engine keeps the channel count and rate it was built with, so a device with 4 channels
// instead of 2, or 44,100 Hz instead of 48,000, cannot take over. A refusal counts as a failed
// attempt and lengthens the pause like any other: 250 ms after the first, 500 ms after the second.
TEST_F(OutputCare, AReopenedDeviceOfAnotherShapeOrThatWillNotStartIsRefused) {
  care();
  playTwoDecks();
  device_->loseOutput();
  ASSERT_TRUE(core_->checkOutput().lost);
  nextSpec_.channels = 4;  // the engine is built for two
  EXPECT_FALSE(core_->checkOutput().restored);
  EXPECT_EQ(core_->reopenAttempts(), 1);
  nextSpec_.channels = 2;
  nextSpec_.sampleRate = 44100;
  now_ += 250ms;
  EXPECT_FALSE(core_->checkOutput().restored);
  EXPECT_EQ(core_->reopenAttempts(), 2);
  nextSpec_.sampleRate = 48000;
  now_ += 500ms;
  EXPECT_TRUE(core_->checkOutput().restored);
}

TEST_F(OutputCare, WithoutAnOpenerALostOutputStaysLostAndNothingPlays) {
  // Builds the core without an opener, so there is nothing to reopen the output with.
  make();
  const api::DeckId deck = core_->addDeck();
  ASSERT_TRUE(core_->load(deck, tone("a.wav", 48000), {}).has_value());
  ASSERT_TRUE(core_->commandRing()->push(EngineCommand::play(deck)));
  ASSERT_TRUE(status(deck).playing);
  device_->loseOutput();
  EXPECT_TRUE(core_->checkOutput().lost);
  EXPECT_FALSE(playing(deck));
  // The loss is reported by one check only; later ones stay quiet, while the core goes on saying
  // that the output is lost.
  for (int i = 0; i < 3; ++i) {
    const api::OutputChanges changes = core_->checkOutput();
    EXPECT_FALSE(changes.lost || changes.restored || changes.masterOnly);
  }
  EXPECT_TRUE(core_->outputLost());
}

TEST_F(OutputCare, AnOutputMovedToAStereoDevicePlaysTheMasterOnlyUntilMovedBack) {
  care(4);
  playTwoDecks();
  const auto& before = device_->pump();
  EXPECT_NEAR(peakOf(before, 4, 2), 0.5F, 0.05F);  // the cue on the headphone pair
  EXPECT_NEAR(peakOf(before, 4, 0), 0.25F, 0.03F);

  device_->moveOutput(2);
  // At once, before the main thread has looked: the master on every pair.
  const auto& moved = device_->pump();
  EXPECT_NEAR(peakOf(moved, 4, 2), 0.25F, 0.03F);
  EXPECT_NEAR(peakOf(moved, 4, 0), 0.25F, 0.03F);
  const api::OutputChanges changes = core_->checkOutput();
  EXPECT_TRUE(changes.masterOnly);
  EXPECT_FALSE(changes.lost);
  // The check changes the setting on the main thread, and the status shows it only after the next
  // period; without this pump the flag read below would be the old one.
  device_->pump();
  EXPECT_FALSE(core_->masterStatus()->read().hasHeadphoneOutputs);
  EXPECT_NEAR(peakOf(device_->pump(), 4, 2), 0.25F, 0.03F);
  EXPECT_FALSE(core_->checkOutput().masterOnly);  // said once

  // The way back is not reported as a change, but the headphone pair has to carry the cue again
  // after the next period.
  device_->moveOutput(4);
  EXPECT_FALSE(core_->checkOutput().masterOnly);
  device_->pump();
  EXPECT_TRUE(core_->masterStatus()->read().hasHeadphoneOutputs);
  EXPECT_NEAR(peakOf(device_->pump(), 4, 2), 0.5F, 0.05F);
}

TEST_F(OutputCare, AnOutputReopenedOnAStereoDeviceIsMasterOnlyFromItsFirstPeriod) {
  care(4);
  playTwoDecks();
  device_->loseOutput();
  ASSERT_TRUE(core_->checkOutput().lost);
  // Only the real output is stereo; the spec still has four channels, so the device fits the
  // engine and is accepted. One check then reports both the return and the missing headphones.
  nextOutputChannels_ = 2;
  const api::OutputChanges back = core_->checkOutput();
  EXPECT_TRUE(back.restored);
  EXPECT_TRUE(back.masterOnly);
  // The loss paused both decks, so they have to be started again before there is anything to
  // measure.
  ASSERT_TRUE(core_->commandRing()->push(EngineCommand::play(cued_)));
  ASSERT_TRUE(core_->commandRing()->push(EngineCommand::play(master_)));
  device_->pump();
  const auto& out = device_->pump();
  EXPECT_NEAR(peakOf(out, 4, 2), 0.25F, 0.03F);  // the master, not the cue
  EXPECT_FALSE(core_->masterStatus()->read().hasHeadphoneOutputs);
}

// The core on miniaudio's silent null back end, as start-up builds it.
TEST(NullBackendCore, FourChannelsGiveHeadphoneOutputsAndTheEngineRuns) {
  audio_io::AudioConfig config = testConfig();
  config.nullBackend = true;
  config.fourChannels = true;
  auto device = audio_io::openOutput(config);
  ASSERT_TRUE(device.has_value()) << device.error();
  RuntimeCore core(std::move(*device), config);
  EXPECT_TRUE(core.masterStatus()->read().hasHeadphoneOutputs);
  EXPECT_EQ(core.outputDeviceName(), "NULL Playback Device");
  EXPECT_EQ(core.sampleRate(), 48000U);

  const api::DeckId deck = core.addDeck();
  ASSERT_TRUE(core.startAudio().has_value());
  ASSERT_TRUE(core.commandRing()->push(EngineCommand::volume(deck, 0.5F)));
  // The result of the wait is not looked at; after a timeout the comparison below fails and prints
  // the volume that was really there.
  test::waitUntil([&] { return core.deckStatus(deck)->read().volume == 0.5F; }, 10s);
  EXPECT_FLOAT_EQ(core.deckStatus(deck)->read().volume, 0.5F);
}

}  // namespace
}  // namespace vek::core::runtime

// Damaged and hostile files through a deck load: a clear error, or a track
// that plays without a crash and without anything but finite, sane output.
namespace vek::core::runtime {
namespace {

// Each file states its expected outcome, and the two branches rule out the opposite one: an error
// for a file that should play, or a load of one that should be refused. An outcome that is neither
// of these passes either way. For an error the reason given for the file must appear in the text.
TEST_F(ManualCore, HostileFilesLoadWithAClearErrorOrPlaySafely) {
  std::string error;
  const auto files = test::makeHostileFiles(folder_.path(), error);
  ASSERT_FALSE(files.empty()) << error;
  ASSERT_TRUE(core_->startAudio().has_value());
  const api::DeckId deck = core_->addDeck();
  for (const auto& file : files) {
    SCOPED_TRACE(file.what);
    const auto loaded = core_->load(deck, file.path, {});
    if (!loaded) {
      EXPECT_TRUE(loaded.error().starts_with("cannot decode " + file.path.string() + ": ")) << loaded.error();
      EXPECT_NE(loaded.error().find(file.reason), std::string::npos) << loaded.error();
      EXPECT_NE(file.outcome, test::HostileOutcome::plays) << loaded.error();
      continue;
    }
    EXPECT_NE(file.outcome, test::HostileOutcome::refused);
    ASSERT_TRUE(core_->commandRing()->push(EngineCommand::play(deck)));
    // 40 periods of 256 frames are 10,240 frames, about 0.2 s at 48,000 Hz. Each sample is
    // checked, and the first bad one ends the test.
    for (int period = 0; period < 40; ++period) {
      const auto& out = device_->pump();
      for (const float x : out) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0F) << x;
    }
    // Stops the deck before the next file, since a load that fails would leave this track playing.
    ASSERT_TRUE(core_->commandRing()->push(EngineCommand::pause(deck)));
    device_->pump();
  }
}

}  // namespace
}  // namespace vek::core::runtime

namespace vek::core::runtime {
namespace {

// A file cut short: once decoded, the deck's length is what the file holds
// and the status says it is damaged; a whole file is not.
TEST_F(ManualCore, ACutFileEndsWhereItsDataEnds) {
  // Noise hardly compresses, so the bytes are spread evenly over the time and half of the file
  // holds about half of the sound. A tone could pack very unevenly and make the length after the
  // cut hard to predict.
  const auto noise = test::noiseSamples(4 * 44'100, 2, 21, 0.3F);
  const auto wav = folder_ / "whole.wav";
  ASSERT_TRUE(test::writeWav(wav, noise, 2, 44'100));
  ASSERT_TRUE(test::encodeFlac(wav, folder_ / "whole.flac"));
  {
    // Binary mode on both sides, since a translation of line ends would damage the bytes. The
    // output stream is a temporary and closes at the end of its statement, so the cut file is
    // complete before it is loaded.
    std::ifstream in(folder_ / "whole.flac", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(folder_ / "cut.flac", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  const api::DeckId deck = core_->addDeck();
  for (const char* name : {"whole.flac", "cut.flac"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(core_->load(deck, folder_ / name, {}).has_value());
    api::DeckStatus s = status(deck);
    // The damage is known only when the decoder reaches the end of the data, so the test waits for
    // full progress. Each poll runs a period and keeps the last status for the checks below.
    test::waitUntil([&] { return (s = status(deck)).loadProgress >= 1.0F; }, 60s);
    ASSERT_EQ(s.loadProgress, 1.0F);
    const bool cut = std::string(name) == "cut.flac";
    EXPECT_EQ(s.damaged, cut);
    if (cut) {
      // About 2 s of the 4 are expected; the wide range allows for the header and for the frame in
      // which the cut falls.
      EXPECT_GT(s.duration, 1.0);
      EXPECT_LT(s.duration, 3.0);
    } else {
      EXPECT_DOUBLE_EQ(s.duration, 4.0);
    }
  }
}

}  // namespace
}  // namespace vek::core::runtime
