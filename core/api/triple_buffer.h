// Lock-free hand-over of the newest record from one writer to one reader.
//
// Writer: the audio thread only (publish). Reader: the main thread only
// (read). Neither side waits, locks or allocates. The three indices always
// name three different slots, so the writer never fills the slot the reader
// holds. Records may be skipped: the reader sees only the newest.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace vek::core::api {

template <typename T>
class TripleBuffer {
 public:
  explicit TripleBuffer(const T& initial = T{}) noexcept { slots_.fill(initial); }

  TripleBuffer(const TripleBuffer&) = delete;
  TripleBuffer& operator=(const TripleBuffer&) = delete;

  // Writer side: makes a complete copy of `record` the newest record.
  void publish(const T& record) noexcept {
    slots_[writer_] = record;
    const std::uint8_t old = shared_.exchange(static_cast<std::uint8_t>(writer_ | newData));
    writer_ = static_cast<std::uint8_t>(old & slotMask);
  }

  // Reader side: the newest record published before this call (or the one
  // returned last time when nothing new came). The reference stays valid and
  // unchanged until this reader's next read().
  const T& read() noexcept {
    if ((shared_.load(std::memory_order_acquire) & newData) != 0) {
      const std::uint8_t old = shared_.exchange(reader_);
      reader_ = static_cast<std::uint8_t>(old & slotMask);
    }
    return slots_[reader_];
  }

 private:
  static constexpr std::uint8_t newData = 4;
  static constexpr std::uint8_t slotMask = 3;

  std::array<T, 3> slots_{};
  alignas(64) std::uint8_t writer_ = 0;
  alignas(64) std::atomic<std::uint8_t> shared_{1};
  alignas(64) std::uint8_t reader_ = 2;
};

}  // namespace vek::core::api
