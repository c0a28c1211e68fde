// The playback device on a real sound server: a private PulseAudio server
// with a four-channel null sink, whose monitor is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <thread>

#include "core/audio_io/miniaudio_device.h"
#include "tests/support/deadline.h"
#include "tests/support/pulse_server.h"

namespace vek::core::audio_io {
namespace {

using test::PulseServer;

// 440 Hz on channels 1/2, 660 Hz on 3/4, each at amplitude 0.5.
class ToneCallback final : public AudioCallback {
 public:
  explicit ToneCallback(std::uint32_t channels) : channels_(channels) {}
  void process(float* out, std::uint64_t samples) override {
    const std::uint64_t frames = samples / channels_;
    for (std::uint64_t f = 0; f < frames; ++f, ++frame_) {
      const double t = static_cast<double>(frame_) / 48000.0;
      const auto master = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
      const auto phones = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 660.0 * t));
      float* o = out + f * channels_;
      o[0] = master;
      o[1] = master;
      if (channels_ >= 4) {
        o[2] = phones;
        o[3] = phones;
      }
    }
    calls.fetch_add(1);
  }
  std::atomic<std::uint64_t> calls{0};

 private:
  std::uint32_t channels_;
  std::uint64_t frame_ = 0;
};

class PulseOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseServer::available()) {
      GTEST_SKIP() << "pulseaudio is not installed: no sound server to test against";
    }
    auto server = PulseServer::start(4);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
  }

  std::unique_ptr<PulseServer> server_;
};

TEST_F(PulseOutput, FindsTheSinkByNameAndPlaysFourChannelsIntoIt) {
  AudioConfig config;
  config.deviceName = "null OUTPUT";
  config.fourChannels = true;
  config.bufferFrames = 1024;  // the longest period: fewest dropouts on a busy machine

  const auto names = playbackDeviceNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "Null Output"), names.end());

  auto handles = std::make_unique<MiniaudioHandles>();
  ASSERT_EQ(initializeContext(*handles, config), MA_SUCCESS);
  ASSERT_EQ(handles->context.backend, ma_backend_pulseaudio);
  ASSERT_EQ(openPlaybackDevice(*handles, config, 4, headphoneChannelMap.data()), MA_SUCCESS);
  MiniaudioDevice device(std::move(handles));
  EXPECT_EQ(device.name(), "Null Output");
  EXPECT_EQ(device.channels(), 4U);
  EXPECT_EQ(device.internalChannels(), 4U);
  EXPECT_EQ(device.sampleRate(), 48000U);

  ToneCallback tone(4);
  ASSERT_TRUE(server_->startRecording().has_value());
  ASSERT_TRUE(device.start(&tone).has_value());

  // A loaded machine may drop a period here and there: count the 50 ms
  // windows (whole cycles of both tones) that carry the right tone on every
  // channel and nothing of the other one, and record until there is half a
  // second of them.
  constexpr std::size_t window = 2400;
  const auto cleanWindows = [](const std::vector<float>& recording) {
    std::size_t clean = 0;
    const auto start = PulseServer::firstSound(recording, 4, 0);
    if (!start) return clean;
    for (std::size_t from = *start; from + window <= recording.size() / 4; from += window) {
      bool ok = true;
      for (unsigned channel = 0; channel < 4; ++channel) {
        const double wanted = channel < 2 ? 440.0 : 660.0;
        const double other = channel < 2 ? 660.0 : 440.0;
        ok = ok && std::fabs(PulseServer::toneAmplitude(recording, 4, channel, wanted, from, window) - 0.5) < 0.03;
        ok = ok && PulseServer::toneAmplitude(recording, 4, channel, other, from, window) < 0.02;
      }
      if (ok) ++clean;
    }
    return clean;
  };
  vek::test::waitUntil([&] { return cleanWindows(server_->recordedSoFar()) >= 10; }, std::chrono::seconds{60},
                       std::chrono::milliseconds{100});
  device.stop();
  auto recording = server_->stopRecording();
  ASSERT_TRUE(recording.has_value()) << recording.error();
  EXPECT_GT(tone.calls.load(), 0U);

  const auto start = PulseServer::firstSound(*recording, 4, 0);
  ASSERT_TRUE(start.has_value()) << "nothing reached the sink (" << recording->size() << " samples)";
  EXPECT_GE(cleanWindows(*recording), 10U) << "of " << (recording->size() / 4 - *start) / window << " windows";
}

TEST_F(PulseOutput, ANameThatMatchesNothingOpensTheDefaultDevice) {
  AudioConfig config;
  config.deviceName = "no such card";
  auto handles = std::make_unique<MiniaudioHandles>();
  ASSERT_EQ(initializeContext(*handles, config), MA_SUCCESS);
  ASSERT_EQ(openPlaybackDevice(*handles, config, 2, nullptr), MA_SUCCESS);
  MiniaudioDevice device(std::move(handles));
  EXPECT_EQ(device.name(), "Null Output");
  EXPECT_EQ(device.channels(), 2U);
}

}  // namespace
}  // namespace vek::core::audio_io
