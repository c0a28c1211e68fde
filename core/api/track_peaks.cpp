/*
 * Turns stereo audio into packed peak levels for three bands. Each call to fold mixes the frames
 * to mono, runs every sample through chained one-pole filters and merges the band peaks into the
 * bins. Filter states and nextFrame_ carry over between calls, so consecutive blocks filter like
 * one long block.
 */
#include "core/api/track_peaks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vek::core::api {
namespace {

// One-pole smoothing factor for a cutoff: 200 Hz at a rate of 48000 gives about 0.026. A rate of 0
// counts as 1, which avoids dividing by zero.
float coefficient(double hz, std::uint32_t sampleRate) {
  const double rate = sampleRate <= 1 ? 1.0 : static_cast<double>(sampleRate);
  return static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * hz / rate));
}

inline float lowPass(float& state, float c, float input) {
  state += c * (input - state);
  return state;
}

inline float highPass(float& state, float c, float input) {
  state += c * (input - state);
  return input - state;
}

// Capped at 1 so that a loud peak cannot spill into the next band's byte; 0.5 gives 128.
std::uint32_t level(float peak) {
  return static_cast<std::uint32_t>(std::lroundf(std::min(1.0F, peak) * 255.0F));
}

}  // namespace

TrackPeaks::TrackPeaks(std::uint64_t totalFrames, std::uint32_t sampleRate)
    : binCount_(static_cast<std::size_t>((totalFrames + kFramesPerBin - 1) / kFramesPerBin)),
      bins_(std::make_unique<std::atomic<std::uint32_t>[]>(binCount_)),
      lowCoefficient_(coefficient(200.0, sampleRate)),
      midHighPassCoefficient_(coefficient(300.0, sampleRate)),
      midLowPassCoefficient_(coefficient(2500.0, sampleRate)),
      highCoefficient_(coefficient(4000.0, sampleRate)) {
  for (std::size_t i = 0; i < binCount_; ++i) bins_[i].store(0, std::memory_order_relaxed);
}

void TrackPeaks::fold(const float* frames, std::uint64_t first, std::uint64_t count) noexcept {
  if (count == 0) return;
  // After a jump the states start as if the first sample had lasted forever: the low band and the
  // first high-pass stages hold it, the stages behind them 0, so the restart itself makes no false
  // peak.
  if (nextFrame_ != first) {
    const float x0 = (frames[0] + frames[1]) * 0.5F;
    std::fill(std::begin(lowState_), std::end(lowState_), x0);
    midHighPassState_[0] = x0;
    midHighPassState_[1] = 0.0F;
    midLowPassState_[0] = 0.0F;
    midLowPassState_[1] = 0.0F;
    highState_[0] = x0;
    highState_[1] = 0.0F;
  }
  nextFrame_ = first + count;

  float lowPeak = 0.0F;
  float midPeak = 0.0F;
  float highPeak = 0.0F;
  for (std::uint64_t i = 0; i < count; ++i) {
    const float x = (frames[2 * i] + frames[2 * i + 1]) * 0.5F;

    float v = x;
    for (float& s : lowState_) v = lowPass(s, lowCoefficient_, v);
    lowPeak = std::max(lowPeak, std::abs(v));

    v = highPass(midHighPassState_[0], midHighPassCoefficient_, x);
    v = highPass(midHighPassState_[1], midHighPassCoefficient_, v);
    v = lowPass(midLowPassState_[0], midLowPassCoefficient_, v);
    v = lowPass(midLowPassState_[1], midLowPassCoefficient_, v);
    midPeak = std::max(midPeak, std::abs(v));

    v = highPass(highState_[0], highCoefficient_, x);
    v = highPass(highState_[1], highCoefficient_, v);
    highPeak = std::max(highPeak, std::abs(v));

    const std::uint64_t frame = first + i;
    if ((frame + 1) % kFramesPerBin == 0 || i + 1 == count) {
      const std::uint64_t index = frame / kFramesPerBin;
      if (index < binCount_) {
        // A call may end inside a bin, so the larger level wins: frames 0-99 and then 100-255 both
        // write bin 0.
        const std::uint32_t old = bins_[index].load(std::memory_order_relaxed);
        const std::uint32_t lo = std::max(old & 0xFFU, level(lowPeak));
        const std::uint32_t md = std::max((old >> 8) & 0xFFU, level(midPeak));
        const std::uint32_t hi = std::max((old >> 16) & 0xFFU, level(highPeak));
        bins_[index].store(lo | (md << 8) | (hi << 16), std::memory_order_relaxed);
      }
      lowPeak = midPeak = highPeak = 0.0F;
    }
  }
}

}  // namespace vek::core::api
