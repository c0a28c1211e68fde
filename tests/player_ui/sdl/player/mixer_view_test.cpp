#include "player_ui/sdl/player/mixer_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_canvas.h"
#include "tests/support/widget_clicks.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::CommandRing;
using core::api::CommandType;
using core::api::EngineCommand;
using core::api::MasterStatus;
using core::api::TripleBuffer;
using test::CanvasOp;
using test::FakeClock;
using test::RecordingCanvas;

constexpr std::int64_t second = 1'000'000'000;

using test::centre;

class MixerViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daylightTheme = false;
    view = std::make_unique<MixerView>(ring, master, translator, [this] { return decks; });
    view->clock = clock.function();
    view->collectWidgets(widgets);
    frame();
  }

  // One frame as a window runs it: layout, then update.
  void frame() {
    view->layout(area);
    view->update();
  }

  // A press goes to the last collected widget under the point, as in a window.
  void click(Point p) { test::clickAt(widgets, p); }
  // Opens a side list and chooses its row, one frame each.
  void choose(DropDown& list, std::size_t row) {
    click(centre(list.header));
    frame();
    ASSERT_TRUE(list.open);
    click(Point{list.header.x + 20, list.listTop() + list.rowHeight() * (static_cast<float>(row) + 0.5f)});
    frame();
  }

  std::vector<EngineCommand> drain() {
    std::vector<EngineCommand> out;
    EngineCommand c;
    while (ring.pop(c)) out.push_back(c);
    return out;
  }
  void publish(const MasterStatus& status) { master.publish(status); }

  CommandRing ring;
  TripleBuffer<MasterStatus> master;
  Translator translator;
  FakeClock clock;
  std::vector<MixerDeck> decks;
  Rect area{0, 0, 440, 280};
  std::unique_ptr<MixerView> view;
  std::vector<Widget*> widgets;
};

std::vector<std::uint8_t> cutValues(const std::vector<EngineCommand>& commands) {
  std::vector<std::uint8_t> out;
  for (const auto& c : commands) {
    if (c.type == CommandType::crossfaderCut) out.push_back(c.choice);
  }
  return out;
}

std::vector<float> crossfaderValues(const std::vector<EngineCommand>& commands) {
  std::vector<float> out;
  for (const auto& c : commands) {
    if (c.type == CommandType::crossfader) out.push_back(c.value);
  }
  return out;
}

TEST_F(MixerViewTest, StartsFromTheEnginesCrossfaderAndSendsNothing) {
  MasterStatus status;
  status.crossfader = 0.5f;
  publish(status);
  MixerView other(ring, master, translator);
  EXPECT_FLOAT_EQ(other.crossfader.value, 0.75f);
  EXPECT_FLOAT_EQ(other.lastSentCrossfader(), 0.5f);
  other.layout(area);
  other.update();  // no deck-list function: an empty list
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(other.sideAList.items, std::vector<std::string>{"(none)"});
}

TEST_F(MixerViewTest, LayoutScalesTheDesignGridCentredHorizontally) {
  EXPECT_EQ(view->sideAList.header, (Rect{12, 12, 143, 44}));
  EXPECT_EQ(view->zeroButton.bounds, (Rect{165, 12, 110, 44}));
  EXPECT_EQ(view->sideBList.header, (Rect{285, 12, 143, 44}));
  EXPECT_EQ(view->levelMeter, (Rect{70, 66, 300, 14}));
  EXPECT_EQ(view->crossfader.bounds, (Rect{70, 90, 300, 44}));
  EXPECT_EQ(view->fadeTime.bounds, (Rect{298, 198, 130, 44}));
  EXPECT_EQ(view->sideAList.area, area);

  area = Rect{100, 50, 1080, 560};  // s = 2; 200 units spare in width
  frame();
  EXPECT_EQ(view->aButton.bounds, (Rect{100 + 100 + 24, 50 + 180, 96, 88}));
  EXPECT_EQ(view->fadeNowButton.bounds, (Rect{100 + 100 + 220, 50 + 288, 440, 88}));
  EXPECT_FLOAT_EQ(view->textScale, 2);

  area = Rect{0, 0, 0, 280};
  frame();
  EXPECT_EQ(view->bButton.bounds, (Rect{0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(view->textScale, 0.5f);
}

TEST_F(MixerViewTest, ListsNameTheDecksWithTwoDigitNumbers) {
  EXPECT_EQ(view->sideAList.items, std::vector<std::string>{"(none)"});
  EXPECT_EQ(view->sideAList.selected, 0u);
  EXPECT_EQ(view->sideBList.selected, 0u);

  decks = {{3, 7, 2}, {4, 12, 0}};
  frame();
  const std::vector<std::string> expected{"(none)", "Player 07", "Player 12"};
  EXPECT_EQ(view->sideAList.items, expected);
  EXPECT_EQ(view->sideBList.items, expected);
  EXPECT_EQ(view->sideAList.selected, 0u);
  EXPECT_EQ(view->sideBList.selected, 1u);

  translator.setLanguage(Language::german);
  frame();
  EXPECT_EQ(view->sideAList.items[0], "(keiner)");
  EXPECT_EQ(view->zeroButton.label, "Mitte");
  EXPECT_EQ(view->fadeNowButton.label, "Jetzt überblenden!");
}

TEST_F(MixerViewTest, ChoosingADeckLeavesOnlyItOnThatSide) {
  decks = {{11, 1, 1}, {12, 2, 1}, {13, 3, 2}};
  frame();
  EXPECT_EQ(view->sideAList.selected, 1u);  // the first deck on side A
  choose(view->sideAList, 2);
  const auto commands = drain();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].type, CommandType::crossfaderSide);
  EXPECT_EQ(commands[0].deck, 11u);
  EXPECT_EQ(commands[0].choice, 0);
  EXPECT_EQ(commands[1].deck, 12u);
  EXPECT_EQ(commands[1].choice, 0);
  EXPECT_EQ(commands[2].deck, 12u);
  EXPECT_EQ(commands[2].choice, 1);
}

TEST_F(MixerViewTest, ChoosingNoneOnlyClearsTheSide) {
  decks = {{11, 1, 2}, {12, 2, 1}, {13, 3, 2}};
  frame();
  choose(view->sideBList, 0);
  const auto commands = drain();
  ASSERT_EQ(commands.size(), 2u);
  for (const auto& c : commands) {
    EXPECT_EQ(c.type, CommandType::crossfaderSide);
    EXPECT_EQ(c.choice, 0);
  }
  EXPECT_EQ(commands[0].deck, 11u);
  EXPECT_EQ(commands[1].deck, 13u);
}

struct ManyDecks {
  std::uint32_t decks;
  float height;
};

class MixerManyDecksTest : public MixerViewTest, public ::testing::WithParamInterface<ManyDecks> {};

// Lists with more rows than fit below or above the header lie inside the
// view, over the header, as long as the view is tall enough for them: six
// decks in the 280-unit tool window (seven rows of 40), seven in a pane of
// 330.
TEST_P(MixerManyDecksTest, EverySideEntryCanBeReached) {
  area = Rect{0, 0, 440, GetParam().height};
  for (std::uint32_t i = 0; i < GetParam().decks; ++i) {
    decks.push_back({100 + i, static_cast<std::int32_t>(i + 1), 0});
  }
  frame();
  for (DropDown* list : {&view->sideAList, &view->sideBList}) {
    const std::uint8_t side = list == &view->sideAList ? 1 : 2;
    for (std::size_t row = 0; row <= decks.size(); ++row) {
      choose(*list, row);
      const auto commands = drain();
      if (row == 0) {
        EXPECT_TRUE(commands.empty());
      } else {
        ASSERT_EQ(commands.size(), 1u) << "row " << row;
        EXPECT_EQ(commands[0].deck, decks[row - 1].deck);
        EXPECT_EQ(commands[0].choice, side);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, MixerManyDecksTest,
                         ::testing::Values(ManyDecks{5, 280}, ManyDecks{6, 280}, ManyDecks{7, 330}));

TEST_F(MixerViewTest, CutButtonsSendWhileHeldAndTheLastReleaseEndsTheCut) {
  const Point a = centre(view->aButton.bounds);
  const Point b = centre(view->bButton.bounds);
  view->aButton.press(a);
  frame();
  frame();
  EXPECT_EQ(cutValues(drain()), (std::vector<std::uint8_t>{1}));  // once, not every frame

  view->bButton.press(b);
  frame();
  view->bButton.release(b);
  frame();
  // A is still held, yet the cut ends: the engine has one cut mode.
  EXPECT_EQ(cutValues(drain()), (std::vector<std::uint8_t>{2, 0}));
  EXPECT_TRUE(view->aButton.held);

  view->aButton.release(Point{-5, -5});  // released outside still ends it
  frame();
  EXPECT_EQ(cutValues(drain()), (std::vector<std::uint8_t>{0}));
}

TEST_F(MixerViewTest, CutButtonsLightFromTheEnginesCut) {
  MasterStatus status;
  status.crossfaderCut = 2;
  publish(status);
  frame();
  EXPECT_FALSE(view->aButton.active);
  EXPECT_TRUE(view->bButton.active);
  status.crossfaderCut = 1;
  publish(status);
  frame();
  EXPECT_TRUE(view->aButton.active);
  EXPECT_FALSE(view->bButton.active);
}

struct FadeCase {
  float start;
  float end;
};

class MixerFadeTest : public MixerViewTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(MixerFadeTest, FadesToTheOtherSideOverTheFadeTime) {
  const FadeCase fade = GetParam();
  view->crossfader.value = fade.start;
  frame();
  drain();
  click(centre(view->fadeNowButton.bounds));
  frame();
  EXPECT_TRUE(view->fading());
  clock.advance(5 * second / 2);
  frame();
  EXPECT_NEAR(view->crossfader.value, (fade.start + fade.end) / 2, 1e-5);
  clock.advance(5 * second / 2 - 1);
  frame();
  EXPECT_TRUE(view->fading());
  clock.advance(1);
  frame();
  EXPECT_FLOAT_EQ(view->crossfader.value, fade.end);
  EXPECT_FALSE(view->fading());

  // One crossfader command per frame in which the position moved (the
  // frame 1 ns before the end already reached it in float).
  const auto sent = crossfaderValues(drain());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NEAR(sent[0], fade.start + fade.end - 1, 1e-5);
  EXPECT_FLOAT_EQ(sent[1], fade.end * 2 - 1);
  clock.advance(second);
  frame();
  EXPECT_TRUE(drain().empty());
}

// A centred crossfader fades to side B; one on B's half fades to side A.
INSTANTIATE_TEST_SUITE_P(Sides, MixerFadeTest, ::testing::Values(FadeCase{0.5f, 1.0f}, FadeCase{0.75f, 0.0f}));

// With the tool closed only the shell's advance() runs in a frame: the fade
// moves on by the clock and sends every step, it does not wait and jump.
TEST_F(MixerViewTest, TheFadeRunsOnWhileTheViewIsNotUpdated) {
  view->crossfader.value = 0.5f;
  frame();
  drain();
  click(centre(view->fadeNowButton.bounds));
  frame();
  std::vector<float> sent;
  for (int i = 0; i < 5; ++i) {
    clock.advance(second / 2);
    view->advance();
    const auto step = crossfaderValues(drain());
    ASSERT_EQ(step.size(), 1u) << "half second " << i + 1;
    sent.push_back(step[0]);
  }
  EXPECT_NEAR(sent.front(), 0.1f, 1e-5);
  EXPECT_NEAR(sent.back(), 0.5f, 1e-5);
  EXPECT_TRUE(view->fading());
  // Reopened half-way: the next update goes on from there.
  clock.advance(second / 2);
  frame();
  EXPECT_NEAR(crossfaderValues(drain()).at(0), 0.6f, 1e-5);
  // Calling both in one frame sends nothing twice.
  view->advance();
  EXPECT_TRUE(drain().empty());
}

TEST_F(MixerViewTest, TheFadeTimeIsReadEveryFrame) {
  view->crossfader.value = 0.5f;
  click(centre(view->fadeNowButton.bounds));
  frame();
  clock.advance(second);
  frame();
  EXPECT_NEAR(view->crossfader.value, 0.6f, 1e-5);  // 1 of 5 seconds
  view->fadeTime.value = 2;
  frame();
  EXPECT_NEAR(view->crossfader.value, 0.75f, 1e-5);  // 1 of 2 seconds: the slider jumps
}

TEST_F(MixerViewTest, TheUserStopsTheFade) {
  view->crossfader.value = 0.5f;
  click(centre(view->fadeNowButton.bounds));
  frame();
  clock.advance(second);
  frame();
  // Dragging the slider stops the fade where the user leaves it.
  const Rect& s = view->crossfader.bounds;
  view->crossfader.press(Point{s.x + 9 + (s.w - 18) * 0.3f, s.y + 5});
  view->crossfader.release(Point{});
  frame();
  EXPECT_FALSE(view->fading());
  clock.advance(second);
  frame();
  EXPECT_NEAR(view->crossfader.value, 0.3f, 1e-5);

  // Zero stops it too and centres the crossfader.
  click(centre(view->fadeNowButton.bounds));
  frame();
  clock.advance(second);
  click(centre(view->zeroButton.bounds));
  frame();
  EXPECT_FALSE(view->fading());
  EXPECT_FLOAT_EQ(view->crossfader.value, 0.5f);

  // So does a controller, whose position goes out at once.
  click(centre(view->fadeNowButton.bounds));
  frame();
  drain();
  view->applyControllerCrossfader(1.7f);
  EXPECT_FALSE(view->fading());
  EXPECT_FLOAT_EQ(view->crossfader.value, 1.0f);
  EXPECT_EQ(crossfaderValues(drain()), (std::vector<float>{1.0f}));
}

TEST_F(MixerViewTest, TheFadeTimeStaysWithinOneAndSixtySeconds) {
  const Rect& r = view->fadeTime.bounds;
  const Point decrease{r.x + 2, r.y + 2};
  const Point increase{r.x + r.w - 2, r.y + 2};
  for (int i = 0; i < 10; ++i) click(decrease);
  EXPECT_EQ(view->fadeTime.value, 1);
  for (int i = 0; i < 70; ++i) click(increase);
  EXPECT_EQ(view->fadeTime.value, 60);
  frame();
  EXPECT_FALSE(view->fadeTime.changed);
}

TEST_F(MixerViewTest, AFullRingLosesNothing) {
  decks = {{21, 1, 0}};
  frame();
  for (std::size_t i = 0; i < CommandRing::capacity; ++i) ASSERT_TRUE(ring.push(EngineCommand::play(99)));

  choose(view->sideAList, 1);  // a side command waits in the queue
  view->applyControllerCrossfader(0.25f);  // and the position waits for room
  frame();
  EXPECT_EQ(view->queuedCommands(), 1u);
  EXPECT_FLOAT_EQ(view->lastSentCrossfader(), 0.0f);

  EngineCommand c;
  ASSERT_TRUE(ring.pop(c));  // room for one: the queue goes first
  view->flushCommands();
  EXPECT_EQ(view->queuedCommands(), 0u);
  EXPECT_FLOAT_EQ(view->lastSentCrossfader(), 0.0f);

  ASSERT_TRUE(ring.pop(c));
  frame();  // the next frame's flush finds room for the position
  EXPECT_FLOAT_EQ(view->lastSentCrossfader(), -0.5f);

  const auto commands = drain();
  ASSERT_GE(commands.size(), 2u);
  const EngineCommand& side = commands[commands.size() - 2];
  EXPECT_EQ(side.type, CommandType::crossfaderSide);
  EXPECT_EQ(side.deck, 21u);
  EXPECT_EQ(side.choice, 1);
  EXPECT_EQ(commands.back().type, CommandType::crossfader);
  EXPECT_FLOAT_EQ(commands.back().value, -0.5f);
}

TEST_F(MixerViewTest, ClipLightHoldsForTwoSeconds) {
  auto clipLit = [this] {
    RecordingCanvas canvas;
    view->draw(canvas);
    for (const auto& call : canvas.calls) {
      if (call.op == CanvasOp::fillRect && call.color == rgba(255, 40, 30)) return true;
    }
    return false;
  };
  EXPECT_FALSE(clipLit());
  MasterStatus status;
  status.peakRight = 1.0f;
  publish(status);
  frame();
  EXPECT_TRUE(clipLit());
  publish(MasterStatus{});
  clock.advance(2 * second - 1);
  frame();
  EXPECT_TRUE(clipLit());
  clock.advance(1);
  EXPECT_FALSE(clipLit());
}

TEST_F(MixerViewTest, DrawsAtItsTextScaleWithTheListsLast) {
  area = Rect{0, 0, 880, 560};
  decks = {{1, 1, 1}};
  frame();
  click(centre(view->sideBList.header));
  frame();
  ASSERT_TRUE(view->sideBList.open);

  RecordingCanvas canvas;
  view->draw(canvas);
  ASSERT_FALSE(canvas.calls.empty());
  EXPECT_EQ(canvas.calls.front().op, CanvasOp::setTextScale);
  EXPECT_FLOAT_EQ(canvas.calls.front().value, 2);

  const auto* label = canvas.findText("Fade time (s)");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->color, themeColor(7));
  EXPECT_FLOAT_EQ(label->points[0].x, 24);
  EXPECT_FLOAT_EQ(label->points[0].y, 396 + (88 - canvas.lineHeight()) / 2);
  EXPECT_FLOAT_EQ(label->value, 552);

  // The open list's rows come after everything else.
  const auto texts = canvas.texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "(none)");
  EXPECT_EQ(texts.back(), "Player 01");
}

// In a large crossfader window the text grows (scale 3 here) and so do the
// open list's rows: each entry's line lies in a row of its own, and a press
// on an entry's text chooses that entry.
TEST_F(MixerViewTest, OpenListRowsHoldTheirScaledText) {
  area = Rect{0, 0, 1320, 840};
  decks = {{21, 1, 0}, {22, 2, 0}};
  frame();
  ASSERT_FLOAT_EQ(view->textScale, 3);
  click(centre(view->sideAList.header));
  frame();
  ASSERT_TRUE(view->sideAList.open);

  RecordingCanvas canvas;
  view->draw(canvas);
  const float line = canvas.lineHeight();
  std::vector<const test::CanvasCall*> entries;
  for (const char* name : {"(none)", "Player 01", "Player 02"}) {
    const test::CanvasCall* found = nullptr;
    for (const auto& call : canvas.calls) {
      if (call.op == CanvasOp::drawTextFitted && call.text == name) found = &call;  // the list's, drawn last
    }
    ASSERT_NE(found, nullptr) << name;
    entries.push_back(found);
  }
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_GE(entries[i]->points[0].y - entries[i - 1]->points[0].y, line) << "entries " << i - 1 << " and " << i
                                                                             << " overlap";
  }
  click(Point{entries[2]->points[0].x + 5, entries[2]->points[0].y + line / 2});
  frame();
  const auto commands = drain();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].deck, 22u);
  EXPECT_EQ(commands[0].choice, 1);
}

}  // namespace
}  // namespace vek::player_ui::sdl
