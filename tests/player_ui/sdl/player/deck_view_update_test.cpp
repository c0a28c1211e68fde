// The deck view's update: status read, the commands it sends for every
// control, the tempo mapping, the pending seek, the own queue behind a full
// ring, jog, scratch, load and cue callbacks. The test plays the audio thread:
// it publishes a DeckStatus, calls update and drains the ring.
#include "player_ui/sdl/player/deck_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "tests/support/fake_core.h"
#include "tests/support/fake_source.h"
#include "tests/support/widget_clicks.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::CommandType;
using core::api::DeckId;
using core::api::DeckStatus;
using core::api::EngineCommand;
using test::click;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t ms = 1'000'000;

// A command as short text: type and the fields that type uses.
std::string describe(const EngineCommand& c) {
  char text[96];
  switch (c.type) {
    case CommandType::play:
      return "play";
    case CommandType::pause:
      return "pause";
    case CommandType::cue:
      return c.flag ? "cue 1" : "cue 0";
    case CommandType::seek:
      std::snprintf(text, sizeof text, "seek %.4f", c.seconds);
      return text;
    case CommandType::preview:
      std::snprintf(text, sizeof text, "preview %.4f %d", c.seconds, c.flag ? 1 : 0);
      return text;
    case CommandType::scratch:
      std::snprintf(text, sizeof text, "scratch %.4f %d", static_cast<double>(c.value), c.flag ? 1 : 0);
      return text;
    case CommandType::pitch:
      std::snprintf(text, sizeof text, "pitch %.4f", static_cast<double>(c.value));
      return text;
    case CommandType::bend:
      return "bend " + std::to_string(c.direction);
    case CommandType::keylock:
      return c.flag ? "keylock 1" : "keylock 0";
    case CommandType::headphoneCue:
      return c.flag ? "headphoneCue 1" : "headphoneCue 0";
    case CommandType::volume:
      std::snprintf(text, sizeof text, "volume %.4f", static_cast<double>(c.value));
      return text;
    case CommandType::headphoneLevel:
      std::snprintf(text, sizeof text, "headphoneLevel %.4f", static_cast<double>(c.value));
      return text;
    default:
      return "other";
  }
}

class DeckViewUpdateTest : public ::testing::Test {
 protected:
  DeckViewUpdateTest() : id(core.addDeck()) {}

  void SetUp() override { makeView(); }

  // A new view on the deck's current status.
  void makeView() {
    view.reset();
    view = std::make_unique<DeckView>(id, *core.commandRing(), *core.deckStatus(id), translator);
    view->setClock([this] { return now; });
    view->layout(Rect{0, 0, 380, 514});
  }

  DeckStatus loaded(double position = 10, double duration = 100, bool playing = false) const {
    DeckStatus s = test::FakeCore::initialStatus(id);
    s.loaded = true;
    s.inMemory = true;
    s.position = position;
    s.duration = duration;
    s.playing = playing;
    return s;
  }

  void publish(const DeckStatus& s) { ASSERT_TRUE(core.publishDeck(s)); }

  // One frame: update, then what the audio thread finds in the ring.
  std::vector<std::string> frame() {
    view->update();
    std::vector<std::string> out;
    for (const EngineCommand& c : core.drainCommands()) {
      EXPECT_EQ(c.deck, id) << describe(c);
      out.push_back(describe(c));
    }
    return out;
  }

  // Updates with the given status until the view has read it.
  void settle(const DeckStatus& s) {
    publish(s);
    EXPECT_THAT(frame(), IsEmpty());
  }

  test::FakeCore core;
  DeckId id;
  Translator translator;
  std::int64_t now = 1'000'000 * ms;
  std::unique_ptr<DeckView> view;
};

// ---- construction ------------------------------------------------------------

TEST_F(DeckViewUpdateTest, ViewOnARunningDeckShowsItsSettingsAndSendsNothing) {
  DeckStatus s = loaded(42, 100, true);
  s.volume = 0.7f;
  s.headphoneLevel = 0.4f;
  s.pitch = 2.5f;
  s.cueGeneration = 5;
  publish(s);
  makeView();
  int cueCalls = 0;
  view->onCueChanged = [&](double) { ++cueCalls; };

  EXPECT_FLOAT_EQ(view->volumeFader.value, 0.7f);
  EXPECT_FLOAT_EQ(view->headphoneFader.value, 0.4f);
  EXPECT_FLOAT_EQ(view->tempoFader.value, 0.375f);
  EXPECT_TRUE(view->playButton.playing);
  EXPECT_FALSE(view->loadButton.enabled);
  EXPECT_TRUE(view->headphoneButton.hasLed);
  EXPECT_FALSE(view->headphoneButton.ledLit);
  EXPECT_EQ(view->cueGeneration, 5u);

  EXPECT_THAT(frame(), IsEmpty());
  EXPECT_THAT(frame(), IsEmpty());
  EXPECT_FLOAT_EQ(view->tempo, 2.5f);
  EXPECT_EQ(cueCalls, 0);  // not for the generation present at construction
}

// A deck already running at a tempo inside the fader's dead zone keeps it
// (it used to be sent back to 0 by the first update).
TEST_F(DeckViewUpdateTest, ViewOnADeckInsideTheDeadZoneKeepsItsTempo) {
  DeckStatus s = loaded();
  s.pitch = 0.1f;
  publish(s);
  makeView();

  EXPECT_THAT(frame(), IsEmpty());
  EXPECT_FLOAT_EQ(view->tempo, 0.1f);
  ASSERT_TRUE(view->exactTempo);

  // A tempo step starts from that tempo.
  view->applyDeckAction(DeckAction{DeckActionCode::tempoUp, 0});
  EXPECT_THAT(frame(), ElementsAre("pitch 0.1200"));

  // Moving the fader hands the tempo back to it.
  view->tempoFader.value = 0.45f;
  EXPECT_THAT(frame(), ElementsAre("pitch 1.0000"));
  EXPECT_FALSE(view->exactTempo);
}

// ---- tempo -------------------------------------------------------------------

TEST_F(DeckViewUpdateTest, TempoFaderStepsAndDeadZone) {
  struct Case {
    float value;
    float tempo;
  };
  const Case cases[] = {
      {0.493f, 0.0f},   {0.492f, 0.16f}, {0.507f, 0.0f}, {0.508f, -0.16f},
      {1.0f, -10.0f},   {0.0f, 10.0f},   {0.45f, 1.0f},  {0.5f, 0.0f},
      {-3.0f, 10.0f},   {0.4999f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(DeckView::faderTempo(c.value), c.tempo) << c.value;
  }

  view->tempoFader.value = 0.493f;
  EXPECT_THAT(frame(), IsEmpty());
  EXPECT_EQ(view->tempo, 0.0f);
  view->tempoFader.value = 0.492f;
  EXPECT_THAT(frame(), ElementsAre("pitch 0.1600"));
  view->tempoFader.value = 1.0f;
  EXPECT_THAT(frame(), ElementsAre("pitch -10.0000"));
  EXPECT_THAT(frame(), IsEmpty());  // a fader held still costs nothing
}

TEST_F(DeckViewUpdateTest, TempoShortcutsKeepTheirExactTempoUntilTheFaderIsTouched) {
  view->handleInput(DeckAction{DeckActionCode::tempoUp, 0});
  view->handleInput(DeckAction{DeckActionCode::tempoUp, 0});
  EXPECT_THAT(frame(), ElementsAre("pitch 0.0400"));
  EXPECT_FLOAT_EQ(view->tempo, 0.04f);
  EXPECT_FLOAT_EQ(view->tempoFader.value, 0.498f);
  // The fader alone would read 0.04 % as 0 (dead zone).
  EXPECT_EQ(DeckView::faderTempo(view->tempoFader.value), 0.0f);
  EXPECT_THAT(frame(), IsEmpty());
  EXPECT_THAT(frame(), IsEmpty());

  view->applyDeckAction(DeckAction{DeckActionCode::tempoDownLarge, 0});
  EXPECT_THAT(frame(), ElementsAre("pitch -0.0600"));
  view->applyDeckAction(DeckAction{DeckActionCode::tempoUpLarge, 0});
  view->applyDeckAction(DeckAction{DeckActionCode::tempoUp, 0});
  EXPECT_THAT(frame(), ElementsAre("pitch 0.0600"));

  // Touching the fader returns to the fader's own tempo.
  Fader& fader = view->tempoFader;
  const Point top{fader.bounds.x + 10, fader.bounds.y + 12};
  fader.press(top);
  fader.release(top);
  EXPECT_THAT(frame(), ElementsAre("pitch -10.0000"));
  EXPECT_FALSE(view->exactTempo);
}

TEST_F(DeckViewUpdateTest, ControllerTempoHasNoDeadZone) {
  struct Case {
    float value;
    float tempo;
  };
  const Case cases[] = {{0.5f, 0.0f}, {1.0f, 10.0f}, {0.0f, -10.0f}, {0.751f, 5.02f},
                        {0.503f, 0.06f}, {2.0f, 10.0f}, {0.25f, -5.0f}};
  for (const Case& c : cases) {
    view->setTempoFromController(c.value);
    view->update();
    EXPECT_FLOAT_EQ(view->tempo, c.tempo) << c.value;
    EXPECT_FLOAT_EQ(view->tempoFader.value, 0.5f - c.tempo / 20) << c.value;
  }
  core.drainCommands();

  view->setTempoFromController(0.503f);
  EXPECT_THAT(frame(), ElementsAre("pitch 0.0600"));
}

TEST_F(DeckViewUpdateTest, DoubleTapOnTheTempoFaderReturnsToZero) {
  view->setTempoFromController(0.751f);
  EXPECT_THAT(frame(), ElementsAre("pitch 5.0200"));
  Fader& fader = view->tempoFader;
  const Point p{fader.bounds.x + 10, fader.bounds.y + 100};
  fader.press(p);
  fader.release(p);
  now += 300 * ms;
  fader.press(p);
  fader.release(p);
  EXPECT_TRUE(fader.doubleTap);
  EXPECT_THAT(frame(), ElementsAre("pitch 0.0000"));
  EXPECT_FALSE(fader.doubleTap);
  EXPECT_EQ(fader.value, 0.5f);
}

// ---- play, cue, bend, latching keys -----------------------------------------------

TEST_F(DeckViewUpdateTest, PlayTogglesByTheStatus) {
  settle(loaded());
  click(view->playButton);
  view->requestPlayToggle();  // both in one frame: one toggle
  EXPECT_THAT(frame(), ElementsAre("play"));

  settle(loaded(10, 100, true));
  EXPECT_TRUE(view->playButton.playing);
  view->applyDeckAction(DeckAction{DeckActionCode::playPause, 0});
  EXPECT_THAT(frame(), ElementsAre("pause"));
  EXPECT_THAT(frame(), IsEmpty());
}

TEST_F(DeckViewUpdateTest, CueAndBendKeysSendPressAndRelease) {
  TextButton& cue = view->cueButton;
  const Point inside{cue.bounds.x + 5, cue.bounds.y + 5};
  cue.press(inside);
  EXPECT_TRUE(view->cueHeld());
  EXPECT_THAT(frame(), ElementsAre("cue 1"));
  cue.release(Point{-100, -100});  // released outside still counts
  EXPECT_FALSE(view->cueHeld());
  EXPECT_THAT(frame(), ElementsAre("cue 0"));

  view->bendDownButton.press(Point{});
  view->bendDownButton.release(Point{});
  click(view->bendUpButton);
  EXPECT_THAT(frame(), ElementsAre("bend -1", "bend 0", "bend 1", "bend 0"));

  view->handleInput(DeckAction{DeckActionCode::cue, 1});
  EXPECT_TRUE(view->cueHeld());
  view->setCueHeld(false);
  EXPECT_FALSE(view->cueHeld());
  view->bend(1);
  view->bend(0);
  EXPECT_THAT(frame(), ElementsAre("cue 1", "cue 0", "bend 1", "bend 0"));
}

TEST_F(DeckViewUpdateTest, LatchingKeysSendTheOppositeOfTheStatus) {
  click(view->keylockButton);
  click(view->headphoneButton);
  click(view->timeButton);
  EXPECT_THAT(frame(), ElementsAre("keylock 1", "headphoneCue 1"));
  EXPECT_TRUE(view->remainingTime);
  EXPECT_TRUE(view->timeButton.active);

  DeckStatus s = loaded();
  s.keylock = true;
  s.headphoneCue = true;
  publish(s);
  view->update();
  EXPECT_TRUE(view->keylockButton.active);
  EXPECT_TRUE(view->headphoneButton.ledLit);
  view->toggleKeylock();
  view->toggleHeadphoneCue();
  click(view->timeButton);
  EXPECT_THAT(frame(), ElementsAre("keylock 0", "headphoneCue 0"));
  EXPECT_FALSE(view->remainingTime);
  EXPECT_FALSE(view->timeButton.active);
}

TEST_F(DeckViewUpdateTest, FadersAreSentOnceWhenTheyChange) {
  view->setVolume(1.5f);  // clamped to 1, the level already sent
  view->setHeadphoneLevel(-1.0f);
  EXPECT_THAT(frame(), ElementsAre("headphoneLevel 0.0000"));
  view->setVolume(0.25f);
  EXPECT_THAT(frame(), ElementsAre("volume 0.2500"));
  EXPECT_THAT(frame(), IsEmpty());
  EXPECT_EQ(view->sentVolume, 0.25f);
}

// ---- the command ring is full ------------------------------------------------------

TEST_F(DeckViewUpdateTest, FullRingKeepsPlaySeekAndFadersInOrder) {
  settle(loaded(10, 100));
  ASSERT_EQ(core.fillRing(256), 256u);

  click(view->playButton);
  WaveformBar& bar = view->waveform;
  bar.press(Point{bar.bounds.x + 3 + (bar.bounds.w - 6) / 2, bar.bounds.y + 10});  // half way
  bar.release(Point{});
  view->setVolume(0.3f);
  view->update();

  EXPECT_EQ(core.ringSize(), 256u);
  ASSERT_EQ(view->queue.size(), 1u);
  EXPECT_EQ(view->queue.front().type, CommandType::play);
  ASSERT_TRUE(view->pendingSeek);
  EXPECT_EQ(view->sentVolume, 1.0f);  // not lost: tried again next frame

  const auto fillers = core.drainCommands();
  EXPECT_EQ(fillers.size(), 256u);
  EXPECT_THAT(frame(), ElementsAre("play", "seek 50.0000", "volume 0.3000"));
  EXPECT_TRUE(view->queue.empty());
  EXPECT_FALSE(view->pendingSeek);
  EXPECT_THAT(frame(), IsEmpty());
}

TEST_F(DeckViewUpdateTest, RingWithOneFreeSlotTakesThePlayAndTheSeekWaits) {
  settle(loaded(10, 100, true));
  ASSERT_EQ(core.fillRing(255), 255u);
  view->requestPlayToggle();
  view->seekSteps(1);
  view->tempoFader.value = 0.45f;
  view->update();
  EXPECT_TRUE(view->queue.empty());
  ASSERT_TRUE(view->pendingSeek);
  EXPECT_EQ(view->sentTempo, 0.0f);

  auto drained = core.drainCommands();
  ASSERT_EQ(drained.size(), 256u);
  EXPECT_EQ(describe(drained.back()), "pause");
  EXPECT_THAT(frame(), ElementsAre("seek 10.0600", "pitch 1.0000"));
}

TEST_F(DeckViewUpdateTest, LongQueueDrainsInOrderOverSeveralFrames) {
  for (int i = 0; i < 300; ++i) view->bend(static_cast<std::int8_t>(i % 3 - 1));
  const auto first = frame();
  ASSERT_EQ(first.size(), 256u);
  EXPECT_EQ(view->queue.size(), 44u);
  const auto second = frame();
  ASSERT_EQ(second.size(), 44u);
  for (int i = 0; i < 300; ++i) {
    const std::string& got = i < 256 ? first[static_cast<std::size_t>(i)] : second[static_cast<std::size_t>(i - 256)];
    EXPECT_EQ(got, "bend " + std::to_string(i % 3 - 1)) << i;
  }
}

// ---- seeks -------------------------------------------------------------------------

// Steps on a stopped deck are heard: the steps of one frame add up to one
// preview from the new place, which lets go by itself a moment after the
// last step.
TEST_F(DeckViewUpdateTest, SeekStepsInOneFrameAddUpToOnePreview) {
  const std::int64_t hold = DeckView::stepPreviewNanoseconds;
  settle(loaded(10, 100));
  for (int i = 0; i < 10; ++i) view->applyDeckAction(DeckAction{DeckActionCode::seekForward, 1});
  EXPECT_THAT(frame(), ElementsAre("preview 10.6000 1"));
  now += hold;
  EXPECT_THAT(frame(), ElementsAre("preview 10.6000 0"));

  // Cut at the duration.
  settle(loaded(99.8, 100));
  view->seekSteps(10);
  EXPECT_THAT(frame(), ElementsAre("preview 100.0000 1"));

  // The next frame's steps go on from where the preview plays, before the
  // status shows it.
  view->seekSteps(-2);
  EXPECT_THAT(frame(), ElementsAre("preview 99.8800 1"));

  view->applyDeckAction(DeckAction{DeckActionCode::seekBackLong, 0});
  for (int i = 0; i < 10; ++i) view->applyDeckAction(DeckAction{DeckActionCode::seekBackLong, 0});
  EXPECT_THAT(frame(), ElementsAre("preview 0.0000 1"));
  now += hold;
  EXPECT_THAT(frame(), ElementsAre("preview 0.0000 0"));
  EXPECT_THAT(frame(), IsEmpty());
}

// Every way of stepping a stopped deck (deck shortcut, controller seek
// button, jog wheel) is heard at each step and goes quiet by itself a moment
// after the last one: a run of steps keeps the preview going, each from its
// own place, and a loop is never left playing.
TEST_F(DeckViewUpdateTest, SteppingAStoppedDeckIsHeardAndEndsByItself) {
  const std::int64_t hold = DeckView::stepPreviewNanoseconds;
  const struct {
    const char* how;
    std::function<void(DeckView&)> step;
  } ways[] = {
      {"deck shortcut", [](DeckView& v) { v.applyDeckAction(DeckAction{DeckActionCode::seekForward, 0}); }},
      {"controller seek button", [](DeckView& v) { v.seekSteps(1); }},
      {"jog wheel", [](DeckView& v) { v.jog(1); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    makeView();
    settle(loaded(10, 100));
    double expected = 10;
    for (int i = 0; i < 5; ++i) {
      way.step(*view);
      expected += DeckView::seekStepSeconds;
      char text[64];
      std::snprintf(text, sizeof text, "preview %.4f 1", expected);
      EXPECT_THAT(frame(), ElementsAre(text)) << "step " << i;
      // The status follows the preview's place; the next step is before the
      // preview would end.
      settle(loaded(expected, 100));
      now += hold / 2;
      EXPECT_THAT(frame(), IsEmpty()) << "step " << i;
    }
    now += hold / 2 - 1;
    EXPECT_THAT(frame(), IsEmpty()) << "not yet";
    now += 1;
    char release[64];
    std::snprintf(release, sizeof release, "preview %.4f 0", expected);
    EXPECT_THAT(frame(), ElementsAre(release));
    now += 10 * hold;
    EXPECT_THAT(frame(), IsEmpty());
  }

  // Play during the preview: the deck plays on from there, nothing lets go
  // later.
  makeView();
  settle(loaded(10, 100));
  view->jog(2);
  EXPECT_THAT(frame(), ElementsAre("preview 10.1200 1"));
  view->requestPlayToggle();
  EXPECT_THAT(frame(), ElementsAre("play"));
  settle(loaded(10.12, 100, true));
  now += 2 * hold;
  EXPECT_THAT(frame(), IsEmpty());

  // A view that goes away during the preview lets it go.
  makeView();
  settle(loaded(10, 100));
  view->seekSteps(-1);
  EXPECT_THAT(frame(), ElementsAre("preview 9.9400 1"));
  view.reset();
  std::vector<std::string> sent;
  for (const EngineCommand& c : core.drainCommands()) sent.push_back(describe(c));
  EXPECT_THAT(sent, ElementsAre("preview 9.9400 0"));
}

TEST_F(DeckViewUpdateTest, SeeksFollowThePlayingStateAndNeedATrack) {
  settle(loaded(10, 100, true));
  view->applyDeckAction(DeckAction{DeckActionCode::seekForwardLong, 0});
  EXPECT_THAT(frame(), ElementsAre("seek 20.0000"));

  // No track, or no known length: nothing.
  settle(test::FakeCore::initialStatus(id));
  view->seekSteps(3);
  click(view->waveform);
  EXPECT_THAT(frame(), IsEmpty());
  settle(loaded(10, 0));
  view->seekSteps(3);
  click(view->waveform);
  EXPECT_THAT(frame(), IsEmpty());
  EXPECT_FALSE(view->pendingSeek);

  // A waveform seek replaces the pending relative one.
  settle(loaded(10, 200));
  view->seekSteps(3);
  WaveformBar& bar = view->waveform;
  bar.press(Point{bar.bounds.x + 3, bar.bounds.y + 5});  // the start
  bar.release(Point{});  // let go in the same frame: moved, no loop
  EXPECT_THAT(frame(), ElementsAre("preview 0.0000 0"));
}

// The preview of a stopped deck plays while the waveform is held and is let
// go with the release, a cancelled pointer or the view's end; a deck that
// started playing meanwhile is left alone.
TEST_F(DeckViewUpdateTest, APreviewLastsOnlyWhileTheWaveformIsHeld) {
  settle(loaded(10, 100));
  WaveformBar& bar = view->waveform;
  const auto at = [&bar](float fraction) { return Point{bar.bounds.x + 3 + (bar.bounds.w - 6) * fraction, bar.bounds.y + 5}; };
  bar.press(at(0.5f));
  EXPECT_THAT(frame(), ElementsAre("preview 50.0000 1"));
  EXPECT_THAT(frame(), IsEmpty());  // held still: the loop plays on
  bar.drag(at(0.25f));
  EXPECT_THAT(frame(), ElementsAre("preview 25.0000 1"));
  bar.release(at(0.25f));
  EXPECT_THAT(frame(), ElementsAre("preview 25.0000 0"));
  EXPECT_THAT(frame(), IsEmpty());

  // Let go while the ring was full: only the release goes out.
  bar.press(at(0.75f));
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(core.commandRing()->push(EngineCommand::bend(id, 0)));
  EXPECT_EQ(frame().size(), 256u);  // the ring's old contents; the preview waits
  bar.release(at(0.75f));
  EXPECT_THAT(frame(), ElementsAre("preview 75.0000 0"));

  // Play pressed while holding: it plays from the preview, the release sends nothing.
  bar.press(at(0.5f));
  EXPECT_THAT(frame(), ElementsAre("preview 50.0000 1"));
  settle(loaded(50, 100, true));
  bar.release(at(0.5f));
  EXPECT_THAT(frame(), IsEmpty());

  // A view that goes away while held lets the loop go.
  settle(loaded(10, 100));
  bar.press(at(0.5f));
  EXPECT_THAT(frame(), ElementsAre("preview 50.0000 1"));
  view.reset();
  std::vector<std::string> sent;
  for (const EngineCommand& c : core.drainCommands()) sent.push_back(describe(c));
  EXPECT_THAT(sent, ElementsAre("preview 50.0000 0"));
}

// A play and a seek in the same update on a stopped deck: the seek goes out
// as a seek, so the deck plays (and pauses) normally instead of looping in a
// preview that ignores the pause.
TEST_F(DeckViewUpdateTest, PlayWithJogOnAStoppedDeckSendsASeek) {
  settle(loaded(10, 100));
  view->jog(3);
  EXPECT_EQ(view->pendingSeek->type, CommandType::preview);
  view->requestPlayToggle();
  EXPECT_THAT(frame(), ElementsAre("play", "seek 10.1800"));

  // The waveform's seek comes later in the update than the play.
  settle(loaded(10, 100));
  click(view->playButton);
  WaveformBar& bar = view->waveform;
  bar.press(Point{bar.bounds.x + 3 + (bar.bounds.w - 6) / 4, bar.bounds.y + 5});
  bar.release(Point{});
  EXPECT_THAT(frame(), ElementsAre("play", "seek 25.0000"));

  // Without a play the stopped deck is heard from its new place.
  settle(loaded(10, 100));
  view->jog(-1);
  EXPECT_THAT(frame(), ElementsAre("preview 9.9400 1"));

  // A pause on a playing deck leaves the seek a seek.
  settle(loaded(10, 100, true));
  view->requestPlayToggle();
  view->seekSteps(1);
  EXPECT_THAT(frame(), ElementsAre("pause", "seek 10.0600"));
}

TEST_F(DeckViewUpdateTest, WaveformFollowsTheStatusUnlessHeld) {
  DeckStatus s = loaded(25, 100);
  s.cue = 50;
  s.loadProgress = 0.4f;
  publish(s);
  view->update();
  EXPECT_FLOAT_EQ(view->waveform.position, 0.25f);
  ASSERT_TRUE(view->waveform.cueFraction);
  EXPECT_FLOAT_EQ(*view->waveform.cueFraction, 0.5f);
  EXPECT_FLOAT_EQ(view->waveform.loadedFraction, 0.4f);

  WaveformBar& bar = view->waveform;
  bar.press(Point{bar.bounds.x + bar.bounds.w, bar.bounds.y + 5});  // held at the end
  s.position = 30;
  publish(s);
  view->update();
  EXPECT_EQ(view->waveform.position, 1.0f);
  bar.release(Point{});
  view->update();
  EXPECT_FLOAT_EQ(view->waveform.position, 0.3f);

  publish(test::FakeCore::initialStatus(id));
  view->update();
  EXPECT_EQ(view->waveform.position, 0.0f);
  EXPECT_FALSE(view->waveform.cueFraction);
  EXPECT_EQ(view->waveform.loadedFraction, 1.0f);
}

// ---- jog and scratch ---------------------------------------------------------------

TEST_F(DeckViewUpdateTest, JogOnAPlayingDeckBendsUntil100MillisecondsAfterTheLastStep) {
  settle(loaded(10, 100, true));
  view->jog(2);
  EXPECT_THAT(frame(), ElementsAre("bend 1"));
  now += 50 * ms;
  view->jog(1);
  view->jog(0);
  EXPECT_THAT(frame(), IsEmpty());
  now += 99 * ms;
  EXPECT_THAT(frame(), IsEmpty());
  now += 1 * ms;
  EXPECT_THAT(frame(), ElementsAre("bend 0"));
  EXPECT_EQ(view->jogBend, 0);

  // The other direction switches without a 0 in between.
  view->jog(-4);
  view->jog(1);
  EXPECT_THAT(frame(), ElementsAre("bend -1", "bend 1"));

  // A stopping deck ends the bend at once.
  publish(loaded(10, 100, false));
  EXPECT_THAT(frame(), ElementsAre("bend 0"));
}

TEST_F(DeckViewUpdateTest, ScratchNeedsATrackInMemoryAndSmoothsItsSpeed) {
  DeckStatus streamed = loaded(10, 100);
  streamed.inMemory = false;
  settle(streamed);
  view->scratchTouch(true);
  view->scratchTurn(0.5f);
  EXPECT_FALSE(view->scratching);
  EXPECT_THAT(frame(), IsEmpty());

  settle(loaded(10, 100));
  view->scratchTouch(true);
  view->scratchTouch(true);  // already scratching: nothing more
  EXPECT_THAT(frame(), ElementsAre("scratch 0.0000 1"));  // at once, no speed yet

  view->scratchTurn(0.06f);
  view->scratchTurn(0.04f);
  now += 10 * ms;  // 0.1 turn in 10 ms: target 18, a third of the way
  EXPECT_THAT(frame(), ElementsAre("scratch 6.0000 1"));
  now += 30 * ms;  // no turns for the whole time constant: back to 0
  EXPECT_THAT(frame(), ElementsAre("scratch 0.0000 1"));
  EXPECT_THAT(frame(), IsEmpty());  // no time passed: nothing

  view->scratchTouch(false);
  EXPECT_FALSE(view->scratching);
  EXPECT_THAT(frame(), ElementsAre("scratch 0.0000 0"));
  view->scratchTouch(false);
  EXPECT_THAT(frame(), IsEmpty());

  // A track that stops being held in memory ends the scratch.
  view->scratchTouch(true);
  EXPECT_THAT(frame(), ElementsAre("scratch 0.0000 1"));
  publish(streamed);
  EXPECT_THAT(frame(), ElementsAre("scratch 0.0000 0"));
  EXPECT_FALSE(view->scratching);
}

// ---- load, cue point, clip, tips ---------------------------------------------------

TEST_F(DeckViewUpdateTest, LoadRequestsReachTheCallbackOnlyWhileStopped) {
  int loads = 0;
  view->update();
  EXPECT_FALSE(view->loadButton.enabled);  // no callback
  click(view->loadButton);
  view->requestLoad();
  view->update();
  view->onLoadRequest = [&] { ++loads; };
  view->update();
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(view->loadButton.enabled);

  click(view->loadButton);
  view->applyDeckAction(DeckAction{DeckActionCode::load, 0});
  view->update();
  EXPECT_EQ(loads, 1);
  view->requestLoad();
  view->update();
  EXPECT_EQ(loads, 2);

  // While playing the button is disabled and a request is forgotten ...
  publish(loaded(10, 100, true));
  view->requestLoad();
  view->update();
  EXPECT_FALSE(view->loadButton.enabled);
  publish(loaded(10, 100, false));
  view->update();
  EXPECT_EQ(loads, 2);

  // ... but a click the button reported before still loads.
  click(view->loadButton);
  publish(loaded(10, 100, true));
  view->update();
  EXPECT_EQ(loads, 3);
  EXPECT_THAT(core.drainCommands(), IsEmpty());
}

TEST_F(DeckViewUpdateTest, CueCallbackOncePerGeneration) {
  std::vector<double> cues;
  view->onCueChanged = [&](double seconds) { cues.push_back(seconds); };
  DeckStatus s = loaded();
  s.cue = 12.5;
  s.cueGeneration = 1;
  publish(s);
  view->update();
  view->update();
  s.cue = 3;
  s.cueGeneration = 2;
  publish(s);
  view->update();
  view->onCueChanged = nullptr;
  s.cueGeneration = 3;
  publish(s);
  view->update();  // no callback: skipped
  EXPECT_THAT(cues, ElementsAre(12.5, 3.0));
  EXPECT_EQ(view->cueGeneration, 3u);
}

TEST_F(DeckViewUpdateTest, ClipHoldLastsTwoSecondsAfterTheLastClip) {
  DeckStatus s = loaded(10, 100, true);
  s.peakLeft = 0.5f;
  s.peakRight = 0.25f;
  publish(s);
  view->update();
  EXPECT_TRUE(view->volumeFader.meterMode);
  EXPECT_EQ(view->volumeFader.meterPeakLeft, 0.5f);
  EXPECT_EQ(view->volumeFader.meterPeakRight, 0.25f);
  EXPECT_FALSE(view->volumeFader.meterClip);

  s.peakRight = 1.0f;
  publish(s);
  view->update();
  EXPECT_TRUE(view->volumeFader.meterClip);
  s.peakRight = 0.5f;
  publish(s);
  now += 1999 * ms;
  view->update();
  EXPECT_TRUE(view->volumeFader.meterClip);
  now += 1 * ms;
  view->update();
  EXPECT_FALSE(view->volumeFader.meterClip);
  EXPECT_TRUE(view->clipSeen);
}

TEST_F(DeckViewUpdateTest, TipsFollowTheLanguage) {
  view->update();
  std::vector<Widget*> widgets;
  view->collectWidgets(widgets);
  for (const Widget* w : widgets) EXPECT_FALSE(w->tip.empty());
  EXPECT_EQ(view->playButton.tip, "Play / pause");
  EXPECT_EQ(view->cueLoadBox.tip, "Start loaded tracks at their cue point");

  translator.setLanguage(Language::german);
  view->update();
  EXPECT_EQ(view->playButton.tip, "Wiedergabe / Pause");
  EXPECT_EQ(view->volumeFader.tip, "Lautstärke");
}

TEST_F(DeckViewUpdateTest, InputOtherThanDeckActionsIsIgnored) {
  settle(loaded());
  view->handleInput(std::string("p"));
  view->handleInput(InputKey::enter);
  EXPECT_FALSE(view->wantsTextInput());
  EXPECT_THAT(frame(), IsEmpty());
  view->handleInput(DeckAction{DeckActionCode::playPause, 0});
  EXPECT_THAT(frame(), ElementsAre("play"));
}

// ---- against the real engine -------------------------------------------------------

// The play-plus-seek frame through the real engine: the deck plays from the
// seek target and the next play/pause stops it.
TEST(DeckViewWithEngineTest, PlayAndJogInOneFrameLeaveTheDeckPausable) {
  constexpr std::uint32_t rate = 48000;
  constexpr std::uint32_t block = 256;
  core::engine::Engine engine(rate, block, 2, core::api::StretcherKind::soundTouch);
  core::api::CommandRing* ring = engine.addCommandRing();
  const DeckId deck = engine.addDeck();
  engine.publishSource(deck, std::make_unique<test::FakeSource>(test::constantSamples(rate * 4, 0.1f, 0.1f)));
  std::vector<float> out(block * 2);
  const auto callbacks = [&](int n) {
    for (int i = 0; i < n; ++i) engine.process(out.data(), out.size());
  };
  callbacks(1);

  Translator translator;
  DeckView view(deck, *ring, *engine.deckStatus(deck), translator);
  view.update();
  ASSERT_TRUE(view.lastStatus.loaded);
  ASSERT_FALSE(view.lastStatus.playing);

  view.jog(5);  // 0.3 s forward
  view.requestPlayToggle();
  view.update();
  callbacks(10);
  view.update();
  EXPECT_TRUE(view.lastStatus.playing);
  EXPECT_GT(view.lastStatus.position, 0.3);
  EXPECT_LT(view.lastStatus.position, 0.4);

  view.requestPlayToggle();
  view.update();
  callbacks(20);
  view.update();
  EXPECT_FALSE(view.lastStatus.playing);
  const double stoppedAt = view.lastStatus.position;
  callbacks(20);
  view.update();
  EXPECT_EQ(view.lastStatus.position, stoppedAt);
}

}  // namespace
}  // namespace vek::player_ui::sdl
