// A private PulseAudio server for tests that need a real sound server.
//
// start() runs `pulseaudio` as the current user with a private runtime
// folder (mode 0700) holding its native-protocol socket, one null sink
// "out" (front-left, front-right, rear-left, rear-right at 48 kHz) and
// nothing else. It points this process at it through XDG_RUNTIME_DIR and
// PULSE_SERVER (the old values come back when the server is destroyed), so
// an audio library opened afterwards finds this server and its "Null
// Output". Recording runs `parec` on the sink's monitor.
//
// Threads: one test thread uses an instance. Destroying it stops the
// recorder and the server (by their process ids) and removes the folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vek::test {

class PulseServer {
 public:
  // Whether the `pulseaudio` program is on PATH (recording also needs
  // `parec`; startRecording says so when it is missing).
  static bool available();
  static std::expected<std::unique_ptr<PulseServer>, std::string> start(unsigned channels = 4);

  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer();

  unsigned channels() const { return channels_; }

  // Starts recording the sink's monitor: raw 32-bit float, interleaved,
  // channels() channels at 48 kHz. parec needs about 1.5 s before it
  // delivers anything.
  std::expected<void, std::string> startRecording();
  // Stops the recorder and returns what it wrote.
  std::expected<std::vector<float>, std::string> stopRecording();
  // What the recorder has written so far (whole samples); it goes on. Tests
  // poll this until the recording holds what they wait for.
  std::vector<float> recordedSoFar() const;

  // Where `channel` of an interleaved recording first rises above 0.01, in
  // frames; none when it never does.
  static std::optional<std::size_t> firstSound(const std::vector<float>& samples,
                                               unsigned channels, unsigned channel);
  // The amplitude of the sine of `frequency` Hz (at 48 kHz) in `channel`,
  // over `frames` frames from `firstFrame` (a single-bin Fourier sum).
  static double toneAmplitude(const std::vector<float>& samples, unsigned channels,
                              unsigned channel, double frequency, std::size_t firstFrame,
                              std::size_t frames);

 private:
  PulseServer() = default;
  std::vector<std::string> childEnvironment() const;
  std::string channelMap() const;
  void stopServer();

  unsigned channels_ = 0;
  std::filesystem::path folder_;
  pid_t server_ = -1;
  pid_t recorder_ = -1;
  std::optional<std::string> oldRuntimeDir_;
  std::optional<std::string> oldPulseServer_;
  bool envSet_ = false;
};

}  // namespace vek::test
