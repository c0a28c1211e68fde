#include "core/engine/stretch/time_stretcher.h"

#include <algorithm>

#include "core/engine/stretch/vocoder_stretcher.h"

namespace vek::core::engine {

void dropOutput(TimeStretcher& stretcher, AudioSource& source, std::uint64_t frames, double rate, float* scratch,
                std::uint64_t scratchFrames) noexcept {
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
  return makeSoundTouchStretcher(sampleRate);
}

}  // namespace vek::core::engine
