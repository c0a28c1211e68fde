// A private PulseAudio server for tests that need a real sound server.
//
// start() runs `pulseaudio` as the current user with a private runtime
// folder (mode 0700) holding its native-protocol socket and null sinks at
// 48 kHz: by default one, "out" (front-left, front-right, rear-left,
// rear-right) described as "Null Output"; or the given ones, each described
// by its name, the first being the default sink. It points this process at
// it through XDG_RUNTIME_DIR and PULSE_SERVER (the old values come back when
// the server is destroyed), so an audio library opened afterwards finds this
// server. Recording runs `parec` on a sink's monitor; `pactl` moves streams
// and unplugs sinks. kill() ends the server as a crash would and restart()
// brings it back on the same socket.
//
// Threads: one test thread uses an instance. Destroying it stops the
// recorder and the server (by their process ids) and removes the folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vek::test {

struct PulseSink {
  std::string name;
  unsigned channels = 2;
};

// A playback stream connected to the server, as pactl lists it.
struct PulseStream {
  unsigned index = 0;
  std::string sink;  // the name of the sink it plays to
};

class PulseServer {
 public:
  // Whether the `pulseaudio` program is on PATH (recording also needs
  // `parec`, moving streams `pactl`; they say so when it is missing).
  static bool available();
  static std::expected<std::unique_ptr<PulseServer>, std::string> start(unsigned channels = 4);
  static std::expected<std::unique_ptr<PulseServer>, std::string> start(std::vector<PulseSink> sinks);

  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer();

  // The first sink's channels.
  unsigned channels() const { return sinks_.front().channels; }

  // Starts recording the monitor of `sink` (the first sink when empty): raw
  // 32-bit float, interleaved, that sink's channels at 48 kHz. parec needs
  // about 1.5 s before it delivers anything.
  std::expected<void, std::string> startRecording(const std::string& sink = {});
  // Waits until the recording holds `frames` frames; false after `timeout`.
  bool waitRecorded(std::size_t frames, std::chrono::milliseconds timeout) const;
  // Stops the recorder and returns what it wrote.
  std::expected<std::vector<float>, std::string> stopRecording();
  // What the recorder has written so far (whole samples); it goes on. Tests
  // poll this until the recording holds what they wait for.
  std::vector<float> recordedSoFar() const;

  // Ends the server at once (SIGKILL), as a crash would.
  void kill();
  // Starts the ended server again with the same socket and sinks.
  std::expected<void, std::string> restart();
  // Unloads the null sink `sink` (the first when empty) while the server
  // runs on, as unplugging a sound card does: streams playing to it move to
  // another sink or, when there is none, are ended.
  std::expected<void, std::string> unplugSink(const std::string& sink = {});
  // Loads the unplugged sink again, as it was.
  std::expected<void, std::string> plugSink(const std::string& sink = {});
  // Runs `pactl` with `args` against this server; what it printed.
  std::expected<std::string, std::string> pactl(const std::vector<std::string>& args) const;
  // The playback streams now connected.
  std::expected<std::vector<PulseStream>, std::string> streams() const;

  // The latency a listener hears from the one playback stream now
  // connected, as the server itself reads it (its Buffer Latency plus Sink
  // Latency, as `pactl list sink-inputs` shows them), in milliseconds:
  // `readings` readings, each after the stream has played on by one to five
  // more periods (`periodsPlayed` counts them, e.g. the device callback's
  // calls), which the stream's filling and draining scatter. An error when
  // not exactly one stream is connected, a reading cannot be parsed or the
  // stream stops playing.
  std::expected<std::vector<double>, std::string> heardLatenciesMs(
      const std::function<std::uint64_t()>& periodsPlayed, int readings = 15) const;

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
  static std::string channelMap(unsigned channels);
  const PulseSink& sinkNamed(const std::string& name) const;
  // module-null-sink's arguments for `sink`.
  std::string sinkArguments(const PulseSink& sink) const;
  std::expected<void, std::string> launch();
  void stopServer();

  std::vector<PulseSink> sinks_;
  bool namedSinks_ = false;
  unsigned recordChannels_ = 0;
  std::filesystem::path folder_;
  pid_t server_ = -1;
  pid_t recorder_ = -1;
  std::optional<std::string> oldRuntimeDir_;
  std::optional<std::string> oldPulseServer_;
  bool envSet_ = false;
};

}  // namespace vek::test
