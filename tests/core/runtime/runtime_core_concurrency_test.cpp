// The runtime core under a running device thread: decks added, loaded,
// played and removed over and over while the engine renders; the output
// moved between devices and lost and reopened while decks play.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/api/track_peaks.h"
#include "core/runtime/runtime_core.h"
#include "tests/core/runtime/runtime_test_files.h"
#include "tests/support/deadline.h"
#include "tests/support/test_device.h"

namespace vek::core::runtime {
namespace {

using namespace std::chrono_literals;
using api::EngineCommand;

TEST(RuntimeCoreConcurrency, ThousandAddLoadPlayRemoveCycles) {
  test::TempFolder folder;
  // A short track (one chunk) and a streamed one (above the one-second limit).
  const auto shortTrack = folder / "short.wav";
  const auto longTrack = folder / "long.wav";
  ASSERT_TRUE(test::writeTone(shortTrack, 9600));
  ASSERT_TRUE(test::writeTone(longTrack, 60000, 0, 0.5F, 220.0));

  audio_io::AudioConfig config;
  config.bufferFrames = 128;
  config.maxInMemorySeconds = 1;
  config.keylockEngine = vek::core::api::StretcherKind::soundTouch;
  auto device = std::make_unique<test::ThreadedAudioDevice>(test::TestDeviceSpec{48000, 4, 128, "Test Output"}, 1ms);
  test::ThreadedAudioDevice* raw = device.get();
  auto core = std::make_unique<RuntimeCore>(std::move(device), config);
  ASSERT_TRUE(core->startAudio().has_value());

  std::vector<std::weak_ptr<api::TrackPeaks>> freed;
  const api::DeckId keeper = core->addDeck();  // stays the whole time
  ASSERT_TRUE(core->load(keeper, shortTrack, {}).has_value());
  api::DeckId last = keeper;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    const api::DeckId deck = core->addDeck();
    ASSERT_GT(deck, last);
    last = deck;
    const bool streamed = cycle % 8 == 7;
    api::LoadOptions options;
    if (cycle % 3 == 1) options.startSeconds = 0.05;
    if (cycle % 6 == 2) options.startAtFirstSound = true;
    ASSERT_TRUE(core->load(deck, streamed ? longTrack : shortTrack, options).has_value());
    if (!streamed) freed.push_back(core->peaks(deck));
    core->commandRing()->push(EngineCommand::play(deck));
    core->commandRing()->push(EngineCommand::headphoneCue(deck, true));
    core->commandRing()->push(EngineCommand::play(keeper));
    (void)core->deckStatus(deck)->read();
    (void)core->masterStatus()->read();
    if (cycle % 10 == 0) {
      // Replace the track while the deck plays.
      ASSERT_TRUE(core->load(deck, shortTrack, {}).has_value());
      freed.push_back(core->peaks(deck));
    }
    if (cycle % 10 == 5) {
      ASSERT_TRUE(core->load(keeper, shortTrack, {}).has_value());
    }
    ASSERT_TRUE(core->removeDeck(deck).has_value());
    EXPECT_EQ(core->deckStatus(deck), nullptr);
  }
  // Two more callbacks and a reclaim free everything retired.
  ASSERT_TRUE(raw->waitPeriods(2));
  core->addDeck();
  for (const auto& peaks : freed) EXPECT_TRUE(peaks.expired());
  EXPECT_TRUE(core->deckStatus(keeper)->read().loaded);
  core.reset();
}

TEST(RuntimeCoreConcurrency, MovesLossesAndReopensWhileDecksPlay) {
  test::TempFolder folder;
  const auto track = folder / "tone.wav";
  ASSERT_TRUE(test::writeTone(track, 48000 * 20));

  audio_io::AudioConfig config;
  config.bufferFrames = 128;
  config.keylockEngine = vek::core::api::StretcherKind::soundTouch;
  const test::TestDeviceSpec spec{48000, 4, 128, "Test Output"};
  auto device = std::make_unique<test::ThreadedAudioDevice>(spec, 200us);
  test::ThreadedAudioDevice* current = device.get();
  auto core = std::make_unique<RuntimeCore>(std::move(device), config);
  core->setDeviceOpener([&]() -> std::expected<std::unique_ptr<audio_io::AudioDevice>, std::string> {
    auto fresh = std::make_unique<test::ThreadedAudioDevice>(spec, 200us);
    current = fresh.get();
    return fresh;
  });
  ASSERT_TRUE(core->startAudio().has_value());
  const api::DeckId deck = core->addDeck();
  ASSERT_TRUE(core->load(deck, track, {}).has_value());

  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(core->commandRing()->push(EngineCommand::play(deck)));
    ASSERT_TRUE(core->commandRing()->push(EngineCommand::headphoneCue(deck, true)));
    ASSERT_TRUE(current->waitPeriods(2));
    // Moved to a stereo device and back: the device thread clears the
    // headphone outputs while the main thread checks and sets them.
    for (const std::uint32_t channels : {2U, 4U}) {
      current->moveOutput(channels);
      if (channels == 2U) {
        // Polled without a pause, so the checks race the device thread.
        ASSERT_TRUE(test::waitUntil(
            [&] {
              (void)core->masterStatus()->read();
              return core->checkOutput().masterOnly;
            },
            10s, 0us));
      }
      ASSERT_TRUE(current->waitPeriods(2));
    }
    ASSERT_TRUE(core->checkOutput().masterOnly == false);
    if (round % 4 == 3) {
      current->loseOutput();
      ASSERT_TRUE(core->checkOutput().lost);
      EXPECT_FALSE(core->deckStatus(deck)->read().playing);
      ASSERT_TRUE(core->checkOutput().restored);
      ASSERT_TRUE(current->waitPeriods(2));
    }
  }
  core.reset();
}

}  // namespace
}  // namespace vek::core::runtime
