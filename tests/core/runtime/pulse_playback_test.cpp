// What the engine renders reaches a real sound server: a private PulseAudio
// server with a four-channel null sink, recorded from its monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "core/audio_io/miniaudio_device.h"
#include "core/runtime/runtime_core.h"
#include "tests/core/runtime/runtime_test_files.h"
#include "tests/support/deadline.h"
#include "tests/support/pulse_server.h"

namespace vek::core::runtime {
namespace {

using api::EngineCommand;
using test::PulseServer;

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
  auto handles = std::make_unique<audio_io::MiniaudioHandles>();
  ASSERT_EQ(audio_io::initializeContext(*handles, config), MA_SUCCESS);
  ASSERT_EQ(audio_io::openPlaybackDevice(*handles, config, 4, audio_io::headphoneChannelMap.data()),
            MA_SUCCESS);
  ASSERT_EQ(handles->device.playback.internalChannels, 4U);
  RuntimeCore core(std::make_unique<audio_io::MiniaudioDevice>(std::move(handles)), config);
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

}  // namespace
}  // namespace vek::core::runtime
