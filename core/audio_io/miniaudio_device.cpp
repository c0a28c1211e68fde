#include "core/audio_io/miniaudio_device.h"

#include "core/api/thread_name.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace vek::core::audio_io {
namespace {

void dataCallback(ma_device* device, void* output, const void* /*input*/, ma_uint32 frames) {
  auto* handles = static_cast<MiniaudioHandles*>(device->pUserData);
  auto* out = static_cast<float*>(output);
  const std::uint64_t samples = std::uint64_t{device->playback.channels} * frames;
  if (handles != nullptr) handles->periods.fetch_add(1, std::memory_order_relaxed);
  AudioCallback* callback =
      handles != nullptr ? handles->callback.load(std::memory_order_acquire) : nullptr;
  if (callback == nullptr) {
    std::memset(out, 0, samples * sizeof(float));
    return;
  }
  callback->process(out, samples);
}

void storeSink(MiniaudioHandles& handles, const char* name) {
  std::size_t i = 0;
  for (; i + 1 < handles.sink.size() && name[i] != '\0'; ++i) {
    handles.sink[i].store(name[i], std::memory_order_relaxed);
  }
  handles.sink[i].store('\0', std::memory_order_relaxed);
}

// Remembers the sink the stream plays to now (empty when not on PulseAudio).
void recordSink(MiniaudioHandles& handles, ma_device& device) {
  char name[256];
  if (!vek_pulse_stream_sink(&device, name, sizeof name)) name[0] = '\0';
  storeSink(handles, name);
}

// miniaudio queues one period on a PulseAudio stream and leaves the request
// size to the server, which then asks for a quarter period at a time: four
// wake-ups of the device thread, and as many of the server's own main
// thread, per period, with only a period queued. Every piece of data passes
// through that main thread, which runs time-shared: on a busy machine it is
// held back for tens of milliseconds now and then, and whatever is queued
// must last until it runs again. So the server keeps a queue of eight
// periods (the whole latency, its sink's part included) and asks for a
// quarter of it at a time; the callback still runs once per period. With
// six 1,024-frame periods instead of eight, two key-locked decks on a fully
// loaded machine dropped out more often. A refusal keeps miniaudio's
// figures.
constexpr std::uint32_t kQueuedPeriods = 8;

// Asks for the queue of `periodFrames`; what the server granted, all zero
// when it could not be asked. The sink's part is asked of the server (a
// round trip) only `withSink`.
GrantedQueue askForQueue(MiniaudioHandles& handles, std::uint32_t periodFrames, bool withSink) {
  const StreamQueue queue = streamQueueFor(periodFrames);
  ma_uint32 target = queue.targetFrames;
  ma_uint32 request = queue.requestFrames;
  if (!vek_pulse_set_stream_buffer(&handles.device, &target, &request)) return {};
  ma_uint32 sink = 0;
  if (withSink && !vek_pulse_sink_latency(&handles.device, &sink)) sink = 0;
  return {target, request, sink};
}

// On PulseAudio the server says what it grants for the stream's own choice,
// on the stream that is not started yet (asked twice: the first request
// after the stream's connection is granted with a split between stream and
// sink that later ones do not repeat and that says little about what is
// heard). Asking for the other choices on the stream instead would leave the
// server with another split for the stream's own queue, and a loaded
// server's replies vary: pulseHeardFrames tells their figures from this one.
// Elsewhere the latency is the buffer miniaudio reports (periods x period
// size), scaled for the other choices when the back end took the period
// asked for; when it chose another, what it would choose for them is not
// known.
void measureHeardLatency(MiniaudioHandles& handles, std::uint32_t periodFrames) {
  const auto rate = static_cast<double>(handles.device.playback.internalSampleRate);
  if (rate <= 0) return;
  if (handles.contextReady && handles.context.backend == ma_backend_pulseaudio) {
    askForQueue(handles, periodFrames, false);
    const GrantedQueue granted = askForQueue(handles, periodFrames, true);
    handles.streamTargetFrames = granted.streamFrames;
    handles.streamRequestFrames = granted.requestFrames;
    const auto frames =
        pulseHeardFrames(periodFrames, granted, clientLatencyOverrideMs(std::getenv("PULSE_LATENCY_MSEC")).has_value());
    for (std::size_t i = 0; i < bufferChoices.size(); ++i) handles.heardLatency[i] = frames[i] / rate;
    return;
  }
  const std::uint32_t period = handles.device.playback.internalPeriodSizeInFrames;
  const double buffer = static_cast<double>(period) * handles.device.playback.internalPeriods / rate;
  for (std::size_t i = 0; i < bufferChoices.size(); ++i) {
    if (bufferChoices[i] == periodFrames) {
      handles.heardLatency[i] = buffer;
    } else if (period == periodFrames) {
      handles.heardLatency[i] = buffer * static_cast<double>(bufferChoices[i]) / period;
    }
  }
}

// Device thread: only a move is acted on. A stop that was not asked for
// shows as the device's state, which the main thread reads in lost().
void notificationCallback(const ma_device_notification* notification) {
  if (notification == nullptr || notification->pDevice == nullptr) return;
  if (notification->type != ma_device_notification_type_rerouted) return;
  auto* handles = static_cast<MiniaudioHandles*>(notification->pDevice->pUserData);
  if (handles == nullptr) return;
  recordSink(*handles, *notification->pDevice);
  handles->moved.store(true, std::memory_order_release);
  if (AudioCallback* callback = handles->callback.load(std::memory_order_acquire)) {
    callback->outputMoved();
  }
}

// The channels of the device the stream plays to, at most the stream's own.
// On PulseAudio that is the sink the stream is connected to (the device's
// own id names only the sink asked for, none for the default, which need not
// be where the stream went).
std::uint32_t sinkChannels(MiniaudioHandles& handles) {
  if (!handles.deviceReady) return 0;
  const std::uint32_t channels = handles.device.playback.internalChannels;
  if (!handles.contextReady || handles.context.backend != ma_backend_pulseaudio) return channels;
  ma_device_info info{};
  ma_result result = MA_ERROR;
  ma_device_id id{};
  std::size_t length = 0;
  for (; length + 1 < sizeof id.pulse && length < handles.sink.size(); ++length) {
    const char c = handles.sink[length].load(std::memory_order_relaxed);
    if (c == '\0') break;
    id.pulse[length] = c;
  }
  if (length > 0) {
    result = ma_context_get_device_info(&handles.context, ma_device_type_playback, &id, &info);
  } else {
    result = ma_device_get_info(&handles.device, ma_device_type_playback, &info);
  }
  return playedChannels(ma_backend_pulseaudio, channels, result == MA_SUCCESS ? &info : nullptr);
}

// Below the real-time threads of a sound server (PulseAudio's default is 5),
// which the periods wait on; above every time-shared thread.
constexpr int kAudioThreadPriority = 4;

// Names miniaudio's device thread and asks for real-time scheduling for it,
// from this thread: the device thread itself is left exactly as it runs.
// The reason it was refused, or empty.
std::string prepareDeviceThread(ma_device& device) {
  if (device.thread == ma_thread{}) return {};  // the back end calls from its own thread
  const pthread_t thread = device.thread;
  api::nameThread(thread, "vek-audio");
  sched_param param{};
  param.sched_priority = kAudioThreadPriority;
  const int error = pthread_setschedparam(thread, SCHED_FIFO, &param);
  if (error == 0) return {};
  return std::string("the audio thread plays without real-time scheduling (") + std::strerror(error) +
         "): sound may drop out on a busy machine";
}

void streamEnded(void* user) {
  static_cast<MiniaudioHandles*>(user)->streamEnded.store(true, std::memory_order_release);
}

void unwatchStream(MiniaudioHandles& handles) {
  if (handles.deviceReady) vek_pulse_watch_stream(&handles.device, nullptr);
}

char lowerAscii(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty() || needle.size() > haystack.size()) return false;
  for (std::size_t start = 0; start + needle.size() <= haystack.size(); ++start) {
    std::size_t i = 0;
    while (i < needle.size() && lowerAscii(haystack[start + i]) == lowerAscii(needle[i])) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

// Finds the first playback device whose name contains `wanted`; copies its
// id into `id`. The list is read under the context's device-info lock.
bool findPlaybackDevice(ma_context& context, std::string_view wanted, ma_device_id& id) {
  ma_device_info* playback = nullptr;
  ma_uint32 playbackCount = 0;
  if (ma_context_get_devices(&context, &playback, &playbackCount, nullptr, nullptr) != MA_SUCCESS) {
    return false;
  }
  bool found = false;
  ma_mutex_lock(&context.deviceInfoLock);
  for (ma_uint32 i = 0; i < playbackCount; ++i) {
    if (containsIgnoringCase(playback[i].name, wanted)) {
      id = playback[i].id;
      found = true;
      break;
    }
  }
  ma_mutex_unlock(&context.deviceInfoLock);
  return found;
}

ma_result initContext(ma_context& context, bool nullBackendOnly,
                      std::optional<ma_backend> only = std::nullopt) {
  const ma_context_config contextConfig = ma_context_config_init();
  if (nullBackendOnly) only = ma_backend_null;
  if (only) {
    const ma_backend backends[] = {*only};
    return ma_context_init(backends, 1, &contextConfig, &context);
  }
  return ma_context_init(nullptr, 0, &contextConfig, &context);
}

}  // namespace

MiniaudioHandles::~MiniaudioHandles() {
  unwatchStream(*this);
  if (deviceReady) ma_device_uninit(&device);
  deviceReady = false;
  if (contextReady) ma_context_uninit(&context);
  contextReady = false;
}

std::string resultText(std::string_view message, ma_result result) {
  std::string text(message);
  text += ": ";
  text += ma_result_description(result);
  return text;
}

ma_result initializeContext(MiniaudioHandles& handles, const AudioConfig& config,
                            std::optional<ma_backend> backend) {
  if (handles.contextReady) return MA_SUCCESS;
  const ma_result result = initContext(handles.context, config.nullBackend, backend);
  handles.contextReady = result == MA_SUCCESS;
  return result;
}

ma_result openPlaybackDevice(MiniaudioHandles& handles, const AudioConfig& config,
                             std::uint32_t channels, const ma_channel* channelMap) {
  closePlaybackDevice(handles);

  ma_device_id chosen{};
  bool haveId = false;
  if (!config.deviceName.empty() && handles.contextReady) {
    haveId = findPlaybackDevice(handles.context, config.deviceName, chosen);
  }

  ma_device_config deviceConfig = ma_device_config_init(ma_device_type_playback);
  deviceConfig.playback.format = ma_format_f32;
  deviceConfig.playback.channels = channels;
  // miniaudio only reads the map.
  deviceConfig.playback.pChannelMap = const_cast<ma_channel*>(channelMap);
  deviceConfig.playback.pDeviceID = haveId ? &chosen : nullptr;
  deviceConfig.sampleRate = config.sampleRate;
  deviceConfig.periodSizeInFrames = config.bufferFrames;
  deviceConfig.dataCallback = dataCallback;
  deviceConfig.notificationCallback = notificationCallback;
  deviceConfig.pUserData = &handles;
  // The data callback writes every sample itself.
  deviceConfig.noPreSilencedOutputBuffer = MA_TRUE;
  deviceConfig.pulse.channelMap = ma_standard_channel_map_alsa;

  const ma_result result = ma_device_init(handles.contextReady ? &handles.context : nullptr,
                                          &deviceConfig, &handles.device);
  handles.deviceReady = result == MA_SUCCESS;
  handles.moved.store(false, std::memory_order_relaxed);
  handles.streamEnded.store(false, std::memory_order_relaxed);
  handles.streamTargetFrames = 0;
  handles.streamRequestFrames = 0;
  handles.heardLatency.fill(0.0);
  handles.realtimeProblem.clear();
  // The device thread is not iterating the stream yet: safe to ask here.
  if (handles.deviceReady) {
    measureHeardLatency(handles, config.bufferFrames);
    recordSink(handles, handles.device);
    handles.streamWatch.ended = streamEnded;
    handles.streamWatch.user = &handles;
    vek_pulse_watch_stream(&handles.device, &handles.streamWatch);
    handles.realtimeProblem = prepareDeviceThread(handles.device);
  } else {
    storeSink(handles, "");
  }
  return result;
}

void closePlaybackDevice(MiniaudioHandles& handles) {
  if (!handles.deviceReady) return;
  unwatchStream(handles);
  ma_device_uninit(&handles.device);
  handles.deviceReady = false;
  handles.running = false;
  handles.callback.store(nullptr, std::memory_order_release);
}

std::expected<std::unique_ptr<MiniaudioDevice>, std::string> openOutput(
    const AudioConfig& config, std::uint32_t channels, std::optional<ma_backend> backend) {
  auto handles = std::make_unique<MiniaudioHandles>();
  ma_result result = initializeContext(*handles, config, backend);
  if (result != MA_SUCCESS) return std::unexpected(resultText("cannot initialize audio", result));

  if (channels == 4 || (channels == 0 && config.fourChannels)) {
    result = openPlaybackDevice(*handles, config, 4, headphoneChannelMap.data());
    if (result == MA_SUCCESS && channels == 0 && !config.nullBackend) {
      // A sound server takes four channels for a stereo sink and mixes the
      // headphone pair into the speakers: ask about the sink itself.
      if (sinkChannels(*handles) < 4) closePlaybackDevice(*handles);
    }
  }
  if (!handles->deviceReady && channels != 4) {
    result = openPlaybackDevice(*handles, config, 2, nullptr);
  }
  if (!handles->deviceReady) return std::unexpected(resultText("cannot open audio output", result));
  return std::make_unique<MiniaudioDevice>(std::move(handles));
}

std::vector<std::string> playbackDeviceNames(bool nullBackendOnly) {
  std::vector<std::string> names;
  auto context = std::make_unique<ma_context>();
  if (initContext(*context, nullBackendOnly) != MA_SUCCESS) return names;
  ma_device_info* playback = nullptr;
  ma_uint32 playbackCount = 0;
  if (ma_context_get_devices(context.get(), &playback, &playbackCount, nullptr, nullptr) ==
      MA_SUCCESS) {
    ma_mutex_lock(&context->deviceInfoLock);
    names.reserve(playbackCount);
    for (ma_uint32 i = 0; i < playbackCount; ++i) names.emplace_back(playback[i].name);
    ma_mutex_unlock(&context->deviceInfoLock);
  }
  ma_context_uninit(context.get());
  return names;
}

MiniaudioDevice::MiniaudioDevice(std::unique_ptr<MiniaudioHandles> handles)
    : handles_(std::move(handles)) {
  if (handles_ == nullptr) handles_ = std::make_unique<MiniaudioHandles>();
}

MiniaudioDevice::~MiniaudioDevice() {
  stop();
  handles_.reset();
}

std::expected<void, std::string> MiniaudioDevice::start(AudioCallback* callback) {
  if (!handles_->deviceReady) {
    handles_->callback.store(nullptr, std::memory_order_release);
    return std::unexpected(resultText("cannot start audio output", MA_INVALID_OPERATION));
  }
  handles_->callback.store(callback, std::memory_order_release);
  if (ma_device_is_started(&handles_->device)) return {};
  const ma_result result = ma_device_start(&handles_->device);
  if (result != MA_SUCCESS) {
    handles_->callback.store(nullptr, std::memory_order_release);
    return std::unexpected(resultText("cannot start audio output", result));
  }
  handles_->running = true;
  const auto now = std::chrono::steady_clock::now();
  handles_->watchedPeriods = handles_->periods.load(std::memory_order_relaxed);
  handles_->lastProgress = now;
  handles_->lastCheck = now;
  return {};
}

void MiniaudioDevice::stop() {
  if (handles_->deviceReady && ma_device_is_started(&handles_->device)) {
    // Returns once the device thread has left the data callback.
    ma_device_stop(&handles_->device);
  }
  handles_->running = false;
  handles_->callback.store(nullptr, std::memory_order_release);
}

std::uint32_t MiniaudioDevice::sampleRate() {
  return handles_->deviceReady ? handles_->device.sampleRate : 0;
}

std::uint32_t MiniaudioDevice::channels() {
  return handles_->deviceReady ? handles_->device.playback.channels : 0;
}

std::string MiniaudioDevice::name() {
  if (!handles_->deviceReady) return {};
  char text[MA_MAX_DEVICE_NAME_LENGTH + 1] = {};
  if (ma_device_get_name(&handles_->device, ma_device_type_playback, text, sizeof text, nullptr) ==
      MA_SUCCESS) {
    return text;
  }
  return handles_->device.playback.name;
}

bool MiniaudioDevice::lost() {
  MiniaudioHandles& h = *handles_;
  if (!h.running || !h.deviceReady) return false;
  if (ma_device_get_state(&h.device) == ma_device_state_stopped) return true;
  if (h.streamEnded.load(std::memory_order_acquire)) return true;
  if (h.contextReady && !vek_pulse_context_alive(&h.context)) return true;

  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t periods = h.periods.load(std::memory_order_relaxed);
  // A gap between two looks of several stall limits (the machine was
  // asleep, the asker stuck) says nothing about the device.
  const bool away = now - h.lastCheck > 4 * stallLimit_;
  h.lastCheck = now;
  if (periods != h.watchedPeriods || away) {
    h.watchedPeriods = periods;
    h.lastProgress = now;
    return false;
  }
  return now - h.lastProgress > stallLimit_;
}

StreamQueue streamQueueFor(std::uint32_t periodFrames) {
  const std::uint32_t period = std::max<std::uint32_t>(periodFrames, 1);
  const std::uint32_t target = kQueuedPeriods * period;
  return {target, target / 4};
}

std::optional<std::uint32_t> clientLatencyOverrideMs(const char* value) {
  // As libpulse reads it: an unsigned number in C notation (decimal, 0x...
  // hex, 0... octal) and nothing else, no blank or sign before it; 0 and
  // anything unreadable are ignored.
  if (value == nullptr || *value == '\0' || std::isspace(static_cast<unsigned char>(*value)) != 0 || *value == '-' ||
      *value == '+') {
    return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long ms = std::strtoul(value, &end, 0);
  if (errno != 0 || end == value || *end != '\0' || ms == 0 || ms > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(ms);
}

double heardFrames(const GrantedQueue& granted) {
  const double whole = static_cast<double>(granted.streamFrames) + granted.sinkFrames;
  const double request = granted.requestFrames;
  const double fullest = std::max(whole - request / 4, 0.0);
  const double emptiest = std::max(whole - 1.5 * request, 0.0);
  return std::sqrt(fullest * emptiest);
}

std::array<double, bufferChoices.size()> pulseHeardFrames(std::uint32_t periodFrames, const GrantedQueue& granted,
                                                          bool clientOverride) {
  std::array<double, bufferChoices.size()> frames{};
  const double own = granted.streamFrames == 0 ? 0.0 : heardFrames(granted);
  if (own <= 0) return frames;
  const auto asked = static_cast<double>(streamQueueFor(periodFrames).targetFrames);
  const double whole = static_cast<double>(granted.streamFrames) + granted.sinkFrames;
  // The server rounds what it grants to its own steps.
  const bool honoured = std::abs(whole - asked) <= asked / 10;
  for (std::size_t i = 0; i < bufferChoices.size(); ++i) {
    if (bufferChoices[i] == periodFrames || clientOverride) {
      frames[i] = own;
    } else if (honoured) {
      frames[i] = own * static_cast<double>(streamQueueFor(bufferChoices[i]).targetFrames) / asked;
    }
  }
  return frames;
}

std::optional<double> MiniaudioDevice::heardLatency(std::uint32_t bufferFrames) {
  for (std::size_t i = 0; i < bufferChoices.size(); ++i) {
    if (bufferChoices[i] == bufferFrames && handles_->heardLatency[i] > 0) return handles_->heardLatency[i];
  }
  return std::nullopt;
}

bool MiniaudioDevice::takeMoved() {
  return handles_->moved.exchange(false, std::memory_order_acquire);
}

std::uint32_t playedChannels(ma_backend backend, std::uint32_t streamChannels,
                             const ma_device_info* sink) {
  if (backend != ma_backend_pulseaudio || sink == nullptr) return streamChannels;
  std::uint32_t most = 0;
  for (ma_uint32 i = 0; i < sink->nativeDataFormatCount && i < 64; ++i) {
    const std::uint32_t channels = sink->nativeDataFormats[i].channels;
    if (channels == 0) return streamChannels;  // any count
    most = std::max(most, channels);
  }
  return most == 0 ? streamChannels : std::min(streamChannels, most);
}

std::uint32_t MiniaudioDevice::outputChannels() { return sinkChannels(*handles_); }

std::uint32_t MiniaudioDevice::internalChannels() const {
  return handles_->deviceReady ? handles_->device.playback.internalChannels : 0;
}

ma_backend MiniaudioDevice::backend() const {
  return handles_->contextReady ? handles_->context.backend : ma_backend_null;
}

}  // namespace vek::core::audio_io
