// The audio thread neither allocates nor locks: every operator new and every
// mutex lock made inside Engine::process is counted while the engine walks
// through every deck state with both stretcher kinds.
#define VEK_COUNTING_ALLOCATOR_MAIN
#include "tests/support/counting_allocator.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "tests/core/engine/engine_test_harness.h"

namespace {

using vek::core::api::EngineCommand;
using vek::core::engine::DeckState;
using vek::test::CountingScope;
using vek::test::FakeSource;
using vek::test::constantSamples;
using vek::test::sineSamples;

// The engine test below expects counts of zero, which would also come out if nothing were being
// counted. This test shows that one allocation and one lock are in fact seen.
TEST(CountingAllocator, SeesAllocationsAndLocksOfItsOwnThread) {
  ASSERT_TRUE(vek::test::allocationCountingInstalled());
  std::mutex m;
  CountingScope scope;
  auto* p = new int(3);
  delete p;
  { std::lock_guard lock(m); }
  EXPECT_EQ(scope.counts().allocations, 1U);
  if (vek::test::lockCountingAvailable()) {
    EXPECT_EQ(scope.counts().locks, 1U);
  }
}

// The parameter picks the stretcher kind and is handed on to the harness, so the whole walk runs
// once with each.
class EngineRealtime : public ::testing::TestWithParam<std::uint8_t> {
 protected:
  static constexpr std::uint64_t kFrames = 512;  // two blocks of 256 per callback

  // The output buffer gets its full size here, outside any counting scope, so the callbacks only
  // write into it.
  EngineRealtime() : h(256, 4, GetParam()) { out.assign(kFrames * 4, 0.0F); }

  // Runs `callbacks` callbacks inside a counting scope and expects nothing.
  void audio(const std::string& what, int callbacks = 4) {
    vek::test::AllocationCounts counts;
    {
      CountingScope scope;
      for (int i = 0; i < callbacks; ++i) h.engine.process(out.data(), out.size());
      // The counts are copied out while the scope is still open and compared after it has closed,
      // so that whatever the test macros allocate is not charged to the engine.
      counts = scope.counts();
    }
    EXPECT_EQ(counts.allocations, 0U) << what;
    EXPECT_EQ(counts.locks, 0U) << what;
  }

  // A command that does not fit in the ring fails the test. Otherwise a state could go unvisited
  // without notice.
  void send(const EngineCommand& c) { ASSERT_TRUE(h.ring->push(c)); }
  DeckState state(vek::core::api::DeckId d) { return h.slot(d).state; }

  vek::test::EngineHarness h;
  std::vector<float> out;
};

// One long walk in which each step starts from the state the last one left behind, so the order
// matters. Commands are pushed outside the counting scope and carried out inside the callbacks of
// the next audio() call. The state assertions in between prove that the walk really got where the
// label says.
TEST_P(EngineRealtime, EveryStateRendersWithoutAllocatingOrLocking) {
  const auto track = h.engine.addDeck();
  const auto stream = h.engine.addDeck();
  // The two decks cover both kinds of source: one with a start frame of its own, the other a
  // stream of unknown length that can run dry or be slow after a seek.
  auto memory = std::make_unique<FakeSource>(sineSamples(48000 * 4, 440.0, 48000.0, 0.5F));
  memory->startFrame = 1000;
  auto streamed = std::make_unique<FakeSource>(sineSamples(48000 * 4, 220.0, 48000.0, 0.5F),
                                               FakeSource::Options{.inMemory = false, .lengthKnown = false});
  // Ownership moves to the engine below. The test steers the stream through this pointer and stops
  // using it before that deck is removed.
  FakeSource* streamSource = streamed.get();
  h.engine.publishSource(track, std::move(memory));
  h.engine.publishSource(stream, std::move(streamed));
  audio("taking over two sources", 1);
  ASSERT_TRUE(h.status(track).loaded);

  send(EngineCommand::play(track));
  send(EngineCommand::play(stream));
  send(EngineCommand::pitch(track, 6.0F));
  send(EngineCommand::headphoneCue(stream, true));
  send(EngineCommand::crossfaderSide(track, 1));
  send(EngineCommand::crossfader(0.3F));
  audio("playing through the resampler");
  ASSERT_EQ(state(track), DeckState::playing);

  // Four callbacks need about 2048 frames and just 100 are ready, so the stream runs dry in the
  // first one and stays dry.
  streamSource->setAvailableFrames(streamSource->readPosition() + 100);
  audio("a stream running dry");
  streamSource->setAvailableFrames(~std::uint64_t{0});

  send(EngineCommand::pause(track));
  // One callback of 512 frames is enough, since the fade takes 240.
  audio("fading out", 1);
  ASSERT_EQ(state(track), DeckState::stopped);

  // Key lock is switched on for a stopped deck and for a playing one, so both ways into the
  // stretcher are taken.
  send(EngineCommand::keylock(track, true));
  send(EngineCommand::keylock(stream, true));
  send(EngineCommand::play(track));
  audio("playing with key lock", 8);
  send(EngineCommand::pitch(track, -10.0F));
  send(EngineCommand::bend(stream, 1));
  audio("key lock at a new tempo", 8);
  send(EngineCommand::pitch(track, 10.0F));
  send(EngineCommand::bend(track, 1));
  audio("key lock at the fastest tempo", 8);
  send(EngineCommand::seek(track, 2.5));
  send(EngineCommand::seek(stream, 1.0));
  // Takes effect when the callbacks carry out the seeks above: the stream then returns nothing for
  // three reads and the deck has to wait.
  streamSource->setEmptyReadsAfterSeek(3);
  audio("seeking with key lock", 8);
  streamSource->setEmptyReadsAfterSeek(0);
  // Both decks are sent to new places in one callback, and the first deck's target is replaced
  // before it was reached. Just one callback is counted, to catch the engine while the seeks are
  // still in progress.
  send(EngineCommand::seek(track, 1.5));
  send(EngineCommand::seek(stream, 2.0));
  send(EngineCommand::seek(track, 1.7));
  audio("seeks waiting for their turn to prime", 1);
  send(EngineCommand::keylock(stream, false));
  audio("key lock off while playing", 2);
  send(EngineCommand::keylock(stream, true));
  audio("key lock on while playing", 4);

  send(EngineCommand::cue(track, true));
  audio("cue while playing: fade back to the cue point", 2);
  ASSERT_EQ(state(track), DeckState::stopped);
  // The previous press left the deck at its cue point, so this one plays for as long as it is
  // held.
  send(EngineCommand::cue(track, true));
  audio("cue held", 2);
  ASSERT_EQ(state(track), DeckState::playing);
  send(EngineCommand::cue(track, false));
  audio("cue released", 2);

  send(EngineCommand::keylock(track, false));
  send(EngineCommand::pause(stream));
  audio("key lock off, stream paused", 2);
  send(EngineCommand::preview(track, 1.0, true));
  send(EngineCommand::preview(stream, 2.0, true));
  streamSource->setEmptyReadsAfterSeek(2);
  // Sixteen callbacks are 8192 frames, enough for the loop to restart while being counted.
  audio("previewing", 16);
  send(EngineCommand::preview(track, 1.2, true));
  send(EngineCommand::seek(track, 1.3));
  audio("moving the preview", 4);
  send(EngineCommand::cue(track, true));
  send(EngineCommand::play(stream));
  audio("leaving the preview, playing from it", 2);
  streamSource->setEmptyReadsAfterSeek(0);
  ASSERT_EQ(state(track), DeckState::stopped);
  send(EngineCommand::preview(track, 1.0, true));
  audio("previewing again", 2);
  send(EngineCommand::preview(track, 1.1, false));
  audio("letting the preview go", 2);
  ASSERT_EQ(state(track), DeckState::stopped);

  send(EngineCommand::scratch(track, -3.0F, true));
  audio("scratching backwards", 4);
  send(EngineCommand::scratch(track, 8.0F, true));
  // A seek in the middle of a scratch, while the speed is still changing.
  send(EngineCommand::seek(track, 0.5));
  audio("scratching forwards", 4);
  send(EngineCommand::scratch(track, -8.0F, true));
  audio("reversing the scratch", 2);
  // The deck was stopped before the scratch began, so it is this play that makes the release lead
  // to playing.
  send(EngineCommand::play(track));
  send(EngineCommand::scratch(track, 0.0F, false));
  audio("released into play", 2);
  ASSERT_EQ(state(track), DeckState::playing);
  send(EngineCommand::keylock(track, true));
  send(EngineCommand::scratch(track, 1.0F, true));
  audio("scratch with key lock on", 2);
  send(EngineCommand::scratch(track, 1.0F, false));
  audio("back to key-locked play", 2);

  // A new track taken over while playing with key lock, then played out.
  auto next = std::make_unique<FakeSource>(constantSamples(12000, 0.25F, 0.25F));
  h.engine.publishSource(track, std::move(next));
  send(EngineCommand::play(track));
  audio("a source taken over", 1);
  // 80 callbacks are 40,960 output frames for a track of 12,000, which leaves ample room for the
  // stretcher to drain after the last track frame.
  audio("playing through the end with key lock", 80);
  EXPECT_EQ(state(track), DeckState::stopped);
  send(EngineCommand::keylock(track, false));
  // 0.2 s is frame 9600, so 2400 frames remain and 8 callbacks of 512 reach the end.
  send(EngineCommand::seek(track, 0.2));
  send(EngineCommand::play(track));
  audio("playing through the end without key lock", 8);
  EXPECT_EQ(state(track), DeckState::stopped);

  // Deck lists change while the audio runs; the retired ones are freed on the
  // main thread.
  h.engine.reclaim();
  const auto third = h.engine.addDeck();
  audio("a new deck list", 2);
  ASSERT_TRUE(h.engine.removeDeck(third));
  ASSERT_TRUE(h.engine.removeDeck(stream));
  audio("decks removed", 2);
  // Comes after callbacks have run with the shorter deck list. By then the audio side has let go
  // of the old lists and nothing may remain retired.
  h.engine.reclaim();
  EXPECT_EQ(h.engine.retiredCount(), 0U);
  send(EngineCommand::play(stream));  // a deck that is gone
  audio("a command for a removed deck", 1);
}

INSTANTIATE_TEST_SUITE_P(Stretchers, EngineRealtime, ::testing::Values(std::uint8_t{0}, std::uint8_t{1}),
                         [](const auto& row) { return row.param == 1 ? "Vocoder" : "SoundTouch"; });

}  // namespace
