// The seam between the engine and the audio library: an opened playback
// device and the callback it runs once per period.
//
// Threads: start, stop, sampleRate, channels and name are called on the main
// thread. AudioCallback::process runs on the device's own thread only and
// must be real-time safe (no lock, no allocation, no I/O). A device calls
// the callback only between a successful start and the return of stop; once
// stop has returned, the callback is no longer running and may be destroyed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace vek::core::audio_io {

class AudioCallback {
 public:
  virtual ~AudioCallback() = default;
  // Fills all `samples` floats (frames x channels, interleaved) of `out`.
  virtual void process(float* out, std::uint64_t samples) = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Starts calling `callback` once per period. Starting a started device
  // succeeds and the new callback is used from then on. Failure:
  // "cannot start audio output: " and the audio library's reason.
  virtual std::expected<void, std::string> start(AudioCallback* callback) = 0;
  // Waits until the device thread has left the callback; then forgets it.
  virtual void stop() = 0;
  virtual std::uint32_t sampleRate() = 0;
  // Channels the device was opened with (2, or 4 in headphone mode).
  virtual std::uint32_t channels() = 0;
  virtual std::string name() = 0;
};

}  // namespace vek::core::audio_io
