// Audio devices for tests, in place of a sound card.
//
// ManualAudioDevice runs the callback only when the test calls pump(), on
// the test's own thread, so every period happens at a known point; it can
// also play a lost output and a move to another device.
// ThreadedAudioDevice runs the callback on a thread of its own, period after
// period, as a real device does; stop() joins that thread. Its thread also
// carries out a move asked for by the test, as a sound server's
// notification would arrive there.
//
// Threads: start, stop, pump and the accessors are called by the test's
// thread. The threaded device's counters may be read at any time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/audio_io/audio_device.h"

namespace vek::test {

struct TestDeviceSpec {
  std::uint32_t sampleRate = 48000;
  std::uint32_t channels = 2;
  std::uint32_t periodFrames = 256;
  std::string name = "Test Output";
};

class ManualAudioDevice final : public core::audio_io::AudioDevice {
 public:
  explicit ManualAudioDevice(TestDeviceSpec spec = {});

  std::expected<void, std::string> start(core::audio_io::AudioCallback* callback) override;
  void stop() override;
  std::uint32_t sampleRate() override { return spec_.sampleRate; }
  std::uint32_t channels() override { return spec_.channels; }
  std::string name() override { return spec_.name; }
  bool lost() override { return lost_ && callback_ != nullptr; }
  bool takeMoved() override { return std::exchange(moved_, false); }
  std::uint32_t outputChannels() override { return outputChannels_.value_or(spec_.channels); }

  // The output goes away: lost() says so while started.
  void loseOutput() { lost_ = true; }
  // The sound server moves the output to a device of `channels` channels:
  // the callback hears of it at once (as on a device thread), takeMoved and
  // outputChannels afterwards.
  void moveOutput(std::uint32_t channels);
  // What outputChannels answers from the start (the sink it lands on).
  void setOutputChannels(std::uint32_t channels) { outputChannels_ = channels; }

  // One period of `frames` frames (the period size when 0) through the
  // callback; silence while stopped. Returns the interleaved output.
  const std::vector<float>& pump(std::uint64_t frames = 0);

  // The next start fails with this text.
  void failNextStart(std::string error) { failure_ = std::move(error); }

  bool started() const { return callback_ != nullptr; }
  int startCalls() const { return startCalls_; }
  int stopCalls() const { return stopCalls_; }

 private:
  TestDeviceSpec spec_;
  core::audio_io::AudioCallback* callback_ = nullptr;
  std::vector<float> buffer_;
  std::optional<std::string> failure_;
  std::optional<std::uint32_t> outputChannels_;
  bool lost_ = false;
  bool moved_ = false;
  int startCalls_ = 0;
  int stopCalls_ = 0;
};

class ThreadedAudioDevice final : public core::audio_io::AudioDevice {
 public:
  // `pause` is slept between periods; zero only yields, which runs the
  // callback far faster than real time.
  explicit ThreadedAudioDevice(TestDeviceSpec spec = {},
                               std::chrono::microseconds pause = std::chrono::microseconds{0});
  ~ThreadedAudioDevice() override;

  std::expected<void, std::string> start(core::audio_io::AudioCallback* callback) override;
  void stop() override;
  std::uint32_t sampleRate() override { return spec_.sampleRate; }
  std::uint32_t channels() override { return spec_.channels; }
  std::string name() override { return spec_.name; }
  bool lost() override { return lost_.load() && running_.load(); }
  bool takeMoved() override { return moved_.exchange(false, std::memory_order_acq_rel); }
  std::uint32_t outputChannels() override { return outputChannels_.load(); }

  // The output goes away: lost() says so while running.
  void loseOutput() { lost_.store(true); }
  // The device thread, before its next period, tells the callback that the
  // output moved to a device of `channels` channels, then raises takeMoved.
  void moveOutput(std::uint32_t channels) {
    pendingChannels_.store(channels, std::memory_order_release);
  }

  // Periods run so far.
  std::uint64_t periods() const { return periods_.load(std::memory_order_acquire); }
  // Waits until at least `count` more periods than now have run (false after
  // `timeout` or when the device is not running).
  bool waitPeriods(std::uint64_t count,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds{5000}) const;

 private:
  void run();

  TestDeviceSpec spec_;
  std::chrono::microseconds pause_;
  std::atomic<core::audio_io::AudioCallback*> callback_{nullptr};
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> periods_{0};
  std::atomic<bool> lost_{false};
  std::atomic<bool> moved_{false};
  std::atomic<std::uint32_t> pendingChannels_{0};
  std::atomic<std::uint32_t> outputChannels_;
  std::thread thread_;
};

}  // namespace vek::test
