// CubicResampler: plays a source at a changed speed without key lock.
//
// The resampler keeps a window of up to 1,024 consecutive source frames and a
// fractional read position in it; each output frame is the Catmull-Rom cubic
// through the four frames around the read position, and the position then
// moves on by the play speed. At speed 1 the fraction stays 0, so the source
// comes out sample for sample. After clear(frame - 1) the window holds one
// silent frame standing for frame - 1 and the first output frame is `frame`.
//
// Threads: the constructor allocates (main thread, with the deck); every
// other operation runs on the audio thread and is real-time safe.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/audio_source.h"

namespace vek::core::engine {

// The Catmull-Rom cubic through y(-1), y(0), y(1), y(2) at t in [0, 1).
inline float catmullRom(float ym1, float y0, float y1, float y2, float t) noexcept {
  const float a = 0.5F * (y2 - ym1) + 1.5F * (y0 - y1);
  const float b = ym1 - 2.5F * y0 + 2.0F * y1 - 0.5F * y2;
  const float c = 0.5F * (y1 - ym1);
  return ((a * t + b) * t + c) * t + y0;
}

class CubicResampler {
 public:
  static constexpr std::uint64_t capacityFrames = 1024;

  CubicResampler();

  // Empties the window; buffer index 0 becomes a silent frame standing for
  // source frame baseFrame, and the next output frame is baseFrame + 1.
  void clear(double baseFrame) noexcept;

  // Writes up to `frames` interleaved stereo frames read from `source` at
  // `speed` (> 0) source frames per output frame. Fewer frames mean an
  // underrun (the source had nothing ready) or the end (see finished()).
  std::uint64_t read(AudioSource& source, float* out, std::uint64_t frames, double speed) noexcept;

  // The source frame the next output frame stands for.
  double position() const noexcept { return baseFrame_ + readPosition_; }
  // The source frame the resampler reads next.
  std::uint64_t sourceReadFrame() const noexcept {
    const double next = baseFrame_ + static_cast<double>(fill_);
    return next > 0.0 ? static_cast<std::uint64_t>(next) : 0;
  }
  // The source ended and the read position has passed its last frame.
  bool finished() const noexcept;

  std::uint64_t fill() const noexcept { return fill_; }
  double readPosition() const noexcept { return readPosition_; }
  double baseFrame() const noexcept { return baseFrame_; }
  bool sourceEnded() const noexcept { return sourceEnded_; }
  std::uint64_t endFill() const noexcept { return endFill_; }

 private:
  std::vector<float> buffer_;
  std::uint64_t fill_ = 1;      // frames in the window
  double readPosition_ = 1.0;   // fractional window index of the next output frame
  double baseFrame_ = -1.0;     // source frame at window index 0
  bool sourceEnded_ = false;
  std::uint64_t endFill_ = 0;   // window fill when the end was seen
};

}  // namespace vek::core::engine
