// What the engine renders reaches a real sound server: a private PulseAudio
// server with null sinks, recorded from their monitors; streams routed and
// moved to a stereo sink, and a server that dies and comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/audio_io/miniaudio_device.h"
#include "core/runtime/runtime_core.h"
#include "tests/core/runtime/runtime_test_files.h"
#include "tests/support/deadline.h"
#include "tests/support/pulse_server.h"

namespace vek::core::runtime {
namespace {

using namespace std::chrono_literals;
using api::EngineCommand;
using test::PulseServer;

// Waits until `done` holds; false after the (stretched) hang guard.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds guard = 30000ms) {
  return test::waitUntil(done, guard);
}

// The core as start-up builds it, reopening a lost output the same way.
std::unique_ptr<RuntimeCore> startupCore(const audio_io::AudioConfig& config) {
  auto opened = audio_io::openOutput(config);
  EXPECT_TRUE(opened.has_value()) << opened.error();
  if (!opened) return nullptr;
  const std::uint32_t channels = (*opened)->channels();
  const ma_backend backend = (*opened)->backend();
  auto core = std::make_unique<RuntimeCore>(std::move(*opened), config);
  core->setDeviceOpener(
      [config, channels, backend]() -> std::expected<std::unique_ptr<audio_io::AudioDevice>, std::string> {
        auto again = audio_io::openOutput(config, channels, backend);
        if (!again) return std::unexpected(again.error());
        return std::unique_ptr<audio_io::AudioDevice>(std::move(*again));
      });
  return core;
}

TEST(PulsePlayback, TheDeckReachesTheMasterAndTheHeadphoneChannels) {
  if (!PulseServer::available()) {
    GTEST_SKIP() << "pulseaudio is not installed: no sound server to test against";
  }
  auto server = PulseServer::start(4);
  ASSERT_TRUE(server.has_value()) << server.error();

  test::TempFolder folder;
  const auto file = folder / "tone.wav";
  ASSERT_TRUE(test::writeTone(file, 48000 * 8));

  // Opened as start-up opens it in headphone mode.
  audio_io::AudioConfig config;
  config.deviceName = "NULL output";
  config.fourChannels = true;
  config.bufferFrames = 1024;  // the longest period: fewest dropouts on a busy machine
  auto device = audio_io::openOutput(config);
  ASSERT_TRUE(device.has_value()) << device.error();
  ASSERT_EQ((*device)->internalChannels(), 4U);
  RuntimeCore core(std::move(*device), config);
  EXPECT_EQ(core.outputDeviceName(), "Null Output");
  EXPECT_TRUE(core.masterStatus()->read().hasHeadphoneOutputs);

  const api::DeckId deck = core.addDeck();
  ASSERT_TRUE(core.load(deck, file, {}).has_value());
  ASSERT_TRUE(core.commandRing()->push(EngineCommand::headphoneCue(deck, true)));
  ASSERT_TRUE(core.commandRing()->push(EngineCommand::play(deck)));
  ASSERT_TRUE((*server)->startRecording().has_value());
  ASSERT_TRUE(core.startAudio().has_value());

  // 50 ms windows hold 22 whole cycles; a loaded machine may drop a period
  // now and then, so half a second of clean windows is asked for, recording
  // until they are there.
  constexpr std::size_t window = 2400;
  const auto cleanWindows = [](const std::vector<float>& recording) {
    std::size_t clean = 0;
    const auto start = PulseServer::firstSound(recording, 4, 0);
    if (!start) return clean;
    for (std::size_t from = *start; from + window <= recording.size() / 4; from += window) {
      bool ok = true;
      for (unsigned channel = 0; channel < 4; ++channel) {
        ok = ok && std::fabs(PulseServer::toneAmplitude(recording, 4, channel, 440.0, from, window) - 0.5) < 0.03;
      }
      if (ok) ++clean;
    }
    return clean;
  };
  test::waitUntil([&] { return cleanWindows((*server)->recordedSoFar()) >= 10; }, std::chrono::seconds{60},
                  std::chrono::milliseconds{100});
  EXPECT_TRUE(core.deckStatus(deck)->read().playing);
  auto recording = (*server)->stopRecording();
  ASSERT_TRUE(recording.has_value()) << recording.error();
  const auto start = PulseServer::firstSound(*recording, 4, 0);
  ASSERT_TRUE(start.has_value()) << "nothing reached the sink (" << recording->size() << " samples)";
  EXPECT_GE(cleanWindows(*recording), 10U) << "of " << (recording->size() / 4 - *start) / window << " windows";
}

// Headphone mode on a stream that plays to a stereo sink: the cue must never
// reach the speakers, whether the stream was routed there from the start or
// moved there while playing; the master keeps its level.
TEST(PulsePlayback, TheHeadphoneCueNeverReachesAStereoSink) {
  if (!PulseServer::available()) {
    GTEST_SKIP() << "pulseaudio is not installed: no sound server to test against";
  }
  test::TempFolder folder;
  const auto cueFile = folder / "cue.wav";
  const auto masterFile = folder / "master.wav";
  ASSERT_TRUE(test::writeTone(cueFile, 48000 * 60, 0, 0.5F, 440.0));
  ASSERT_TRUE(test::writeTone(masterFile, 48000 * 60, 0, 0.25F, 660.0));

  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved while playing" : "routed there from the start");
    auto server = PulseServer::start({{"quad", 4}, {"stereo", 2}});
    ASSERT_TRUE(server.has_value()) << server.error();
    // The client's own default sink, as per-application routing sets it.
    if (!moved) ::setenv("PULSE_SINK", "stereo", 1);
    audio_io::AudioConfig config;
    config.fourChannels = true;
    config.bufferFrames = 1024;
    auto core = startupCore(config);
    ::unsetenv("PULSE_SINK");
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->masterStatus()->read().hasHeadphoneOutputs, moved);

    const api::DeckId cued = core->addDeck();
    const api::DeckId master = core->addDeck();
    ASSERT_TRUE(core->load(cued, cueFile, {}).has_value());
    ASSERT_TRUE(core->load(master, masterFile, {}).has_value());
    for (const EngineCommand& command :
         {EngineCommand::volume(cued, 0.0F), EngineCommand::headphoneCue(cued, true),
          EngineCommand::play(cued), EngineCommand::play(master)}) {
      ASSERT_TRUE(core->commandRing()->push(command));
    }
    ASSERT_TRUE(core->startAudio().has_value());
    ASSERT_TRUE(waitFor([&] { return core->deckStatus(master)->read().position > 0.1; }));

    if (moved) {
      auto streams = (*server)->streams();
      ASSERT_TRUE(streams.has_value()) << streams.error();
      ASSERT_EQ(streams->size(), 1U);
      EXPECT_EQ(streams->front().sink, "quad");
      ASSERT_TRUE((*server)
                      ->pactl({"move-sink-input", std::to_string(streams->front().index), "stereo"})
                      .has_value());
      ASSERT_TRUE(waitFor([&] { return core->checkOutput().masterOnly; }));
      // Published by the next callback.
      EXPECT_TRUE(waitFor([&] { return !core->masterStatus()->read().hasHeadphoneOutputs; }));
    }

    ASSERT_TRUE((*server)->startRecording("stereo").has_value());
    ASSERT_TRUE((*server)->waitRecorded(48000 * 2, 30000ms));
    auto recording = (*server)->stopRecording();
    ASSERT_TRUE(recording.has_value()) << recording.error();
    const std::size_t frames = recording->size() / 2;
    ASSERT_GE(frames, 48000U * 2);
    // The last second, in 50 ms windows (whole cycles of both tones). A
    // loaded machine may drop a period now and then, and a gap smears the
    // master over every frequency: the cue is looked for only in windows
    // where the master came through whole, and most windows must.
    constexpr std::size_t window = 2400;
    std::size_t clean = 0;
    std::size_t cueHeard = 0;
    for (std::size_t from = frames - 48000; from + window <= frames; from += window) {
      for (unsigned channel = 0; channel < 2; ++channel) {
        const double main = PulseServer::toneAmplitude(*recording, 2, channel, 660.0, from, window);
        if (std::fabs(main - 0.25) >= 0.003) continue;
        ++clean;
        // A mixed-down cue would come through at about 0.25.
        if (PulseServer::toneAmplitude(*recording, 2, channel, 440.0, from, window) > 0.02) ++cueHeard;
      }
    }
    EXPECT_EQ(cueHeard, 0U) << "in " << clean << " clean windows";
    EXPECT_GE(clean, 20U) << "of 40 windows";
  }
}

// An output that goes away while two decks play, with its sound server
// (killed) or without it (its sink unplugged while the server runs on): both
// decks pause (so the program can be quit), and once the output is back it
// is opened again and plays what is asked for.
TEST(PulsePlayback, ALostOutputPausesTheDecksAndComesBack) {
  if (!PulseServer::available()) {
    GTEST_SKIP() << "pulseaudio is not installed: no sound server to test against";
  }
  test::TempFolder folder;
  const auto file = folder / "tone.wav";
  const auto other = folder / "other.wav";
  ASSERT_TRUE(test::writeTone(file, 48000 * 60));
  ASSERT_TRUE(test::writeTone(other, 48000 * 60, 0, 0.25F, 660.0));

  struct Case {
    const char* what;
    std::function<std::expected<void, std::string>(PulseServer&)> lose;
    std::function<std::expected<void, std::string>(PulseServer&)> bringBack;
  };
  const Case cases[] = {
      {"server killed",
       [](PulseServer& s) -> std::expected<void, std::string> {
         s.kill();
         return {};
       },
       [](PulseServer& s) { return s.restart(); }},
      {"sink unplugged", [](PulseServer& s) { return s.unplugSink(); },
       [](PulseServer& s) { return s.plugSink(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = PulseServer::start(2);
    ASSERT_TRUE(server.has_value()) << server.error();
    audio_io::AudioConfig config;
    config.bufferFrames = 1024;
    auto core = startupCore(config);
    ASSERT_NE(core, nullptr);
    const api::DeckId deck = core->addDeck();
    const api::DeckId second = core->addDeck();
    ASSERT_TRUE(core->load(deck, file, {}).has_value());
    ASSERT_TRUE(core->load(second, other, {}).has_value());
    ASSERT_TRUE(core->commandRing()->push(EngineCommand::play(deck)));
    ASSERT_TRUE(core->commandRing()->push(EngineCommand::play(second)));
    ASSERT_TRUE(core->startAudio().has_value());
    ASSERT_TRUE(waitFor([&] {
      return core->deckStatus(deck)->read().position > 0.1 && core->deckStatus(second)->read().position > 0.1;
    }));
    EXPECT_FALSE(core->checkOutput().lost);

    ASSERT_TRUE(c.lose(**server).has_value());
    ASSERT_TRUE(waitFor([&] { return core->checkOutput().lost; }));
    EXPECT_TRUE(core->outputLost());
    EXPECT_FALSE(core->deckStatus(deck)->read().playing);
    EXPECT_FALSE(core->deckStatus(second)->read().playing);
    // While the output is away every attempt fails.
    ASSERT_TRUE(waitFor([&] {
      core->checkOutput();
      return core->reopenAttempts() >= 2;
    }));
    EXPECT_TRUE(core->outputLost());

    ASSERT_TRUE(c.bringBack(**server).has_value());
    ASSERT_TRUE(waitFor([&] { return core->checkOutput().restored; }));
    EXPECT_FALSE(core->outputLost());
    EXPECT_EQ(core->outputDeviceName(), "Null Output");
    EXPECT_FALSE(core->deckStatus(deck)->read().playing);
    EXPECT_FALSE(core->deckStatus(second)->read().playing);

    ASSERT_TRUE(core->commandRing()->push(EngineCommand::play(deck)));
    ASSERT_TRUE((*server)->startRecording().has_value());
    ASSERT_TRUE((*server)->waitRecorded(48000 * 2, 30000ms));
    auto recording = (*server)->stopRecording();
    ASSERT_TRUE(recording.has_value()) << recording.error();
    EXPECT_TRUE(core->deckStatus(deck)->read().playing);
    const std::size_t frames = recording->size() / 2;
    constexpr std::size_t window = 2400;
    std::size_t clean = 0;
    for (std::size_t from = frames - 48000; from + window <= frames; from += window) {
      if (std::fabs(PulseServer::toneAmplitude(*recording, 2, 0, 440.0, from, window) - 0.5) < 0.03) ++clean;
    }
    EXPECT_GE(clean, 10U) << "of 20 windows";
    EXPECT_FALSE(core->checkOutput().lost);
  }
}

}  // namespace
}  // namespace vek::core::runtime
