// PeakMeter: a decaying peak reading of a stereo signal, for the level meters.
//
// The stored peak of each channel is the larger of the newest block's peak and
// the old peak decayed by 20 dB per 1.7 s. One lives in every deck (the deck's
// signal before its fader) and one on the master bus (after the limiter).
//
// Threads: process runs on the audio thread; the values travel to the user
// interface only through the status records. Real-time safe.
#pragma once

#include <cstdint>

namespace vek::core::engine {

class PeakMeter {
 public:
  explicit PeakMeter(std::uint32_t sampleRate) noexcept;

  // Takes n interleaved stereo frames into account.
  void process(const float* frames, std::uint64_t n) noexcept;

  float peakLeft() const noexcept { return peakLeft_; }
  float peakRight() const noexcept { return peakRight_; }

 private:
  double decay_;  // per frame
  float peakLeft_ = 0.0F;
  float peakRight_ = 0.0F;
};

}  // namespace vek::core::engine
