/*
 * Pulls source frames into a sliding window and interpolates output frames from it, keeping window
 * and position between calls so that playback continues seamlessly.
 */
#include "core/engine/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vek::core::engine {

CubicResampler::CubicResampler() : buffer_(2 * capacityFrames, 0.0F) {}

void CubicResampler::clear(double baseFrame) noexcept {
  buffer_[0] = 0.0F;
  buffer_[1] = 0.0F;
  // Reading starts at index 1 because the cubic also needs the frame before it.
  fill_ = 1;
  readPosition_ = 1.0;
  baseFrame_ = baseFrame;
  sourceEnded_ = false;
  endFill_ = 0;
}

bool CubicResampler::finished() const noexcept {
  return sourceEnded_ && static_cast<std::uint64_t>(std::floor(readPosition_)) >= endFill_;
}

std::uint64_t CubicResampler::read(AudioSource& source, float* out, std::uint64_t frames,
                                   double speed) noexcept {
  float* const buf = buffer_.data();
  std::uint64_t written = 0;
  while (written < frames) {
    auto i = static_cast<std::uint64_t>(std::floor(readPosition_));
    if (sourceEnded_ && endFill_ <= i) break;
    // The cubic reads frames i - 1 to i + 2, hence i + 3 frames.
    while (fill_ < i + 3) {
      if (fill_ == capacityFrames) {
        // Frame i - 1 moves to index 0. At position 1022.4 in a full window s is 1021: three
        // frames stay and the position becomes 1.4, while baseFrame_ grows by 1021 so position()
        // is unchanged.
        const std::uint64_t s = i - 1;
        std::memmove(buf, buf + 2 * s, 2 * (capacityFrames - s) * sizeof(float));
        fill_ -= s;
        readPosition_ -= static_cast<double>(s);
        baseFrame_ += static_cast<double>(s);
        if (sourceEnded_) endFill_ -= std::min(s, endFill_);
        i -= s;
      } else if (!sourceEnded_) {
        const std::uint64_t got = source.read(buf + 2 * fill_, 2 * (capacityFrames - fill_));
        if (got > 0) {
          fill_ += std::min(got, capacityFrames - fill_);
        } else if (source.atEnd()) {
          sourceEnded_ = true;
          // Marks the end of the real frames; the silence appended below only feeds the cubic and
          // does not delay finished().
          endFill_ = fill_;
        } else {
          return written;  // underrun: the caller fills silence
        }
      } else {
        buf[2 * fill_] = 0.0F;
        buf[2 * fill_ + 1] = 0.0F;
        ++fill_;
      }
    }
    const auto t = static_cast<float>(readPosition_ - static_cast<double>(i));
    const float* p = buf + 2 * (i - 1);
    out[2 * written] = catmullRom(p[0], p[2], p[4], p[6], t);
    out[2 * written + 1] = catmullRom(p[1], p[3], p[5], p[7], t);
    ++written;
    readPosition_ += speed;
  }
  return written;
}

}  // namespace vek::core::engine
