// The playback device on a real sound server: a private PulseAudio server
// with null sinks, whose monitors are recorded and whose streams are moved
// and lost as a desktop's are.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/audio_io/miniaudio_device.h"
#include "tests/support/deadline.h"
#include "tests/support/file_contents.h"
#include "tests/support/pulse_server.h"

namespace vek::core::audio_io {
namespace {

using test::PulseServer;
using test::PulseSink;
using namespace std::chrono_literals;

// Waits until `done` holds; false after the (stretched) hang guard.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds guard = 20000ms) {
  return test::waitUntil(done, guard);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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

// Counts its periods and the moves it was told about.
class SilentCallback final : public AudioCallback {
 public:
  void process(float* out, std::uint64_t samples) override {
    for (std::uint64_t i = 0; i < samples; ++i) out[i] = 0.0F;
    lastSamples.store(samples);
    calls.fetch_add(1);
  }
  void outputMoved() noexcept override { moves.fetch_add(1); }
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> lastSamples{0};
  std::atomic<int> moves{0};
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

  auto opened = openOutput(config);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_EQ((*opened)->backend(), ma_backend_pulseaudio);
  MiniaudioDevice& device = **opened;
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
  auto device = openOutput(config);
  ASSERT_TRUE(device.has_value()) << device.error();
  EXPECT_EQ((*device)->name(), "Null Output");
  EXPECT_EQ((*device)->channels(), 2U);
}

// The periods come on the thread opening named and asked real-time
// scheduling for, the thread that also handles the server's events.
TEST_F(PulseOutput, TheCallbacksThreadIsNamedAndAsksForRealTime) {
  struct ThreadCallback final : AudioCallback {
    void process(float* out, std::uint64_t samples) override {
      for (std::uint64_t i = 0; i < samples; ++i) out[i] = 0.0F;
      pid_t none = 0;
      thread.compare_exchange_strong(none, static_cast<pid_t>(::gettid()));
      calls.fetch_add(1);
    }
    std::atomic<pid_t> thread{0};
    std::atomic<std::uint64_t> calls{0};
  };
  auto device = openOutput(AudioConfig{});
  ASSERT_TRUE(device.has_value()) << device.error();
  ThreadCallback callback;
  ASSERT_TRUE((*device)->start(&callback).has_value());
  ASSERT_TRUE(waitFor([&] { return callback.calls.load() > 2; }));
  const pid_t thread = callback.thread.load();
  std::string name = test::readFile("/proc/self/task/" + std::to_string(thread) + "/comm");
  EXPECT_EQ(name, "vek-audio\n");
  EXPECT_EQ(::sched_getscheduler(thread) == SCHED_FIFO, (*device)->realtimeProblem().empty())
      << (*device)->realtimeProblem();
  (*device)->stop();
}

// The server keeps eight periods queued and asks for a quarter of the queue
// at a time (1,024-frame periods once got only six, and dropped out more), not the single period with
// quarter-period requests miniaudio leaves it with: the queue rides over a
// busy machine holding the server's own main thread back, and the device
// thread wakes once per two periods. The callback still gets whole periods.
TEST_F(PulseOutput, TheStreamKeepsItsQueueAndIsAskedForAQuarterAtATime) {
  struct Case {
    std::uint32_t period;
    std::uint32_t queue;
    std::uint32_t request;
  };
  for (const Case c : {Case{128, 1024, 256}, Case{256, 2048, 512}, Case{512, 4096, 1024}, Case{1024, 8192, 2048}}) {
    SCOPED_TRACE(c.period);
    const StreamQueue asked = streamQueueFor(c.period);
    EXPECT_EQ(asked.targetFrames, c.queue);
    EXPECT_EQ(asked.requestFrames, c.request);

    AudioConfig config;
    config.bufferFrames = c.period;
    MiniaudioHandles handles;
    ASSERT_EQ(initializeContext(handles, config, ma_backend_pulseaudio), MA_SUCCESS);
    ASSERT_EQ(openPlaybackDevice(handles, config, 2, nullptr), MA_SUCCESS);
    EXPECT_EQ(handles.streamRequestFrames, c.request);
    // What the server keeps in the stream itself, the rest of the queue
    // lying in its sink.
    EXPECT_GE(handles.streamTargetFrames, c.request);
    EXPECT_LE(handles.streamTargetFrames, c.queue);

    SilentCallback callback;
    handles.callback.store(&callback, std::memory_order_release);
    ASSERT_EQ(ma_device_start(&handles.device), MA_SUCCESS);
    ASSERT_TRUE(waitFor([&] { return callback.calls.load() > 3; }));
    EXPECT_EQ(callback.lastSamples.load(), 2 * c.period);
    ma_device_stop(&handles.device);
    handles.callback.store(nullptr, std::memory_order_release);
  }
}

// What an output opened at one choice reports for every choice, and what
// the server reads as heard from it.
struct Listened {
  std::array<double, bufferChoices.size()> figuresMs{};
  std::vector<double> heardMs;
};

// Opens the output at `period` (the environment as it is), plays silence
// until its queue has filled and takes the server's readings of what is
// heard.
std::expected<Listened, std::string> openAndListen(const PulseServer& server, std::uint32_t period) {
  AudioConfig config;
  config.bufferFrames = period;
  auto device = openOutput(config, 2, ma_backend_pulseaudio);
  if (!device) return std::unexpected(device.error());
  Listened listened;
  for (std::size_t k = 0; k < bufferChoices.size(); ++k) {
    const auto figure = (*device)->heardLatency(bufferChoices[k]);
    if (!figure) return std::unexpected("no figure for " + std::to_string(bufferChoices[k]) + " frames");
    listened.figuresMs[k] = *figure * 1000.0;
  }
  if ((*device)->heardLatency(300)) return std::unexpected("a figure for 300 frames, no choice of the dialog");
  SilentCallback callback;
  if (auto started = (*device)->start(&callback); !started) return std::unexpected(started.error());
  // Well past the start, when the queue has filled.
  if (!waitFor([&] { return callback.calls.load() > 24000 / period; })) {
    return std::unexpected(std::string("the output does not play"));
  }
  auto heard = server.heardLatenciesMs([&] { return callback.calls.load(); });
  (*device)->stop();
  if (!heard) return std::unexpected(heard.error());
  listened.heardMs = std::move(*heard);
  std::ranges::sort(listened.heardMs);
  return listened;
}

// openAndListen three times, since how full the stream runs differs a little
// from one opening to the next: the figures of the first opening and the
// readings of all three, sorted.
std::expected<Listened, std::string> listenAcrossOpenings(const PulseServer& server, std::uint32_t period) {
  Listened all;
  for (int opening = 0; opening < 3; ++opening) {
    auto listened = openAndListen(server, period);
    if (!listened) return listened;
    if (opening == 0) all.figuresMs = listened->figuresMs;
    all.heardMs.insert(all.heardMs.end(), listened->heardMs.begin(), listened->heardMs.end());
  }
  std::ranges::sort(all.heardMs);
  return all;
}

double median(const std::vector<double>& sorted) { return sorted[sorted.size() / 2]; }

// The latency the device reports for every choice is what a listener hears:
// opened at each choice in turn, the stream's latency as the server itself
// reads it (its buffer plus its sink's part; the median of 15 readings from
// each of three openings, since how full the stream runs differs a little
// from one opening to the next) is within 20 % of the figure the device gave
// for that choice on opening, and so is the figure it gave for it while
// opened at another choice (which the devices dialog shows for the rows not
// in use). The figure once was a single period, a sixth of what is heard;
// later a quarter more than was heard on a loaded machine, and then a fifth
// less than was heard on a quiet one at 1,024 frames.
TEST_F(PulseOutput, TheLatencyReportedForEachChoiceIsTheLatencyHeard) {
  std::vector<std::array<double, 4>> reported;
  for (std::size_t i = 0; i < bufferChoices.size(); ++i) {
    const std::uint32_t period = bufferChoices[i];
    SCOPED_TRACE(period);
    const auto listened = listenAcrossOpenings(*server_, period);
    ASSERT_TRUE(listened.has_value()) << listened.error();
    reported.push_back(listened->figuresMs);
    const std::vector<double>& readings = listened->heardMs;
    const double heard = median(readings);
    const double fullest = readings.back();
    const double figure = reported[i][i];
    // A slowed client (a sanitizer build, a loaded machine) keeps the stream
    // emptier than it would run, so what is heard then falls below the
    // figure, never above it: the figure is held to the median from below
    // and, from above, to the stream at its fullest, which a slowed client
    // still reaches now and then.
    EXPECT_GE(figure, 0.8 * heard) << "reported " << figure << " ms, heard " << heard << " ms";
    EXPECT_LE(figure, 1.2 * fullest) << "reported " << figure << " ms, heard at most " << fullest << " ms";
  }
  for (std::size_t i = 0; i < bufferChoices.size(); ++i) {
    for (std::size_t k = 0; k < bufferChoices.size(); ++k) {
      EXPECT_NEAR(reported[k][i], reported[i][i], 0.2 * reported[i][i])
          << bufferChoices[i] << " frames, reported while opened at " << bufferChoices[k];
    }
  }
}

// With PULSE_LATENCY_MSEC set (a common cure for crackling sound) the client
// library asks the server for that latency in place of every queue the
// program asks for, so every choice plays with the same queue: each figure,
// whichever choice the output was opened at, is within 20 % of the median
// heard with that choice (over three openings, as above). The figures of the
// choices not in use were once scaled by the queues asked for ("Shortest
// (8.1 ms)" while opened at 1,024 frames, where about 52 ms is heard).
TEST_F(PulseOutput, WithPulseLatencyMsecEveryFigureIsTheLatencyHeard) {
  const ScopedEnv latency("PULSE_LATENCY_MSEC", "60");
  std::array<std::array<double, 4>, 4> reported{};
  std::array<double, 4> heard{};
  for (std::size_t i = 0; i < bufferChoices.size(); ++i) {
    SCOPED_TRACE(bufferChoices[i]);
    const auto listened = listenAcrossOpenings(*server_, bufferChoices[i]);
    ASSERT_TRUE(listened.has_value()) << listened.error();
    reported[i] = listened->figuresMs;
    heard[i] = median(listened->heardMs);
  }
  for (std::size_t i = 0; i < bufferChoices.size(); ++i) {
    for (std::size_t k = 0; k < bufferChoices.size(); ++k) {
      EXPECT_NEAR(reported[k][i], heard[i], 0.2 * heard[i])
          << bufferChoices[i] << " frames, reported while opened at " << bufferChoices[k] << ", heard " << heard[i]
          << " ms";
    }
  }
}

// Headphone mode opens four channels only where the stream really plays to
// four: the default sink says nothing about a stream the client routes
// elsewhere (PULSE_SINK, as per-application routing does).
TEST(PulseRouting, HeadphoneModeChecksTheSinkTheStreamLandsOn) {
  if (!PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  struct Case {
    const char* what;
    std::vector<PulseSink> sinks;  // the first is the server's default
    const char* routedTo;          // the client's own default sink, or none
    const char* deviceName;        // the configured device
    std::uint32_t channels;        // what is opened
  };
  const PulseSink quad{"quad", 4};
  const PulseSink stereo{"stereo", 2};
  const Case cases[] = {
      {"four-channel default", {quad, stereo}, nullptr, "", 4},
      {"stereo default", {stereo, quad}, nullptr, "", 2},
      {"routed to a stereo sink", {quad, stereo}, "stereo", "", 2},
      {"routed to a four-channel sink", {stereo, quad}, "quad", "", 4},
      {"stereo sink by name", {quad, stereo}, nullptr, "STEREO", 2},
      {"four-channel sink by name", {stereo, quad}, nullptr, "Quad", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = PulseServer::start(c.sinks);
    ASSERT_TRUE(server.has_value()) << server.error();
    ScopedEnv routing("PULSE_SINK", c.routedTo);
    AudioConfig config;
    config.fourChannels = true;
    config.deviceName = c.deviceName;
    auto device = openOutput(config);
    ASSERT_TRUE(device.has_value()) << device.error();
    ASSERT_EQ((*device)->backend(), ma_backend_pulseaudio);
    EXPECT_EQ((*device)->channels(), c.channels);
    EXPECT_EQ((*device)->outputChannels(), c.channels);
  }
}

TEST(PulseRouting, AMoveIsNoticedAndTheNewSinkAskedAbout) {
  if (!PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  auto server = PulseServer::start({{"quad", 4}, {"stereo", 2}});
  ASSERT_TRUE(server.has_value()) << server.error();
  AudioConfig config;
  config.fourChannels = true;
  auto device = openOutput(config);
  ASSERT_TRUE(device.has_value()) << device.error();
  ASSERT_EQ((*device)->outputChannels(), 4U);
  SilentCallback callback;
  ASSERT_TRUE((*device)->start(&callback).has_value());
  ASSERT_TRUE(waitFor([&] { return callback.calls.load() > 0; }));

  for (const auto& [sink, channels] : {std::pair{"stereo", 2U}, std::pair{"quad", 4U}}) {
    SCOPED_TRACE(sink);
    auto streams = (*server)->streams();
    ASSERT_TRUE(streams.has_value()) << streams.error();
    ASSERT_EQ(streams->size(), 1U);
    const int movesBefore = callback.moves.load();
    auto moved = (*server)->pactl({"move-sink-input", std::to_string(streams->front().index), sink});
    ASSERT_TRUE(moved.has_value()) << moved.error();
    ASSERT_TRUE(waitFor([&] { return (*device)->takeMoved(); }));
    EXPECT_GT(callback.moves.load(), movesBefore);
    EXPECT_EQ((*device)->outputChannels(), channels);
    EXPECT_EQ((*device)->channels(), 4U);  // the stream itself keeps its four
  }
  (*device)->stop();
}

// A server that dies (a crash) and a sink unloaded while the server runs on
// (a sound card unplugged) both count as a lost output: the first is reported
// by the connection, the second ends the stream and stops the periods. Once
// the server or the sink is back, a new output plays into it.
TEST(PulseLoss, ALostOutputIsNoticedAndANewOneTakenOnceItIsBack) {
  if (!PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  using Step = std::expected<void, std::string> (*)(PulseServer&);
  struct Case {
    const char* what;
    Step lose;
    Step restore;
    std::optional<std::chrono::milliseconds> stallLimit;  // none: as opened
  };
  const Step killServer = [](PulseServer& server) -> std::expected<void, std::string> {
    server.kill();
    return {};
  };
  const Step restart = [](PulseServer& server) { return server.restart(); };
  const Step unplug = [](PulseServer& server) { return server.unplugSink(); };
  const Step plug = [](PulseServer& server) { return server.plugSink(); };
  const Case cases[] = {
      {"a killed server", killServer, restart, std::nullopt},
      {"an unplugged sink", unplug, plug, std::nullopt},
      {"an unplugged sink, by the ended stream alone", unplug, plug, std::chrono::hours{1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = PulseServer::start(2);
    ASSERT_TRUE(server.has_value()) << server.error();
    AudioConfig config;
    auto device = openOutput(config);
    ASSERT_TRUE(device.has_value()) << device.error();
    if (c.stallLimit) (*device)->setStallLimit(*c.stallLimit);
    SilentCallback callback;
    ASSERT_TRUE((*device)->start(&callback).has_value());
    ASSERT_TRUE(waitFor([&] { return callback.calls.load() > 2; }));
    EXPECT_FALSE((*device)->lost());

    ASSERT_TRUE(c.lose(**server).has_value());
    ASSERT_TRUE(waitFor([&] { return (*device)->lost(); }));
    (*device)->stop();  // returns although the server or the stream is gone
    device->reset();

    // Nothing to play to while it is away.
    EXPECT_FALSE(openOutput(config, 2, ma_backend_pulseaudio).has_value());
    ASSERT_TRUE(c.restore(**server).has_value());
    auto reopened = openOutput(config, 2, ma_backend_pulseaudio);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    const std::uint64_t before = callback.calls.load();
    ASSERT_TRUE((*reopened)->start(&callback).has_value());
    EXPECT_TRUE(waitFor([&] { return callback.calls.load() > before + 2; }));
    EXPECT_FALSE((*reopened)->lost());
    (*reopened)->stop();
  }
}

}  // namespace
}  // namespace vek::core::audio_io
