/*
 * Scales both channels of a bus by one shared gain, which follows the louder channel and carries
 * over between blocks.
 */
#include "core/engine/limiter.h"

#include <algorithm>
#include <cmath>

namespace vek::core::engine {

Limiter::Limiter(std::uint32_t sampleRate) noexcept
    : release_(static_cast<float>(std::exp(-1.0 / (0.1 * static_cast<double>(std::max<std::uint32_t>(sampleRate, 1)))))) {}

void Limiter::process(float* frames, std::uint64_t n) noexcept {
  float gain = gain_;
  const float release = release_;
  for (std::uint64_t i = 0; i < n; ++i) {
    float& left = frames[2 * i];
    float& right = frames[2 * i + 1];
    const float peak = std::max(std::fabs(left), std::fabs(right));
    // A peak of 2.0 gives 0.5, applied to that same frame without look-ahead.
    const float target = peak > 1.0F ? 1.0F / peak : 1.0F;
    if (target < gain) {
      gain = target;
    } else {
      // The distance to the target shrinks by release per frame, about 0.99979 at 48,000 Hz.
      gain = target - (target - gain) * release;
    }
    left = std::clamp(left * gain, -1.0F, 1.0F);
    right = std::clamp(right * gain, -1.0F, 1.0F);
  }
  gain_ = gain;
}

}  // namespace vek::core::engine
