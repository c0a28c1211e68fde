/*
 * Creates stretchers of the requested kind and runs them past unwanted output. The SoundTouch
 * factory comes from a module loaded on first need, and creation and the availability check share
 * that one result. When no SoundTouch stretcher results, selection falls back to the phase
 * vocoder.
 */
#include "core/engine/stretch/time_stretcher.h"

#include <algorithm>
#include <string>

#include "core/api/runtime_module.h"
#include "core/engine/stretch/vocoder_stretcher.h"

namespace vek::core::engine {
namespace {

// The module's factory, looked up once.
const std::expected<decltype(&vekSoundTouchStretcherNew), std::string>& soundTouchFactory() {
  // A failed load is kept as well, so later calls return the same error without trying again.
  static const auto factory = loadSoundTouchFactory("libvek_stretch_soundtouch.so");
  return factory;
}

}  // namespace

void dropOutput(TimeStretcher& stretcher, AudioSource& source, std::uint64_t frames, double rate, float* scratch,
                std::uint64_t scratchFrames) noexcept {
  // An empty scratch would make n 0 and the loop endless, hence the second condition. 1000 frames
  // with a 512-frame scratch go as 512, then 488.
  for (std::uint64_t dropped = 0; dropped < frames && scratchFrames != 0;) {
    const std::uint64_t n = std::min(frames - dropped, scratchFrames);
    const std::uint64_t got = stretcher.process(source, scratch, 2 * n, rate);
    dropped += got;
    if (got < n) break;
  }
}

std::unique_ptr<TimeStretcher> makeTimeStretcher(StretcherKind kind, std::uint32_t sampleRate, WarmUp warmUp) {
  switch (kind) {
    case StretcherKind::vocoder:
      return makeVocoderStretcher(sampleRate, std::nullopt, warmUp);
    case StretcherKind::soundTouch:
      break;
  }
  if (auto made = makeSoundTouchStretcher(sampleRate)) return made;
  return makeVocoderStretcher(sampleRate, std::nullopt, warmUp);
}

std::unique_ptr<TimeStretcher> makeSoundTouchStretcher(std::uint32_t sampleRate) {
  const auto& factory = soundTouchFactory();
  return std::unique_ptr<TimeStretcher>(factory ? (*factory)(sampleRate) : nullptr);
}

std::expected<decltype(&vekSoundTouchStretcherNew), std::string> loadSoundTouchFactory(const std::string& file) {
  const auto functions = api::openRuntimeModuleFunctions("SoundTouch stretcher", file, {"vekSoundTouchStretcherNew"},
                                                         "it lacks the stretcher's factory");
  if (!functions) return std::unexpected(functions.error());
  // The cast is unchecked, so the module's export must keep exactly this signature.
  return reinterpret_cast<decltype(&vekSoundTouchStretcherNew)>(functions->front());
}

std::expected<void, std::string> soundTouchAvailable() {
  // Tells only that the factory was loaded; calling it may still return null.
  if (const auto& factory = soundTouchFactory(); !factory) return std::unexpected(factory.error());
  return {};
}

}  // namespace vek::core::engine
