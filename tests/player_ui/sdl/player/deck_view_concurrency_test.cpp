// The deck view as the command ring's producer and the status buffer's reader
// while a real second thread plays the audio thread: it drains the ring more
// slowly than the view fills it and publishes a new status all the time.
// Nothing is lost or reordered, and the view only ever sees whole records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "player_ui/sdl/player/deck_view.h"
#include "tests/support/deadline.h"
#include "tests/support/fake_core.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::CommandType;
using core::api::DeckStatus;
using core::api::EngineCommand;

TEST(DeckViewConcurrencyTest, CommandsSurviveASlowAudioThreadInOrder) {
  test::FakeCore core;
  const core::api::DeckId id = core.addDeck();
  Translator translator;
  DeckView view(id, *core.commandRing(), *core.deckStatus(id), translator);

  std::atomic<bool> stop{false};
  std::vector<EngineCommand> received;
  std::thread audio([&] {
    DeckStatus status = test::FakeCore::initialStatus(id);
    status.loaded = true;
    status.duration = 1000;
    std::uint64_t callbacks = 0;
    EngineCommand command;
    while (!stop.load(std::memory_order_acquire)) {
      // At most 64 commands per callback: slower than the view.
      for (int i = 0; i < 64 && core.commandRing()->pop(command); ++i) received.push_back(command);
      ++callbacks;
      // Position and duration always agree in one record.
      status.position = static_cast<double>(callbacks);
      status.duration = status.position + 1000;
      status.peakLeft = static_cast<float>(callbacks % 7) / 7;
      core.publishDeck(status);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    while (core.commandRing()->pop(command)) received.push_back(command);
  });

  constexpr int frames = 400;
  constexpr int bendsPerFrame = 40;
  int sent = 0;
  std::size_t longestQueue = 0;
  for (int frame = 0; frame < frames; ++frame) {
    for (int i = 0; i < bendsPerFrame; ++i, ++sent) view.bend(static_cast<std::int8_t>(sent % 3 - 1));
    view.setVolume(static_cast<float>(frame % 10) / 10);
    view.update();
    longestQueue = std::max(longestQueue, view.queue.size());
    EXPECT_DOUBLE_EQ(view.lastStatus.duration - view.lastStatus.position, view.lastStatus.loaded ? 1000.0 : 0.0);
  }
  // Let the view send the rest, frame after frame, as the audio thread makes
  // room; the guard only ends an audio thread that stopped draining.
  EXPECT_TRUE(test::waitUntil([&] {
    view.update();
    return view.queue.empty();
  }, std::chrono::seconds(30), std::chrono::microseconds(20)));
  EXPECT_GT(longestQueue, 0u) << "the ring never filled up";
  stop.store(true, std::memory_order_release);
  audio.join();

  int bends = 0;
  for (const EngineCommand& c : received) {
    EXPECT_EQ(c.deck, id);
    if (c.type != CommandType::bend) continue;
    EXPECT_EQ(c.direction, bends % 3 - 1) << "bend " << bends;
    ++bends;
  }
  EXPECT_EQ(bends, sent);
}

}  // namespace
}  // namespace vek::player_ui::sdl
