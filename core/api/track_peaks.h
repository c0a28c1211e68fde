// TrackPeaks: a track's three-band peak overview for the waveform views.
//
// One 32-bit bin per 256 frames: bits 0-7 the low band (below ~200 Hz), bits
// 8-15 the mid band (~300-2,500 Hz), bits 16-23 the high band (above
// ~4,000 Hz), each a peak level 0..255; bits 24-31 are 0.
//
// Threads: the track's loader thread folds decoded audio in (fold); any other
// thread may read bins at the same time without a lock. What readers may rely
// on: binCount is fixed from construction; a bin reads 0 until the audio it
// covers is decoded and then its final value, always whole (relaxed atomic
// 32-bit loads and stores); bins fill in decoding order, not necessarily from
// the start. The filter state behind fold belongs to the loader alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vek::core::api {

class TrackPeaks {
 public:
  static constexpr std::uint64_t kFramesPerBin = 256;

  TrackPeaks(std::uint64_t totalFrames, std::uint32_t sampleRate);
  TrackPeaks(const TrackPeaks&) = delete;
  TrackPeaks& operator=(const TrackPeaks&) = delete;

  std::size_t binCount() const noexcept { return binCount_; }
  // The bin's current value; 0 for an index past the end. Any thread.
  std::uint32_t bin(std::size_t index) const noexcept {
    return index < binCount_ ? bins_[index].load(std::memory_order_relaxed) : 0;
  }
  static constexpr std::uint8_t low(std::uint32_t bin) noexcept { return bin & 0xFFU; }
  static constexpr std::uint8_t mid(std::uint32_t bin) noexcept { return (bin >> 8) & 0xFFU; }
  static constexpr std::uint8_t high(std::uint32_t bin) noexcept { return (bin >> 16) & 0xFFU; }

  // Loader thread only: folds `count` interleaved stereo frames starting at
  // track frame `first` into the bins they cover. A call that does not
  // continue the previous one restarts the band filters from its first frame.
  void fold(const float* frames, std::uint64_t first, std::uint64_t count) noexcept;

 private:
  std::size_t binCount_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> bins_;
  float lowCoefficient_;
  float lowState_[4] = {};
  float midHighPassCoefficient_;
  float midHighPassState_[2] = {};
  float midLowPassCoefficient_;
  float midLowPassState_[2] = {};
  float highCoefficient_;
  float highState_[2] = {};
  std::uint64_t nextFrame_ = ~std::uint64_t{0};
};

}  // namespace vek::core::api
