// FakeSource: an AudioSource over interleaved stereo samples held in a vector,
// for engine, stretcher and runtime tests, with knobs that imitate the real
// sources: a track held in memory (random access, known length), a streamed
// track (length maybe unknown, reads after a seek empty until the fill thread
// caught up), a chunk not decoded yet (reads stop short without being at the
// end) and short reads.
//
// read, seek and atEnd allocate nothing and take no lock (they may run inside
// an allocation-counting scope). The knobs are atomics, so a test may turn
// them from another thread while the audio thread reads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/engine/audio_source.h"

namespace vek::test {

class FakeSource : public core::engine::AudioSource {
 public:
  struct Options {
    bool inMemory = true;
    bool lengthKnown = true;  // false: totalFrames() reports 0
    std::uint64_t maxFramesPerRead = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t emptyReadsAfterSeek = 0;  // like a stream waiting for its fill thread
    float loadProgress = 1.0F;
  };

  explicit FakeSource(std::vector<float> samples);
  FakeSource(std::vector<float> samples, Options options);

  std::uint64_t read(float* out, std::uint64_t sampleCount) override;
  void seek(std::uint64_t frame) override;
  std::uint64_t totalFrames() const override;
  bool atEnd() const override;
  float loadProgress() const override { return options_.loadProgress; }
  bool inMemory() const override { return options_.inMemory; }

  // Frames from this one on are "not decoded yet": reads stop before them.
  void setAvailableFrames(std::uint64_t frames) { available_.store(frames); }
  void setEmptyReadsAfterSeek(std::uint64_t reads) { emptyReadsAfterSeek_.store(reads); }

  std::uint64_t frames() const { return frames_; }
  std::uint64_t readPosition() const { return position_.load(); }
  std::uint64_t readCount() const { return reads_.load(); }
  std::uint64_t seekCount() const { return seeks_.load(); }
  std::uint64_t lastSeek() const { return lastSeek_.load(); }
  // The frames delivered by all reads so far.
  std::uint64_t framesDelivered() const { return delivered_.load(); }
  // One past the furthest frame any read so far delivered: how far into the
  // track it has been read.
  std::uint64_t furthestFrameRead() const { return furthest_.load(); }
  const std::vector<float>& samples() const { return samples_; }
  // The sample counts of the last (up to) 64 reads, oldest first; for a
  // single-threaded test only.
  std::vector<std::uint64_t> recentReadRequests() const;
  void clearReadLog() { logged_ = 0; }

 private:
  std::vector<float> samples_;
  std::uint64_t frames_;
  Options options_;
  std::atomic<std::uint64_t> position_{0};
  std::atomic<std::uint64_t> available_{std::numeric_limits<std::uint64_t>::max()};
  std::atomic<std::uint64_t> emptyReadsAfterSeek_{0};
  std::atomic<std::uint64_t> emptyReadsLeft_{0};
  std::atomic<std::uint64_t> reads_{0};
  std::atomic<std::uint64_t> seeks_{0};
  std::atomic<std::uint64_t> lastSeek_{0};
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<std::uint64_t> furthest_{0};
  std::array<std::uint64_t, 64> readLog_{};
  std::uint64_t logged_ = 0;
};

// Test signals, interleaved stereo.
// Left = (first + i) x step, right = -left: a straight line in both channels.
std::vector<float> rampSamples(std::uint64_t frames, float step = 1.0F / 65536.0F, std::uint64_t first = 0);
std::vector<float> constantSamples(std::uint64_t frames, float left, float right);
// +amplitude for half a period, -amplitude for the other half.
std::vector<float> squareSamples(std::uint64_t frames, std::uint64_t period, float amplitude);
std::vector<float> sineSamples(std::uint64_t frames, double hertz, double rate, float amplitude);

}  // namespace vek::test
