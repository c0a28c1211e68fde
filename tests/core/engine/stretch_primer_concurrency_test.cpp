// The hand-over between the audio thread and the primer's thread: an audio
// thread runs the engine without pause while the main thread keeps seeking
// key-locked decks, adds and removes decks and reclaims; run under
// ThreadSanitizer too. Afterwards every deck plays from the last place it
// was sent to. Removing a deck never waits for its priming.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "core/engine/engine.h"
#include "core/engine/stretch_primer.h"
#include "tests/support/deadline.h"
#include "tests/support/fake_source.h"

namespace {

using vek::core::api::DeckId;
using vek::core::api::EngineCommand;
using vek::core::engine::Engine;
using vek::test::FakeSource;
using vek::test::sineSamples;

constexpr double kRate = 48000.0;

TEST(StretchPrimerHandover, SeeksAndDeckChangesWhileTheAudioRuns) {
  Engine engine(48000, 256, 2, vek::core::api::StretcherKind::vocoder);
  engine.enableBackgroundPriming();
  auto* ring = engine.addCommandRing();
  const auto signal = sineSamples(48000 * 20, 330.0, kRate, 0.5F);
  std::vector<DeckId> decks;
  for (int i = 0; i < 3; ++i) {
    decks.push_back(engine.addDeck());
    engine.publishSource(decks.back(), std::make_unique<FakeSource>(signal));
  }

  // The audio thread renders only the callbacks the main thread grants, so
  // the test paces it by state: a burst of grants outruns the primer (its
  // fallback), a grant per poll of a wait gives the primer time to hand over.
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> granted{0};
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<bool> badSample{false};
  std::thread audio([&] {
    std::vector<float> out(512);
    while (!stop.load()) {
      const std::uint64_t allowed = granted.load();
      if (callbacks.load() >= allowed) {
        granted.wait(allowed);
        continue;
      }
      engine.process(out.data(), out.size());
      for (float v : out) {
        if (!std::isfinite(v) || std::fabs(v) > 1.0F) badSample.store(true);
      }
      callbacks.fetch_add(1);
    }
  });
  auto grant = [&](std::uint64_t n) {
    const std::uint64_t target = granted.fetch_add(n) + n;
    granted.notify_all();
    return target;
  };
  auto waitCallbacks = [&](std::uint64_t n) {
    const std::uint64_t target = grant(n);
    return vek::test::waitUntil([&] { return callbacks.load() >= target; }, std::chrono::milliseconds(10'000),
                                std::chrono::microseconds(200));
  };
  auto push = [&](const EngineCommand& c) {
    ASSERT_TRUE(vek::test::waitUntil(
        [&] {
          if (ring->push(c)) return true;
          grant(1);  // a full ring drains in the next callback
          return false;
        },
        std::chrono::milliseconds(10'000), std::chrono::microseconds(200)));
  };

  for (const DeckId d : decks) {
    push(EngineCommand::keylock(d, true));
    push(EngineCommand::play(d));
  }
  ASSERT_TRUE(waitCallbacks(4));
  for (int round = 0; round < 40; ++round) {
    for (std::size_t i = 0; i < decks.size(); ++i) {
      push(EngineCommand::seek(decks[i], 1.0 + 0.37 * round + 0.11 * static_cast<double>(i)));
    }
    if (round % 10 == 5) {
      // A deck comes and goes while jobs of the others are under way.
      const DeckId extra = engine.addDeck();
      engine.publishSource(extra, std::make_unique<FakeSource>(signal));
      push(EngineCommand::keylock(extra, true));
      push(EngineCommand::play(extra));
      push(EngineCommand::seek(extra, 4.0));
      ASSERT_TRUE(waitCallbacks(1 + round % 3));
      EXPECT_TRUE(engine.removeDeck(extra));
    }
    ASSERT_TRUE(waitCallbacks(static_cast<std::uint64_t>(round % 4)));
    engine.reclaim();
  }
  const double last = 18.0;
  for (const DeckId d : decks) push(EngineCommand::seek(d, last));
  // Once every deck has moved, each plays on from there.
  const bool moved = vek::test::waitUntil(
      [&] {
        grant(1);
        for (const DeckId d : decks) {
          const double at = engine.deckStatus(d)->read().position;
          if (!(at >= last && at < last + 1.0)) return false;
        }
        return true;
      },
      std::chrono::milliseconds(10'000), std::chrono::microseconds(500));
  stop.store(true);
  grant(1);
  audio.join();
  EXPECT_TRUE(moved);
  EXPECT_FALSE(badSample.load());
  engine.reclaim();
}

// A stretcher whose priming waits until the test opens its gate.
class GatedStretcher final : public vek::core::engine::TimeStretcher {
 public:
  static constexpr int closed = 0;
  static constexpr int entered = 1;
  static constexpr int open = 2;

  explicit GatedStretcher(std::shared_ptr<std::atomic<int>> gate) : gate_(std::move(gate)) {}
  void reset(std::uint64_t) override {}
  std::uint64_t process(vek::core::engine::AudioSource&, float*, std::uint64_t sampleCount, double) override {
    if (sampleCount == 0 && gate_->load() == closed) {
      gate_->store(entered);
      for (int now = gate_->load(); now != open; now = gate_->load()) gate_->wait(now);
    }
    return 0;
  }
  double sourcePosition() const override { return 0.0; }
  bool drained() const override { return false; }
  std::uint64_t primingFrames(double) const override { return 64; }
  std::uint64_t sourceReadFrame() const override { return 0; }

 private:
  std::shared_ptr<std::atomic<int>> gate_;
};

// The main thread removes a deck's job while the primer's thread is inside
// that job's priming: remove returns without waiting for it, and the
// priming still ends, on the job kept alive for it.
TEST(StretchPrimerRegistry, RemovingAJobDoesNotWaitForItsPriming) {
  using vek::core::engine::PrimeJob;
  auto gate = std::make_shared<std::atomic<int>>(GatedStretcher::closed);
  vek::core::engine::StretchPrimer primer;
  auto job = std::make_shared<PrimeJob>(std::make_unique<GatedStretcher>(gate));
  primer.add(job);
  job->state.store(PrimeJob::requested, std::memory_order_release);
  primer.wake();
  ASSERT_TRUE(vek::test::waitUntil([&] { return gate->load() == GatedStretcher::entered; },
                                   std::chrono::seconds(10)));

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    primer.remove(job.get());
    removed.store(true);
  });
  const bool returned = vek::test::waitUntil([&] { return removed.load(); }, std::chrono::seconds(5));
  gate->store(GatedStretcher::open);
  gate->notify_all();
  remover.join();
  EXPECT_TRUE(returned) << "remove waited for the priming in progress";
  EXPECT_TRUE(vek::test::waitUntil([&] { return job->state.load() == PrimeJob::ready; },
                                   std::chrono::seconds(10)));
}

}  // namespace
