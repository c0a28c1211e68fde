#include "core/engine/stretch/time_stretcher.h"

#include "core/engine/stretch/vocoder_stretcher.h"

namespace vek::core::engine {

std::unique_ptr<TimeStretcher> makeTimeStretcher(std::uint8_t kind, std::uint32_t sampleRate) {
  if (kind == kVocoderStretcher) return makeVocoderStretcher(sampleRate);
  return makeSoundTouchStretcher(sampleRate);
}

}  // namespace vek::core::engine
