// The seam between the engine and the audio library: an opened playback
// device and the callback it runs once per period.
//
// Threads: every AudioDevice operation is called on the main thread.
// AudioCallback::process and AudioCallback::outputMoved run on the device's
// own thread only and must be real-time safe (no lock, no allocation, no
// I/O). A device calls the callback only between a successful start and the
// return of stop; once stop has returned, the callback is no longer running
// and may be destroyed.
//
// A started output can go away under the program (a sound server that ends,
// a card unplugged) or be moved by the sound server to another device; the
// owner asks lost and takeMoved about once per frame and reacts on the main
// thread.
#pragma once

#include <cstdint>
#include <array>
#include <expected>
#include <optional>
#include <string>

namespace vek::core::audio_io {

// The periods, in frames, the output can be opened with.
inline constexpr std::array<std::uint32_t, 4> bufferChoices{128, 256, 512, 1024};

class AudioCallback {
 public:
  virtual ~AudioCallback() = default;
  // Fills all `samples` floats (frames x channels, interleaved) of `out`.
  virtual void process(float* out, std::uint64_t samples) = 0;
  // The sound server has just moved the output to another device, which may
  // have fewer channels: until the main thread has looked at it, the
  // channels beyond the first two must not carry anything the main speakers
  // may not play.
  virtual void outputMoved() noexcept {}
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

  // True while started when the output stopped on its own or lost its sound
  // server: no period will come any more. Stop the device and open a new one.
  virtual bool lost() { return false; }
  // True once after each move of the output to another device since the
  // last call.
  virtual bool takeMoved() { return false; }
  // The channels of the device the output really plays to (a sound server
  // accepts four channels for a stereo sink and mixes them down); channels()
  // when that cannot be told. May wait for an answer of the sound server.
  virtual std::uint32_t outputChannels() { return channels(); }
  // The latency a listener hears on this output with a period of
  // `bufferFrames` (one of bufferChoices), in seconds: everything queued
  // between the callback and the loudspeaker, as the output was granted it
  // when opened. None when the output cannot tell, and for a choice not in
  // use whose queue the sound server would decide itself.
  virtual std::optional<double> heardLatency(std::uint32_t /*bufferFrames*/) { return std::nullopt; }
};

}  // namespace vek::core::audio_io
