// A small driver for engine tests: an Engine with one command ring, decks
// loaded with FakeSources, and callbacks run the way the audio thread runs
// them (the test thread plays both sides, one after the other).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/engine/deck_slot.h"
#include "core/engine/engine.h"
#include "tests/support/deadline.h"
#include "tests/support/fake_source.h"

namespace vek::test {

struct EngineHarness {
  // kind: the settings' key-lock engine number (0 SoundTouch, 1 phase vocoder).
  explicit EngineHarness(std::uint32_t block = 256, std::uint32_t channels = 2, std::uint8_t kind = 0,
                         std::uint32_t rate = 48000)
      : engine(rate, block, channels, static_cast<core::api::StretcherKind>(kind)), ring(engine.addCommandRing()) {}

  // Adds a deck, hands it `source` and runs one empty callback so that the
  // deck has taken the source over.
  core::api::DeckId addLoadedDeck(std::unique_ptr<FakeSource> source, FakeSource** raw = nullptr) {
    const core::api::DeckId id = engine.addDeck();
    if (raw != nullptr) *raw = source.get();
    engine.publishSource(id, std::move(source));
    run(0);
    return id;
  }

  core::api::DeckId addLoadedDeck(std::vector<float> samples, FakeSource** raw = nullptr,
                                  FakeSource::Options options = {}) {
    return addLoadedDeck(std::make_unique<FakeSource>(std::move(samples), options), raw);
  }

  void send(const core::api::EngineCommand& command) { ASSERT_TRUE(ring->push(command)); }

  // One callback of `frames` frames; returns the interleaved device buffer.
  const std::vector<float>& run(std::uint64_t frames) {
    out.assign(frames * engine.channels(), 12345.0F);  // garbage the engine must overwrite
    engine.process(out.data(), out.size());
    return out;
  }

  // Waits until the primer's thread has answered every priming posted so
  // far (at once without background priming); false only when it still has
  // not after the hang guard.
  [[nodiscard]] bool primingsAnswered() const {
    return waitUntil([this] { return engine.primingsAnswered(); }, std::chrono::milliseconds(10'000),
                     std::chrono::microseconds(200));
  }

  // Left channel of the last callback's frame i (channel c counted from 0).
  float at(std::uint64_t frame, std::uint64_t channel = 0) const { return out[frame * engine.channels() + channel]; }

  core::engine::Engine::DeckSlot& slot(core::api::DeckId id) { return *engine.deckSlot(id); }
  core::api::DeckStatus status(core::api::DeckId id) { return engine.deckStatus(id)->read(); }
  core::api::MasterStatus master() { return engine.masterStatus().read(); }

  core::engine::Engine engine;
  core::api::CommandRing* ring;
  std::vector<float> out;
};

}  // namespace vek::test
