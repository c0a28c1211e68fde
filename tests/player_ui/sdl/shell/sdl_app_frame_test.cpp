// The frame: quit and close events, the shell's shortcuts, the Left-Alt deck
// shortcuts, type-to-search, pointer routing and drops, as SDL delivers
// them; what the frame tells about the audio output.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "player_ui/sdl/browser/library_view.h"
#include "tests/player_ui/sdl/shell/sdl_app_fixture.h"
#include "tests/support/log_capture.h"

namespace vek::test {
namespace {

using core::api::CommandType;
using player_ui::sdl::DeckAction;
using player_ui::sdl::DeckActionCode;
using player_ui::sdl::InputEvent;
using player_ui::sdl::InputKey;
using player_ui::sdl::Point;
using player_ui::sdl::Rect;
using player_ui::sdl::WindowLayout;
using player_ui::sdl::WindowMode;
namespace fs = std::filesystem;

// A view over a whole window that records what reaches it.
class RecordingView : public player_ui::sdl::View {
 public:
  void layout(Rect area) override { bounds = area; }
  void collectWidgets(std::vector<player_ui::sdl::Widget*>&) override {}
  void update() override {}
  void draw(player_ui::sdl::Canvas&) override {}
  // A plain switch, so that a test decides whether the view asks for text input.
  bool wantsTextInput() const override { return wantsText; }
  // Keeps text, keys and deck actions in one list, so their order of arrival can be checked too.
  void handleInput(const InputEvent& event) override { inputs.push_back(event); }
  void scroll(Point, float amount) override { scrolls.push_back(amount); }
  void contextClick(Point where) override { contextClicks.push_back(where); }

  Rect bounds{};
  bool wantsText = false;
  std::vector<InputEvent> inputs;
  std::vector<float> scrolls;
  std::vector<Point> contextClicks;
};

// `sides` has one entry for each deck pane: {1} opens one deck, {1, 2} opens two. The mixer stays
// closed unless the caller sets `mixerOpen` on the result.
WindowLayout oneWindowLayout(std::vector<std::uint8_t> sides) {
  WindowLayout layout;
  layout.mode = WindowMode::oneWindow;
  layout.decks.push_back({});
  player_ui::sdl::OneWindowLayout one;
  one.deckSides = std::move(sides);
  layout.oneWindow = one;
  return layout;
}

// Adds to the shell fixture what the frame tests repeat: finding a deck's window and pressing its
// play key as a user would.
class FrameTest : public SdlAppTest {
 protected:
  // Looks the window up at each call, because `deckWindows` shifts when a deck closes. In the one
  // window a deck may have no window of its own, and the id is then 0.
  std::uint32_t deckWindowId(std::size_t index) const { return windowId(app->deckWindows[index]->window); }

  // Clicks the play key of the deck window and plays the engine: the command
  // is taken from the ring and the deck's new state published.
  void pressPlay(std::size_t index, bool nowPlaying) {
    // The key's bounds come from the layout, so a frame has to have run before this. The ring must
    // be empty as well, since exactly one command is expected back.
    click(deckWindowId(index), app->deckWindows[index]->view->playButton.bounds);
    ASSERT_TRUE(frame());
    const auto types = drainTypes();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0], nowPlaying ? CommandType::play : CommandType::pause);
    // The fake core records commands without playing them, so the deck's state changes only when
    // the test publishes it.
    publish(app->deckWindows[index]->deck, nowPlaying);
    ASSERT_TRUE(frame());  // the view reads the new state
  }
};

TEST_F(FrameTest, QuitIsIgnoredWhileADeckPlaysAndEndsTheLoopAfterAPause) {
  start(false);
  publish(first, false);
  ASSERT_TRUE(frame());
  pressPlay(0, true);

  // A quit belongs to no window, hence id 0. The playing deck makes the shell drop the request
  // altogether: it is not kept for the time after the pause.
  push(windowEvent(SDL_EVENT_QUIT, 0));
  EXPECT_TRUE(frame());
  EXPECT_FALSE(app->quitRequested);

  pressPlay(0, false);
  // An accepted quit ends the frame early. If the rest of the frame still ran, this request would
  // open a second deck, which the two counts below would show.
  app->newDeckRequests = 1;  // would be carried out by a frame that runs to its end
  push(windowEvent(SDL_EVENT_QUIT, 0));
  EXPECT_FALSE(frame());
  EXPECT_EQ(app->deckWindows.size(), 1u);
  EXPECT_EQ(core.decks().size(), 1u);
}

TEST_F(FrameTest, EveryFrameAsksAboutTheAudioOutputAndTellsWhatChanged) {
  start(false);
  app->newDeck(std::nullopt);
  ASSERT_EQ(app->deckWindows.size(), 2u);
  struct Case {
    // In the order the cases fill them: output lost, output back, master only.
    core::api::OutputChanges changes;
    const char* notice;  // on every deck; empty for none
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {{}, "", {}},
      {{true, false, false},
       "player.notice.output_lost",
       {"vek: the audio output was lost, the players are paused; trying to open it again"}},
      {{false, true, false}, "player.notice.output_back", {"vek: the audio output is back: Fake Output"}},
      {{false, false, true}, "", {"vek: the audio device has fewer than 4 channels, playing the master only"}},
      {{false, true, true},
       "player.notice.output_back",
       {"vek: the audio output is back: Fake Output",
        "vek: the audio device has fewer than 4 channels, playing the master only"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    // A notice stays on its deck after the frame that set it. Left in place, the one from an
    // earlier case would fail the cases that expect none.
    for (auto& record : app->deckWindows) record->view->noticeKey.clear();
    core.outputChanges = c.changes;
    // The start and earlier cases have checked the output already, so the difference is what
    // counts: one check for the frame.
    const int checks = core.outputChecks;
    // Made anew for each case, just before the frame, so it holds that frame's lines only.
    LogCapture log;
    ASSERT_TRUE(frame());
    EXPECT_EQ(core.outputChecks, checks + 1);
    for (auto& record : app->deckWindows) EXPECT_EQ(record->view->noticeKey, c.notice);
    EXPECT_EQ(log.lines, c.log);
  }
}

TEST_F(FrameTest, ClosingAPlayingDeckWindowDoesNothing) {
  start(false);
  app->newDeck(std::nullopt);
  const auto second = app->deckWindows[1]->deck;
  // The shell judges by what the deck's view has read, so the published state needs a frame before
  // the close request is pushed.
  publish(second, true);
  ASSERT_TRUE(frame());
  push(windowEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED, deckWindowId(1)));
  EXPECT_TRUE(frame());
  EXPECT_EQ(app->deckWindows.size(), 2u);
  EXPECT_TRUE(core.removedDecks.empty());

  publish(second, false);
  ASSERT_TRUE(frame());
  push(windowEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED, deckWindowId(1)));
  EXPECT_TRUE(frame());
  EXPECT_EQ(app->deckWindows.size(), 1u);
  // Closing the window also takes the deck out of the core, and removes it once.
  EXPECT_EQ(core.removedDecks, std::vector<core::api::DeckId>{second});

  // Without a library, closing the last deck window ends the loop.
  push(windowEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED, deckWindowId(0)));
  EXPECT_FALSE(frame());
  EXPECT_TRUE(app->deckWindows.empty());
}

TEST_F(FrameTest, ClosingAToolWindowClosesTheTool) {
  start(false);
  app->openTool(SdlApp::Tool::mixer);
  ASSERT_NE(app->tool(SdlApp::Tool::mixer).window, nullptr);
  push(windowEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED, windowId(app->tool(SdlApp::Tool::mixer).window)));
  EXPECT_TRUE(frame());
  // The deck's window is the one left: closing a tool destroys its window but does not end the
  // loop.
  EXPECT_EQ(app->tool(SdlApp::Tool::mixer).window, nullptr);
  EXPECT_EQ(app->windows.size(), 1u);
}

// The crossfader's fade goes on in every frame while its tool is closed:
// crossfader commands keep coming, and reopening does not jump to the end.
TEST_F(FrameTest, TheMixerFadeRunsOnWithItsToolClosed) {
  start(false);
  std::int64_t now = 0;
  // The fade runs on this clock, in nanoseconds, so its progress depends on the steps below and
  // not on how fast the test runs.
  app->mixerView->clock = [&now] { return now; };
  app->openTool(SdlApp::Tool::mixer);
  ASSERT_TRUE(frame());
  // Sets the click by hand instead of going through the pointer; the next frame's update takes it
  // and starts the fade.
  app->mixerView->fadeNowButton.clicked = true;
  ASSERT_TRUE(frame());
  ASSERT_TRUE(app->mixerView->fading());
  app->closeTool(SdlApp::Tool::mixer);
  ASSERT_TRUE(frame());
  ASSERT_EQ(app->tool(SdlApp::Tool::mixer).window, nullptr);
  // Drops the commands sent while the tool was open, so that each pass of the loop counts its own
  // frame alone.
  core.drainCommands();
  float last = -1.0F;
  for (int i = 1; i <= 4; ++i) {
    now += 500'000'000;  // half a second of the 5 s fade
    ASSERT_TRUE(frame());
    std::vector<float> values;
    for (const auto& c : core.drainCommands()) {
      if (c.type == CommandType::crossfader) values.push_back(c.value);
    }
    // One crossfader command per frame: none would mean the fade had stopped with its tool,
    // several that it was driven more than once.
    ASSERT_EQ(values.size(), 1u) << "frame " << i;
    // Half a second of five is a tenth of the way, so the four frames send 0.1, 0.2, 0.3 and 0.4.
    EXPECT_NEAR(values[0], 0.1F * static_cast<float>(i), 1e-4) << "frame " << i;
    last = values[0];
  }
  app->openTool(SdlApp::Tool::mixer);
  ASSERT_TRUE(frame());
  // Reopened without moving the clock, the mixer has to go on from about 0.4.
  EXPECT_NEAR(app->mixerView->lastSentCrossfader(), last, 1e-4);
}

TEST_F(FrameTest, ClosingTheOneWindowIsAQuit) {
  start(false, layoutFile(oneWindowLayout({1})));
  // The one window follows the rule for quitting, not the one for closing a deck: refused while
  // the deck plays, with the deck kept, and the end of the loop once it has stopped.
  publish(first, true);
  ASSERT_TRUE(frame());
  push(windowEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED, windowId(app->oneWindow)));
  EXPECT_TRUE(frame());
  EXPECT_EQ(app->deckWindows.size(), 1u);
  publish(first, false);
  ASSERT_TRUE(frame());
  push(windowEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED, windowId(app->oneWindow)));
  EXPECT_FALSE(frame());
}

TEST_F(FrameTest, CtrlNHeldDownMakesOneRequest) {
  start(false);
  const std::uint32_t window = deckWindowId(0);
  push(keyEvent(true, SDLK_N, SDL_SCANCODE_N, SDL_KMOD_LCTRL, false, window));
  // The desktop sends a held key as more key-down events with `repeat` set. If those counted, this
  // frame would open six decks instead of one.
  for (int i = 0; i < 5; ++i) push(keyEvent(true, SDLK_N, SDL_SCANCODE_N, SDL_KMOD_LCTRL, true, window));
  push(keyEvent(false, SDLK_N, SDL_SCANCODE_N, SDL_KMOD_LCTRL, false, window));
  EXPECT_TRUE(frame());
  EXPECT_EQ(app->deckWindows.size(), 2u);
  // The frame uses up the requests it carries out; any left over would open more decks in the next
  // frame.
  EXPECT_EQ(app->newDeckRequests, 0);

  // Three presses in one frame give three decks.
  for (int i = 0; i < 3; ++i) push(keyEvent(true, SDLK_N, SDL_SCANCODE_N, SDL_KMOD_RCTRL, false, window));
  EXPECT_TRUE(frame());
  // Two decks were open, and the presses are counted rather than merged: 2 + 3 = 5.
  EXPECT_EQ(app->deckWindows.size(), 5u);
  EXPECT_EQ(app->deckWindows.back()->number, 5);
}

TEST_F(FrameTest, CtrlFSwitchesTheOneWindowOnly) {
  start(false, layoutFile(oneWindowLayout({1})));
  ASSERT_FALSE(app->fullscreen);
  push(keyEvent(true, SDLK_F, SDL_SCANCODE_F, SDL_KMOD_LCTRL, false, windowId(app->oneWindow)));
  EXPECT_TRUE(frame());
  EXPECT_TRUE(app->fullscreen);
  // If a held key counted again, this frame would switch straight back out of fullscreen.
  push(keyEvent(true, SDLK_F, SDL_SCANCODE_F, SDL_KMOD_LCTRL, true, windowId(app->oneWindow)));
  EXPECT_TRUE(frame());
  EXPECT_TRUE(app->fullscreen);  // a repeat is no shortcut
}

TEST_F(FrameTest, LeftAltKeysAreDeckActions) {
  start(false);
  publish(first, false);
  ASSERT_TRUE(frame());
  const std::uint32_t window = deckWindowId(0);
  // Cue follows the key: the press sends it with the flag set, the release with the flag cleared.
  // Both are pushed before one frame and have to come out in that order.
  push(keyEvent(true, SDLK_C, SDL_SCANCODE_C, SDL_KMOD_LALT, false, window));
  push(keyEvent(false, SDLK_C, SDL_SCANCODE_C, SDL_KMOD_LALT, false, window));
  ASSERT_TRUE(frame());
  auto commands = core.drainCommands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].type, CommandType::cue);
  EXPECT_TRUE(commands[0].flag);
  EXPECT_EQ(commands[1].type, CommandType::cue);
  EXPECT_FALSE(commands[1].flag);

  // Left Alt let go before C: the release is no deck action.
  push(keyEvent(true, SDLK_C, SDL_SCANCODE_C, SDL_KMOD_LALT, false, window));
  push(keyEvent(false, SDLK_C, SDL_SCANCODE_C, SDL_KMOD_NONE, false, window));
  ASSERT_TRUE(frame());
  commands = core.drainCommands();
  // The single command is the second press. With Alt already up, the release is an ordinary key.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(commands[0].flag);

  push(keyEvent(true, SDLK_P, SDL_SCANCODE_P, SDL_KMOD_LALT, false, window));
  push(keyEvent(true, SDLK_P, SDL_SCANCODE_P, SDL_KMOD_LALT, true, window));      // a repeat: nothing
  push(keyEvent(true, SDLK_P, SDL_SCANCODE_P, SDL_KMOD_RALT, false, window));     // right Alt: nothing
  // Ctrl held together with left Alt rules the shortcut out, so of these four presses the first
  // alone sends a command.
  push(keyEvent(true, SDLK_P, SDL_SCANCODE_P, SDL_KMOD_LALT | SDL_KMOD_LCTRL, false, window));
  ASSERT_TRUE(frame());
  EXPECT_EQ(drainTypes(), std::vector<CommandType>{CommandType::play});
}

TEST(KeyTables, DeckActionsAndKeys) {
  using player_ui::sdl::deckActionFor;
  using player_ui::sdl::inputKeyFor;
  const auto action = [](DeckActionCode code, std::uint8_t argument) { return DeckAction{code, argument}; };
  // The third argument marks a repeat. Seeking and tempo go on while the key is held; cue, further
  // down, refuses a repeat.
  EXPECT_EQ(deckActionFor(SDLK_LEFT, SDL_KMOD_LALT, true, true), action(DeckActionCode::seekBack, 1));
  // Either Shift key picks the long step. The seek and tempo keys each have such a pair of
  // actions.
  EXPECT_EQ(deckActionFor(SDLK_LEFT, SDL_KMOD_LALT | SDL_KMOD_RSHIFT, false, true),
            action(DeckActionCode::seekBackLong, 1));
  EXPECT_EQ(deckActionFor(SDLK_RIGHT, SDL_KMOD_LALT, false, true), action(DeckActionCode::seekForward, 1));
  EXPECT_EQ(deckActionFor(SDLK_RIGHT, SDL_KMOD_LALT | SDL_KMOD_LSHIFT, false, true),
            action(DeckActionCode::seekForwardLong, 1));
  EXPECT_EQ(deckActionFor(SDLK_UP, SDL_KMOD_LALT, false, true), action(DeckActionCode::tempoUp, 1));
  EXPECT_EQ(deckActionFor(SDLK_UP, SDL_KMOD_LALT | SDL_KMOD_LSHIFT, false, true),
            action(DeckActionCode::tempoUpLarge, 1));
  EXPECT_EQ(deckActionFor(SDLK_DOWN, SDL_KMOD_LALT, false, true), action(DeckActionCode::tempoDown, 1));
  EXPECT_EQ(deckActionFor(SDLK_DOWN, SDL_KMOD_LALT | SDL_KMOD_LSHIFT, true, true),
            action(DeckActionCode::tempoDownLarge, 1));
  EXPECT_EQ(deckActionFor(SDLK_L, SDL_KMOD_LALT, false, true), action(DeckActionCode::load, 1));
  // With the last argument false, load and seek give no action at all.
  EXPECT_EQ(deckActionFor(SDLK_L, SDL_KMOD_LALT, false, false), std::nullopt);
  EXPECT_EQ(deckActionFor(SDLK_LEFT, SDL_KMOD_LALT, false, false), std::nullopt);
  EXPECT_EQ(deckActionFor(SDLK_C, SDL_KMOD_LALT, true, true), std::nullopt);
  // AltGr and the GUI key block the action even with left Alt held, so desktop shortcuts and typed
  // special characters do not move the deck.
  EXPECT_EQ(deckActionFor(SDLK_LEFT, SDL_KMOD_LALT | SDL_KMOD_MODE, false, true), std::nullopt);
  EXPECT_EQ(deckActionFor(SDLK_LEFT, SDL_KMOD_LALT | SDL_KMOD_LGUI, false, true), std::nullopt);
  EXPECT_EQ(deckActionFor(SDLK_LEFT, SDL_KMOD_NONE, false, true), std::nullopt);

  // Ctrl makes no difference to backspace, nor Shift to enter and page down: these keys have one
  // form each.
  EXPECT_EQ(inputKeyFor(SDLK_BACKSPACE, SDL_KMOD_CTRL), InputKey::backspace);
  EXPECT_EQ(inputKeyFor(SDLK_KP_ENTER, SDL_KMOD_NONE), InputKey::enter);
  EXPECT_EQ(inputKeyFor(SDLK_RETURN, SDL_KMOD_SHIFT), InputKey::enter);
  EXPECT_EQ(inputKeyFor(SDLK_ESCAPE, SDL_KMOD_NONE), InputKey::escape);
  EXPECT_EQ(inputKeyFor(SDLK_TAB, SDL_KMOD_CTRL), InputKey::tab);
  // Shift changes Tab, while Ctrl+Tab above stays a plain Tab.
  EXPECT_EQ(inputKeyFor(SDLK_TAB, SDL_KMOD_LSHIFT), InputKey::shiftTab);
  EXPECT_EQ(inputKeyFor(SDLK_PAGEDOWN, SDL_KMOD_SHIFT), InputKey::pageDown);
  EXPECT_EQ(inputKeyFor(SDLK_UP, SDL_KMOD_NONE), InputKey::up);
  // The arrows do keep their modifiers, and the left or the right key of a pair counts alike.
  // Shift, Ctrl and both together are separate inputs.
  EXPECT_EQ(inputKeyFor(SDLK_DOWN, SDL_KMOD_RSHIFT), InputKey::shiftDown);
  EXPECT_EQ(inputKeyFor(SDLK_LEFT, SDL_KMOD_RCTRL), InputKey::ctrlLeft);
  EXPECT_EQ(inputKeyFor(SDLK_RIGHT, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT), InputKey::ctrlShiftRight);
  EXPECT_EQ(inputKeyFor(SDLK_UP, SDL_KMOD_CTRL | SDL_KMOD_SHIFT), InputKey::ctrlShiftUp);
  // Keys without an input of their own give nothing rather than a nearest match.
  EXPECT_EQ(inputKeyFor(SDLK_HOME, SDL_KMOD_NONE), std::nullopt);
  EXPECT_EQ(inputKeyFor(SDLK_DELETE, SDL_KMOD_NONE), std::nullopt);
  EXPECT_EQ(inputKeyFor(SDLK_F5, SDL_KMOD_NONE), std::nullopt);
}

TEST(KeyTables, TypedText) {
  using player_ui::sdl::typedText;
  EXPECT_EQ(typedText('a'), "a");
  EXPECT_EQ(typedText('!'), "!");
  // A space gives no text although it is printable, so pressing it in a deck window does not start
  // a search.
  EXPECT_EQ(typedText(' '), "");
  EXPECT_EQ(typedText(127), "");
  EXPECT_EQ(typedText(SDLK_RETURN), "");
  EXPECT_EQ(typedText(SDLK_LEFT), "");  // carries the scan-code bit
  // The result is UTF-8. For 0xE4 the upper bits give 0xC0 | 3 = 0xC3 and the lower six 0x80 |
  // 0x24 = 0xA4. The next two cases need three and four bytes.
  EXPECT_EQ(typedText(0xE4), "\xC3\xA4");
  EXPECT_EQ(typedText(0x20AC), "\xE2\x82\xAC");
  EXPECT_EQ(typedText(0x1F600), "\xF0\x9F\x98\x80");
  // Unicode ends at 0x10FFFF; one past it is no character.
  EXPECT_EQ(typedText(0x110000), "");
}

TEST_F(FrameTest, PointerWheelTextAndKeysReachTheirViews) {
  start(false);
  RecordingView top;
  auto& panes = app->deckWindows[0]->window->panes;
  // The view lies over the deck's own view, so the pointer events below reach it and not the
  // widgets underneath.
  panes.add(top);
  const std::uint32_t window = deckWindowId(0);
  ASSERT_TRUE(frame());

  SDL_Event wheel{};
  wheel.type = SDL_EVENT_MOUSE_WHEEL;
  wheel.wheel.windowID = window;
  wheel.wheel.mouse_x = 50;
  wheel.wheel.mouse_y = 50;
  wheel.wheel.y = 2;
  wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  push(wheel);
  // The same event again, marked as flipped: SDL has already reversed the sign for natural
  // scrolling, so the shell turns it back, and 2 arrives as -2.
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  push(wheel);
  // The press alone makes the context click; no release follows.
  push(mouseButton(true, window, Point{30, 40}, SDL_BUTTON_RIGHT));
  push(mouseButton(true, window, Point{30, 40}));  // makes the top view active
  push(mouseButton(false, window, Point{30, 40}));

  SDL_Event text{};
  text.type = SDL_EVENT_TEXT_INPUT;
  text.text.windowID = window;
  // SDL copies the event but not the string it points to, so the text has to live until the frame
  // has run. A literal does.
  text.text.text = "x";
  push(text);
  push(keyEvent(true, SDLK_TAB, SDL_SCANCODE_TAB, SDL_KMOD_LSHIFT, false, window));
  // Marked as a repeat on purpose: seeking accepts repeats, so it arrives as a deck action instead
  // of being dropped.
  push(keyEvent(true, SDLK_LEFT, SDL_SCANCODE_LEFT, SDL_KMOD_LALT, true, window));
  ASSERT_TRUE(frame());

  EXPECT_EQ(top.scrolls, (std::vector<float>{2, -2}));
  ASSERT_EQ(top.contextClicks.size(), 1u);
  EXPECT_EQ(top.contextClicks[0], (Point{30, 40}));
  // Text, key and deck action arrive in the order they were pushed. `wantsText` is still false:
  // being the active view is enough to receive text.
  ASSERT_EQ(top.inputs.size(), 3u);
  EXPECT_EQ(std::get<std::string>(top.inputs[0]), "x");
  EXPECT_EQ(std::get<InputKey>(top.inputs[1]), InputKey::shiftTab);
  EXPECT_EQ(std::get<DeckAction>(top.inputs[2]), (DeckAction{DeckActionCode::seekBack, 1}));

  // Mouse events made from touches are not taken twice.
  SDL_Event fromTouch = mouseButton(true, window, Point{30, 40}, SDL_BUTTON_RIGHT);
  // SDL marks mouse events it makes from a touch with this id. The finger events are handled
  // themselves, so taking these as well would count one touch twice.
  fromTouch.button.which = SDL_TOUCH_MOUSEID;
  push(fromTouch);
  // Events for a window that is gone are ignored.
  push(keyEvent(true, SDLK_TAB, SDL_SCANCODE_TAB, SDL_KMOD_NONE, false, 987654));
  ASSERT_TRUE(frame());
  EXPECT_EQ(top.contextClicks.size(), 1u);
  EXPECT_EQ(top.inputs.size(), 3u);
  // The panes refer to this local view, and the shell lives until TearDown, so the view has to
  // come out before it goes out of scope.
  panes.remove(top);
}

TEST_F(FrameTest, AFingerPressesTheWidgetUnderIt) {
  start(false);
  publish(first, false);
  // Lays the widgets out; before a frame the play key's bounds cannot be relied on.
  ASSERT_TRUE(frame());
  const Rect bounds = app->deckWindows[0]->view->playButton.bounds;
  int width = 0, height = 0;
  SDL_GetWindowSize(app->deckWindows[0]->window->window.get(), &width, &height);
  SDL_Event finger{};
  finger.type = SDL_EVENT_FINGER_DOWN;
  finger.tfinger.windowID = deckWindowId(0);
  finger.tfinger.touchID = 7;
  finger.tfinger.fingerID = 1;
  // SDL gives finger positions as a share of the window's size, from 0 to 1: x = 200 in a window
  // 800 wide is 0.25.
  finger.tfinger.x = (bounds.x + bounds.w / 2) / static_cast<float>(width);
  finger.tfinger.y = (bounds.y + bounds.h / 2) / static_cast<float>(height);
  push(finger);
  // Only the type changes, so the finger lifts where it went down, and that makes a click.
  finger.type = SDL_EVENT_FINGER_UP;
  push(finger);
  ASSERT_TRUE(frame());
  EXPECT_EQ(drainTypes(), std::vector<CommandType>{CommandType::play});
}

TEST_F(FrameTest, DroppedFilesLoadIntoTheDeckUnderThem) {
  start(false);
  const fs::path file = folder / "dropped.wav";
  // The content does not matter, since the fake core records the load and decodes nothing. The
  // file must exist, though, and the temporary stream closes it at the end of this statement.
  std::ofstream(file) << "not really audio";
  SDL_Event drop{};
  drop.type = SDL_EVENT_DROP_FILE;
  drop.drop.windowID = deckWindowId(0);
  // The event holds a bare pointer into this string, so the string has to stay alive and unchanged
  // while the event is handled.
  const std::string text = file.string();
  drop.drop.data = text.c_str();
  bool running = true;
  // Goes straight to the handler, without the queue or a frame, so the result can be checked at
  // once.
  app->handleEvent(drop, running);
  ASSERT_EQ(core.loads.size(), 1u);
  EXPECT_EQ(core.loads[0].deck, first);
  EXPECT_EQ(core.loads[0].file, file);
  EXPECT_EQ(app->deckWindows[0]->loadedFile, file);
  // A dropped file belongs to no library track, so the deck gets track 0, and its title is the
  // file name without the extension.
  EXPECT_EQ(app->deckWindows[0]->trackId, 0);
  EXPECT_EQ(app->deckWindows[0]->view->titleLine, "dropped");

  // A folder on a deck, a path that is not there, a drop without a path: nothing.
  const std::string folderText = folder.path().string();
  drop.drop.data = folderText.c_str();
  app->handleEvent(drop, running);
  const std::string missing = (folder / "absent.wav").string();
  drop.drop.data = missing.c_str();
  app->handleEvent(drop, running);
  // The parent is a regular file, so this path cannot exist. Looking it up must neither throw nor
  // load anything.
  const std::string unreadable = (file / "below-a-file.wav").string();
  drop.drop.data = unreadable.c_str();
  app->handleEvent(drop, running);
  drop.drop.data = nullptr;
  app->handleEvent(drop, running);
  EXPECT_EQ(core.loads.size(), 1u);
  EXPECT_TRUE(library.addedFolders.empty());
  // None of these drops may end the loop.
  EXPECT_TRUE(running);
}

TEST_F(FrameTest, DropsInTheOneWindowGoToThePaneUnderThem) {
  start(false, layoutFile(oneWindowLayout({1, 2})));
  // The panes get their places in a frame, and the drop position is worked out from them.
  ASSERT_TRUE(frame());
  const auto* second = app->oneWindow->panes.find(*app->deckWindows[1]->frame);
  ASSERT_NE(second, nullptr);
  const fs::path file = folder / "pane.wav";
  std::ofstream(file) << "x";
  const std::string text = file.string();
  SDL_Event drop{};
  drop.type = SDL_EVENT_DROP_FILE;
  drop.drop.windowID = windowId(app->oneWindow);
  drop.drop.data = text.c_str();
  // Ten pixels inside the second pane. All panes share one window id, so the position alone tells
  // the decks apart.
  drop.drop.x = second->rect.x + 10;
  drop.drop.y = second->rect.y + 10;
  bool running = true;
  app->handleEvent(drop, running);
  ASSERT_EQ(core.loads.size(), 1u);
  EXPECT_EQ(core.loads[0].deck, app->deckWindows[1]->deck);

  // Outside every pane: nothing.
  drop.drop.x = 1;
  drop.drop.y = 1;
  app->handleEvent(drop, running);
  EXPECT_EQ(core.loads.size(), 1u);
}

TEST_F(FrameTest, TypingInADeckWindowGoesToTheLibrarySearch) {
  start(true);
  ASSERT_NE(app->mainWindow, nullptr);
  ASSERT_TRUE(frame());
  const std::uint32_t deck = deckWindowId(0);
  push(keyEvent(true, SDLK_A, SDL_SCANCODE_A, SDL_KMOD_NONE, false, deck));
  // The space adds nothing to the search, which is why the text below is "a" without a blank
  // behind it.
  push(keyEvent(true, SDLK_SPACE, SDL_SCANCODE_SPACE, SDL_KMOD_NONE, false, deck));
  ASSERT_TRUE(frame());
  EXPECT_EQ(app->libraryView->searchField.text, "a");
  EXPECT_TRUE(app->libraryView->searchField.focused);
  // The key was pressed in the deck's window, yet text input is switched on for the library's
  // window, whose search field now has the focus.
  EXPECT_TRUE(app->mainWindow->textInputOn);
  EXPECT_EQ(app->mainWindow->panes.active, app->libraryAsView());

  // With a dialog open the text goes nowhere.
  app->languageDialog = std::make_unique<player_ui::sdl::LanguageDialog>(app->translator);
  // The dialog has to be hosted and not just created, as it is the open dialog that holds the
  // typing back.
  ASSERT_TRUE(app->hostDialog(*app->languageDialog));
  push(keyEvent(true, SDLK_B, SDL_SCANCODE_B, SDL_KMOD_NONE, false, deck));
  ASSERT_TRUE(frame());
  EXPECT_EQ(app->libraryView->searchField.text, "a");
}

TEST_F(FrameTest, TextForAFocusedSearchFieldArrivesOnce) {
  start(true);
  ASSERT_TRUE(frame());
  const std::uint32_t libraryWindow = windowId(app->mainWindow);
  push(keyEvent(true, SDLK_A, SDL_SCANCODE_A, SDL_KMOD_NONE, false, deckWindowId(0)));
  ASSERT_TRUE(frame());
  ASSERT_EQ(app->libraryView->searchField.text, "a");
  // The library window's field takes text now: the key types nothing, the
  // text event that follows it does.
  push(keyEvent(true, SDLK_B, SDL_SCANCODE_B, SDL_KMOD_NONE, false, libraryWindow));
  SDL_Event text{};
  text.type = SDL_EVENT_TEXT_INPUT;
  text.text.windowID = libraryWindow;
  // Typing from the key as well as from this event would give "abb".
  text.text.text = "b";
  push(text);
  // Shift is allowed; Ctrl, Alt and the GUI keys are not typing.
  push(keyEvent(true, SDLK_C, SDL_SCANCODE_C, SDL_KMOD_LSHIFT, false, deckWindowId(0)));
  push(keyEvent(true, SDLK_D, SDL_SCANCODE_D, SDL_KMOD_LGUI, false, deckWindowId(0)));
  ASSERT_TRUE(frame());
  // "a" from the deck window, "b" from the text event, "C" from Shift with the key. The GUI key's
  // D adds nothing.
  EXPECT_EQ(app->libraryView->searchField.text, "abC");
}

TEST_F(FrameTest, FoldersDroppedOnTheLibraryAreAdded) {
  start(true);
  // start() lists this folder in the fake library without creating it. A drop counts as a folder
  // only if there is one on disk.
  fs::create_directories(folder / "music");
  const std::string music = (folder / "music").string();
  const fs::path file = folder / "song.wav";
  std::ofstream(file) << "x";
  const std::string song = file.string();
  SDL_Event drop{};
  drop.type = SDL_EVENT_DROP_FILE;
  drop.drop.windowID = windowId(app->mainWindow);
  drop.drop.data = music.c_str();
  bool running = true;
  app->handleEvent(drop, running);
  EXPECT_EQ(library.addedFolders, std::vector<fs::path>{folder / "music"});
  drop.drop.data = song.c_str();  // a file on the library: nothing
  app->handleEvent(drop, running);
  EXPECT_EQ(library.addedFolders.size(), 1u);
  EXPECT_TRUE(core.loads.empty());
}

// A control held while the one window's panes change (here a new deck pane
// from Ctrl+N) gets its release: nothing stays bent, cued, cut or previewing
// once the pointer that held it has nothing under it any more.
TEST_F(FrameTest, AControlHeldWhileThePanesChangeIsReleased) {
  struct Case {
    const char* control;
    // A function rather than a rectangle, because each case starts its own shell and the bounds
    // are known only after its layout.
    Rect (*bounds)(SdlApp&);
    CommandType type;
    // `held` recognises the command that starts the effect and `let` the one that ends it. They
    // look at different fields because bend uses a direction, cue and preview a flag, and the cut
    // a choice.
    bool (*held)(const core::api::EngineCommand&);
    bool (*let)(const core::api::EngineCommand&);
  };
  const Case cases[] = {
      {"bend +", [](SdlApp& a) { return a.deckWindows[0]->view->bendUpButton.bounds; }, CommandType::bend,
       [](const core::api::EngineCommand& c) { return c.direction == 1; },
       [](const core::api::EngineCommand& c) { return c.direction == 0; }},
      {"CUE", [](SdlApp& a) { return a.deckWindows[0]->view->cueButton.bounds; }, CommandType::cue,
       [](const core::api::EngineCommand& c) { return c.flag; },
       [](const core::api::EngineCommand& c) { return !c.flag; }},
      {"crossfader A", [](SdlApp& a) { return a.mixerView->aButton.bounds; }, CommandType::crossfaderCut,
       [](const core::api::EngineCommand& c) { return c.choice == 1; },
       [](const core::api::EngineCommand& c) { return c.choice == 0; }},
      {"waveform", [](SdlApp& a) { return a.deckWindows[0]->view->waveform.bounds; }, CommandType::preview,
       [](const core::api::EngineCommand& c) { return c.flag; },
       [](const core::api::EngineCommand& c) { return !c.flag; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    WindowLayout layout = oneWindowLayout({1});
    // The crossfader case needs the mixer's pane on screen; the other cases run with the same
    // layout.
    layout.oneWindow->mixerOpen = true;
    // Makes start() add a fresh deck to the fake core, so no case inherits the state of the one
    // before.
    first = 0;
    start(false, layoutFile(layout));
    publish(first, false);  // loaded, stopped at its cue point
    ASSERT_TRUE(frame());
    ASSERT_TRUE(frame());
    ASSERT_TRUE(app->tool(SdlApp::Tool::mixer).paneOpen);
    core.drainCommands();

    const Rect bounds = c.bounds(*app);
    const std::uint32_t window = windowId(app->oneWindow);
    // No release is ever pushed: the command that ends the effect has to come from the shell.
    push(mouseButton(true, window, Point{bounds.x + bounds.w / 2, bounds.y + bounds.h / 2}));
    ASSERT_TRUE(frame());
    const auto pressed = core.drainCommands();
    // Other commands may come with the press, so this looks for the right one among them instead
    // of comparing the whole list.
    ASSERT_TRUE(std::any_of(pressed.begin(), pressed.end(),
                            [&](const auto& command) { return command.type == c.type && c.held(command); }));

    push(keyEvent(true, SDLK_N, SDL_SCANCODE_N, SDL_KMOD_LCTRL, false, window));
    ASSERT_TRUE(frame());
    ASSERT_EQ(app->deckWindows.size(), 2u);
    // A second frame before draining, so it does not matter in which of the two the release is
    // sent.
    ASSERT_TRUE(frame());
    const auto released = core.drainCommands();
    EXPECT_TRUE(std::any_of(released.begin(), released.end(),
                            [&](const auto& command) { return command.type == c.type && c.let(command); }))
        << "the held control was never let go";
    // The old shell has to go before start() makes the next. Otherwise it would be destroyed only
    // when `app` is overwritten, and its SDL_Quit would hit the new shell.
    app.reset();
  }
}

// A cut button of the mixer held while the mixer goes away (its own window
// closed, or its pane taken out of the one window): the cut ends at once,
// not when the mixer shows again, and the held side stays muted until then.
TEST_F(FrameTest, ACutHeldWhileTheMixerClosesEndsAtOnce) {
  struct Case {
    const char* name;
    bool oneWindow;
    // 1 is side A and 2 is side B, as in the command's `choice`, where 0 ends the cut.
    std::uint8_t side;
  };
  const Case cases[] = {{"separate window, A", false, 1},
                        {"separate window, B", false, 2},
                        {"one window, A", true, 1}};
  // Empties the whole ring and keeps the cuts, so a second call sees only what was sent after the
  // first.
  const auto cuts = [this] {
    std::vector<std::uint8_t> sent;
    for (const auto& command : core.drainCommands()) {
      if (command.type == CommandType::crossfaderCut) sent.push_back(command.choice);
    }
    return sent;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    first = 0;
    if (c.oneWindow) {
      start(false, layoutFile(oneWindowLayout({1})));
    } else {
      start(false);
    }
    app->openTool(SdlApp::Tool::mixer);
    ASSERT_TRUE(frame());
    ASSERT_TRUE(frame());
    // Inside the one window the mixer has no window of its own, so the pointer event has to name
    // the shared one.
    player_ui::sdl::AppWindow* host = c.oneWindow ? app->oneWindow : app->tool(SdlApp::Tool::mixer).window;
    ASSERT_NE(host, nullptr);
    core.drainCommands();

    const Rect bounds = c.side == 1 ? app->mixerView->aButton.bounds : app->mixerView->bButton.bounds;
    // The button stays down until the end of the case; closing the mixer is what must end the cut.
    push(mouseButton(true, windowId(host), Point{bounds.x + bounds.w / 2, bounds.y + bounds.h / 2}));
    ASSERT_TRUE(frame());
    EXPECT_EQ(cuts(), std::vector<std::uint8_t>{c.side});

    if (c.oneWindow) {
      // The pane is closed through the shell, because a close request for the one window would
      // mean quitting.
      app->closeTool(SdlApp::Tool::mixer);
    } else {
      push(windowEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED, windowId(host)));
    }
    ASSERT_TRUE(frame());
    ASSERT_EQ(app->tool(SdlApp::Tool::mixer).window, nullptr);
    ASSERT_FALSE(app->tool(SdlApp::Tool::mixer).paneOpen);
    ASSERT_TRUE(frame());
    // Exactly one end of the cut. A list without it would leave the side muted; a second 0 would
    // mean it was sent twice.
    EXPECT_EQ(cuts(), std::vector<std::uint8_t>{0}) << "the cut outlived the mixer";
    ASSERT_TRUE(frame());
    EXPECT_TRUE(cuts().empty());
    app.reset();
  }
}

// A settled program renders its windows only a few times a second; news of
// any kind (an SDL event, a controller event) renders at once, and a playing
// deck renders every frame.
TEST_F(FrameTest, ASettledProgramRendersSeldomAndNewsAtOnce) {
  enum class News { event, controller, playing };
  const std::pair<News, const char*> cases[] = {
      {News::event, "pointer motion"}, {News::controller, "controller"}, {News::playing, "a deck plays"}};
  for (const auto& [news, name] : cases) {
    SCOPED_TRACE(name);
    first = 0;
    // 100 ms is the longest a settled window goes without rendering. The other tests leave this at
    // 0.
    start(true, {}, 100);
    // The clock stands still unless the test moves it, so however many frames run, no time passes
    // between them for the shell.
    std::uint64_t now = 1000;
    app->clock = [&now] { return now; };
    auto owned = std::make_unique<FakeControllers>();
    FakeControllers* hub = owned.get();
    app->setControllers(std::move(owned));
    publish(first, false);
    // Runs the given number of frames and returns how many of them rendered the main window, seen
    // by its counter having moved.
    const auto framesRendering = [&](int frames) {
      int count = 0;
      for (int i = 0; i < frames; ++i) {
        const std::uint64_t before = app->mainWindow->renderedFrames;
        EXPECT_TRUE(frame());
        if (app->mainWindow->renderedFrames != before) ++count;
      }
      return count;
    };
    // Whatever the start left to draw and settle is done after some frames;
    // then frames render only once the period has passed.
    ASSERT_TRUE(waitUntil([&] { return framesRendering(1) == 0; }, std::chrono::seconds(20),
                          std::chrono::microseconds(0)));
    ASSERT_TRUE(app->settled());
    EXPECT_TRUE(app->mayWaitForEvents());
    hub->opened = {{"Controller", "Mapping"}};  // its input must not wait
    // A program that may wait sleeps until SDL has an event, and a controller's input is not one.
    // An open controller therefore rules waiting out even when all else is settled.
    EXPECT_FALSE(app->mayWaitForEvents());
    hub->opened.clear();
    EXPECT_EQ(framesRendering(20), 0);
    // One millisecond short of the period: still nothing. The next one makes it 100, and of the 20
    // frames that follow just one renders, because the clock has stopped again.
    now += 99;
    EXPECT_EQ(framesRendering(1), 0);
    now += 1;
    EXPECT_EQ(framesRendering(20), 1);

    switch (news) {
      case News::event: {
        SDL_Event motion{};
        motion.type = SDL_EVENT_MOUSE_MOTION;
        motion.motion.windowID = windowId(app->mainWindow);
        motion.motion.x = 5;
        motion.motion.y = 5;
        push(motion);
        EXPECT_EQ(framesRendering(1), 1);
        break;
      }
      case News::controller:
        // A default event is enough: that something was queued is the news, whatever the event
        // then does.
        hub->queued = {core::api::ControlEvent{}};
        EXPECT_EQ(framesRendering(1), 1);
        EXPECT_TRUE(hub->queued.empty());
        break;
      case News::playing:
        publish(first, true);
        // A published status does not wake the windows by itself. The period has to pass once, and
        // the frame that then renders is the one in which the view learns that the deck plays.
        now += 100;
        EXPECT_EQ(framesRendering(1), 1);  // the deck view reads it
        ASSERT_TRUE(app->anyDeckPlaying());
        // All 120 render although the clock stands still, so it is the playing deck that drives
        // them and not the period.
        EXPECT_EQ(framesRendering(120), 120);
        break;
    }
    // Whatever the news was, the program does not count as settled straight after it and may not
    // sleep yet.
    EXPECT_FALSE(app->settled());
    EXPECT_FALSE(app->mayWaitForEvents());
    app.reset();
  }
}

// The icons cost the desktop milliseconds per window: the first frame goes
// out without them, then each window gets its icon, one per frame.
TEST_F(FrameTest, WindowsGetTheirIconsAfterTheFirstFrameOnePerFrame) {
  start(true);
  app->newDeck(std::nullopt);
  // Counts the windows that have their icon by now.
  const auto given = [this] {
    return std::count_if(app->windows.begin(), app->windows.end(), [](const auto& w) { return w->iconGiven; });
  };
  // The library's window and two deck windows at least; with fewer, one icon per frame could
  // hardly be told from all at once.
  ASSERT_GE(app->windows.size(), 3u);
  for (const auto& window : app->windows) EXPECT_FALSE(window->iconGiven);
  ASSERT_TRUE(frame());
  // The first frame has shown all the windows, and no icon has held it up.
  for (const auto& window : app->windows) ASSERT_GT(window->presentedFrames, 0u);
  EXPECT_EQ(given(), 0);
  // After frame n exactly n windows have their icon, up to the last window.
  for (std::size_t frames = 1; frames <= app->windows.size(); ++frames) {
    ASSERT_TRUE(frame());
    EXPECT_EQ(given(), static_cast<std::ptrdiff_t>(frames));
  }
  // One frame more than there are windows: the count stays where it is.
  ASSERT_TRUE(frame());
  EXPECT_EQ(given(), static_cast<std::ptrdiff_t>(app->windows.size()));
}

}  // namespace
}  // namespace vek::test
