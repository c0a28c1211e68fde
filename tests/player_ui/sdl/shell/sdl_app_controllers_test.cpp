// The controller pass: rescans at most once a second, events applied to the
// deck, mixer and library views in order, and the decks' lights with the
// cue light's blink.
#include <gtest/gtest.h>

#include <cmath>

#include "player_ui/sdl/browser/library_view.h"
#include "tests/player_ui/sdl/shell/sdl_app_fixture.h"

namespace vek::test {
namespace {

using core::api::CommandType;
using core::api::ControlAction;
using core::api::ControlEvent;
using core::api::DeckLights;

// Builds an event aimed at a deck. `deck` is a zero-based index into the open deck windows, not a
// DeckId: index 1 below reaches `deckWindows[1]->deck`.
ControlEvent deckEvent(ControlAction action, std::int64_t deck, bool pressed = true, float value = 0,
                       std::int32_t steps = 0) {
  ControlEvent event;
  event.action = action;
  event.deck = deck;
  event.hasDeck = true;
  event.pressed = pressed;
  event.value = value;
  event.steps = steps;
  return event;
}

// Leaves `hasDeck` at its default, which is what the crossfader and the library expect. A deck
// action built here has no target and sends no command.
ControlEvent mixerEvent(ControlAction action, float value, std::int32_t steps = 0) {
  ControlEvent event;
  event.action = action;
  event.value = value;
  event.steps = steps;
  return event;
}

class ControllersTest : public SdlAppTest {
 protected:
  // Needs a shell, so start() comes first. The shell owns the hub; the raw pointer kept here stays
  // usable while the shell holds it. The clock reads `now`, so time moves when a test changes it.
  RecordingControllers& attach() {
    auto owned = std::make_unique<RecordingControllers>();
    hub = owned.get();
    app->setControllers(std::move(owned));
    app->clock = [this] { return now; };
    return *hub;
  }

  RecordingControllers* hub = nullptr;
  std::uint64_t now = 5000;
};

TEST_F(ControllersTest, RescansAtMostOnceASecond) {
  start(false);
  attach();
  hub->rescanMessages = {"cannot open port X"};
  // The frames run at 5000, 5100 and so on to 5900. The first rescans, and the last is still 900
  // ms after it.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(frame());
    now += 100;  // ten frames over one second
  }
  EXPECT_EQ(hub->rescans, 1);
  // The loop left the clock at 6000, but no frame has seen that time yet, so going back to 5999 is
  // no jump for the shell.
  now = 5999;  // 999 ms after the rescan: not yet
  ASSERT_TRUE(frame());
  EXPECT_EQ(hub->rescans, 1);
  now = 6000;
  ASSERT_TRUE(frame());
  EXPECT_EQ(hub->rescans, 2);
  // Ten frames, then one, then one: the lights go out in each frame, whether or not it rescans.
  EXPECT_EQ(hub->lights.size(), 12u);
}

TEST_F(ControllersTest, EventsDriveTheDecksInDeckOrder) {
  start(false);
  app->newDeck(std::nullopt);
  const auto second = app->deckWindows[1]->deck;
  attach();
  publish(first, false);
  publish(second, false);
  ASSERT_TRUE(frame());
  // Throws away what the start and the first frame sent, so that the counts below come from the
  // queued events alone.
  core.drainCommands();

  hub->queued = {deckEvent(ControlAction::deckPlay, 1),
                 deckEvent(ControlAction::deckPlay, 1, false),  // a release does nothing
                 deckEvent(ControlAction::deckVolume, 0, true, -0.5F),  // limited to 0
                 deckEvent(ControlAction::deckPitch, 1, true, 0.751F),
                 deckEvent(ControlAction::deckCue, 0, true),
                 deckEvent(ControlAction::deckCue, 0, false),
                 deckEvent(ControlAction::deckBendUp, 1, true),
                 deckEvent(ControlAction::deckPlay, 2),   // two deck windows: nothing
                 deckEvent(ControlAction::deckPlay, -1),  // nor before the first
                 deckEvent(ControlAction::mixerCrossfader, 0, true, 1)};  // with a deck: nothing
  ASSERT_TRUE(frame());
  const auto commands = core.drainCommands();
  int plays = 0;
  bool volume = false;
  bool pitch = false;
  int cues = 0;
  bool bend = false;
  for (const auto& command : commands) {
    ASSERT_NE(command.type, CommandType::crossfader);
    if (command.type == CommandType::play) {
      ++plays;
      EXPECT_EQ(command.deck, second);
    }
    if (command.type == CommandType::volume && command.deck == first) {
      volume = true;
      EXPECT_EQ(command.value, 0.0F);
    }
    if (command.type == CommandType::pitch && command.deck == second) {
      pitch = true;
      // 0.751 lies 0.502 of the way from the centre 0.5 to the top end, and 0.502 times 10 is
      // 5.02.
      EXPECT_NEAR(command.value, 5.02, 1e-4);
    }
    if (command.type == CommandType::cue && command.deck == first) ++cues;
    if (command.type == CommandType::bend && command.deck == second) bend = command.direction == 1;
  }
  EXPECT_EQ(plays, 1);
  EXPECT_TRUE(volume);
  EXPECT_TRUE(pitch);
  // The press and the release each send a cue command, because cue is held rather than toggled.
  EXPECT_EQ(cues, 2);
  EXPECT_TRUE(bend);
}

TEST_F(ControllersTest, TheCrossfaderAndTheLibraryWithoutADeck) {
  start(true);
  attach();
  ASSERT_TRUE(frame());
  core.drainCommands();
  hub->queued = {mixerEvent(ControlAction::mixerCrossfader, 1.0F), mixerEvent(ControlAction::deckPlay, 1)};
  ASSERT_TRUE(frame());
  const auto commands = core.drainCommands();
  // The play event names no deck, so the crossfader's command has to stand alone.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].type, CommandType::crossfader);
  EXPECT_EQ(commands[0].value, 1.0F);  // side B

  std::vector<core::api::LibraryTrack> rows(5);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].id = static_cast<std::int64_t>(i + 1);
  app->libraryView->trackList.rows = rows;
  hub->queued = {mixerEvent(ControlAction::libraryMove, 0, 2)};
  app->applyControlEvent(hub->queued.front());
  ASSERT_TRUE(app->libraryView->trackList.selected.has_value());
  // With nothing selected the first step enters row 0, so two steps end on index 1.
  EXPECT_EQ(*app->libraryView->trackList.selected, 1u);
  app->applyControlEvent(mixerEvent(ControlAction::libraryMove, 0, -1));
  EXPECT_EQ(*app->libraryView->trackList.selected, 0u);
}

TEST_F(ControllersTest, ScratchTurnsOnlyWhileTouched) {
  start(false);
  attach();
  core::api::DeckStatus status = FakeCore::initialStatus(first);
  status.loaded = true;
  status.inMemory = true;
  status.duration = 60;
  status.position = 10;
  publish(status);
  ASSERT_TRUE(frame());
  core.drainCommands();
  app->applyControlEvent(deckEvent(ControlAction::deckScratchTouch, 0, true));
  EXPECT_TRUE(app->deckWindows[0]->view->scratching);
  ControlEvent turn = deckEvent(ControlAction::deckScratch, 0, true, 0, 3);
  // The event carries both 3 steps and a quarter turn. A touched wheel uses the turns, an
  // untouched one the steps.
  turn.turns = 0.25F;
  app->applyControlEvent(turn);
  EXPECT_FLOAT_EQ(app->deckWindows[0]->view->scratchTurns, 0.25F);
  app->applyControlEvent(deckEvent(ControlAction::deckScratchTouch, 0, false));
  EXPECT_FALSE(app->deckWindows[0]->view->scratching);
  // Untouched, a scratch wheel jogs: a stopped deck seeks by its steps.
  app->applyControlEvent(turn);
  // A turn taken as a scratch would have made this 0.5.
  EXPECT_FLOAT_EQ(app->deckWindows[0]->view->scratchTurns, 0.25F);
}

TEST_F(ControllersTest, LightsFollowTheDecksAndTheCueBlinks) {
  start(false);
  app->newDeck(std::nullopt);
  app->newDeck(std::nullopt);
  const auto second = app->deckWindows[1]->deck;
  const auto third = app->deckWindows[2]->deck;
  attach();

  core::api::DeckStatus resting = FakeCore::initialStatus(first);
  resting.loaded = true;
  resting.duration = 100;
  resting.cue = 10;
  // 10 ms from the cue point still counts as resting on it; the second deck's half second does
  // not.
  resting.position = 10.01;
  publish(resting);
  core::api::DeckStatus away = resting;
  away.deck = second;
  away.position = 10.5;
  away.headphoneCue = true;
  publish(away);
  publish(third, false, false);  // nothing loaded

  // The lights go out before the views read the newest status: they show
  // what the last frame's views read.
  ASSERT_TRUE(frame());
  // Returns the lights sent by one frame at the given time. A newly published status needs a frame
  // of its own before this call, since the lights show what the frame before had read.
  const auto lightsAt = [&](std::uint64_t ms) {
    now = ms;
    EXPECT_TRUE(frame());
    return hub->lights.back();
  };
  // Steady on the cue point; blinking 250 ms on, 250 ms off away from it.
  std::vector<DeckLights> lights = lightsAt(1000);
  ASSERT_EQ(lights.size(), 3u);
  EXPECT_EQ(lights[0], (DeckLights{false, true, false}));
  EXPECT_EQ(lights[1], (DeckLights{false, true, true}));
  EXPECT_EQ(lights[2], (DeckLights{false, false, false}));
  // The blink follows the clock in 250 ms steps: 1000 / 250 = 4 is on, 1250 and 1499 fall in step
  // 5 and are off, 1500 starts step 6 and is on.
  lights = lightsAt(1250);
  EXPECT_TRUE(lights[0].cue);
  EXPECT_FALSE(lights[1].cue);
  lights = lightsAt(1499);
  EXPECT_FALSE(lights[1].cue);
  lights = lightsAt(1500);
  EXPECT_TRUE(lights[1].cue);

  // Playing: the cue light shows the held cue.
  core::api::DeckStatus playing = resting;
  playing.playing = true;
  publish(playing);
  ASSERT_TRUE(frame());
  lights = lightsAt(1750);
  EXPECT_EQ(lights[0], (DeckLights{true, false, false}));
  app->applyControlEvent(deckEvent(ControlAction::deckCue, 0, true));
  lights = lightsAt(1750);
  // 1750 / 250 = 7 is an off step, so the lit cue comes from the held button and not from the
  // blink.
  EXPECT_EQ(lights[0], (DeckLights{true, true, false}));
}

}  // namespace
}  // namespace vek::test
