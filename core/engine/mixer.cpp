/*
 * Turns a crossfader position into two side gains and applies gains to stereo buffers, constant or
 * ramped across a block.
 */
#include "core/engine/mixer.h"

#include <cmath>
#include <numbers>

namespace vek::core::engine {
namespace {

float constantPower(float v) noexcept {
  // Outside 0 to 1 the sine would go negative or fall again, so the ends are held.
  if (v <= 0.0F) return 0.0F;
  if (v >= 1.0F) return 1.0F;
  return std::sin(v * std::numbers::pi_v<float> / 2.0F);
}

}  // namespace

CrossfaderGains crossfaderGains(float position, std::uint8_t cut) noexcept {
  if (cut == kCutSideTwo) return {1.0F, 0.0F};
  if (cut == kCutSideOne) return {0.0F, 1.0F};
  // Position 0.5 gives x = 0.75 and gains of about 0.38 and 0.92, whose squares add up to 1.
  const float x = (position + 1.0F) / 2.0F;
  return {constantPower(1.0F - x), constantPower(x)};
}

void addWithRamp(float* dst, const float* src, std::uint64_t n, float g0, float g1) noexcept {
  if (g0 == g1) {
    if (g0 == 0.0F) return;
    for (std::uint64_t i = 0; i < 2 * n; ++i) dst[i] += src[i] * g0;
    return;
  }
  const float delta = g1 - g0;
  const auto count = static_cast<float>(n);
  for (std::uint64_t j = 1; j <= n; ++j) {
    // The last frame takes g1 itself, free of rounding, because the engine starts its next ramp
    // there. From 0 to 1 over 4 frames: 0.25, 0.5, 0.75, 1.
    const float g = j == n ? g1 : g0 + static_cast<float>(j) * delta / count;
    dst[2 * (j - 1)] += src[2 * (j - 1)] * g;
    dst[2 * (j - 1) + 1] += src[2 * (j - 1) + 1] * g;
  }
}

void scaleWithRamp(float* buffer, std::uint64_t n, float g0, float g1) noexcept {
  if (g0 == g1) {
    if (g0 == 1.0F) return;
    for (std::uint64_t i = 0; i < 2 * n; ++i) buffer[i] *= g0;
    return;
  }
  const float delta = g1 - g0;
  const auto count = static_cast<float>(n);
  for (std::uint64_t j = 1; j <= n; ++j) {
    const float g = j == n ? g1 : g0 + static_cast<float>(j) * delta / count;
    buffer[2 * (j - 1)] *= g;
    buffer[2 * (j - 1) + 1] *= g;
  }
}

}  // namespace vek::core::engine
