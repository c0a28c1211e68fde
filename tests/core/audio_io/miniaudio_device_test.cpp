#include "core/audio_io/miniaudio_device.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/deadline.h"
#include "tests/support/file_contents.h"

namespace vek::core::audio_io {
namespace {

using namespace std::chrono_literals;

// Counts its periods and remembers the sample counts it was given.
class CountingCallback final : public AudioCallback {
 public:
  void process(float* out, std::uint64_t samples) override {
    for (std::uint64_t i = 0; i < samples; ++i) out[i] = 0.25F;
    std::uint64_t seen = minSamples.load();
    while (samples < seen && !minSamples.compare_exchange_weak(seen, samples)) {
    }
    seen = maxSamples.load();
    while (samples > seen && !maxSamples.compare_exchange_weak(seen, samples)) {
    }
    calls.fetch_add(1);
  }

  bool waitCalls(std::uint64_t count, std::chrono::milliseconds timeout = 5000ms) const {
    const auto deadline = vek::test::deadlineAfter(timeout);
    while (calls.load() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> minSamples{UINT64_MAX};
  std::atomic<std::uint64_t> maxSamples{0};
};

AudioConfig nullConfig(std::uint32_t bufferFrames = 256) {
  AudioConfig config;
  config.nullBackend = true;
  config.bufferFrames = bufferFrames;
  return config;
}

// A device on miniaudio's null back end, opened the way start-up opens one.
std::unique_ptr<MiniaudioDevice> openNullDevice(const AudioConfig& config, std::uint32_t channels) {
  auto device = openOutput(config, channels);
  EXPECT_TRUE(device.has_value()) << device.error();
  return device ? std::move(*device) : std::make_unique<MiniaudioDevice>(nullptr);
}

TEST(ResultText, JoinsTheMessageAndMiniaudiosDescription) {
  EXPECT_EQ(resultText("cannot open audio output", MA_INVALID_ARGS),
            std::string("cannot open audio output: ") + ma_result_description(MA_INVALID_ARGS));
  EXPECT_EQ(resultText("cannot initialize audio", MA_NO_BACKEND),
            std::string("cannot initialize audio: ") + ma_result_description(MA_NO_BACKEND));
}

TEST(MiniaudioHandles, StartZeroFilled) {
  auto handles = std::make_unique<MiniaudioHandles>();
  EXPECT_FALSE(handles->contextReady);
  EXPECT_FALSE(handles->deviceReady);
  EXPECT_EQ(handles->callback.load(), nullptr);
}

class NullDevice : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(NullDevice, DeliversChannelsTimesPeriodSamplesUntilStopped) {
  const std::uint32_t channels = GetParam();
  const AudioConfig config = nullConfig(256);
  auto device = openNullDevice(config, channels);
  EXPECT_EQ(device->channels(), channels);
  EXPECT_EQ(device->sampleRate(), 48000U);
  EXPECT_FALSE(device->name().empty());

  CountingCallback callback;
  ASSERT_TRUE(device->start(&callback).has_value());
  ASSERT_TRUE(callback.waitCalls(5));
  device->stop();
  const std::uint64_t afterStop = callback.calls.load();
  EXPECT_EQ(callback.minSamples.load(), std::uint64_t{channels} * 256);
  EXPECT_EQ(callback.maxSamples.load(), std::uint64_t{channels} * 256);

  // stop() returns once the device thread has left the callback, so there is
  // nothing to wait for; a second device's ten periods give a device that
  // goes on calling the time to show it, and on a slow machine only take
  // longer.
  CountingCallback witness;
  auto other = openNullDevice(config, channels);
  ASSERT_TRUE(other->start(&witness).has_value());
  ASSERT_TRUE(witness.waitCalls(10));
  other->stop();
  EXPECT_EQ(callback.calls.load(), afterStop);
}

INSTANTIATE_TEST_SUITE_P(StereoAndFour, NullDevice, ::testing::Values(2U, 4U));

TEST(MiniaudioDevice, SecondStartSucceedsAndKeepsTheNewCallback) {
  auto device = openNullDevice(nullConfig(128), 2);
  CountingCallback first;
  CountingCallback second;
  ASSERT_TRUE(device->start(&first).has_value());
  ASSERT_TRUE(first.waitCalls(2));
  ASSERT_TRUE(device->start(&second).has_value());
  ASSERT_TRUE(second.waitCalls(1));
  const std::uint64_t firstCalls = first.calls.load();
  ASSERT_TRUE(second.waitCalls(second.calls.load() + 5));
  EXPECT_EQ(first.calls.load(), firstCalls);
  device->stop();
}

TEST(MiniaudioDevice, StartsAgainAfterStop) {
  auto device = openNullDevice(nullConfig(128), 2);
  CountingCallback callback;
  ASSERT_TRUE(device->start(&callback).has_value());
  ASSERT_TRUE(callback.waitCalls(2));
  device->stop();
  ASSERT_TRUE(device->start(&callback).has_value());
  EXPECT_TRUE(callback.waitCalls(callback.calls.load() + 2));
}

TEST(MiniaudioDevice, StartWithoutAnOpenDeviceFails) {
  auto handles = std::make_unique<MiniaudioHandles>();
  MiniaudioHandles* raw = handles.get();
  MiniaudioDevice device(std::move(handles));
  CountingCallback callback;
  const auto started = device.start(&callback);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(),
            std::string("cannot start audio output: ") + ma_result_description(MA_INVALID_OPERATION));
  EXPECT_EQ(raw->callback.load(), nullptr);
  device.stop();  // harmless on a device that never ran
}

TEST(MiniaudioDevice, APeriodWithoutCallbackIsSilent) {
  auto handles = std::make_unique<MiniaudioHandles>();
  const AudioConfig config = nullConfig(64);
  ASSERT_EQ(initializeContext(*handles, config), MA_SUCCESS);
  ASSERT_EQ(openPlaybackDevice(*handles, config, 2, nullptr), MA_SUCCESS);
  MiniaudioHandles* raw = handles.get();
  MiniaudioDevice device(std::move(handles));
  CountingCallback callback;
  ASSERT_TRUE(device.start(&callback).has_value());
  ASSERT_TRUE(callback.waitCalls(1));
  device.stop();

  const std::uint64_t calls = callback.calls.load();

  // A period miniaudio might still deliver after the stop.
  std::vector<float> out(64 * 2, 7.0F);
  raw->device.onData(&raw->device, out.data(), nullptr, 64);
  for (float v : out) ASSERT_EQ(v, 0.0F);
  EXPECT_EQ(callback.calls.load(), calls);
}

TEST(OpenPlaybackDevice, ChoosesByPartOfTheNameInAnyLetterCase) {
  // The null back end's one device is "NULL Playback Device".
  for (const char* wanted : {"null playback", "PLAYBACK dev", "nomatch-device", ""}) {
    SCOPED_TRACE(wanted);
    AudioConfig config = nullConfig();
    config.deviceName = wanted;
    auto handles = std::make_unique<MiniaudioHandles>();
    ASSERT_EQ(initializeContext(*handles, config), MA_SUCCESS);
    ASSERT_EQ(openPlaybackDevice(*handles, config, 2, nullptr), MA_SUCCESS);
    EXPECT_TRUE(handles->deviceReady);
    MiniaudioDevice device(std::move(handles));
    EXPECT_EQ(device.name(), "NULL Playback Device");
  }
}

TEST(OpenPlaybackDevice, FourChannelsWithTheHeadphoneMap) {
  const AudioConfig config = nullConfig();
  auto handles = std::make_unique<MiniaudioHandles>();
  ASSERT_EQ(initializeContext(*handles, config), MA_SUCCESS);
  ASSERT_EQ(openPlaybackDevice(*handles, config, 4, headphoneChannelMap.data()), MA_SUCCESS);
  EXPECT_EQ(handles->device.playback.channels, 4U);
  for (std::size_t i = 0; i < headphoneChannelMap.size(); ++i) {
    EXPECT_EQ(handles->device.playback.channelMap[i], headphoneChannelMap[i]);
  }
  // Opening again (two channels, as start-up falls back) replaces the device.
  ASSERT_EQ(openPlaybackDevice(*handles, config, 2, nullptr), MA_SUCCESS);
  EXPECT_EQ(handles->device.playback.channels, 2U);
  closePlaybackDevice(*handles);
  EXPECT_FALSE(handles->deviceReady);
  EXPECT_TRUE(handles->contextReady);
}

// The one call start-up makes, and a reopen with a fixed channel count.
TEST(OpenOutput, OpensTheChannelsAskedFor) {
  struct Case {
    bool fourChannels;
    std::uint32_t channels;  // 0: as start-up chooses
    std::uint32_t expected;
  };
  for (const Case& c : {Case{false, 0, 2}, Case{true, 0, 4}, Case{false, 4, 4}, Case{true, 2, 2}}) {
    SCOPED_TRACE(testing::Message() << "headphone mode " << c.fourChannels << ", asked " << c.channels);
    AudioConfig config = nullConfig();
    config.fourChannels = c.fourChannels;
    auto device = openOutput(config, c.channels);
    ASSERT_TRUE(device.has_value()) << device.error();
    EXPECT_EQ((*device)->channels(), c.expected);
    EXPECT_EQ((*device)->outputChannels(), c.expected);
    EXPECT_EQ((*device)->backend(), ma_backend_null);
    EXPECT_EQ((*device)->name(), "NULL Playback Device");
    EXPECT_FALSE((*device)->lost());
    EXPECT_FALSE((*device)->takeMoved());
  }
}

TEST(OpenOutput, ABackEndThatCannotStartIsReported) {
  AudioConfig config;  // not the null back end: the one asked for is used
  auto device = openOutput(config, 0, ma_backend_wasapi);  // not on this system
  ASSERT_FALSE(device.has_value());
  EXPECT_TRUE(device.error().starts_with("cannot initialize audio: ")) << device.error();
}

TEST(MiniaudioDevice, ADeviceThatStopsOnItsOwnIsLostUntilStopped) {
  auto handles = std::make_unique<MiniaudioHandles>();
  const AudioConfig config = nullConfig(128);
  ASSERT_EQ(initializeContext(*handles, config), MA_SUCCESS);
  ASSERT_EQ(openPlaybackDevice(*handles, config, 2, nullptr), MA_SUCCESS);
  MiniaudioHandles* raw = handles.get();
  MiniaudioDevice device(std::move(handles));
  EXPECT_FALSE(device.lost());  // never started
  CountingCallback callback;
  ASSERT_TRUE(device.start(&callback).has_value());
  ASSERT_TRUE(callback.waitCalls(2));
  EXPECT_FALSE(device.lost());
  ma_device_stop(&raw->device);  // as miniaudio does when the device fails
  EXPECT_TRUE(device.lost());
  device.stop();
  EXPECT_FALSE(device.lost());
  // And it starts again.
  ASSERT_TRUE(device.start(&callback).has_value());
  EXPECT_TRUE(callback.waitCalls(callback.calls.load() + 2));
  EXPECT_FALSE(device.lost());
}

// Remembers the moves it was told about.
class MoveCallback final : public AudioCallback {
 public:
  void process(float* out, std::uint64_t samples) override {
    for (std::uint64_t i = 0; i < samples; ++i) out[i] = 0.0F;
  }
  void outputMoved() noexcept override { moves.fetch_add(1); }
  std::atomic<int> moves{0};
};

TEST(MiniaudioDevice, AMoveIsToldToTheCallbackAndTakenOnce) {
  auto handles = std::make_unique<MiniaudioHandles>();
  const AudioConfig config = nullConfig(128);
  ASSERT_EQ(initializeContext(*handles, config), MA_SUCCESS);
  ASSERT_EQ(openPlaybackDevice(*handles, config, 4, headphoneChannelMap.data()), MA_SUCCESS);
  MiniaudioHandles* raw = handles.get();
  MiniaudioDevice device(std::move(handles));
  MoveCallback callback;
  ASSERT_TRUE(device.start(&callback).has_value());
  // The null back end never moves: the notification is delivered by hand.
  ma_device_notification notification{};
  notification.pDevice = &raw->device;
  notification.type = ma_device_notification_type_rerouted;
  raw->device.onNotification(&notification);
  EXPECT_EQ(callback.moves.load(), 1);
  EXPECT_TRUE(device.takeMoved());
  EXPECT_FALSE(device.takeMoved());
  // Other notifications are no move.
  notification.type = ma_device_notification_type_stopped;
  raw->device.onNotification(&notification);
  EXPECT_FALSE(device.takeMoved());
  EXPECT_EQ(callback.moves.load(), 1);
  device.stop();
}

// Fills its periods with silence; once held, the next period waits until
// it is let go, as a device thread that no longer delivers periods. It
// remembers the thread it runs on.
class HoldingCallback final : public AudioCallback {
 public:
  void process(float* out, std::uint64_t samples) override {
    for (std::uint64_t i = 0; i < samples; ++i) out[i] = 0.0F;
    if (thread.load() == 0) thread.store(static_cast<pid_t>(::gettid()));
    calls.fetch_add(1);
    std::unique_lock lock(mutex);
    letGo.wait(lock, [&] { return !held; });
  }
  void hold(bool on) {
    {
      std::lock_guard lock(mutex);
      held = on;
    }
    letGo.notify_all();
  }
  std::mutex mutex;
  std::condition_variable letGo;
  bool held = false;
  std::atomic<std::uint64_t> calls{0};
  std::atomic<pid_t> thread{0};
};

bool waitFor(const std::function<bool()>& done) { return vek::test::waitUntil(done, 20000ms, 1ms); }

TEST(MiniaudioDevice, PeriodsThatStopCountAsLost) {
  auto device = openNullDevice(nullConfig(128), 2);
  // Far above the one-second stall below, so a loaded machine that keeps
  // this thread away a while longer cannot turn it into a loss.
  device->setStallLimit(6s);
  HoldingCallback callback;
  ASSERT_TRUE(device->start(&callback).has_value());
  // While the periods come the output is never lost, however often it is
  // asked.
  bool lostWhilePlaying = false;
  ASSERT_TRUE(waitFor([&] {
    lostWhilePlaying = lostWhilePlaying || device->lost();
    return callback.calls.load() >= 100;
  }));
  EXPECT_FALSE(lostWhilePlaying);

  // A second's stall (a starved sound server) is waited out...
  callback.hold(true);
  const auto heldAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] {
    lostWhilePlaying = lostWhilePlaying || device->lost();
    return std::chrono::steady_clock::now() - heldAt > 1s;
  }));
  callback.hold(false);
  const std::uint64_t resumedFrom = callback.calls.load();
  ASSERT_TRUE(waitFor([&] {
    lostWhilePlaying = lostWhilePlaying || device->lost();
    return callback.calls.load() > resumedFrom + 10;
  }));
  EXPECT_FALSE(lostWhilePlaying);

  // ...a longer one is a lost output.
  callback.hold(true);
  EXPECT_TRUE(waitFor([&] { return device->lost(); }));
  // A device that delivers again is not lost any more.
  callback.hold(false);
  EXPECT_TRUE(waitFor([&] { return !device->lost(); }));
  device->stop();
  EXPECT_FALSE(device->lost());
}

// The watch counts only time it was looking: after a long gap between two
// looks (a suspended machine) the first look starts it afresh.
TEST(MiniaudioDevice, ALongGapBetweenLooksIsNoLoss) {
  auto device = openNullDevice(nullConfig(128), 2);
  device->setStallLimit(20ms);
  HoldingCallback callback;
  ASSERT_TRUE(device->start(&callback).has_value());
  ASSERT_TRUE(waitFor([&] { return callback.calls.load() >= 2; }));
  callback.hold(true);
  const std::uint64_t stoppedAt = callback.calls.load();
  EXPECT_FALSE(device->lost());  // periods came since the start
  const auto lookedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return std::chrono::steady_clock::now() - lookedAt > 200ms; }));
  EXPECT_FALSE(device->lost());
  EXPECT_TRUE(waitFor([&] { return device->lost(); }));
  EXPECT_LE(callback.calls.load(), stoppedAt + 1);
  callback.hold(false);
  device->stop();
}

// The kernel's name and scheduling of a thread of this process.
std::string threadName(pid_t thread) {
  std::string name = vek::test::readFile("/proc/self/task/" + std::to_string(thread) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

TEST(MiniaudioDevice, TheCallbacksThreadIsNamedAndAsksForRealTime) {
  for (const std::uint32_t channels : {2U, 4U}) {
    SCOPED_TRACE(channels);
    auto device = openNullDevice(nullConfig(256), channels);
    HoldingCallback callback;
    ASSERT_TRUE(device->start(&callback).has_value());
    ASSERT_TRUE(waitFor([&] { return callback.calls.load() >= 2; }));
    const pid_t thread = callback.thread.load();
    EXPECT_EQ(threadName(thread), "vek-audio");
    const int policy = ::sched_getscheduler(thread);
    // Granted here when the tests run with the privilege (as root); where
    // it is refused the reason is kept for start-up to say.
    if (device->realtimeProblem().empty()) {
      EXPECT_EQ(policy, SCHED_FIFO);
      sched_param param{};
      ASSERT_EQ(::sched_getparam(thread, &param), 0);
      EXPECT_GT(param.sched_priority, 0);
    } else {
      EXPECT_EQ(policy, SCHED_OTHER);
    }
    device->stop();
  }
}

// Takes away what lets this thread give another one real-time scheduling:
// the limit for unprivileged users and the capability that overrides it.
void dropRealtimePrivilege() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_RTPRIO, &none);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  data[0].effective &= ~(1U << CAP_SYS_NICE);
  data[0].permitted &= ~(1U << CAP_SYS_NICE);
  ::syscall(SYS_capset, &header, data);
}

TEST(MiniaudioDeviceDeathTest, WithoutThePrivilegeTheDevicePlaysOnAndSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dropRealtimePrivilege();
        auto device = openOutput(nullConfig(128), 2);
        if (!device) std::_Exit(3);
        std::fprintf(stderr, "[%s]\n", (*device)->realtimeProblem().c_str());
        HoldingCallback callback;
        if (!(*device)->start(&callback).has_value()) std::_Exit(4);
        if (!waitFor([&] { return callback.calls.load() >= 5; })) std::_Exit(5);
        if (threadName(callback.thread.load()) != "vek-audio") std::_Exit(6);
        if (::sched_getscheduler(callback.thread.load()) != SCHED_OTHER) std::_Exit(7);
        (*device)->stop();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[the audio thread plays without real-time scheduling \\(Operation not permitted\\): sound may "
      "drop out on a busy machine\\]");
}

// What headphone mode is decided on: the channels the opened device really
// has, not the fewest the device would also accept.
TEST(PlayedChannels, TakesTheChannelsTheOutputReallyHas) {
  const auto device = [](std::vector<std::uint32_t> counts) {
    ma_device_info info{};
    for (const std::uint32_t channels : counts) {
      info.nativeDataFormats[info.nativeDataFormatCount].format = ma_format_f32;
      info.nativeDataFormats[info.nativeDataFormatCount].channels = channels;
      info.nativeDataFormats[info.nativeDataFormatCount].sampleRate = 48000;
      ++info.nativeDataFormatCount;
    }
    return info;
  };
  struct Case {
    const char* what;
    ma_backend backend;
    std::uint32_t streamChannels;
    std::optional<ma_device_info> description;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"ALSA card opened with 4 that also takes 1 and 2", ma_backend_alsa, 4, device({1, 2, 4}), 4},
      {"ALSA card that any count suits", ma_backend_alsa, 4, device({0}), 4},
      {"ALSA stereo card", ma_backend_alsa, 2, device({1, 2}), 2},
      {"JACK with four ports", ma_backend_jack, 4, std::nullopt, 4},
      {"null back end", ma_backend_null, 4, std::nullopt, 4},
      {"PulseAudio stereo sink under a four-channel stream", ma_backend_pulseaudio, 4, device({2}), 2},
      {"PulseAudio four-channel sink", ma_backend_pulseaudio, 4, device({4}), 4},
      {"PulseAudio six-channel sink", ma_backend_pulseaudio, 4, device({6}), 4},
      {"PulseAudio sink that cannot be asked", ma_backend_pulseaudio, 4, std::nullopt, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(playedChannels(c.backend, c.streamChannels, c.description ? &*c.description : nullptr), c.expected);
  }
}

// PULSE_LATENCY_MSEC as libpulse takes it, which then asks every stream for
// that latency whatever the program asks for.
TEST(ClientLatencyOverride, ReadAsLibpulseReadsIt) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> ms;
  };
  const Case cases[] = {
      {"60", 60},          {"0x3c", 60},       {"074", 60},     {"4294967295", 4294967295U},
      {nullptr, std::nullopt}, {"", std::nullopt}, {"0", std::nullopt}, {" 60", std::nullopt},
      {"+60", std::nullopt}, {"-60", std::nullopt}, {"60ms", std::nullopt}, {"60 ", std::nullopt},
      {"4294967296", std::nullopt}, {"sixty", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    EXPECT_EQ(clientLatencyOverrideMs(c.value), c.ms);
  }
}

// What each choice's figure is told from: the queue the server granted the
// stream's own choice. Granted as asked, the others scale with their
// queues; with PULSE_LATENCY_MSEC every choice gets the same queue; a
// queue the server chose itself tells nothing about the other choices.
TEST(PulseHeardFrames, EachChoiceFromWhatTheServerGranted) {
  using Figures = std::array<double, bufferChoices.size()>;
  struct Case {
    const char* what;
    std::uint32_t period;
    GrantedQueue granted;
    bool clientOverride;
    Figures frames;
  };
  const Case cases[] = {
      {"256 granted as asked", 256, {1536, 512, 512}, false, {784, 1568, 3135, 6271}},
      {"1024 granted as asked", 1024, {6144, 2048, 2048}, false, {784, 1568, 3135, 6271}},
      {"128 granted with the server's rounding", 128, {768, 256, 255}, false, {783, 1566, 3131, 6263}},
      {"PULSE_LATENCY_MSEC=60 at 1024", 1024, {2160, 720, 720}, true, {2205, 2205, 2205, 2205}},
      {"PULSE_LATENCY_MSEC=60 at 128", 128, {2160, 720, 720}, true, {2205, 2205, 2205, 2205}},
      {"the server's own 100 ms at 256", 256, {3600, 1200, 1200}, false, {0, 3674, 0, 0}},
      {"the server's own 20 ms at 1024", 1024, {720, 240, 240}, false, {0, 0, 0, 735}},
      {"a request longer than the queue", 1024, {1024, 4096, 0}, false, {0, 0, 0, 0}},
      {"nothing granted", 512, {0, 0, 0}, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Figures frames = pulseHeardFrames(c.period, c.granted, c.clientOverride);
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_NEAR(frames[i], c.frames[i], 1.0) << bufferChoices[i];
  }
}

TEST(PlaybackDeviceNames, ListsTheBackEndsDevices) {
  const std::vector<std::string> names = playbackDeviceNames(true);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "NULL Playback Device");
}

}  // namespace
}  // namespace vek::core::audio_io
