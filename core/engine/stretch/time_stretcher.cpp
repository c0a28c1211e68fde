#include "core/engine/stretch/time_stretcher.h"

#include "core/engine/stretch/vocoder_stretcher.h"

namespace vek::core::engine {

std::unique_ptr<TimeStretcher> makeTimeStretcher(StretcherKind kind, std::uint32_t sampleRate) {
  switch (kind) {
    case StretcherKind::vocoder:
      return makeVocoderStretcher(sampleRate);
    case StretcherKind::soundTouch:
      break;
  }
  return makeSoundTouchStretcher(sampleRate);
}

}  // namespace vek::core::engine
