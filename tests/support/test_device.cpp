/*
 * Both devices hand a buffer of interleaved floats to the registered callback, one on the caller's
 * thread and one in a loop on its own thread. The threaded one shares its state through atomics:
 * the test's thread sets the callback, the run flag and a requested move, and the loop picks them
 * up at the start of a period.
 */
#include "tests/support/test_device.h"

#include <algorithm>
#include <utility>

#include "tests/support/deadline.h"

namespace vek::test {

ManualAudioDevice::ManualAudioDevice(TestDeviceSpec spec) : spec_(std::move(spec)) {}

std::expected<void, std::string> ManualAudioDevice::start(core::audio_io::AudioCallback* callback) {
  ++startCalls_;
  // The failure is used up by one start, so a retry succeeds. It also clears the callback, so a
  // device that was already started counts as stopped afterwards.
  if (failure_) {
    std::string error = std::move(*failure_);
    failure_.reset();
    callback_ = nullptr;
    return std::unexpected(std::move(error));
  }
  callback_ = callback;
  return {};
}

void ManualAudioDevice::stop() {
  ++stopCalls_;
  callback_ = nullptr;
}

void ManualAudioDevice::moveOutput(std::uint32_t channels) {
  outputChannels_ = channels;
  moved_ = true;
  if (callback_ != nullptr) callback_->outputMoved();
}

// The returned reference is to the device's own buffer, which the next pump overwrites. With the
// default spec it holds 256 * 2 = 512 floats.
const std::vector<float>& ManualAudioDevice::pump(std::uint64_t frames) {
  if (frames == 0) frames = spec_.periodFrames;
  buffer_.assign(frames * spec_.channels, 0.0F);
  if (callback_ != nullptr) callback_->process(buffer_.data(), buffer_.size());
  return buffer_;
}

ThreadedAudioDevice::ThreadedAudioDevice(TestDeviceSpec spec, std::chrono::microseconds pause)
    : spec_(std::move(spec)), pause_(pause), outputChannels_(spec_.channels) {}

ThreadedAudioDevice::~ThreadedAudioDevice() { stop(); }

std::expected<void, std::string> ThreadedAudioDevice::start(
    core::audio_io::AudioCallback* callback) {
  callback_.store(callback, std::memory_order_release);
  // The callback is stored before the thread exists, so the first period already sees it. Starting
  // a running device only swaps the callback, because exchange returns true and no second thread
  // is made.
  if (!running_.exchange(true)) thread_ = std::thread([this] { run(); });
  return {};
}

// The join comes before the callback is cleared, so once this returns the callback is no longer
// called and may be destroyed. It must not be called from the callback itself, as a thread can't
// join itself.
void ThreadedAudioDevice::stop() {
  running_.store(false);
  if (thread_.joinable()) thread_.join();
  callback_.store(nullptr, std::memory_order_release);
}

bool ThreadedAudioDevice::waitPeriods(std::uint64_t count,
                                      std::chrono::milliseconds timeout) const {
  const std::uint64_t target = periods() + count;
  const auto deadline = deadlineAfter(timeout);
  while (periods() < target) {
    if (!running_.load() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds{100});
  }
  return true;
}

void ThreadedAudioDevice::run() {
  // Sized before the loop: the period itself allocates nothing.
  std::vector<float> buffer(std::size_t{spec_.periodFrames} * spec_.channels);
  while (running_.load()) {
    core::audio_io::AudioCallback* callback = callback_.load(std::memory_order_acquire);
    // Exchanging with 0 takes a request once; of two moves asked for within one period only the
    // later is seen. The new channel count is stored before the callback is told and before moved_
    // is raised, so whoever sees the move also reads the new count.
    if (const std::uint32_t moved = pendingChannels_.exchange(0, std::memory_order_acq_rel); moved != 0) {
      outputChannels_.store(moved);
      if (callback != nullptr) callback->outputMoved();
      moved_.store(true, std::memory_order_release);
    }
    if (callback != nullptr) {
      callback->process(buffer.data(), buffer.size());
    } else {
      std::fill(buffer.begin(), buffer.end(), 0.0F);
    }
    // Counted after the callback has returned, so the first period that waitPeriods sees may have
    // begun before the wait.
    periods_.fetch_add(1, std::memory_order_acq_rel);
    if (pause_.count() > 0) {
      std::this_thread::sleep_for(pause_);
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace vek::test
