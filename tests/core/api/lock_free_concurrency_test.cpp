// Two-thread stresses of the lock-free hand-overs; run under ThreadSanitizer
// too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "core/api/command_ring.h"
#include "core/api/status.h"
#include "core/api/triple_buffer.h"

namespace {

using namespace vek::core::api;

TEST(CommandRingStress, MillionSequencedCommandsArriveInOrder) {
  constexpr std::uint64_t total = 1'000'000;
  auto ring = std::make_unique<CommandRing>();
  std::thread producer([&] {
    for (std::uint64_t i = 0; i < total;) {
      // The counter travels in both fields, so a record mixed from two commands disagrees with
      // itself. A double holds whole numbers this small exactly, which makes the equality check
      // below valid.
      EngineCommand c = EngineCommand::seek(static_cast<DeckId>(i & 0xffffffffU), static_cast<double>(i));
      if (ring->push(c)) {
        // The counter advances only after a successful push, so a refused command is built again
        // and retried, not skipped.
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::uint64_t expected = 0;
  bool ok = true;
  EngineCommand c;
  while (expected < total) {
    if (!ring->pop(c)) {
      std::this_thread::yield();
      continue;
    }
    if (c.seconds != static_cast<double>(expected) || c.deck != static_cast<DeckId>(expected)) {
      ok = false;
      break;
    }
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(ok) << "command " << expected << " arrived out of order, duplicated or torn";
  // With the producer joined and all commands taken, anything still in the ring would be a surplus
  // one.
  EXPECT_FALSE(ring->pop(c));
}

// Every field carries the same counter, so a torn record shows as fields
// that disagree.
TEST(TripleBufferStress, NeverTornNeverBackwards) {
  DeckStatus initial;
  // The default volume is 1, so a read before the first publish would otherwise look torn.
  initial.volume = 0.0F;  // every field 0, like the counter
  TripleBuffer<DeckStatus> buffer(initial);
  constexpr std::uint32_t total = 300'000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint32_t i = 1; i <= total; ++i) {
      DeckStatus s;
      s.deck = i;
      s.position = i;
      s.duration = i;
      s.cue = i;
      s.cueGeneration = i;
      s.volume = static_cast<float>(i);
      buffer.publish(s);
    }
    done.store(true);
  });
  std::uint32_t last = 0;
  bool torn = false;
  bool backwards = false;
  while (true) {
    // Loaded before the read, so the pass that sees true also checks the final record.
    const bool finished = done.load();
    const DeckStatus& s = buffer.read();
    if (s.position != s.deck || s.duration != s.deck || s.cue != s.deck || s.cueGeneration != s.deck ||
        s.volume != static_cast<float>(s.deck)) {
      torn = true;
    }
    // Equal values are fine: reading faster than the writer publishes returns the same record
    // again.
    if (s.deck < last) backwards = true;
    last = s.deck;
    if (finished) break;
  }
  writer.join();
  EXPECT_FALSE(torn);
  EXPECT_FALSE(backwards);
  EXPECT_EQ(buffer.read().deck, total);
}

}  // namespace
