#include "core/engine/stretch/vocoder_stretcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "core/engine/stretch/stretch_core.h"

namespace vek::core::engine {
namespace {

constexpr double kMinRate = 0.5;
constexpr double kMaxRate = 2.0;
constexpr std::size_t kPieceFrames = 512;
constexpr std::size_t kReadFrames = 256;
constexpr std::uint32_t kMinSampleRate = 1'000;

class VocoderStretcher final : public TimeStretcher {
 public:
  VocoderStretcher(std::uint32_t sampleRate, std::optional<std::uint32_t> seed) {
    if (seed) core_.seed(*seed);
    const auto r = static_cast<double>(static_cast<float>(std::max(sampleRate, kMinSampleRate)));
    core_.configure(2, static_cast<std::size_t>(static_cast<int>(r * 0.12)),
                    static_cast<std::size_t>(static_cast<int>(r * 0.03)), false);
    inLatency_ = core_.inputLatency();
    outLatency_ = core_.outputLatency();
    const auto primeCapacity = static_cast<std::size_t>(static_cast<int>(
        2.0F * static_cast<float>(outLatency_) + static_cast<float>(inLatency_)));
    tailCapacity_ = 2 * inLatency_ + outLatency_ + 1;
    for (std::size_t c = 0; c < 2; ++c) {
      in_[c].assign(2 * kPieceFrames + 1, 0.0F);
      out_[c].assign(kPieceFrames, 0.0F);
      // The priming input and the tail are never held at once (a tail starts
      // after the priming, and the reset that starts the next priming ends
      // it), so they share one buffer.
      held_[c].assign(std::max(primeCapacity + 1, tailCapacity_), 0.0F);
      inPtr_[c] = in_[c].data();
      outPtr_[c] = out_[c].data();
      heldPtr_[c] = held_[c].data();
    }
    staging_.fill(0.0F);
    clearCounters(0);
  }

  // Runs every path of the adapter and of the engine once at each of the
  // rates 0.5, 2 and 1 on silence, before the deck is published: a priming,
  // output up to the first block after it, a tail (with silent input), its
  // delivery, and at the end the long-silence shortcut. Every buffer was
  // allocated and zeroed at construction at its largest size, so more
  // processing would only repeat these paths. Afterwards the engine is as a
  // long silent warm-up leaves it: in long silence (the next silent input
  // takes the shortcut) and with its random generator where it was. Main
  // thread.
  void warmUp() {
    class Silence final : public AudioSource {
     public:
      std::uint64_t read(float* out, std::uint64_t sampleCount) override {
        std::fill(out, out + sampleCount, 0.0F);
        return sampleCount / 2;
      }
      void seek(std::uint64_t) override {}
      std::uint64_t totalFrames() const override { return 0; }
      bool atEnd() const override { return false; }
    };
    Silence silence;
    std::array<float, 2 * kPieceFrames> scratch{};
    const std::uint32_t generator = core_.randomState();
    const std::size_t interval = core_.stft().interval();
    for (double rate : {kMinRate, kMaxRate, 1.0}) {
      clearCounters(0);
      core_.forgetSilence();  // silence is processed in full, not passed through
      // The first call primes; the block after the priming starts at output
      // frame framesToBlock().
      for (std::uint64_t left = framesToBlock() + 1; left > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, kPieceFrames);
        process(silence, scratch.data(), 2 * n, rate);
        left -= n;
      }
      // The shortest tail that still processes silent input.
      endWithTail(rate, interval + 1);
      process(silence, scratch.data(), scratch.size(), rate);
    }
    core_.seed(generator);
    settle();
  }

  // Leaves the engine as the warm-up does, without running its paths: in
  // long silence (through the shortcut once) and with every counter clear.
  void settle() {
    core_.assumeLongSilence();
    std::fill(in_[0].begin(), in_[0].end(), 0.0F);
    std::fill(in_[1].begin(), in_[1].end(), 0.0F);
    core_.process(inPtr_.data(), kPieceFrames, outPtr_.data(), kPieceFrames);
    lastRate_ = 1.0;
    clearCounters(0);
  }

  void reset(std::uint64_t sourceFrame) override { clearCounters(sourceFrame); }

  std::uint64_t process(AudioSource& source, float* out, std::uint64_t sampleCount,
                        double rate) override {
    const double r = std::clamp(std::isnan(rate) ? 1.0 : rate, kMinRate, kMaxRate);
    lastRate_ = r;

    if (!started_) {
      const auto needed = static_cast<std::size_t>(primingFrames(r));
      while (primed_ < needed) {
        const std::size_t ask = std::min(kReadFrames, needed - primed_);
        const std::size_t got = readFrames(source, heldPtr_, primed_, ask);
        primed_ += got;
        if (got < ask) break;
      }
      if (primed_ < needed && !source.atEnd()) return 0;
      // Every gathered frame is handed over, also when the rate fell since an
      // earlier partial call and more was gathered than is needed now:
      // dropping the excess would skip audio and leave the position behind.
      core_.primeOutput(heldPtr_.data(), primed_);
      framesFed_ = static_cast<double>(primed_);
      started_ = true;
    }

    if (sampleCount < 2) return 0;
    const std::uint64_t wanted = sampleCount / 2;
    std::uint64_t produced = 0;
    while (!ended_) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceFrames, wanted - produced));
      accumulator_ += static_cast<double>(piece) * r;
      const auto need = static_cast<std::size_t>(accumulator_);
      const std::size_t got = readFrames(source, inPtr_, 0, need);
      std::size_t pieceOut = piece;
      if (got == need) {
        accumulator_ -= static_cast<double>(need);
      } else {
        pieceOut = static_cast<std::size_t>(static_cast<double>(got) / r);
        accumulator_ = std::max(0.0, static_cast<double>(got) - static_cast<double>(pieceOut) * r);
      }
      core_.process(inPtr_.data(), got, outPtr_.data(), pieceOut);
      framesFed_ += static_cast<double>(got);
      if (got < need && source.atEnd()) endWithTail(r, tailCapacity_);
      interleave(outPtr_, 0, out + 2 * produced, pieceOut);
      produced += pieceOut;
      if (pieceOut == 0 && !ended_) return produced;
      if (produced >= wanted) return produced;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted - produced, tailLength_ - tailRead_));
    interleave(heldPtr_, tailRead_, out + 2 * produced, n);
    tailRead_ += n;
    produced += n;
    return produced;
  }

  double sourcePosition() const override {
    if (!started_) return baseFrame_;
    const double inside = ended_ ? static_cast<double>(tailLength_ - tailRead_) * lastRate_
                                 : static_cast<double>(outLatency_) * lastRate_ +
                                       static_cast<double>(inLatency_);
    return baseFrame_ + std::max(0.0, framesFed_ - inside);
  }

  bool drained() const override { return ended_ && tailRead_ == tailLength_; }

  bool primingPending() const override { return !started_; }

  std::uint64_t primingFrames(double rate) const override {
    const double r = std::clamp(std::isnan(rate) ? 1.0 : rate, kMinRate, kMaxRate);
    return static_cast<std::uint64_t>(static_cast<int>(
        static_cast<float>(outLatency_) * static_cast<float>(r) + static_cast<float>(inLatency_)));
  }

  std::uint64_t blockInterval() const override { return core_.stft().interval(); }

  std::uint64_t framesToBlock() const override {
    return started_ ? core_.samplesToNextBlock() : core_.samplesToBlockAfterPriming();
  }

  std::uint64_t sourceReadFrame() const override {
    return static_cast<std::uint64_t>(baseFrame_) +
           (started_ ? static_cast<std::uint64_t>(framesFed_) : static_cast<std::uint64_t>(primed_));
  }

 private:
  void clearCounters(std::uint64_t sourceFrame) {
    baseFrame_ = static_cast<double>(sourceFrame);
    framesFed_ = 0.0;
    accumulator_ = 0.0;
    primed_ = 0;
    tailLength_ = 0;
    tailRead_ = 0;
    started_ = false;
    ended_ = false;
  }

  // Drains the engine's tail (at most `longest` frames) for delivery.
  void endWithTail(double r, std::size_t longest) {
    const auto whole = static_cast<std::size_t>(
        (static_cast<double>(outLatency_) * r + static_cast<double>(inLatency_)) / r);
    tailLength_ = std::min(longest, whole);
    core_.drainTail(heldPtr_.data(), tailLength_, static_cast<float>(r));
    ended_ = true;
    tailRead_ = 0;
  }

  // Reads up to `frames` frames into dst[c][offset ...], 256 at a time,
  // stopping at the first short read.
  std::size_t readFrames(AudioSource& source, const std::array<float*, 2>& dst, std::size_t offset,
                         std::size_t frames) {
    std::size_t done = 0;
    while (done < frames) {
      const std::size_t ask = std::min(kReadFrames, frames - done);
      const auto got = static_cast<std::size_t>(
          std::min<std::uint64_t>(source.read(staging_.data(), 2 * ask), ask));
      for (std::size_t i = 0; i < got; ++i) {
        dst[0][offset + done + i] = staging_[2 * i];
        dst[1][offset + done + i] = staging_[2 * i + 1];
      }
      done += got;
      if (got < ask) break;
    }
    return done;
  }

  static void interleave(const std::array<float*, 2>& src, std::size_t from, float* out,
                         std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
      out[2 * i] = src[0][from + i];
      out[2 * i + 1] = src[1][from + i];
    }
  }

  StretchCore core_;
  std::array<std::vector<float>, 2> in_;
  std::array<std::vector<float>, 2> out_;
  std::array<std::vector<float>, 2> held_;  // the priming input, or the tail
  std::array<float*, 2> inPtr_{};
  std::array<float*, 2> outPtr_{};
  std::array<float*, 2> heldPtr_{};
  std::array<float, 2 * kReadFrames> staging_{};
  std::size_t inLatency_ = 0;
  std::size_t outLatency_ = 0;
  std::size_t tailCapacity_ = 0;

  double lastRate_ = 1.0;
  double baseFrame_ = 0.0;
  double framesFed_ = 0.0;
  double accumulator_ = 0.0;
  std::size_t primed_ = 0;
  std::size_t tailLength_ = 0;
  std::size_t tailRead_ = 0;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<TimeStretcher> makeVocoderStretcher(std::uint32_t sampleRate, std::optional<std::uint32_t> seed,
                                                    WarmUp warmUp) {
  auto stretcher = std::make_unique<VocoderStretcher>(sampleRate, seed);
  if (warmUp == WarmUp::full) {
    stretcher->warmUp();
  } else {
    stretcher->settle();
  }
  return stretcher;
}

}  // namespace vek::core::engine
