// The high-quality key-lock stretcher: the program's own phase vocoder
// (StretchCore) behind the TimeStretcher pull interface.
//
// It reads the deck's source 256 frames at a time, produces output in pieces
// of at most 512 frames, hides the engine's latency by priming it with the
// source audio from the reset position on (so the first output frame after
// reset(f) is source frame f), and drains the engine's tail at the source's
// end. Threads and real-time rules: as TimeStretcher says; every buffer is
// sized for the extreme rates at construction, so process never allocates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/engine/stretch/time_stretcher.h"

namespace vek::core::engine {

// Built for the engine's sample rate and warmed up (see WarmUp). Main
// thread only. A seed makes the engine's random generator repeat exactly
// (tests, measurements); without one it is seeded from the system.
std::unique_ptr<TimeStretcher> makeVocoderStretcher(std::uint32_t sampleRate,
                                                    std::optional<std::uint32_t> seed = std::nullopt,
                                                    WarmUp warmUp = WarmUp::full);

}  // namespace vek::core::engine
