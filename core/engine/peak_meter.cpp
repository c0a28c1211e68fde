/*
 * Takes the peak of a block per channel and holds it against the decayed earlier peak.
 */
#include "core/engine/peak_meter.h"

#include <algorithm>
#include <cmath>

namespace vek::core::engine {

PeakMeter::PeakMeter(std::uint32_t sampleRate) noexcept
    : decay_(std::pow(10.0, -1.0 / (1.7 * static_cast<double>(std::max<std::uint32_t>(sampleRate, 1))))) {}

void PeakMeter::process(const float* frames, std::uint64_t n) noexcept {
  float left = 0.0F;
  float right = 0.0F;
  for (std::uint64_t i = 0; i < n; ++i) {
    left = std::max(left, std::fabs(frames[2 * i]));
    right = std::max(right, std::fabs(frames[2 * i + 1]));
  }
  // Decaying by n frames in one power makes the fall independent of how the signal is cut into
  // blocks.
  const auto fall = static_cast<float>(std::pow(decay_, static_cast<double>(n)));
  peakLeft_ = std::max(left, peakLeft_ * fall);
  peakRight_ = std::max(right, peakRight_ * fall);
}

}  // namespace vek::core::engine
