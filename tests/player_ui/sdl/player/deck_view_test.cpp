// The deck view's layout and drawing: the design grid and its scaling, the
// read-out texts and where they go, the state text and notice, the drawing
// order, both colour themes, and one real rendering through SDL.
#include "player_ui/sdl/player/deck_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/fake_core.h"
#include "tests/support/recording_canvas.h"
#include "tests/support/software_renderer.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::DeckId;
using core::api::DeckStatus;
using test::CanvasCall;
using test::CanvasOp;
using test::RecordingCanvas;
using ::testing::ElementsAre;

// Puts a status into a fake core, lets the view read it and checks the resulting rectangles or the
// drawing calls kept by a recording canvas. The usual path is publish, update, draw, and then a
// search of the recorded calls; an update before the publish would draw the older status. Time
// comes from a counter that the tests advance by hand, so the notice tests never wait. The colour
// theme is a global switch shared with other tests, which the fixture sets back. One test draws
// into a software renderer instead and reads real pixels.
constexpr std::int64_t ms = 1'000'000;
// Expected colours are written out here rather than read from a palette, so a palette change
// cannot move the expectation along with the drawing.
constexpr Color amber = rgba(255, 225, 0);
constexpr Color green = rgba(40, 215, 70);
constexpr Color red = rgba(225, 40, 40);

// Compares each side by itself with a few float steps of tolerance, because scaled coordinates
// such as 0.8 have no exact float value. The name in the message tells which rectangle of a long
// table failed.
void expectRect(const Rect& got, const Rect& want, const char* what) {
  EXPECT_FLOAT_EQ(got.x, want.x) << what;
  EXPECT_FLOAT_EQ(got.y, want.y) << what;
  EXPECT_FLOAT_EQ(got.w, want.w) << what;
  EXPECT_FLOAT_EQ(got.h, want.h) << what;
}

// Each test starts with a fresh fake core holding one deck, and a view of the design size on that
// deck. Tests change the status, the clock or the view's public fields and then call frame().
class DeckViewDrawTest : public ::testing::Test {
 protected:
  DeckViewDrawTest() : id(core.addDeck()) {}
  // Runs even when a failed ASSERT ends the test early, so a test that switched to daylight does
  // not leave that theme to the next one.
  ~DeckViewDrawTest() override { daylightTheme = false; }

  void SetUp() override { makeView(); }

  void makeView() {
    // The old view is destroyed before the new one is built; assigning alone would keep both alive
    // on the same command ring for a moment. Fields set on the old view, such as baseBpm or
    // remainingTime, are lost and must be set again after this call.
    view.reset();
    view = std::make_unique<DeckView>(id, *core.commandRing(), *core.deckStatus(id), translator);
    // The view's time is the fixture's counter and stands still between frames unless a test adds
    // to it.
    view->setClock([this] { return now; });
    view->layout(Rect{0, 0, 380, 514});
  }

  // Fills in only these fields; the rest, such as pitch and cue, stay as the fake core's initial
  // status has them. Position comes before duration, both in seconds.
  DeckStatus loaded(double position, double duration, bool playing = false) const {
    DeckStatus s = test::FakeCore::initialStatus(id);
    s.loaded = true;
    s.position = position;
    s.duration = duration;
    s.playing = playing;
    return s;
  }

  // Publishes, updates and draws one frame into a fresh recording.
  RecordingCanvas& frame(const DeckStatus& s) {
    // The status must be published before the update in frame(), which is where the view picks it
    // up.
    core.publishDeck(s);
    return frame();
  }
  // Draws again without a new status, for tests in which only the clock or the view has changed.
  // The recording is replaced, so pointers into the earlier frame's calls must not be used
  // afterwards.
  RecordingCanvas& frame() {
    view->update();
    canvas = RecordingCanvas{};
    view->draw(canvas);
    return canvas;
  }

  // Returns the first text call that begins with the prefix, or null when there is none, so a
  // check can see whatever number follows "Pitch: ". The pointer leads into canvas.calls and is
  // valid only until the next frame.
  const CanvasCall* textStartingWith(std::string_view prefix) const {
    for (const CanvasCall& call : canvas.calls) {
      if ((call.op == CanvasOp::drawTextFitted || call.op == CanvasOp::drawLargeText ||
           call.op == CanvasOp::drawText) &&
          call.text.starts_with(prefix)) {
        return &call;
      }
    }
    return nullptr;
  }

  // Member order matters: id is initialised by a call on core, so core must come first. The view
  // is declared after core, translator and now, all of which it uses, and is therefore destroyed
  // before them.
  test::FakeCore core;
  DeckId id;
  Translator translator;
  std::int64_t now = 5'000 * ms;
  std::unique_ptr<DeckView> view;
  RecordingCanvas canvas;
};

// ---- layout ----------------------------------------------------------------------

TEST_F(DeckViewDrawTest, DesignGridStretchesToTheArea) {
  // The largest float below 126, one step short of the round number; the wider cases scale this
  // value too.
  const float loadWidth = std::nextafter(126.0f, 0.0f);
  struct Case {
    Rect area;
    float textScale;
    Rect load, tempo, cueLoad, volumeLabel;
  };
  // Width and height scale separately, by area width / 380 and area height / 514, and the area's
  // origin is added afterwards: the tempo fader at 316, 60 lands at 326, 80 in the first case.
  // Text takes the smaller of both factors, held between 0.5 and 6: 760 x 514 gives factors 2 and
  // 1 and so 1, 3800 x 5140 gives 10 and so 6, 38 x 1028 gives 0.1 and so 0.5.
  const Case cases[] = {
      {{10, 20, 380, 514}, 1, {18, 28, loadWidth, 44}, {326, 80, 56, 264}, {146, 422, 236, 28}, {18, 506, 56, 20}},
      {{0, 0, 190, 257}, 0.5f, {4, 4, loadWidth / 2, 22}, {158, 30, 28, 132}, {68, 201, 118, 14}, {4, 243, 28, 10}},
      {{0, 0, 3800, 5140}, 6, {80, 80, loadWidth * 10, 440}, {3160, 600, 560, 2640}, {1360, 4020, 2360, 280},
       {80, 4860, 560, 200}},
      {{0, 0, 760, 514}, 1, {16, 8, loadWidth * 2, 44}, {632, 60, 112, 264}, {272, 402, 472, 28}, {16, 486, 112, 20}},
      {{0, 0, 38, 1028}, 0.5f, {0.8f, 16, loadWidth / 10, 88}, {31.6f, 120, 5.6f, 528}, {13.6f, 804, 23.6f, 56},
       {0.8f, 972, 5.6f, 40}},
  };
  for (const Case& c : cases) {
    // The same view is laid out again for each case, so anything carried over from the previous
    // area would show up as a wrong rectangle.
    view->layout(c.area);
    SCOPED_TRACE(testing::Message() << c.area.w << " x " << c.area.h);
    EXPECT_FLOAT_EQ(view->textScale, c.textScale);
    expectRect(view->loadButton.bounds, c.load, "load");
    expectRect(view->tempoFader.bounds, c.tempo, "tempo");
    expectRect(view->cueLoadBox.bounds, c.cueLoad, "cue-load");
    expectRect(view->volumeLabelRect, c.volumeLabel, "volume label");
  }

  // The whole table at the design size.
  view->layout(Rect{0, 0, 380, 514});
  expectRect(view->bendDownButton.bounds, {204, 8, 48, 44}, "bend down");
  expectRect(view->bendUpButton.bounds, {260, 8, 48, 44}, "bend up");
  expectRect(view->keylockButton.bounds, {316, 8, 56, 44}, "keylock");
  expectRect(view->panelRect, {8, 60, 300, 118}, "panel");
  expectRect(view->timeButton.bounds, {14, 66, 88, 26}, "time button");
  expectRect(view->pitchRect, {110, 66, 190, 26}, "pitch");
  expectRect(view->timeRect, {8, 92, 300, 60}, "time");
  expectRect(view->bpmRect, {8, 152, 300, 22}, "bpm");
  expectRect(view->waveform.bounds, {8, 186, 300, 60}, "waveform");
  expectRect(view->stateRect, {8, 254, 84, 70}, "state");
  expectRect(view->cueButton.bounds, {100, 254, 100, 70}, "cue");
  expectRect(view->playButton.bounds, {208, 254, 100, 70}, "play");
  expectRect(view->volumeFader.bounds, {8, 332, 56, 154}, "volume");
  expectRect(view->headphoneButton.bounds, {72, 332, 56, 30}, "headphone button");
  expectRect(view->headphoneFader.bounds, {72, 366, 56, 120}, "headphone fader");
  expectRect(view->infoRect, {136, 332, 236, 62}, "info");
  expectRect(view->headphoneLabelRect, {72, 486, 56, 20}, "headphone label");
}

TEST_F(DeckViewDrawTest, WidgetsAreCollectedBottomToTop) {
  std::vector<Widget*> widgets;
  view->collectWidgets(widgets);
  DeckView& v = *view;
  // Compares addresses, so the list must hold the view's own widgets, in exactly this order and
  // with no others.
  EXPECT_THAT(widgets, ElementsAre(&v.loadButton, &v.bendDownButton, &v.bendUpButton, &v.keylockButton,
                                   &v.timeButton, &v.waveform, &v.cueButton, &v.playButton, &v.tempoFader,
                                   &v.volumeFader, &v.headphoneButton, &v.headphoneFader, &v.cueLoadBox));
  EXPECT_EQ(v.cueButton.faceColor, rgba(225, 40, 40));
  EXPECT_EQ(v.cueButton.textColor, rgba(250, 250, 250));
  EXPECT_EQ(v.cueLoadBox.label, "Cue-Load");
  // The button itself has no text; the word "Head" is drawn in a rectangle of its own below the
  // headphone fader.
  EXPECT_TRUE(v.headphoneButton.label.empty());
}

// ---- read-out texts --------------------------------------------------------------

TEST(DeckViewTextTest, PitchAndTimeTexts) {
  EXPECT_EQ(DeckView::pitchText(-3.456f), "Pitch: -3.46 %");
  // Rounded to two places this would be -0.00; a value that shows as zero has to carry a plus
  // sign.
  EXPECT_EQ(DeckView::pitchText(-0.004f), "Pitch: +0.00 %");
  EXPECT_EQ(DeckView::pitchText(0), "Pitch: +0.00 %");
  EXPECT_EQ(DeckView::pitchText(10), "Pitch: +10.00 %");
  EXPECT_EQ(DeckView::pitchText(-10), "Pitch: -10.00 %");
  EXPECT_EQ(DeckView::pitchText(0.16f), "Pitch: +0.16 %");
  EXPECT_EQ(DeckView::pitchText(std::numeric_limits<float>::quiet_NaN()), "Pitch: +0.00 %");

  // 3725.678 s is 1 h (3600), 2 min (120) and 5 s, which leaves 0.678 s, shown as 67 hundredths.
  EXPECT_EQ(DeckView::timeText(3725.678, false), "01:02:05:67");
  EXPECT_EQ(DeckView::timeText(0, true), "-00:00:00:00");
  EXPECT_EQ(DeckView::timeText(59.999, false), "00:00:59:99");  // truncated, not rounded
  // The hour field has at least two digits and grows when needed: 360000 / 3600 = 100.
  EXPECT_EQ(DeckView::timeText(360000, false), "100:00:00:00");
  EXPECT_EQ(DeckView::timeText(-5, false), "00:00:00:00");
  EXPECT_EQ(DeckView::timeText(std::numeric_limits<double>::quiet_NaN(), false), "00:00:00:00");
  // Infinity is held at a finite limit before it is split up: 277777777 h, 46 min and 40 s add up
  // to exactly 1,000,000,000,000 s.
  EXPECT_EQ(DeckView::timeText(std::numeric_limits<double>::infinity(), false), "277777777:46:40:00");
}

TEST_F(DeckViewDrawTest, ReadOutsFromTheStatus) {
  // The view is made on a deck already running at -3.456 %.
  DeckStatus s = loaded(3725.678, 4000);
  s.pitch = -3.456f;
  core.publishDeck(s);
  makeView();
  frame();
  EXPECT_NE(canvas.findText("Pitch: -3.46 %"), nullptr);
  EXPECT_NE(canvas.findText("01:02:05:67"), nullptr);
  EXPECT_EQ(textStartingWith("Pitch: ")->text, "Pitch: -3.46 %");
  for (const std::string& text : canvas.texts()) {
    EXPECT_FALSE(text.ends_with(" BPM")) << "no BPM without a known track tempo";
  }

  // Remaining time past the end is never negative.
  s.position = 3725.678;
  // The remaining time would be 3600 - 3725.678 = -125.678 s; it is held at zero, and the minus
  // sign that marks remaining time stays.
  s.duration = 3600;
  s.pitch = -0.004f;
  core.publishDeck(s);
  makeView();
  view->remainingTime = true;
  frame();
  EXPECT_NE(canvas.findText("-00:00:00:00"), nullptr);
  EXPECT_NE(canvas.findText("Pitch: +0.00 %"), nullptr);

  // 120 BPM at -8 %.
  s.pitch = -8;
  core.publishDeck(s);
  makeView();
  // Set after makeView, since the new view starts without a track tempo. The shown tempo follows
  // the pitch: 120 x (1 - 0.08) = 110.40.
  view->baseBpm = 120;
  frame();
  EXPECT_NE(canvas.findText("110.40 BPM"), nullptr);
  EXPECT_NE(canvas.findText("Pitch: -8.00 %"), nullptr);
}

TEST_F(DeckViewDrawTest, TextsInDrawingOrderAndPlace) {
  view->baseBpm = 120;
  view->artistLine = "Artist";
  view->titleLine = "Title";
  frame(loaded(0, 100));

  // Drawing order is not the order in which the widgets are collected: "Time" and "CUE" are drawn
  // before "Load" here, although the load button is collected first.
  EXPECT_THAT(canvas.texts(), ElementsAre("Time", "Pitch: +0.00 %", "00:00:00:00", "120.00 BPM", "loaded", "CUE",
                                          "Load", "-", "+", "KEY", "Vol", "Head", "Artist", "Title", "Cue-Load"));

  // The text scale first, then the panel, and back to the view's scale after
  // the large time text.
  ASSERT_GE(canvas.calls.size(), 3u);
  EXPECT_EQ(canvas.calls[0].op, CanvasOp::setTextScale);
  EXPECT_EQ(canvas.calls[0].value, 1.0f);
  expectRect(canvas.calls[1].rect, view->panelRect, "panel outline");
  EXPECT_EQ(canvas.calls[2].color, rgba(0, 0, 0));
  const auto scales = canvas.callsOf(CanvasOp::setTextScale);
  ASSERT_EQ(scales.size(), 3u);
  // The smaller of the two limits wins: the height allows 55.2 / 50 = 1.104, the width 276 / 240 =
  // 1.15. The 240 stands for twelve characters of 20 units, as many as the remaining time has with
  // its minus sign, while the text drawn here has eleven.
  EXPECT_FLOAT_EQ(scales[1].value, 1.104f);  // 60 x 0.92 / 50 beats 0.92 x 300 / 240
  EXPECT_EQ(scales[2].value, 1.0f);

  // Recording canvas: 8 units a character, lines 20 high, large 20 and 50.
  const CanvasCall* pitch = canvas.findText("Pitch: +0.00 %");
  EXPECT_EQ(pitch->op, CanvasOp::drawTextFitted);
  EXPECT_FLOAT_EQ(pitch->points[0].x, 110 + 190 - 14 * 8);  // right-aligned
  // Centred in height: 66 + (26 - 20) / 2 = 69.
  EXPECT_FLOAT_EQ(pitch->points[0].y, 69);
  EXPECT_EQ(pitch->value, 190);
  EXPECT_EQ(pitch->color, amber);

  const CanvasCall* time = canvas.findText("00:00:00:00");
  EXPECT_EQ(time->op, CanvasOp::drawLargeText);
  // Centred by the width of the eleven characters really drawn: 11 x 20 x 1.104 = 242.88 units,
  // which leaves 28.56 on either side.
  EXPECT_FLOAT_EQ(time->points[0].x, 8 + (300 - 11 * 20 * 1.104f) / 2);
  EXPECT_FLOAT_EQ(time->points[0].y, 92 + (60 - 50 * 1.104f) / 2);
  EXPECT_EQ(time->color, amber);

  const CanvasCall* bpm = canvas.findText("120.00 BPM");
  EXPECT_FLOAT_EQ(bpm->points[0].x, 8 + (300 - 80) / 2.0f);
  EXPECT_FLOAT_EQ(bpm->points[0].y, 153);
  EXPECT_EQ(bpm->color, amber);

  const CanvasCall* state = canvas.findText("loaded");
  // The state starts at the left edge of its area and is centred in height, (70 - 20) / 2 = 25.
  // The value checked next is the width the text has to fit into.
  EXPECT_EQ(state->points[0], (Point{8, 254 + 25}));
  EXPECT_EQ(state->value, 84);

  const CanvasCall* vol = canvas.findText("Vol");
  // Labels are centred in the 56 units of their fader: "Vol" is 24 wide and leaves 16 on each
  // side, "Head" is 32 wide and leaves 12.
  EXPECT_EQ(vol->points[0], (Point{8 + 16, 486}));
  EXPECT_EQ(canvas.findText("Head")->points[0], (Point{72 + 12, 486}));

  const CanvasCall* artist = canvas.findText("Artist");
  // The info box at 136, 332 has a margin of 6 at the sides and 4 at the top, so 236 - 2 x 6 = 224
  // units are left for text. The title follows one line of 20 units further down.
  EXPECT_EQ(artist->points[0], (Point{142, 336}));
  EXPECT_EQ(artist->value, 224);
  EXPECT_EQ(artist->color, amber);
  EXPECT_EQ(canvas.findText("Title")->points[0], (Point{142, 356}));
}

TEST_F(DeckViewDrawTest, TextsFollowTheViewsTextScale) {
  view->layout(Rect{0, 0, 190, 257});
  frame(loaded(0, 100));
  EXPECT_EQ(canvas.calls[0].value, 0.5f);
  const CanvasCall* pitch = canvas.findText("Pitch: +0.00 %");
  // At half size the pitch area is 55 to 150 and a character 4 units wide, so the 56 units of text
  // start at 94.
  EXPECT_FLOAT_EQ(pitch->points[0].x, 55 + 95 - 14 * 8 * 0.5f);
  EXPECT_FLOAT_EQ(pitch->points[0].y, 33 + (13 - 10) / 2.0f);
  const auto scales = canvas.callsOf(CanvasOp::setTextScale);
  ASSERT_EQ(scales.size(), 3u);
  // The time's scale comes from its rectangle alone and is not multiplied by the view's text
  // scale: 30 x 0.92 / 50 = 0.552.
  EXPECT_FLOAT_EQ(scales[1].value, 0.552f);
  EXPECT_EQ(scales[2].value, 0.5f);
}

// ---- state text and notice -------------------------------------------------------

TEST_F(DeckViewDrawTest, StateTextFromTheStatus) {
  struct Case {
    DeckStatus status;
    const char* text;
    Color color;
  };
  // Position and cue need not be equal: 0.01 s apart still counts as standing on the cue, while
  // the half second of the next status does not. In the same way 0.01 s after the start still
  // reads "loaded". Playing is shown whatever the position.
  DeckStatus cued = loaded(5, 100);
  cued.cue = 5.01;
  DeckStatus paused = loaded(5, 100);
  paused.cue = 4.5;
  DeckStatus loadedAtCue = loaded(0.01, 100);
  const Case cases[] = {
      {loaded(5, 100, true), "playing", green},
      {paused, "paused", red},
      {loadedAtCue, "loaded", red},
      {cued, "cued", red},
  };
  for (const Case& c : cases) {
    frame(c.status);
    const CanvasCall* state = canvas.findText(c.text);
    ASSERT_NE(state, nullptr) << c.text;
    EXPECT_EQ(state->color, c.color) << c.text;
  }

  // No track: no state text at all.
  frame(test::FakeCore::initialStatus(id));
  // Every one of the four words is looked for, since the earlier frames of this same view have
  // drawn each of them.
  for (const char* text : {"playing", "paused", "loaded", "cued"}) EXPECT_EQ(canvas.findText(text), nullptr);
}

TEST_F(DeckViewDrawTest, NoticeReplacesTheStateForThreeSeconds) {
  {
    // The string also ends with this block, before the first frame is drawn, so the view cannot
    // depend on the caller's memory.
    std::string key = "player.notice.playing";
    view->showNotice(key);
    key.assign("overwritten.key.of.the.same.size");  // the view keeps its own copy
  }
  EXPECT_EQ(view->noticeKey, "player.notice.playing");

  frame(loaded(5, 100, true));
  const CanvasCall* notice = canvas.findText("not loaded");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->color, green);  // green while playing, as the state
  EXPECT_EQ(canvas.findText("playing"), nullptr);

  // Together with the step below this pins the end exactly: the notice is still there after 2999
  // ms and gone at 3000 ms. The status has changed to stopped meanwhile, and the colour follows it
  // while the notice text stays.
  now += 2999 * ms;
  frame(loaded(5, 100, false));
  ASSERT_NE(canvas.findText("not loaded"), nullptr);
  EXPECT_EQ(canvas.findText("not loaded")->color, red);

  now += 1 * ms;
  frame();
  EXPECT_EQ(canvas.findText("not loaded"), nullptr);
  EXPECT_NE(canvas.findText("paused"), nullptr);

  // Translated in the current language; shown even without a track.
  translator.setLanguage(Language::german);
  view->showNotice("player.notice.playing");
  // The 13 characters of the German text need 104 units and the state area has 84, so it is
  // wrapped. The English text needs only 80 and was found above as one piece.
  frame(test::FakeCore::initialStatus(id));
  // Wider than the state area (8 units a character here): on two lines.
  EXPECT_NE(canvas.findText("nicht"), nullptr);
  EXPECT_NE(canvas.findText("geladen"), nullptr);
}

// A file that turns out damaged (it ends before its stated length) is told
// once, when the status first says so; the next track starts afresh.
TEST_F(DeckViewDrawTest, ADamagedTrackIsToldOnce) {
  // The notice is wider than the state area, so it may be wrapped: its lines
  // are drawn one after the other.
  const auto shown = [&] {
    std::string drawn;
    for (const CanvasCall& call : canvas.calls) {
      // The space put after each piece restores the one at which the text was wrapped, so the
      // whole sentence can be searched for.
      if (call.op == CanvasOp::drawText || call.op == CanvasOp::drawTextFitted) drawn += call.text + " ";
    }
    return drawn.find("damaged file: ends early") != std::string::npos;
  };
  DeckStatus damaged = loaded(5, 2.5, true);
  damaged.damaged = true;
  frame(loaded(5, 100, true));
  EXPECT_FALSE(shown());
  frame(damaged);
  EXPECT_TRUE(shown());
  // Once the notice has run out, the flag is still set in the next status; only its first
  // appearance may raise the notice.
  now += 3000 * ms;
  frame(damaged);
  EXPECT_FALSE(shown());
  EXPECT_NE(canvas.findText("playing"), nullptr);
  // This status comes without the damage flag, and after it the flag counts as new and is told
  // again.
  frame(loaded(0, 100));  // another track
  frame(damaged);
  EXPECT_TRUE(shown());
}

// ---- themes ----------------------------------------------------------------------

TEST_F(DeckViewDrawTest, BothThemesKeepTheDisplayAndChangeTheControls) {
  view->artistLine = "Artist";
  view->titleLine = "Title";
  view->baseBpm = 128;
  const DeckStatus s = loaded(61.5, 200, true);

  std::vector<CanvasCall> drawn[2];
  for (const bool daylight : {false, true}) {
    // The view is not rebuilt between the two themes, so its colours have to be taken from the
    // current theme when it draws.
    daylightTheme = daylight;
    frame(s);
    drawn[daylight ? 1 : 0] = canvas.calls;
    const ThemePalette& palette = daylight ? daylightPalette() : darkPalette();

    EXPECT_EQ(canvas.findText("Vol")->color, palette[7]);
    EXPECT_EQ(canvas.findText("Head")->color, palette[7]);
    EXPECT_EQ(canvas.findText("Time")->color, palette[5]);
    EXPECT_EQ(canvas.findText("KEY")->color, palette[5]);
    // The display stays a black panel with amber text in both themes.
    EXPECT_EQ(canvas.findText("00:01:01:50")->color, amber);
    EXPECT_EQ(canvas.findText("128.00 BPM")->color, amber);
    EXPECT_EQ(canvas.findText("Artist")->color, amber);
    EXPECT_EQ(canvas.findText("playing")->color, green);
    EXPECT_EQ(canvas.findText("CUE")->color, rgba(250, 250, 250));
    EXPECT_EQ(canvas.calls[1].color, palette[3]);  // the panel's outline
    EXPECT_EQ(canvas.calls[2].color, rgba(0, 0, 0));
  }
  // The calls are compared pair by pair below, which needs two recordings of the same length; the
  // test stops here otherwise.
  ASSERT_EQ(drawn[0].size(), drawn[1].size());
  int differing = 0;
  for (std::size_t i = 0; i < drawn[0].size(); ++i) {
    if (drawn[0][i].color != drawn[1][i].color || drawn[0][i].bottom != drawn[1][i].bottom) ++differing;
  }
  EXPECT_GT(differing, 10);
}

// The view drawn through the SDL canvas with the real font, in both themes:
// the time fills most of its rectangle without leaving it, the panel is black.
TEST_F(DeckViewDrawTest, RendersThroughTheSdlCanvasInBothThemes) {
  test::SoftwareRenderer target(380, 514);
  ASSERT_EQ(target.error(), "");
  view->artistLine = "Some Artist";
  view->titleLine = "A rather long title that does not fit into the info box";
  view->baseBpm = 128;
  DeckStatus s = loaded(3725.678, 4000);
  s.cue = 1000;
  // Publishes and updates by hand instead of through frame(), because the drawing goes to the SDL
  // canvas and not into the recording.
  core.publishDeck(s);
  view->update();

  // Accepts the full amber of 255, 225, 0 and slightly darker pixels; an edge pixel blended half
  // with the black panel, about 128, 113, 0, does not count.
  const auto isAmber = [](Color c) { return c.red() > 200 && c.green() > 170 && c.blue() < 80; };
  std::vector<std::uint8_t> first;
  for (const bool daylight : {false, true}) {
    daylightTheme = daylight;
    target.clear(themeColor(0));
    SdlCanvas sdlCanvas = target.canvas(1.0f);
    view->draw(sdlCanvas);
    // SDL may hold drawing commands back in a queue, so they have to be carried out before pixels
    // are read from the surface.
    target.flush();

    EXPECT_EQ(target.pixel(200, 63), rgba(0, 0, 0));  // panel, above the pitch text

    // The limits start outside the picture on the wrong side, so the first amber pixel replaces
    // all four. If none is found, right stays -1 and the assertion after the loops stops the test.
    int left = 1000, right = -1, top = 1000, bottom = -1;
    for (int y = 60; y < 178; ++y) {
      for (int x = 8; x < 308; ++x) {
        // Only rows 92 to 151, those of the time rectangle, are counted; the pitch above and the
        // tempo below are amber too and would enlarge the measured box.
        if (y < 92 || y >= 152 || !isAmber(target.pixel(x, y))) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    ASSERT_GE(right, 0) << "no time text";
    EXPECT_GT(right - left, 180);
    EXPECT_GT(bottom - top, 20);

    const std::filesystem::path folder = std::filesystem::path(VEK_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(target.writePng((folder / (daylight ? "deck_view-daylight.png" : "deck_view-dark.png")).string()));

    const SDL_Surface* surface = target.surface();
    // The pixels are copied because the second theme is drawn over the same surface. The size is
    // pitch times height, as a row can take more bytes than its visible pixels.
    std::vector<std::uint8_t> pixels(static_cast<const std::uint8_t*>(surface->pixels),
                                     static_cast<const std::uint8_t*>(surface->pixels) + surface->pitch * surface->h);
    if (!daylight) {
      first = std::move(pixels);
    } else {
      EXPECT_NE(pixels, first);
    }
  }
}

}  // namespace
}  // namespace vek::player_ui::sdl
