// Hand-over and retirement: new deck lists, removed decks and replaced
// sources stay alive until a callback that started after their retirement.
#include <gtest/gtest.h>

#include <memory>

#include "tests/core/engine/engine_test_harness.h"

namespace {

using vek::core::api::EngineCommand;
using vek::test::EngineHarness;
using vek::test::FakeSource;
using vek::test::constantSamples;

// A source that reports its destruction.
class TrackedSource : public FakeSource {
 public:
  TrackedSource(float level, bool& destroyed) : FakeSource(constantSamples(48000, level, level)), destroyed_(destroyed) {}
  ~TrackedSource() override { destroyed_ = true; }

 private:
  bool& destroyed_;
};

TEST(EngineRetire, NothingIsFreedBeforeALaterCallbackStarted) {
  EngineHarness h;
  auto object = std::make_shared<int>(7);
  std::weak_ptr<int> watch = object;
  h.engine.reclaim();
  const std::size_t before = h.engine.retiredCount();
  // Hands over the last strong reference, so the weak pointer expires exactly when the engine lets
  // go.
  h.engine.retire(std::move(object));
  EXPECT_EQ(h.engine.retiredCount(), before + 1);
  h.engine.reclaim();
  EXPECT_FALSE(watch.expired());  // no callback since
  h.run(256);
  h.engine.reclaim();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(h.engine.retiredCount(), 0U);
}

TEST(EngineRetire, EpochCountsCallbacks) {
  EngineHarness h;
  const auto start = h.engine.epoch();
  h.run(256);
  // A callback of zero frames moves the epoch on as well.
  h.run(0);
  EXPECT_EQ(h.engine.epoch(), start + 2);
}

TEST(EngineRetire, AReplacedSourcePlaysUntilTheNextCallbackAndIsFreedAfterALaterOne) {
  EngineHarness h;
  bool firstGone = false;
  bool secondGone = false;
  const auto deck = h.engine.addDeck();
  h.engine.publishSource(deck, std::make_unique<TrackedSource>(0.5F, firstGone));
  h.send(EngineCommand::play(deck));
  h.run(256);
  EXPECT_EQ(h.at(0), 0.5F);

  h.engine.publishSource(deck, std::make_unique<TrackedSource>(0.25F, secondGone));
  h.engine.reclaim();
  EXPECT_FALSE(firstGone);  // the audio thread may still be reading it
  // Until the next callback the slot still points at the replaced source, so reading through it
  // here needs that source alive. Both sources have 48000 frames; the level heard below tells them
  // apart.
  EXPECT_EQ(h.slot(deck).source->totalFrames(), 48000U);
  h.send(EngineCommand::play(deck));
  h.run(256);
  EXPECT_EQ(h.at(0), 0.25F);  // taken over, then played
  // The callback swaps the source but does not destroy the old one; the destructor runs inside
  // reclaim, on the calling thread.
  EXPECT_FALSE(firstGone);
  h.engine.reclaim();
  EXPECT_TRUE(firstGone);
  EXPECT_FALSE(secondGone);
}

TEST(EngineRetire, ARemovedDeckIsNotRenderedAndIsFreedLater) {
  EngineHarness h;
  bool gone = false;
  const auto deck = h.engine.addDeck();
  h.engine.publishSource(deck, std::make_unique<TrackedSource>(0.5F, gone));
  h.send(EngineCommand::play(deck));
  h.run(256);
  auto* status = h.engine.deckStatus(deck);
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->read().playing);

  // The lookups forget the deck at once, while the deck and its source live on until a callback
  // has started and reclaim runs after it.
  ASSERT_TRUE(h.engine.removeDeck(deck));
  EXPECT_FALSE(h.engine.hasDeck(deck));
  EXPECT_EQ(h.engine.deckStatus(deck), nullptr);
  h.engine.reclaim();
  EXPECT_FALSE(gone);
  h.run(256);
  for (float v : h.out) ASSERT_EQ(v, 0.0F);
  h.engine.reclaim();
  EXPECT_TRUE(gone);
}

TEST(EngineRetire, PublishingNoSourceUnloadsTheDeck) {
  EngineHarness h;
  const auto deck = h.addLoadedDeck(constantSamples(4800, 0.5F, 0.5F));
  h.send(EngineCommand::play(deck));
  h.run(256);
  // Null goes through the same hand-over as a real source, so the status shows the unload only
  // once a callback has run.
  h.engine.publishSource(deck, nullptr);
  h.run(256);
  EXPECT_FALSE(h.status(deck).loaded);
  EXPECT_FALSE(h.status(deck).playing);
  EXPECT_EQ(h.engine.publishedSource(deck), nullptr);
  EXPECT_FALSE(h.engine.publishSource(99, nullptr));
}

TEST(EngineRetire, DestroyingTheEngineFreesWhatIsStillRetired) {
  bool gone = false;
  {
    EngineHarness h;
    const auto deck = h.engine.addDeck();
    h.engine.publishSource(deck, std::make_unique<TrackedSource>(0.5F, gone));
    // Replacing the source with null retires it. No callback runs and reclaim is not called, so
    // only the engine's destructor at the end of this scope can free it.
    h.engine.publishSource(deck, nullptr);
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);
}

// The harness's own ring counts towards the four, so three more calls succeed and the next returns
// null.
TEST(EngineRings, UpToFourRingsAreDrainedInOrder) {
  EngineHarness h;
  auto* second = h.engine.addCommandRing();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(h.engine.addCommandRing(), nullptr);
  EXPECT_NE(h.engine.addCommandRing(), nullptr);
  EXPECT_EQ(h.engine.addCommandRing(), nullptr);
  const auto deck = h.addLoadedDeck(constantSamples(4800, 0.5F, 0.5F));
  h.send(EngineCommand::volume(deck, 0.2F));
  ASSERT_TRUE(second->push(EngineCommand::volume(deck, 0.7F)));
  h.run(0);
  // Both rings set the same volume, so the last one drained wins: 0.2 from the harness's ring is
  // applied first, then 0.7 from the second. The reverse order would leave 0.2.
  EXPECT_EQ(h.status(deck).volume, 0.7F);
  EXPECT_EQ(h.ring->size(), 0U);
  EXPECT_EQ(second->size(), 0U);
}

}  // namespace
