// The standard-quality key-lock stretcher, built on SoundTouch: a module of
// its own (see makeSoundTouchStretcher in time_stretcher.h), the only code
// that links SoundTouch.
//
// SoundTouch's own flush() allocates a scratch buffer on every call, which
// must not happen on the audio thread at a track's end. The end is handled
// here instead: silence from the fixed staging buffer is fed until SoundTouch
// has produced every frame the real input stands for, and the padding beyond
// that is cut off. The warm-up runs the same path at the extreme tempos, so
// every buffer it touches is already grown.
//
// The position is counted on the output side. SoundTouch copies its input
// in sequences at the original speed and moves on by the tempo between them.
// Every batch of output a putSamples call makes is such a sequence: a run of
// output that stands for the input one frame per frame, from a fixed
// look-ahead beyond what SoundTouch had consumed before that call (the first
// run after a clear starts at the first input frame). The look-ahead is
// measured once in the warm-up at tempo 1, where the output lines up with
// the input exactly. The position is where the oldest run not yet taken has
// got to. (Counting the input SoundTouch still holds as not heard puts the
// position behind what is heard by that look-ahead.) The look-ahead holds at
// every tempo only because the sequence settings are fixed (see the
// constructor). Inside the overlap where two sequences are joined the output
// stands for two places at once; no position can be right for both.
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
constexpr int kSequenceMs = 40;
constexpr int kSeekWindowMs = 15;
constexpr int kOverlapMs = 8;
// Runs of ready output, oldest first. SoundTouch holds only a few sequences
// of output; when the ring is full the newest run absorbs the next.
constexpr std::size_t kMaxRuns = 64;

struct Run {
  double frames;  // output frames not yet taken
  double input;   // the source frame (from the reset) its next frame stands for
};

class SoundTouchStretcher final : public TimeStretcher {
 public:
  explicit SoundTouchStretcher(std::uint32_t sampleRate) {
    touch_.setSampleRate(std::max<std::uint32_t>(sampleRate, 1));
    touch_.setChannels(2);
    touch_.setSetting(SETTING_USE_QUICKSEEK, 1);
    touch_.setSetting(SETTING_USE_AA_FILTER, 0);
    // Fixed sequence, seek window and overlap: SoundTouch's automatic ones
    // change with the tempo, and with them the look-ahead, which is measured
    // once at tempo 1 (at 0.92 the position was 25 frames behind). They also
    // bound what a click at a join is off by: (sequence - overlap) x
    // |1 - tempo|, 123 frames at 1.08 against 250 with the automatic ones.
    touch_.setSetting(SETTING_SEQUENCE_MS, kSequenceMs);
    touch_.setSetting(SETTING_SEEKWINDOW_MS, kSeekWindowMs);
    touch_.setSetting(SETTING_OVERLAP_MS, kOverlapMs);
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
      calibrating_ = tempo == 1.0;
      for (int i = 0; i < 32; ++i) put(staging_.data(), kStagingFrames);
      calibrating_ = false;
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
    if (drained()) return baseFrame_ + framesFed_;
    const double at = runCount_ > 0 ? runs_[runStart_].input : heard_;
    return baseFrame_ + std::clamp(at, 0.0, framesFed_);
  }

  bool drained() const override { return ended_ && touch_.numSamples() == 0; }

  std::uint64_t sourceReadFrame() const override {
    return static_cast<std::uint64_t>(baseFrame_ + framesFed_);
  }

 private:
  void resetCounters(std::uint64_t sourceFrame) {
    framesFed_ = 0.0;
    expectedOut_ = 0.0;
    framesOut_ = 0;
    ended_ = false;
    baseFrame_ = static_cast<double>(sourceFrame);
    heard_ = 0.0;
    putFrames_ = 0.0;
    runsMade_ = 0;
    runStart_ = 0;
    runCount_ = 0;
  }

  void put(const float* frames, std::uint64_t count) {
    putIntoTouch(frames, count);
    expectedOut_ += static_cast<double>(count) / lastTempo_;
  }

  // putSamples, noting the run of output it makes.
  void putIntoTouch(const float* frames, std::uint64_t count) {
    const unsigned before = touch_.numSamples();
    const double consumed = putFrames_ - static_cast<double>(touch_.numUnprocessedSamples());
    touch_.putSamples(frames, static_cast<unsigned>(count));
    putFrames_ += static_cast<double>(count);
    const unsigned after = touch_.numSamples();
    if (after <= before) return;
    if (calibrating_ && runsMade_ == 1) {
      // At tempo 1 the second run's first frame is input frame number
      // (frames taken + frames ready before).
      lookAhead_ = static_cast<double>(framesOut_ + before) - consumed;
    }
    addRun(static_cast<double>(after - before), runsMade_ == 0 ? 0.0 : consumed + lookAhead_);
    ++runsMade_;
  }

  void addRun(double frames, double input) {
    if (runCount_ == kMaxRuns) {
      runs_[(runStart_ + runCount_ - 1) % kMaxRuns].frames += frames;
      return;
    }
    runs_[(runStart_ + runCount_) % kMaxRuns] = Run{frames, input};
    ++runCount_;
  }

  // Drops the newest runs' frames beyond the `ready` frames SoundTouch holds.
  void trimRuns(double ready) {
    double total = 0.0;
    for (std::size_t i = 0; i < runCount_; ++i) total += runs_[(runStart_ + i) % kMaxRuns].frames;
    while (total > ready && runCount_ > 0) {
      Run& newest = runs_[(runStart_ + runCount_ - 1) % kMaxRuns];
      const double cut = std::min(newest.frames, total - ready);
      newest.frames -= cut;
      total -= cut;
      if (newest.frames <= 0.0) --runCount_;
    }
  }

  // Moves the position over `frames` output frames taken.
  void takeRuns(double frames) {
    while (frames > 0.0 && runCount_ > 0) {
      Run& oldest = runs_[runStart_];
      const double n = std::min(frames, oldest.frames);
      oldest.frames -= n;
      oldest.input += n;
      heard_ = oldest.input;
      frames -= n;
      if (oldest.frames <= 0.0) {
        runStart_ = (runStart_ + 1) % kMaxRuns;
        --runCount_;
      }
    }
    heard_ += frames;  // not expected: output SoundTouch made unseen
  }

  std::uint64_t receive(float* out, std::uint64_t frames) {
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<unsigned>::max());
    const unsigned got = touch_.receiveSamples(out, static_cast<unsigned>(std::min(frames, limit)));
    framesOut_ += got;
    takeRuns(static_cast<double>(got));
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
      putIntoTouch(staging_.data(), kPadFrames);
    }
    if (static_cast<std::int64_t>(touch_.numSamples()) > remaining) {
      touch_.adjustAmountOfSamples(static_cast<unsigned>(remaining));
      trimRuns(static_cast<double>(touch_.numSamples()));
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
  double heard_ = 0.0;           // the source frame (from the reset) after the last frame taken
  double putFrames_ = 0.0;       // frames given to SoundTouch since the reset, padding included
  std::uint64_t runsMade_ = 0;   // since the reset
  double lookAhead_ = 0.0;       // input frames SoundTouch keeps beyond its output's place
  bool calibrating_ = false;
  std::array<Run, kMaxRuns> runs_{};
  std::size_t runStart_ = 0;
  std::size_t runCount_ = 0;
};

}  // namespace

// Nothing may leave it as an exception: its caller found it as a C function.
extern "C" __attribute__((visibility("default"))) TimeStretcher* vekSoundTouchStretcherNew(std::uint32_t sampleRate) {
  try {
    auto stretcher = std::make_unique<SoundTouchStretcher>(sampleRate);
    stretcher->warmUp();
    return stretcher.release();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace vek::core::engine
