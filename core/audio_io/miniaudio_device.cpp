#include "core/audio_io/miniaudio_device.h"

#include <cctype>
#include <cstring>
#include <utility>

namespace vek::core::audio_io {
namespace {

void dataCallback(ma_device* device, void* output, const void* /*input*/, ma_uint32 frames) {
  auto* handles = static_cast<MiniaudioHandles*>(device->pUserData);
  auto* out = static_cast<float*>(output);
  const std::uint64_t samples = std::uint64_t{device->playback.channels} * frames;
  AudioCallback* callback =
      handles != nullptr ? handles->callback.load(std::memory_order_acquire) : nullptr;
  if (callback == nullptr) {
    std::memset(out, 0, samples * sizeof(float));
    return;
  }
  callback->process(out, samples);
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

ma_result initContext(ma_context& context, bool nullBackendOnly) {
  const ma_context_config contextConfig = ma_context_config_init();
  if (nullBackendOnly) {
    const ma_backend backends[] = {ma_backend_null};
    return ma_context_init(backends, 1, &contextConfig, &context);
  }
  return ma_context_init(nullptr, 0, &contextConfig, &context);
}

}  // namespace

MiniaudioHandles::~MiniaudioHandles() {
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

ma_result initializeContext(MiniaudioHandles& handles, const AudioConfig& config) {
  if (handles.contextReady) return MA_SUCCESS;
  const ma_result result = initContext(handles.context, config.nullBackend);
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
  deviceConfig.pUserData = &handles;
  // The data callback writes every sample itself.
  deviceConfig.noPreSilencedOutputBuffer = MA_TRUE;
  deviceConfig.pulse.channelMap = ma_standard_channel_map_alsa;

  const ma_result result = ma_device_init(handles.contextReady ? &handles.context : nullptr,
                                          &deviceConfig, &handles.device);
  handles.deviceReady = result == MA_SUCCESS;
  return result;
}

void closePlaybackDevice(MiniaudioHandles& handles) {
  if (!handles.deviceReady) return;
  ma_device_uninit(&handles.device);
  handles.deviceReady = false;
  handles.callback.store(nullptr, std::memory_order_release);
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
  return {};
}

void MiniaudioDevice::stop() {
  if (handles_->deviceReady && ma_device_is_started(&handles_->device)) {
    // Returns once the device thread has left the data callback.
    ma_device_stop(&handles_->device);
  }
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

std::uint32_t MiniaudioDevice::internalChannels() const {
  return handles_->deviceReady ? handles_->device.playback.internalChannels : 0;
}

}  // namespace vek::core::audio_io
