// Swapping the device's callback while its thread runs, and watching it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "core/audio_io/miniaudio_device.h"
#include "tests/support/deadline.h"

namespace vek::core::audio_io {
namespace {

using namespace std::chrono_literals;

// Writes its tag into every sample and counts its periods; the data it
// writes is read by no one but the device.
class TaggingCallback final : public AudioCallback {
 public:
  explicit TaggingCallback(float tag) : tag_(tag) {}
  void process(float* out, std::uint64_t samples) override {
    for (std::uint64_t i = 0; i < samples; ++i) out[i] = tag_;
    calls.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<std::uint64_t> calls{0};

 private:
  float tag_;
};

TEST(MiniaudioDeviceConcurrency, CallbackSwapsWhileRunningAndStopsCleanly) {
  AudioConfig config;
  config.nullBackend = true;
  config.bufferFrames = 128;
  auto opened = openOutput(config);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  MiniaudioDevice& device = **opened;

  auto a = std::make_unique<TaggingCallback>(0.5F);
  auto b = std::make_unique<TaggingCallback>(-0.5F);
  // Swaps for a while, and on a slow machine until the device thread has run
  // both callbacks; the guard only ends a device that never calls.
  const auto end = std::chrono::steady_clock::now() + 400ms;
  const auto guard = vek::test::deadlineAfter(30s);
  int swaps = 0;
  while ((std::chrono::steady_clock::now() < end || a->calls.load() == 0 || b->calls.load() == 0) &&
         std::chrono::steady_clock::now() < guard) {
    ASSERT_TRUE(device.start(swaps % 2 == 0 ? a.get() : b.get()).has_value());
    ++swaps;
    // Reads the period count and the stream flag the device thread writes.
    static_cast<void>(device.lost());
    std::this_thread::sleep_for(500us);
    if (swaps % 50 == 0) device.stop();
  }
  device.stop();
  EXPECT_GT(a->calls.load(), 0U);
  EXPECT_GT(b->calls.load(), 0U);
  // Once stopped, neither callback runs again, so both may be destroyed:
  // periods of a third callback on the same device show its thread running
  // on without them (a stale call would touch freed memory).
  a.reset();
  b.reset();
  TaggingCallback after(0.25F);
  ASSERT_TRUE(device.start(&after).has_value());
  EXPECT_TRUE(vek::test::waitUntil([&] { return after.calls.load() >= 10; }, 5s, 500us));
  device.stop();
}

}  // namespace
}  // namespace vek::core::audio_io
