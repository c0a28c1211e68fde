// FakeDecoder: a Decoder over samples in memory, steered by a shared control
// that the test keeps after the decoder went into a source.
//
// The control can gate reads (each read waits for a permit, so a test decides
// when a loader or fill thread may go on), make reads or seeks fail, hide the
// length, and it logs where every read started and every seek went. All of it
// is thread-safe: the decoder runs on a loader or fill thread while the test
// steers it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "core/decode/decoder.h"

namespace vek::test {

class FakeDecoderControl {
 public:
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  // samples: interleaved stereo.
  explicit FakeDecoderControl(std::vector<float> samples);

  // Reads wait for a permit while gated (one permit per read).
  void setGated(bool gated);
  void allowReads(std::uint64_t count);
  // Waits until a read is waiting for a permit; false after the timeout
  // (stretched for slow builds and machines, tests/support/deadline.h).
  bool waitForBlockedRead(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until `count` reads have completed in all.
  bool waitForReads(std::uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  void setReportedLength(std::uint64_t frames);  // totalFrames(); 0 = unknown
  void setMaxFramesPerRead(std::uint64_t frames);
  // Reads deliver frames up to `frame`; a read starting there fails.
  void failReadsFrom(std::uint64_t frame);
  // Once: reads stop at `frame`, the read starting there fails, and later
  // reads go on normally from wherever the decoder was left.
  void failOneReadAt(std::uint64_t frame);
  // Seeks fail (for every target at or after `frame`).
  void failSeeksFrom(std::uint64_t frame);
  // Seeks to exactly `frame` fail; the position stays where it was.
  void failSeeksTo(std::uint64_t frame);

  std::vector<std::uint64_t> readStarts() const;  // the position of every read, in order
  std::vector<std::uint64_t> seeks() const;       // every seek target, in order
  std::uint64_t readCount() const;
  std::uint64_t frames() const { return samples_.size() / 2; }
  const std::vector<float>& samples() const { return samples_; }

 private:
  friend class FakeDecoder;
  std::expected<std::uint64_t, std::string> read(std::uint64_t& position, float* out, std::uint64_t sampleCount);

  const std::vector<float> samples_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool gated_ = false;
  std::uint64_t permits_ = 0;
  std::uint64_t waiting_ = 0;
  std::uint64_t reportedLength_;
  std::uint64_t maxFramesPerRead_ = kNever;
  std::uint64_t failReadsFrom_ = kNever;
  std::uint64_t failOneReadAt_ = kNever;
  std::uint64_t failSeeksFrom_ = kNever;
  std::uint64_t failSeeksTo_ = kNever;
  std::vector<std::uint64_t> readStarts_;
  std::vector<std::uint64_t> seeks_;
};

class FakeDecoder final : public core::decode::Decoder {
 public:
  explicit FakeDecoder(std::shared_ptr<FakeDecoderControl> control) : control_(std::move(control)) {}
  std::expected<std::uint64_t, std::string> read(float* out, std::uint64_t sampleCount) override;
  std::expected<void, std::string> seek(std::uint64_t frame) override;
  std::uint64_t totalFrames() const override;

 private:
  std::shared_ptr<FakeDecoderControl> control_;
  std::uint64_t position_ = 0;
};

// Interleaved stereo in which every frame carries its own number: left = n,
// right = -n - 1 (exact in float up to 2^24), so a sample shows where it came
// from.
std::vector<float> numberedSamples(std::uint64_t frames);

}  // namespace vek::test
