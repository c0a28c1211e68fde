/*
 * Supplies zeros on demand and never runs dry: a read of 1024 floats reports 512 two-channel
 * frames, and as nothing is kept between calls, seeking has nothing to move.
 */
#include "core/engine/silent_source.h"

#include <algorithm>

namespace vek::core::engine {
namespace {

class SilentSource final : public AudioSource {
 public:
  std::uint64_t read(float* out, std::uint64_t sampleCount) override {
    std::fill_n(out, sampleCount, 0.0F);
    return sampleCount / 2;
  }
  void seek(std::uint64_t /*frame*/) override {}
  std::uint64_t totalFrames() const override { return 0; }
  bool atEnd() const override { return false; }
};

}  // namespace

std::unique_ptr<AudioSource> makeSilentSource() { return std::make_unique<SilentSource>(); }

}  // namespace vek::core::engine
