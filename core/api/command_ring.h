// Lock-free single-producer single-consumer ring of 256 EngineCommands.
//
// Producer: the main thread only (push). Consumer: the audio thread only
// (pop). Both sides are wait-free, take no lock and allocate nothing. The
// indices run freely and never wrap; slot i is i mod 256, and the ring holds
// write - read commands (0..256). A full ring refuses the push and changes
// nothing: the caller keeps the command for a later try.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/api/engine_command.h"

namespace vek::core::api {

class alignas(64) CommandRing {
 public:
  static constexpr std::size_t capacity = 256;

  // Producer side. Returns false, writing nothing, when 256 commands wait.
  bool push(const EngineCommand& command) noexcept {
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    const std::uint64_t write = write_.load(std::memory_order_relaxed);
    if (write - read >= capacity) return false;
    slots_[write % capacity] = command;
    write_.store(write + 1, std::memory_order_release);
    return true;
  }

  // Consumer side. Copies the oldest command out and frees its slot; returns
  // false when the ring is empty.
  bool pop(EngineCommand& out) noexcept {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::uint64_t write = write_.load(std::memory_order_acquire);
    if (write == read) return false;
    out = slots_[read % capacity];
    read_.store(read + 1, std::memory_order_release);
    return true;
  }

  // Approximate from either side; exact when the other side is idle.
  std::size_t size() const noexcept {
    return static_cast<std::size_t>(write_.load(std::memory_order_acquire) -
                                    read_.load(std::memory_order_acquire));
  }

 private:
  alignas(64) std::atomic<std::uint64_t> write_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
  alignas(64) std::array<EngineCommand, capacity> slots_{};
};

}  // namespace vek::core::api
