// StretcherKind: which time stretcher keeps a deck's pitch under key lock.
//
// The settings choose it, the audio configuration carries it to the runtime,
// and the engine builds every deck's stretcher of that kind. A plain value;
// usable on any thread.
#pragma once

#include <cstdint>

namespace vek::core::api {

// The values are the settings' key-lock engine numbers. A value outside the
// enumeration builds SoundTouch.
enum class StretcherKind : std::uint8_t {
  soundTouch = 0,
  vocoder = 1,  // the phase vocoder
};

}  // namespace vek::core::api
