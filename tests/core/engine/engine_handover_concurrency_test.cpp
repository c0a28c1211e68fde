// The main thread adds, loads and removes decks, sends commands and reclaims
// while an audio thread runs the engine without pause; run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "core/engine/engine.h"
#include "tests/support/fake_source.h"

namespace {

using vek::core::api::EngineCommand;
using vek::core::engine::Engine;
using vek::test::FakeSource;
using vek::test::constantSamples;

// Forty rounds of deck turnover race a thread that calls process in a tight loop. Each round adds
// a deck, publishes two sources to it, pushes commands through the ring and drops the oldest deck
// once more than three exist. Outside the engine the threads share only atomics: stop ends the
// loop, callbacks counts finished process calls, and badSample latches a failure until the asserts
// after the join.
TEST(EngineHandover, DecksAndSourcesChangeWhileTheAudioRuns) {
  Engine engine(48000, 256, 4, vek::core::api::StretcherKind::soundTouch);
  auto* ring = engine.addCommandRing();
  const auto signal = constantSamples(9600, 0.5F, 0.5F);

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<bool> badSample{false};
  std::thread audio([&] {
    std::vector<float> out(512 * 4);
    while (!stop.load(std::memory_order_relaxed)) {
      engine.process(out.data(), out.size());
      for (float v : out) {
        if (!std::isfinite(v) || std::fabs(v) > 1.0F) badSample.store(true);
      }
      callbacks.fetch_add(1);
    }
  });

  std::vector<vek::core::api::DeckId> decks;
  for (int round = 0; round < 40; ++round) {
    engine.reclaim();
    const auto deck = engine.addDeck();
    decks.push_back(deck);
    engine.reclaim();
    auto source = std::make_unique<FakeSource>(signal);
    source->startFrame = static_cast<std::uint64_t>(round) * 10;
    engine.publishSource(deck, std::move(source));
    ring->push(EngineCommand::play(deck));
    ring->push(EngineCommand::keylock(deck, round % 2 == 0));
    ring->push(EngineCommand::pitch(deck, static_cast<float>(round % 7)));
    // Cycles through -1, 0 and 1: round 5 gives 5 % 3 - 1 = 1.
    ring->push(EngineCommand::crossfader(static_cast<float>(round % 3) - 1.0F));
    // A second load while the first may not have been taken over yet.
    engine.publishSource(deck, std::make_unique<FakeSource>(signal));
    ring->push(EngineCommand::play(deck));
    (void)engine.deckStatus(deck)->read();
    (void)engine.masterStatus().read();
    if (decks.size() > 3) {
      engine.reclaim();
      ASSERT_TRUE(engine.removeDeck(decks.front()));
      decks.erase(decks.begin());
    }
    if (round == 20) {
      auto* extra = engine.addCommandRing();
      ASSERT_NE(extra, nullptr);
      extra->push(EngineCommand::headphoneCue(deck, true));
    }
    std::this_thread::yield();
  }
  // One more count is not enough, because that callback may have started before the last removal.
  // With seen = 10, count 11 may belong to a callback already running, but the one that makes it
  // 12 began after this load, so the final reclaim can empty the list.
  const auto seen = callbacks.load();
  while (callbacks.load() < seen + 2) std::this_thread::yield();
  stop.store(true);
  audio.join();
  engine.reclaim();
  EXPECT_EQ(engine.retiredCount(), 0U);
  EXPECT_FALSE(badSample.load());
  EXPECT_GT(callbacks.load(), 2U);
}

}  // namespace
