// The playback device on miniaudio, and the operations start-up uses to
// open it.
//
// Start-up (main thread) fills one MiniaudioHandles: initializeContext, then
// openPlaybackDevice (four channels with headphoneChannelMap first in
// headphone mode, two otherwise), then hands the handles to a
// MiniaudioDevice, which the runtime core owns from then on.
//
// Threads: everything here runs on the main thread except the data callback,
// which miniaudio runs on its device thread. The device thread reads the
// current callback pointer once per period (acquire); start stores it
// (release) before starting the device, stop clears it after the device has
// stopped. A period delivered without a callback is filled with silence.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <miniaudio.h>

#include "core/audio_io/audio_config.h"
#include "core/audio_io/audio_device.h"

namespace vek::core::audio_io {

// Master on front left/right, headphones on back left/right.
inline constexpr std::array<ma_channel, 4> headphoneChannelMap{
    MA_CHANNEL_FRONT_LEFT, MA_CHANNEL_FRONT_RIGHT, MA_CHANNEL_BACK_LEFT, MA_CHANNEL_BACK_RIGHT};

// What a MiniaudioDevice owns. Create it value-initialised (zero-filled)
// with std::make_unique; it must not move once the device is initialised,
// since miniaudio keeps its address as the callback's user data. Destroying
// it uninitialises the device, then the context, when they are ready.
struct MiniaudioHandles {
  MiniaudioHandles() = default;
  MiniaudioHandles(const MiniaudioHandles&) = delete;
  MiniaudioHandles& operator=(const MiniaudioHandles&) = delete;
  ~MiniaudioHandles();

  ma_context context;
  ma_device device;
  bool contextReady = false;
  bool deviceReady = false;
  // The callback the device thread runs; null while stopped.
  std::atomic<AudioCallback*> callback{nullptr};
};

// message + ": " + miniaudio's description of `result`.
std::string resultText(std::string_view message, ma_result result);

// Initialises the context: miniaudio's default back-end order, or only the
// null back end when config.nullBackend. Sets contextReady on success.
ma_result initializeContext(MiniaudioHandles& handles, const AudioConfig& config);

// Opens the playback device: 32-bit float, `channels` channels with
// `channelMap` (null for miniaudio's default), config.sampleRate and a period
// of config.bufferFrames frames, on the first playback device whose name
// contains config.deviceName in any letter case (ASCII), else the default
// device. Sets deviceReady on success. A device already open in `handles` is
// closed first.
ma_result openPlaybackDevice(MiniaudioHandles& handles, const AudioConfig& config,
                             std::uint32_t channels, const ma_channel* channelMap);

// Uninitialises the device of `handles` (when open) and clears deviceReady;
// the context stays.
void closePlaybackDevice(MiniaudioHandles& handles);

// The names of the playback devices, in the order the audio library lists
// them, from a temporary context with the default back-end order (only the
// null back end when `nullBackendOnly`). Empty when no context can be made.
std::vector<std::string> playbackDeviceNames(bool nullBackendOnly = false);

class MiniaudioDevice final : public AudioDevice {
 public:
  explicit MiniaudioDevice(std::unique_ptr<MiniaudioHandles> handles);
  MiniaudioDevice(const MiniaudioDevice&) = delete;
  MiniaudioDevice& operator=(const MiniaudioDevice&) = delete;
  ~MiniaudioDevice() override;

  std::expected<void, std::string> start(AudioCallback* callback) override;
  void stop() override;
  std::uint32_t sampleRate() override;
  std::uint32_t channels() override;
  std::string name() override;

  // The hardware side's channel count (miniaudio converts to it), 0 when no
  // device is open.
  std::uint32_t internalChannels() const;

 private:
  std::unique_ptr<MiniaudioHandles> handles_;
};

}  // namespace vek::core::audio_io
