// The standard-quality key-lock stretcher, built on SoundTouch.
//
// SoundTouch's own flush() allocates a scratch buffer on every call, which
// must not happen on the audio thread at a track's end. The end is handled
// here instead: silence from the fixed staging buffer is fed until SoundTouch
// has produced every frame the real input stands for, and the padding beyond
// that is cut off. The warm-up runs the same path at the extreme tempos, so
// every buffer it touches is already grown.
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/engine/stretch/time_stretcher.h"

namespace vek::core::engine {
namespace {

constexpr std::uint64_t kStagingFrames = 512;
constexpr std::uint64_t kPadFrames = 128;
constexpr int kMaxPadBlocks = 200;
constexpr double kMinTempo = 0.5;
constexpr double kMaxTempo = 2.0;

class SoundTouchStretcher final : public TimeStretcher {
 public:
  explicit SoundTouchStretcher(std::uint32_t sampleRate) {
    touch_.setSampleRate(std::max<std::uint32_t>(sampleRate, 1));
    touch_.setChannels(2);
    touch_.setSetting(SETTING_USE_QUICKSEEK, 1);
    touch_.setSetting(SETTING_USE_AA_FILTER, 0);
    staging_.fill(0.0F);
  }

  // Grows SoundTouch's buffers at tempo 0.5 and 2 (and ends at 1) so that the
  // audio thread never makes it allocate. Main thread, before publication.
  void warmUp() {
    std::vector<float> scratch(2 * 65'536);
    staging_.fill(0.0F);
    for (double tempo : {kMinTempo, kMaxTempo, 1.0}) {
      touch_.setTempo(tempo);
      lastTempo_ = tempo;
      resetCounters(0);
      for (int i = 0; i < 32; ++i) put(staging_.data(), kStagingFrames);
      drainInto(scratch);
      flushWithSilence();
      drainInto(scratch);
      touch_.clear();
    }
    resetCounters(0);
  }

  void reset(std::uint64_t sourceFrame) override {
    touch_.clear();
    resetCounters(sourceFrame);
  }

  std::uint64_t process(AudioSource& source, float* out, std::uint64_t sampleCount,
                        double rate) override {
    const double tempo = std::clamp(std::isnan(rate) ? 1.0 : rate, kMinTempo, kMaxTempo);
    if (std::abs(tempo - lastTempo_) > 1e-6) {
      touch_.setTempo(tempo);
      lastTempo_ = tempo;
    }
    const std::uint64_t wanted = sampleCount / 2;
    std::uint64_t done = 0;
    if (wanted == 0) return 0;
    for (;;) {
      done += receive(out + 2 * done, wanted - done);
      if (done == wanted || ended_) return done;
      const std::uint64_t n = source.read(staging_.data(), staging_.size());
      if (n > 0) {
        framesFed_ += static_cast<double>(n);
        put(staging_.data(), n);
        continue;
      }
      if (!source.atEnd()) return done;
      flushWithSilence();
      ended_ = true;
    }
  }

  double sourcePosition() const override {
    const double ready = static_cast<double>(touch_.numSamples()) * lastTempo_;
    // Once ended, what is left inside is only the silence padding.
    const double inside = ended_ ? ready : static_cast<double>(touch_.numUnprocessedSamples()) + ready;
    return baseFrame_ + std::max(0.0, framesFed_ - inside);
  }

  bool drained() const override { return ended_ && touch_.numSamples() == 0; }

 private:
  void resetCounters(std::uint64_t sourceFrame) {
    framesFed_ = 0.0;
    expectedOut_ = 0.0;
    framesOut_ = 0;
    ended_ = false;
    baseFrame_ = static_cast<double>(sourceFrame);
  }

  void put(const float* frames, std::uint64_t count) {
    touch_.putSamples(frames, static_cast<unsigned>(count));
    expectedOut_ += static_cast<double>(count) / lastTempo_;
  }

  std::uint64_t receive(float* out, std::uint64_t frames) {
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<unsigned>::max());
    const unsigned got = touch_.receiveSamples(out, static_cast<unsigned>(std::min(frames, limit)));
    framesOut_ += got;
    return got;
  }

  void drainInto(std::vector<float>& scratch) {
    while (receive(scratch.data(), scratch.size() / 2) > 0) {
    }
  }

  // Pushes the last real input through with silence, then keeps exactly the
  // output the real input stands for (what flush() does, without allocating).
  void flushWithSilence() {
    const auto expected = static_cast<std::int64_t>(std::llround(expectedOut_));
    const std::int64_t remaining = std::max<std::int64_t>(0, expected - static_cast<std::int64_t>(framesOut_));
    std::fill(staging_.begin(), staging_.end(), 0.0F);
    for (int i = 0; i < kMaxPadBlocks && static_cast<std::int64_t>(touch_.numSamples()) < remaining; ++i) {
      touch_.putSamples(staging_.data(), static_cast<unsigned>(kPadFrames));
    }
    if (static_cast<std::int64_t>(touch_.numSamples()) > remaining) {
      touch_.adjustAmountOfSamples(static_cast<unsigned>(remaining));
    }
  }

  soundtouch::SoundTouch touch_;
  std::array<float, 2 * kStagingFrames> staging_{};
  double lastTempo_ = 1.0;
  double baseFrame_ = 0.0;
  double framesFed_ = 0.0;
  bool ended_ = false;
  double expectedOut_ = 0.0;   // output frames the input fed since the reset stands for
  std::uint64_t framesOut_ = 0;  // output frames taken since the reset
};

}  // namespace

std::unique_ptr<TimeStretcher> makeSoundTouchStretcher(std::uint32_t sampleRate) {
  auto stretcher = std::make_unique<SoundTouchStretcher>(sampleRate);
  stretcher->warmUp();
  return stretcher;
}

}  // namespace vek::core::engine
