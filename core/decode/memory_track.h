// MemoryTrack: a track decoded whole into memory, readable at any position.
//
// Decoding runs in chunks of 65,536 frames. The constructor decodes chunk 0
// (so a fresh load plays at once) and starts a loader thread for the rest;
// a chunk that a read or a seek reaches before the loader does is decoded
// next, then the loader carries on after it, then fills the gaps lowest
// first. Every decoded chunk is folded into the track's TrackPeaks. What
// cannot be decoded (a failed seek or read) stays silent; nothing is reported.
// When the decoder ends before the stated length (a damaged file), the track
// ends there: totalFrames becomes what was decoded and endedEarly is set.
//
// Threads: construction, loadProgress, peaks and destruction on the main
// thread; read, seek and atEnd on the audio thread (real-time safe: bounded
// copies and atomics). The audio thread reads a chunk only after an acquire
// load of its flag, which the loader stores (release) once the chunk's
// samples are final. The length only shrinks, stored by the loader (release)
// and read anywhere (acquire). The destructor stops and joins the loader.
#pragma once

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/api/track_peaks.h"
#include "core/decode/decoder.h"
#include "core/engine/audio_source.h"

namespace vek::core::decode {

// Allocates with calloc and leaves elements default-initialised: a large
// block comes straight from the kernel as zero pages, so a 10-minute track's
// 230 MB buffer costs nothing until the loader writes it, instead of seconds
// of zero-filling on the main thread while the user waits for the load.
template <typename T>
struct ZeroPageAllocator {
  using value_type = T;
  ZeroPageAllocator() = default;
  template <typename U>
  ZeroPageAllocator(const ZeroPageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  // calloc already zeroed the memory; no second pass.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const ZeroPageAllocator<U>&) const noexcept {
    return true;
  }
};

// A track's samples, zero when allocated.
using SampleBuffer = std::vector<float, ZeroPageAllocator<float>>;

class MemoryTrack final : public engine::AudioSource {
 public:
  static constexpr std::uint64_t kChunkFrames = 65'536;

  struct Layout {
    std::uint64_t totalFrames = 0;  // not 0
    std::uint64_t chunkFrames = kChunkFrames;
    std::uint32_t sampleRate = 48'000;
  };

  // samples: 2 x totalFrames floats, all zero (SampleBuffer(n) is).
  MemoryTrack(std::unique_ptr<Decoder> decoder, const Layout& layout, SampleBuffer samples);
  ~MemoryTrack() override;
  MemoryTrack(const MemoryTrack&) = delete;
  MemoryTrack& operator=(const MemoryTrack&) = delete;

  std::uint64_t read(float* out, std::uint64_t sampleCount) override;
  void seek(std::uint64_t frame) override;
  std::uint64_t totalFrames() const override { return length_.load(std::memory_order_acquire); }
  bool atEnd() const override;
  float loadProgress() const override;
  bool inMemory() const override { return true; }
  std::shared_ptr<api::TrackPeaks> peaks() const override { return peaks_; }
  bool endedEarly() const override { return endedEarly_.load(std::memory_order_acquire); }

  // Main thread: asks the loader to stop after the chunk it is decoding (a
  // retired track need not finish loading); the destructor still joins it.
  void stopLoading() { stop_.store(true, std::memory_order_release); }

 private:
  static constexpr std::uint64_t kNoChunk = ~std::uint64_t{0};

  std::uint64_t chunkCount() const noexcept;
  void decodeChunk(std::uint64_t chunk);
  void runLoader();

  std::unique_ptr<Decoder> decoder_;
  std::uint64_t totalFrames_;
  std::uint64_t chunkFrames_;
  SampleBuffer samples_;
  std::shared_ptr<api::TrackPeaks> peaks_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> chunkFlags_;
  std::atomic<std::uint64_t> wantedChunk_{kNoChunk};
  std::atomic<std::uint64_t> loadedChunks_{0};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> length_;  // totalFrames_ until the decoder ends early
  std::atomic<bool> endedEarly_{false};
  std::atomic<std::uint64_t> readPosition_{0};  // audio thread; atomic only for any-thread checks
  std::uint64_t nextChunk_ = 0;                 // loader only
  std::uint64_t scanChunk_ = 0;                 // loader only
  bool mustSeek_ = false;                       // loader only: the decoder's position is unknown
  std::thread loader_;
};

}  // namespace vek::core::decode
