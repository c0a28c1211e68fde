// Limiter: keeps a stereo bus inside [-1, 1] without clipping it hard.
//
// Per frame the gain drops at once to what keeps the louder channel at full
// scale, and otherwise returns towards 1 with a 0.1 s time constant; the
// result is clamped to [-1, 1] as a last guard. One sits on the master bus,
// one on the headphone bus.
//
// Threads: audio thread only (the gain is reported through MasterStatus).
// Real-time safe.
#pragma once

#include <cstdint>

namespace vek::core::engine {

class Limiter {
 public:
  explicit Limiter(std::uint32_t sampleRate) noexcept;

  // Limits n interleaved stereo frames in place.
  void process(float* frames, std::uint64_t n) noexcept;

  float gain() const noexcept { return gain_; }

 private:
  float release_;
  float gain_ = 1.0F;
};

}  // namespace vek::core::engine
