// Mixing helpers of the engine: gain ramps and the crossfader law.
//
// A gain change never jumps: over a block of n frames frame j (1-based) uses
// g0 + j (g1 - g0) / n, so the block's last frame has exactly g1 and a gain
// that does not change stays constant. The crossfader uses a constant-power
// law (both sides at 0.7071 in the centre) and two cut modes.
//
// Threads: pure functions on caller buffers; used on the audio thread.
// Real-time safe.
#pragma once

#include <cstdint>

namespace vek::core::engine {

// Crossfader cut modes (the crossfaderCut command's values).
inline constexpr std::uint8_t kCutNone = 0;
inline constexpr std::uint8_t kCutSideTwo = 1;  // side two muted, side one full
inline constexpr std::uint8_t kCutSideOne = 2;  // side one muted, side two full

// The level factors the crossfader gives side one and side two; a deck on no
// side (or an unknown side) always gets 1.
struct CrossfaderGains {
  float sideOne = 1.0F;
  float sideTwo = 1.0F;

  float forSide(std::uint8_t side) const noexcept {
    return side == 1 ? sideOne : side == 2 ? sideTwo : 1.0F;
  }
};

// position -1..1 (-1 fully side one); cut as above.
CrossfaderGains crossfaderGains(float position, std::uint8_t cut) noexcept;

// dst[i] += src[i] x ramp, n interleaved stereo frames.
void addWithRamp(float* dst, const float* src, std::uint64_t n, float g0, float g1) noexcept;

// buffer[i] *= ramp, n interleaved stereo frames.
void scaleWithRamp(float* buffer, std::uint64_t n, float g0, float g1) noexcept;

}  // namespace vek::core::engine
