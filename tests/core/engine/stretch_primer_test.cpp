// Key-locked jumps primed off the audio thread: the deck plays on from the
// old place until the primed stretcher comes back, then plays the new place
// exactly as a deck that primed in the callback would, at every rate; a
// primed state for a place left meanwhile is dropped; the audio thread
// allocates and locks nothing on the way; how long the primer is expected
// to take.
#define VEK_COUNTING_ALLOCATOR_MAIN
#include "tests/support/counting_allocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/engine/stretch_primer.h"
#include "tests/core/engine/engine_test_harness.h"

namespace {

using vek::core::api::DeckId;
using vek::core::api::EngineCommand;
using vek::core::engine::PrimeJob;
using vek::test::CountingScope;
using vek::test::EngineHarness;
using vek::test::sineSamples;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kBlock = 256;
constexpr std::uint8_t kVocoder = 1;

// The fixtures' 441 Hz sine of amplitude 0.5 at a frame of the source.
double sineAt(double frame) { return 0.5 * std::sin(2.0 * std::numbers::pi * 441.0 * frame / kRate); }

struct Deck {
  explicit Deck(bool primer) : h(kBlock, 2, kVocoder) {
    if (primer) h.engine.enableBackgroundPriming();
    id = h.addLoadedDeck(sineSamples(48000 * 12, 441.0, kRate, 0.5F));
  }
  // Waits (hang guard only) until the primer has handed back what was posted.
  bool primerDone() {
    return h.slot(id).primeJob != nullptr && h.primingsAnswered();
  }
  double position() { return h.status(id).position * kRate; }
  EngineHarness h;
  DeckId id{};
};

struct RateCase {
  const char* name;
  float pitch;  // percent
};

class PrimedJump : public ::testing::TestWithParam<RateCase> {};

TEST_P(PrimedJump, PlaysTheNewPlaceAsACallbackPrimingWould) {
  const float pitch = GetParam().pitch;
  Deck inCallback(false);
  Deck primed(true);
  ASSERT_EQ(inCallback.h.slot(inCallback.id).primeJob, nullptr);
  ASSERT_NE(primed.h.slot(primed.id).primeJob, nullptr);
  for (Deck* d : {&inCallback, &primed}) {
    d->h.send(EngineCommand::pitch(d->id, pitch));
    d->h.send(EngineCommand::keylock(d->id, true));
    d->h.send(EngineCommand::play(d->id));
    for (int i = 0; i < 20; ++i) d->h.run(kBlock);
    d->h.send(EngineCommand::seek(d->id, 7.0));
  }
  inCallback.h.run(kBlock);
  EXPECT_NEAR(inCallback.position() / kRate, 7.0, 0.01);

  // The primed deck plays on from the old place while the primer works.
  const double before = primed.position();
  primed.h.run(kBlock);
  EXPECT_LT(std::fabs(primed.position() - before - kBlock * (1.0 + pitch / 100.0)), 4.0);
  EXPECT_TRUE(primed.h.slot(primed.id).jumpPending);
  ASSERT_TRUE(primed.primerDone());
  primed.h.run(kBlock);
  EXPECT_FALSE(primed.h.slot(primed.id).jumpPending);
  EXPECT_NEAR(primed.position(), inCallback.position(), 1.0);

  // After the crossfade both produce the same samples from the same place.
  double largest = 0.0;
  for (int i = 0; i < 40; ++i) {
    inCallback.h.run(kBlock);
    primed.h.run(kBlock);
    for (std::uint64_t j = 0; j < kBlock; ++j) {
      largest = std::max(largest, static_cast<double>(std::fabs(inCallback.h.at(j) - primed.h.at(j))));
    }
  }
  EXPECT_LT(largest, 1e-4);
  EXPECT_NEAR(primed.position(), inCallback.position(), 1.0);
  // At rate 1 that is the sine where the position says: its phase at the
  // last output frame, against the 441 Hz sine at the reported position.
  // (Away from 1 key lock keeps the pitch, so the phase leaves the source's.)
  if (pitch == 0.0F) {
    const double at = primed.position() - 1.0;
    const double expected = sineAt(at);
    EXPECT_NEAR(primed.h.at(kBlock - 1), expected, 0.06);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, PrimedJump,
                         ::testing::Values(RateCase{"Rate100", 0.0F}, RateCase{"Rate92", -8.0F},
                                           RateCase{"Rate108", 8.0F}),
                         [](const auto& row) { return std::string(row.param.name); });

// A seek that arrives while the primer works on the previous one: the stale
// primed state is dropped and the deck ends where it was sent last.
TEST(PrimedJumpAgain, AStalePrimedStateIsDroppedAndTheLastPlaceWins) {
  Deck d(true);
  d.h.send(EngineCommand::keylock(d.id, true));
  d.h.send(EngineCommand::play(d.id));
  for (int i = 0; i < 10; ++i) d.h.run(kBlock);
  d.h.send(EngineCommand::seek(d.id, 3.0));
  d.h.run(kBlock);
  d.h.send(EngineCommand::seek(d.id, 9.0));
  for (int i = 0; i < 4 && d.h.slot(d.id).jumpPending; ++i) {
    ASSERT_TRUE(d.primerDone());
    d.h.run(kBlock);
  }
  EXPECT_FALSE(d.h.slot(d.id).jumpPending);
  EXPECT_NEAR(d.position() / kRate, 9.0, 0.02);
  EXPECT_EQ(d.h.slot(d.id).primeJob->state.load(), PrimeJob::idle);
}

// A track that is not in memory cannot be read ahead by the jump: the
// stretcher primes in the callback, as without a primer.
TEST(PrimedJumpAgain, AStreamedTrackPrimesInTheCallback) {
  EngineHarness h(kBlock, 2, kVocoder);
  h.engine.enableBackgroundPriming();
  vek::test::FakeSource::Options streamed;
  streamed.inMemory = false;
  const DeckId id = h.addLoadedDeck(sineSamples(48000 * 12, 441.0, kRate, 0.5F), nullptr, streamed);
  h.send(EngineCommand::keylock(id, true));
  h.send(EngineCommand::play(id));
  for (int i = 0; i < 10; ++i) h.run(kBlock);
  h.send(EngineCommand::seek(id, 5.0));
  h.run(kBlock);
  EXPECT_NEAR(h.status(id).position, 5.0, 0.01);
  EXPECT_EQ(h.slot(id).primeJob->state.load(), PrimeJob::idle);
}

// ---- key-lock switches of a playing deck ----

// A deck whose primings the test makes by hand, `late` callbacks after they
// were posted (never when late is negative): the primer's thread as a test
// can pace it.
struct HandPrimedDeck {
  explicit HandPrimedDeck(float pitch) : h(kBlock, 2, kVocoder) {
    id = h.addLoadedDeck(sineSamples(48000 * 12, 441.0, kRate, 0.5F), &source);
    job =
        std::make_shared<PrimeJob>(vek::core::engine::makeTimeStretcher(vek::core::api::StretcherKind::vocoder, 48000));
    h.slot(id).primeJob = job;
    h.send(EngineCommand::pitch(id, pitch));
    h.send(EngineCommand::play(id));
  }
  // One callback; a priming waiting for `late` callbacks is then made.
  void run(int late) {
    h.run(kBlock);
    if (job->state.load() != PrimeJob::requested) {
      waited = 0;
      return;
    }
    if (late >= 0 && waited++ >= late) vek::core::engine::StretchPrimer::prime(*job);
  }
  EngineHarness h;
  vek::test::FakeSource* source = nullptr;
  DeckId id{};
  std::shared_ptr<PrimeJob> job;
  int waited = 0;
};

struct SwitchCase {
  const char* name;
  float pitch;
  int late;  // callbacks the primer takes beyond the next one; -1: never done
};

class KeylockSwitch : public ::testing::TestWithParam<SwitchCase> {};

// Switched on and off again while playing, the deck keeps its timeline: every
// callback moves it on by one period's worth of the track, however long the
// primer takes, and no audio is heard twice.
TEST_P(KeylockSwitch, KeepsTheTimelineWhateverThePrimerTakes) {
  const SwitchCase c = GetParam();
  HandPrimedDeck d(c.pitch);
  const double perCallback = kBlock * (1.0 + c.pitch / 100.0);
  int callbacks = 0;
  auto play = [&](int n) {
    for (int i = 0; i < n; ++i, ++callbacks) d.run(c.late);
  };
  play(20);
  for (const bool on : {true, false, true}) {
    d.h.send(EngineCommand::keylock(d.id, on));
    play(16);
    EXPECT_FALSE(d.h.slot(d.id).jumpPending) << "key lock " << on;
    EXPECT_EQ(d.h.status(d.id).keylock, on);
    // Within the few frames the two paths' position reports round apart.
    EXPECT_NEAR(d.h.status(d.id).position * kRate, callbacks * perCallback, 4.0) << "key lock " << on;
  }
}

INSTANTIATE_TEST_SUITE_P(Pacing, KeylockSwitch,
                         ::testing::Values(SwitchCase{"RealPacing", 0.0F, 0}, SwitchCase{"RealPacingFast", 8.0F, 0},
                                           SwitchCase{"RealPacingSlow", -8.0F, 0}, SwitchCase{"LateBy2", 0.0F, 2},
                                           SwitchCase{"LateBy2Fast", 8.0F, 2}, SwitchCase{"NeverBack", 0.0F, -1},
                                           SwitchCase{"NeverBackSlow", -8.0F, -1}),
                         [](const auto& row) { return std::string(row.param.name); });

// The same with the primer's own thread, waited for between callbacks.
TEST(KeylockSwitchPrimer, KeepsTheTimelineWithThePrimersThread) {
  Deck d(true);
  d.h.send(EngineCommand::play(d.id));
  for (int i = 0; i < 20; ++i) d.h.run(kBlock);
  d.h.send(EngineCommand::keylock(d.id, true));
  for (int i = 0; i < 10; ++i) {
    d.h.run(kBlock);
    ASSERT_TRUE(d.primerDone());
  }
  EXPECT_TRUE(d.h.status(d.id).keylock);
  EXPECT_NEAR(d.position(), 30 * kBlock, 2.0);
}

// A key-lock switch whose primed answer comes back after the old path has
// passed its place is posted again further ahead, and a track in memory that
// is still being read in may not feed that post yet. The deck plays on from
// the old place until the audio is there and then switches on its timeline:
// every callback moves it on by one period and, at rate 1, every frame heard
// is the track's sine where the timeline stands (nothing from a place left
// behind, nothing heard twice).
struct ReadInCase {
  const char* name;
  float pitch;
  int late;         // callbacks the primer takes beyond the next one
  int readInAfter;  // callbacks after the refused post until the track is read in
};

class KeylockSwitchReadingIn : public ::testing::TestWithParam<ReadInCase> {};

TEST_P(KeylockSwitchReadingIn, PlaysTheTrackWhereTheTimelineStands) {
  const ReadInCase c = GetParam();
  HandPrimedDeck d(c.pitch);
  const double perCallback = kBlock * (1.0 + c.pitch / 100.0);
  int callbacks = 0;
  // The largest errors over all callbacks, and the callbacks they came in.
  double drift = 0.0;
  double wrong = 0.0;
  int driftAt = 0;
  int wrongAt = 0;
  auto play = [&] {
    d.run(c.late);
    const std::uint64_t first = kBlock * static_cast<std::uint64_t>(callbacks++);
    const double off = std::fabs(d.h.status(d.id).position * kRate - callbacks * perCallback);
    if (off > drift) {
      drift = off;
      driftAt = callbacks;
    }
    // Away from rate 1 key lock keeps the pitch, so the phase leaves the source's.
    if (c.pitch != 0.0F) return;
    for (std::uint64_t j = 0; j < kBlock; ++j) {
      const double expected = sineAt(static_cast<double>(first + j));
      if (std::fabs(d.h.at(j) - expected) > wrong) {
        wrong = std::fabs(d.h.at(j) - expected);
        wrongAt = callbacks;
      }
    }
  };
  for (int i = 0; i < 20; ++i) play();
  d.h.send(EngineCommand::keylock(d.id, true));
  play();
  ASSERT_EQ(d.job->state.load(), PrimeJob::requested);
  // Read in as far as that priming read, no further.
  d.source->setAvailableFrames(d.source->furthestFrameRead());
  // The answer comes back late; the post further ahead cannot be made.
  for (int i = 0; i <= c.late; ++i) play();
  ASSERT_TRUE(d.h.slot(d.id).jumpPending);
  ASSERT_NE(d.job->state.load(), PrimeJob::requested);
  for (int i = 0; i < c.readInAfter; ++i) play();
  d.source->setAvailableFrames(d.source->frames());
  for (int i = 0; i < 24; ++i) play();
  EXPECT_FALSE(d.h.slot(d.id).jumpPending);
  EXPECT_TRUE(d.h.status(d.id).keylock);
  // Within the few frames the two paths' position reports round apart.
  EXPECT_LT(drift, 4.0) << "callback " << driftAt;
  EXPECT_LT(wrong, 0.01) << "callback " << wrongAt;
}

INSTANTIATE_TEST_SUITE_P(Pacing, KeylockSwitchReadingIn,
                         ::testing::Values(ReadInCase{"LateBy1", 0.0F, 1, 0}, ReadInCase{"LateBy2", 0.0F, 2, 0},
                                           ReadInCase{"LateBy1ReadInLater", 0.0F, 1, 3},
                                           ReadInCase{"LateBy2ReadInLater", 0.0F, 2, 3},
                                           ReadInCase{"LateBy1Fast", 8.0F, 1, 0},
                                           ReadInCase{"LateBy2Slow", -8.0F, 2, 2}),
                         [](const auto& row) { return std::string(row.param.name); });

// A seek sent while a cue press fades the deck out: the deck ends stopped at
// the cue point, not where the seek (still waiting for the primer) aimed. A
// pause instead leaves it stopped at the seek's place (having faded out
// there when the seek was made before the fade's end).
TEST(WaitingJump, AStopLandsItAndACueThenWins) {
  for (const bool cue : {true, false}) {
    for (const std::uint64_t block : {kBlock, std::uint64_t{64}}) {
      EngineHarness h(block, 2, kVocoder);
      h.engine.enableBackgroundPriming();
      const DeckId id = h.addLoadedDeck(sineSamples(48000 * 12, 441.0, kRate, 0.5F));
      h.send(EngineCommand::seek(id, 1.0));
      h.send(EngineCommand::cue(id, true));  // stopped away from 0: sets the cue point at 1 s
      h.send(EngineCommand::cue(id, false));
      h.send(EngineCommand::keylock(id, true));
      h.send(EngineCommand::play(id));
      for (int i = 0; i < 40; ++i) h.run(block);
      ASSERT_EQ(h.status(id).cue, 1.0);
      h.send(cue ? EngineCommand::cue(id, true) : EngineCommand::pause(id));
      if (block == kBlock) h.send(EngineCommand::seek(id, 5.0));  // in the fade's callback
      h.run(block);
      if (block != kBlock) {
        h.send(EngineCommand::seek(id, 5.0));  // a later callback of the fade
        h.run(block);
      }
      for (int i = 0; i < 20; ++i) {
        h.run(block);
        ASSERT_TRUE(h.primingsAnswered());
      }
      const std::string where = std::string(cue ? "cue" : "pause") + ", block " + std::to_string(block);
      EXPECT_FALSE(h.status(id).playing) << where;
      EXPECT_FALSE(h.slot(id).jumpPending) << where;
      if (cue) {
        EXPECT_EQ(h.status(id).position, 1.0) << where;
      } else {
        EXPECT_NEAR(h.status(id).position, 5.0, 0.006) << where;
      }
    }
  }
}

// ---- block schedules set off per deck ----

// Each deck's phase-vocoder block schedule is set off by its own part of the
// interval (so that decks seeking together do not compute their blocks in
// the same callbacks): a deck with another offset plays the same place and,
// at speed 1, the same sound, whether it primes in the callback or on the
// primer's thread. The second engine's deck is its second, so it has another
// offset than the first engine's first.
struct OffsetCase {
  const char* name;
  float pitch;
  bool primer;
};

class BlockOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(BlockOffset, LeavesPositionAndSoundAlone) {
  const OffsetCase c = GetParam();
  EngineHarness first(kBlock, 2, kVocoder);
  EngineHarness second(kBlock, 2, kVocoder);
  const auto samples = sineSamples(48000 * 12, 441.0, kRate, 0.5F);
  DeckId ids[2] = {};
  int n = 0;
  for (EngineHarness* h : {&first, &second}) {
    if (c.primer) h->engine.enableBackgroundPriming();
    if (h == &second) h->addLoadedDeck(std::vector<float>(2 * 1000, 0.0F));  // silent, stopped
    const DeckId id = h->addLoadedDeck(samples);
    ids[n++] = id;
    h->send(EngineCommand::pitch(id, c.pitch));
    h->send(EngineCommand::keylock(id, true));
    h->send(EngineCommand::play(id));
  }
  ASSERT_EQ(ids[1], ids[0] + 1);
  auto runBoth = [&] {
    for (EngineHarness* h : {&first, &second}) {
      h->run(kBlock);
      ASSERT_TRUE(h->primingsAnswered());
    }
  };
  for (int i = 0; i < 20; ++i) runBoth();
  for (const double target : {7.0, 3.5, 9.25}) {
    first.send(EngineCommand::seek(ids[0], target));
    second.send(EngineCommand::seek(ids[1], target));
    double largest = 0.0;
    for (int i = 0; i < 40; ++i) {
      runBoth();
      // The early start is a whole number of source frames: at speeds off 1
      // the offset's output stands for a fraction more or less.
      EXPECT_NEAR(first.status(ids[0]).position * kRate, second.status(ids[1]).position * kRate, 1.5)
          << "to " << target << ", callback " << i;
      if (i < 12) continue;  // past the crossfade and the first blocks
      for (std::uint64_t j = 0; j < kBlock; ++j) {
        largest = std::max(largest, static_cast<double>(std::fabs(first.at(j) - second.at(j))));
      }
    }
    if (c.pitch == 0.0F) {
      EXPECT_LT(largest, 0.01) << "to " << target;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, BlockOffset,
                         ::testing::Values(OffsetCase{"InCallback", 0.0F, false}, OffsetCase{"Primed", 0.0F, true},
                                           OffsetCase{"InCallbackFast", 8.0F, false},
                                           OffsetCase{"PrimedSlow", -8.0F, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// A track in memory still being read in cannot feed the priming at once:
// the deck waits at its place and, once the audio is there, plays from it as
// a deck without an offset does.
TEST(BlockOffsetWaiting, APrimingTheTrackCannotFeedYetKeepsItsPlace) {
  EngineHarness first(kBlock, 2, kVocoder);
  EngineHarness second(kBlock, 2, kVocoder);
  const auto samples = sineSamples(48000 * 12, 441.0, kRate, 0.5F);
  vek::test::FakeSource* sources[2] = {};
  DeckId ids[2] = {};
  int n = 0;
  for (EngineHarness* h : {&first, &second}) {
    if (h == &second) h->addLoadedDeck(std::vector<float>(2 * 1000, 0.0F));
    const DeckId id = h->addLoadedDeck(samples, &sources[n]);
    sources[n]->setAvailableFrames(48000 * 3);
    ids[n++] = id;
    h->send(EngineCommand::seek(id, 6.0));
    h->send(EngineCommand::keylock(id, true));
    h->send(EngineCommand::play(id));
  }
  for (int i = 0; i < 10; ++i) {
    first.run(kBlock);
    second.run(kBlock);
  }
  EXPECT_EQ(first.status(ids[0]).position, 6.0);
  EXPECT_EQ(second.status(ids[1]).position, 6.0);
  for (auto* source : sources) source->setAvailableFrames(samples.size() / 2);
  for (int i = 0; i < 20; ++i) {
    first.run(kBlock);
    second.run(kBlock);
  }
  EXPECT_GT(first.status(ids[0]).position, 6.05);
  EXPECT_NEAR(first.status(ids[0]).position * kRate, second.status(ids[1]).position * kRate, 1.0);
}

// Decks that seek together keep their blocks apart also when their jumps
// are made in different callbacks (here the second deck's new place is read
// in three callbacks late): where a deck's blocks fall follows the engine's
// clock, not the callback its jump was made in.
TEST(BlockOffsetWaiting, DecksJumpingInDifferentCallbacksKeepTheirBlocksApart) {
  EngineHarness h(kBlock, 2, kVocoder);
  h.engine.enableBackgroundPriming();
  const auto samples = sineSamples(48000 * 12, 441.0, kRate, 0.5F);
  vek::test::FakeSource* sources[2] = {};
  DeckId ids[2] = {};
  for (int i = 0; i < 2; ++i) {
    ids[i] = h.addLoadedDeck(samples, &sources[i]);
    h.send(EngineCommand::pitch(ids[i], i == 0 ? 8.0F : -8.0F));
    h.send(EngineCommand::keylock(ids[i], true));
    h.send(EngineCommand::seek(ids[i], 1.0));  // room to start early
    h.send(EngineCommand::play(ids[i]));
  }
  std::uint64_t clock = 0;
  auto runOnce = [&] {
    h.run(kBlock);
    clock += kBlock;
    for (const DeckId id : ids) ASSERT_NE(h.slot(id).primeJob, nullptr);
    ASSERT_TRUE(h.primingsAnswered());
  };
  for (int i = 0; i < 20; ++i) runOnce();
  const std::uint64_t interval = h.slot(ids[0]).stretcher->blockInterval();
  ASSERT_GT(interval, 0U);
  // Where on the clock a deck's next block falls, modulo the interval.
  auto phase = [&](DeckId id) {
    auto& slot = h.slot(id);
    return (clock + slot.primedHeadLeft + slot.stretcher->framesToBlock()) % interval;
  };
  auto apart = [&] {
    const std::uint64_t d = (phase(ids[0]) + interval - phase(ids[1])) % interval;
    return std::min(d, interval - d);
  };
  const std::uint64_t before = apart();
  EXPECT_GE(before, interval / 4);

  sources[1]->setAvailableFrames(48000 * 3);
  for (const DeckId id : ids) h.send(EngineCommand::seek(id, 6.0));
  for (int i = 0; i < 3; ++i) runOnce();
  EXPECT_TRUE(h.slot(ids[1]).jumpPending);
  sources[1]->setAvailableFrames(samples.size() / 2);
  for (int i = 0; i < 20; ++i) runOnce();
  for (const DeckId id : ids) {
    EXPECT_FALSE(h.slot(id).jumpPending);
    EXPECT_GT(h.status(id).position, 6.05);
  }
  EXPECT_EQ(apart(), before);
}

// Every callback of a primed jump, from the copy to the swap and the
// crossfade, allocates and locks nothing.
TEST(PrimedJumpAgain, TheAudioThreadNeitherAllocatesNorLocks) {
  ASSERT_TRUE(vek::test::allocationCountingInstalled());
  Deck d(true);
  d.h.send(EngineCommand::keylock(d.id, true));
  d.h.send(EngineCommand::play(d.id));
  for (int i = 0; i < 10; ++i) d.h.run(kBlock);
  std::vector<float> out(2 * kBlock);
  for (double target : {4.0, 2.0, 8.0}) {
    d.h.send(EngineCommand::seek(d.id, target));
    for (int i = 0; i < 6; ++i) {
      {
        CountingScope scope;
        d.h.engine.process(out.data(), out.size());
        EXPECT_EQ(scope.counts().allocations, 0U) << "to " << target << ", callback " << i;
        EXPECT_EQ(scope.counts().locks, 0U) << "to " << target << ", callback " << i;
      }
      ASSERT_TRUE(d.primerDone());
    }
    EXPECT_NEAR(d.position() / kRate, target, 0.05);
  }
}

// The primer's expected answer time: raised at once to any later answer,
// lowered by one only after a run of quicker ones.
TEST(PrimerLatency, FollowsLateAnswersAtOnceAndQuickOnesSlowly) {
  using vek::core::engine::PrimerLatency;
  struct Case {
    const char* what;
    PrimerLatency before;
    std::uint64_t took;
    PrimerLatency after;
  };
  const Case cases[] = {
      {"as expected from the start", {1, 0}, 1, {1, 0}},
      {"later: raised at once", {1, 0}, 3, {3, 0}},
      {"later while quick answers ran: the run ends", {2, 5}, 6, {6, 0}},
      {"as late again: the run ends", {3, 5}, 3, {3, 0}},
      {"quicker: counted", {3, 0}, 2, {3, 1}},
      {"quicker, the seventh", {3, 6}, 1, {3, 7}},
      {"quicker, the eighth: lowered by one", {3, 7}, 2, {2, 0}},
      {"much quicker, the eighth: still by one", {5, 7}, 1, {4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PrimerLatency got = vek::core::engine::nextPrimerLatency(c.before, c.took);
    EXPECT_EQ(got.callbacks, c.after.callbacks);
    EXPECT_EQ(got.quickAnswers, c.after.quickAnswers);
  }
}

}  // namespace
