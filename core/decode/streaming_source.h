// StreamingSource: a track played while it decodes, through a lock-free ring.
//
// Used for tracks longer than the in-memory limit, of unknown length, or
// whose sample memory could not be allocated. A fill thread decodes ahead
// into a single-producer/single-consumer ring; the audio thread only copies
// out of it. Seeks are numbered requests (generations) carried out by the
// fill thread; until then reads deliver nothing, and audio decoded from the
// old position is never played. A decoder error ends the track quietly.
// When the decoder ends before the stated length (a damaged file), the track
// ends there: totalFrames becomes what was decoded and endedEarly is set.
// No peaks, load progress 1, not in memory (cannot be scratched).
//
// Threads: construction (fills the ring before the thread starts) and
// destruction (stops and joins it) on the main thread; read, seek and atEnd
// on the audio thread only, real-time safe; totalFrames on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/decode/decoder.h"
#include "core/engine/audio_source.h"

namespace vek::core::decode {

class alignas(64) StreamingSource final : public engine::AudioSource {
 public:
  // bufferFrames: about how much audio to decode ahead (the ring holds the
  // next power of two of 2 x bufferFrames floats).
  StreamingSource(std::unique_ptr<Decoder> decoder, std::uint64_t bufferFrames);
  ~StreamingSource() override;
  StreamingSource(const StreamingSource&) = delete;
  StreamingSource& operator=(const StreamingSource&) = delete;

  std::uint64_t read(float* out, std::uint64_t sampleCount) override;
  void seek(std::uint64_t frame) override;
  std::uint64_t totalFrames() const override { return totalFrames_.load(std::memory_order_acquire); }
  bool atEnd() const override;
  bool endedEarly() const override { return endedEarly_.load(std::memory_order_acquire); }

 private:
  bool fillStep();
  void runFill();
  void copyIn(const float* from, std::uint64_t count, std::uint64_t position);

  std::unique_ptr<Decoder> decoder_;
  std::atomic<std::uint64_t> totalFrames_;  // written by the fill thread when the file ends early
  std::atomic<bool> endedEarly_{false};
  std::uint64_t decodedFrame_ = 0;  // fill thread (or constructor): where the decoder is
  std::vector<float> ring_;
  std::uint64_t mask_;
  alignas(64) std::atomic<std::uint64_t> writePosition_{0};  // floats; fill thread writes
  alignas(64) std::atomic<std::uint64_t> readPosition_{0};   // floats; audio thread writes
  alignas(64) std::vector<float> staging_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> seekTarget_{0};
  std::atomic<std::uint32_t> requestedGeneration_{0};
  std::atomic<std::uint32_t> appliedGeneration_{0};
  std::atomic<std::uint64_t> seekStart_{0};
  std::uint32_t readerGeneration_ = 0;  // audio thread only
  std::uint32_t fillerGeneration_ = 0;  // fill thread only
  std::thread filler_;
};

}  // namespace vek::core::decode
