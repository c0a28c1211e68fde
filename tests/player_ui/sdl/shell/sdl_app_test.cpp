// The application object: creation in both window modes from the layout
// file, the windows and titles of a first start, deck and tool windows,
// vsync, and the destruction order.
#include "player_ui/sdl/shell/sdl_app.h"

#include <SDL3_ttf/SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/player_ui/sdl/shell/sdl_app_fixture.h"

namespace vek::test {
namespace {

using player_ui::sdl::AppWindow;
using player_ui::sdl::deckNumberText;
using player_ui::sdl::Placement;
using player_ui::sdl::WindowLayout;
using player_ui::sdl::WindowMode;
using Tool = player_ui::sdl::SdlApp::Tool;
using core::api::CommandType;

// Counts the windows SDL itself knows of, not those in app->windows, so a window that was left
// open by mistake is noticed. The array from SDL_GetWindows belongs to the caller and has to be
// freed, even though only the count is used.
int openWindowCount() {
  int count = 0;
  SDL_Window** windows = SDL_GetWindows(&count);
  SDL_free(windows);
  return count;
}

// The crossfader sides queued for the decks, in order.
std::vector<std::pair<core::api::DeckId, std::uint8_t>> sidesQueued(FakeCore& core) {
  std::vector<std::pair<core::api::DeckId, std::uint8_t>> sides;
  // Draining empties the queue and drops commands of other types too, so a second call sees only
  // what was queued in between. Tests that need the sides twice have to keep the result.
  for (const auto& command : core.drainCommands())
    if (command.type == CommandType::crossfaderSide) sides.emplace_back(command.deck, command.choice);
  return sides;
}

TEST_F(SdlAppTest, AnUnknownFirstDeckLeavesSdlUntouched) {
  // No deck was added to the core, so the id 77 is unknown. The check for it has to come before
  // SDL is started.
  auto created = SdlApp::create(core, 77, nullptr, player_ui::sdl::Language::english, {}, {});
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "unknown deck");
  // With 0 as its argument SDL_WasInit returns the flags of the subsystems that are running, so 0
  // means that none is.
  EXPECT_EQ(SDL_WasInit(0), 0u);
}

TEST_F(SdlAppTest, AFailedSdlStartIsReportedWithSdlsText) {
  // The variable has to be set when the test begins, because its text is copied here to be put
  // back later.
  const std::string driver = SDL_getenv("SDL_VIDEO_DRIVER");
  setEnvironment("SDL_VIDEO_DRIVER", "no-such-driver", true);
  first = core.addDeck();
  auto created = SdlApp::create(core, first, nullptr, player_ui::sdl::Language::english, {}, {});
  // The driver is put back before the first ASSERT: a failed ASSERT leaves the test at once, and
  // the tests after it would then start with a driver that does not exist.
  setEnvironment("SDL_VIDEO_DRIVER", driver.c_str(), true);
  ASSERT_FALSE(created.has_value());
  EXPECT_TRUE(created.error().starts_with("cannot initialize SDL: ")) << created.error();
  // A text longer than the prefix proves that SDL's own message follows it, without tying the test
  // to SDL's wording.
  EXPECT_GT(created.error().size(), std::string("cannot initialize SDL: ").size());
  EXPECT_EQ(SDL_WasInit(0), 0u);
}

// Without its font no window opens; what was made is taken down again.
class MissingFontTest : public SdlAppTest {
 protected:
  void SetUp() override {
    // The folder is moved aside on disk, so opening the font fails the way it would in an
    // incomplete installation.
    fonts = std::filesystem::path(SDL_GetBasePath()) / "fonts";
    std::filesystem::rename(fonts, fonts.string() + ".away");
  }
  void TearDown() override {
    // The base fixture finishes first; then the folder gets its name back, since the tests that
    // follow need the fonts.
    SdlAppTest::TearDown();
    std::filesystem::rename(fonts.string() + ".away", fonts);
  }
  std::filesystem::path fonts;
};

TEST_F(MissingFontTest, NoWindowNoShell) {
  first = core.addDeck();
  auto separate = SdlApp::create(core, first, nullptr, player_ui::sdl::Language::english, {}, {});
  ASSERT_FALSE(separate.has_value());
  // The two window modes report different texts: this one names the deck's window, the one further
  // down just the window.
  EXPECT_EQ(separate.error(), "cannot open the window of the deck");
  // The failed creation has to end SDL completely, because the second attempt below starts it anew
  // in the same process.
  EXPECT_EQ(SDL_WasInit(0), 0u);

  WindowLayout layout;
  layout.mode = WindowMode::oneWindow;
  layout.decks.push_back({});
  // The same deck serves for the second attempt, which works because the failed first one did not
  // remove it from the core.
  auto one = SdlApp::create(core, first, nullptr, player_ui::sdl::Language::english, {}, layoutFile(layout));
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error(), "cannot open the window");
  EXPECT_EQ(SDL_WasInit(0), 0u);
  EXPECT_EQ(core.decks().size(), 1u);  // the core keeps its deck; start-up ends the program
}

// Start-up starts SDL's events alone before its threads: a session that got
// no further still ends SDL, and one that goes on starts the rest.
TEST(SdlSessionTest, EventsAloneEndWithTheSessionAndTheRestStartsLater) {
  {
    // The inner block is the point of this test: the session ends with it, and its destructor has
    // to end SDL even though only the events were started.
    player_ui::sdl::SdlSession events;
    player_ui::sdl::startSdlEvents(events);
    ASSERT_TRUE(events.eventsReady) << SDL_GetError();
    // Both flags are asked for but only the events flag may come back, which shows that the video
    // part has not been started yet.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVENTS | SDL_INIT_VIDEO), static_cast<SDL_InitFlags>(SDL_INIT_EVENTS));
  }
  EXPECT_EQ(SDL_WasInit(0), 0u);
  {
    player_ui::sdl::SdlSession session;
    player_ui::sdl::startSdlEvents(session);
    // startSdl works on a session whose events already run and adds video and the fonts to it. The
    // end of this block then ends the lot.
    player_ui::sdl::startSdl(session);
    EXPECT_TRUE(session.sdlReady && session.ttfReady) << SDL_GetError();
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  }
  EXPECT_EQ(SDL_WasInit(0), 0u);
}

// Start-up starts SDL while the audio opens and makes the layout's further
// decks ahead: the shell takes both over instead of starting SDL once more
// and adding decks of its own, gives back the decks the layout leaves over,
// and ends SDL when it goes.
TEST_F(SdlAppTest, TakesOverStartUpsSdlAndDecks) {
  first = core.addDeck();
  const core::api::DeckId second = core.addDeck();
  const core::api::DeckId third = core.addDeck();
  // The decks and the session are made here as start-up would make them, before the app exists.
  player_ui::sdl::SdlSession started;
  player_ui::sdl::startSdl(started);
  ASSERT_TRUE(started.sdlReady && started.ttfReady) << SDL_GetError();

  // The first start's layout has two decks.
  auto created = SdlApp::create(core, first, nullptr, player_ui::sdl::Language::english, {}, folder / "layout",
                                std::move(started), {second, third});
  ASSERT_TRUE(created.has_value()) << created.error();
  app = std::move(*created);
  // Moving the session into the app clears its flags, so the object left behind has nothing to end
  // and SDL lives as long as the app.
  EXPECT_FALSE(started.sdlReady || started.ttfReady);
  ASSERT_EQ(app->deckWindows.size(), 2u);
  EXPECT_EQ(app->deckWindows[1]->deck, second);
  // The first spare deck becomes the second deck of the layout. The third is left over and goes
  // back to the core instead of lingering without a window.
  EXPECT_EQ(core.decks(), (std::vector<core::api::DeckId>{first, second}));
  EXPECT_EQ(core.removedDecks, std::vector<core::api::DeckId>{third});
  EXPECT_TRUE(app->spareDecks.empty());

  // A later new deck is the core's own again.
  app->newDeck(std::nullopt);
  ASSERT_EQ(app->deckWindows.size(), 3u);
  // The id given back must not come up again: a new deck is asked of the core, not taken from the
  // list of spares.
  EXPECT_NE(app->deckWindows[2]->deck, third);

  // Started once, so ended with the shell.
  app.reset();
  EXPECT_EQ(SDL_WasInit(0), 0u);
  // TTF_WasInit returns how many starts are still open, so 0 also rules out that the app started
  // the font library a second time.
  EXPECT_EQ(TTF_WasInit(), 0);
}

TEST_F(SdlAppTest, FirstStartInSeparateWindows) {
  // No layout has been written to this path, so the app opens the default one: two decks, the
  // crossfader and the beats, here with a library.
  start(true, folder / "layout");
  EXPECT_EQ(app->currentMode, WindowMode::separate);
  ASSERT_EQ(app->deckWindows.size(), 2u);
  EXPECT_EQ(app->deckWindows[0]->deck, first);
  EXPECT_EQ(app->deckWindows[0]->number, 1);
  EXPECT_EQ(app->deckWindows[1]->number, 2);
  EXPECT_EQ(title(app->deckWindows[0]->window), "vek - Player 01");
  EXPECT_EQ(title(app->deckWindows[1]->window), "vek - Player 02");
  EXPECT_EQ(title(app->tool(Tool::mixer).window), "vek - Crossfader");
  EXPECT_EQ(title(app->tool(Tool::beats).window), "vek - Beat waveforms");
  EXPECT_EQ(app->tool(Tool::playlist).window, nullptr);
  EXPECT_EQ(title(app->mainWindow), "vek - Library");
  // Two decks, the crossfader, the beats and the library make five; the playlist stays closed at a
  // first start.
  EXPECT_EQ(app->windows.size(), 5u);
  EXPECT_EQ(app->oneWindow, nullptr);
  // The app's own list and SDL's count have to agree, otherwise a window is open that the app does
  // not manage.
  EXPECT_EQ(openWindowCount(), static_cast<int>(app->windows.size()));
  // The font is opened once for all of them.
  ASSERT_NE(app->fonts, nullptr);
  // The pointers are compared: sharing means the very same fonts object, not another one with
  // equal contents.
  for (const auto& window : app->windows) EXPECT_EQ(window->textCache->baseFonts(), app->fonts);

  // The default layout's beat view stands upright: its window too.
  EXPECT_TRUE(app->beatView->vertical);

  // The tests draw with SDL's software renderer.
  EXPECT_STREQ(SDL_GetRendererName(app->deckWindows[0]->window->renderer.get()), "software");

  // Only the first deck window presents with vsync.
  EXPECT_TRUE(app->deckWindows[0]->window->vsync);
  // The count runs over the tool windows and the library as well, not just the other deck.
  EXPECT_EQ(std::count_if(app->windows.begin(), app->windows.end(), [](const auto& w) { return w->vsync; }), 1);

  // Sides A and B for the two decks, queued before the first frame.
  const auto second = app->deckWindows[1]->deck;
  EXPECT_EQ(sidesQueued(core), (std::vector<std::pair<core::api::DeckId, std::uint8_t>>{{first, 1}, {second, 2}}));
  EXPECT_TRUE(frame());
}

TEST_F(SdlAppTest, FirstStartInOneWindow) {
  WindowLayout layout;
  layout.mode = WindowMode::oneWindow;
  // The layout names the mode but has no one-window part, which leaves the contents of the window
  // to the defaults.
  layout.decks.push_back({});
  start(true, layoutFile(layout));
  ASSERT_NE(app->oneWindow, nullptr);
  EXPECT_EQ(app->windows.size(), 1u);
  EXPECT_EQ(title(app->oneWindow), "Vek-Studio");
  EXPECT_TRUE(app->oneWindow->vsync);
  EXPECT_FALSE(app->fullscreen);

  // The one-window part's defaults: two decks, the crossfader and the beats.
  ASSERT_EQ(app->deckWindows.size(), 2u);
  // A pane shows the window title without the "vek - " in front, as there is only one real window
  // to carry the program's name.
  EXPECT_EQ(app->deckWindows[0]->frame->title(), "Player 01");
  EXPECT_EQ(app->deckWindows[1]->frame->title(), "Player 02");
  EXPECT_TRUE(app->tool(Tool::mixer).paneOpen);
  EXPECT_EQ(app->tool(Tool::mixer).frame->title(), "Crossfader");
  EXPECT_TRUE(app->tool(Tool::beats).paneOpen);
  EXPECT_EQ(app->tool(Tool::beats).frame->title(), "Beat waveforms");
  EXPECT_FALSE(app->tool(Tool::playlist).paneOpen);
  // Two decks, two tools and the library are five panes, all in the single window counted above.
  EXPECT_EQ(app->oneWindow->panes.entries.size(), 5u);

  // A size of 0 takes the display's usable area, at most 1047 x 927.
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(app->oneWindow->window.get(), &width, &height);
  SDL_Rect usable{};
  ASSERT_TRUE(SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable));
  // On a display with 1920 x 1000 usable units the window gets 1047 x 927; with 1024 x 740 it gets
  // 1024 x 740.
  EXPECT_EQ(width, std::min(usable.w, 1047));
  EXPECT_EQ(height, std::min(usable.h, 927));

  // The frame arranges the panes: every deck pane gets a place.
  EXPECT_TRUE(frame());
  // A placement exists only after a frame has arranged the panes, which is why this loop comes
  // after frame().
  for (const auto& record : app->deckWindows) {
    const auto* entry = app->oneWindow->panes.find(*record->frame);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->placement.has_value());
    EXPECT_GT(entry->rect.w, 0);
  }
}

// A one window's size comes from whatever display the layout was saved on;
// it opens, and a loaded layout resizes it, within this display's usable area.
TEST_F(SdlAppTest, TheOneWindowFitsTheDisplay) {
  SDL_Rect usable{};
  // Makes a layout with one deck and the given window size; the sizes passed in below are larger
  // than the display on purpose.
  const auto oneWindowOfSize = [](int width, int height) {
    WindowLayout layout;
    layout.mode = WindowMode::oneWindow;
    layout.decks.push_back({});
    player_ui::sdl::OneWindowLayout one;
    one.deckSides = {1};
    one.width = width;
    one.height = height;
    layout.oneWindow = one;
    return layout;
  };
  const auto expectInside = [&](const char* when) {
    SCOPED_TRACE(when);
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowSize(app->oneWindow->window.get(), &width, &height);
    SDL_GetWindowPosition(app->oneWindow->window.get(), &x, &y);
    EXPECT_LE(width, usable.w);
    EXPECT_LE(height, usable.h);
    // Fitting must not shrink the window more than needed: on a display 1920 wide it stays at
    // least 1000 wide, on one 800 wide it takes the full 800.
    EXPECT_GE(width, std::min(usable.w, 1000));
    // The position is checked only where the video driver really moves windows; the size is
    // checked in any case.
    if (windowsMove()) {
      EXPECT_GE(x, usable.x);
      EXPECT_GE(y, usable.y);
      EXPECT_LE(x + width, usable.x + usable.w);
      EXPECT_LE(y + height, usable.y + usable.h);
    }
  };
  // SDL runs here just long enough to measure the display and is ended again, so that start()
  // begins with SDL down. The sizes for the layout file depend on this measurement, so it has to
  // come first.
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO));
  ASSERT_TRUE(SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable));
  SDL_Quit();
  const int wide = usable.w * 2, tall = usable.h * 2;

  start(false, layoutFile(oneWindowOfSize(wide, tall)));
  expectInside("at the start");
  EXPECT_TRUE(frame());

  // The 8 more units make this size differ from the one in the file, and it is again too large in
  // both directions, so it has to be fitted anew.
  app->pendingLayout = oneWindowOfSize(wide + 8, tall + 8);
  EXPECT_TRUE(frame());
  expectInside("a loaded layout");
  // Leaving fullscreen comes back to the fitted size.
  app->setFullscreen(true);
  app->setFullscreen(false);
  expectInside("after fullscreen");
}

TEST_F(SdlAppTest, WithoutALayoutFileOneDeckWindowAndNoTools) {
  start(true);
  EXPECT_FALSE(app->storedLayout.has_value());
  EXPECT_EQ(app->deckWindows.size(), 1u);
  // One deck window and the library are what opens when no layout file is given; this is less than
  // the first start with a file that does not exist yet.
  EXPECT_EQ(app->windows.size(), 2u);
  for (const auto& slot : app->tools) EXPECT_FALSE(slot.isOpen());
  // Without a layout no side is assigned, so nothing waits in the queue.
  EXPECT_TRUE(core.drainCommands().empty());
  if (windowsMove()) {
    // The library window stands 16 units right of the deck window.
    int deckX = 0, deckY = 0, deckW = 0, deckH = 0, libraryX = 0, libraryY = 0;
    SDL_GetWindowPosition(app->deckWindows[0]->window->window.get(), &deckX, &deckY);
    SDL_GetWindowSize(app->deckWindows[0]->window->window.get(), &deckW, &deckH);
    SDL_GetWindowPosition(app->mainWindow->window.get(), &libraryX, &libraryY);
    // The gap is measured from the right edge: a deck window at x 100 and 380 wide puts the
    // library at 100 + 380 + 16 = 496.
    EXPECT_EQ(libraryX, deckX + deckW + 16);
    EXPECT_EQ(libraryY, deckY);
  }
}

TEST_F(SdlAppTest, LayoutDecksGetTheirSidesAndFlags) {
  WindowLayout layout;
  // Each entry holds the placement, the side, the remaining time flag and the cue flag. The three
  // decks differ in these, so a mix-up between decks would show.
  layout.decks = {{Placement{10, 10, 380, 514}, 1, true, false},
                  {Placement{400, 10, 380, 514}, 2, false, true},
                  {Placement{10, 200, 380, 514}, 0, false, false}};
  layout.library = Placement{0, 0, 720, 640};
  start(false, layoutFile(layout));
  ASSERT_EQ(app->deckWindows.size(), 3u);
  const auto sides = sidesQueued(core);
  ASSERT_EQ(sides.size(), 3u);
  EXPECT_EQ(sides[0].second, 1);
  EXPECT_EQ(sides[1].second, 2);
  // Side 0 is sent as a command too and not skipped, so the queue holds one side for each deck.
  EXPECT_EQ(sides[2].second, 0);
  EXPECT_TRUE(app->deckWindows[0]->view->remainingTime);
  EXPECT_FALSE(app->deckWindows[0]->view->cueLoad());
  EXPECT_TRUE(app->deckWindows[1]->view->cueLoad());
  // The rest of the test is about positions, which mean nothing with a driver that does not move
  // windows.
  if (!windowsMove()) return;
  int x = 0, y = 0;
  SDL_GetWindowPosition(app->deckWindows[1]->window->window.get(), &x, &y);
  EXPECT_EQ(x, 400);
  EXPECT_EQ(y, 10);
}

TEST_F(SdlAppTest, OneWindowDeckFlagsShorterThanTheDecksCountAsOff) {
  WindowLayout layout;
  layout.mode = WindowMode::oneWindow;
  layout.decks.push_back({});
  player_ui::sdl::OneWindowLayout one;
  // Three sides open three decks, although layout.decks has a single entry: in the one window the
  // sides set the number.
  one.deckSides = {1, 2, 1};
  // Flags for the first deck only. Decks two and three lie beyond the end of this list and have to
  // come up with both flags off.
  one.deckFlags = {{true, true}};
  one.width = 900;
  one.height = 700;
  layout.oneWindow = one;
  start(false, layoutFile(layout));
  ASSERT_EQ(app->deckWindows.size(), 3u);
  EXPECT_TRUE(app->deckWindows[0]->view->remainingTime);
  EXPECT_TRUE(app->deckWindows[0]->view->cueLoad());
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_FALSE(app->deckWindows[i]->view->remainingTime);
    EXPECT_FALSE(app->deckWindows[i]->view->cueLoad());
  }
  int width = 0, height = 0;
  SDL_GetWindowSize(app->oneWindow->window.get(), &width, &height);
  // A size that is given in the layout is used as it is, unlike the size of 0 that stands for the
  // default.
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 700);
  EXPECT_EQ(sidesQueued(core).size(), 3u);
}

TEST_F(SdlAppTest, NewDeckWindowsCascadeFromTheLastOne) {
  start(false);
  if (!windowsMove()) GTEST_SKIP() << "the video driver does not move windows";
  Placement last = settled(app->deckWindows[0]->window->window.get());
  for (int i = 1; i < 5; ++i) {
    app->newDeck(std::nullopt);
    ASSERT_EQ(app->deckWindows.size(), static_cast<std::size_t>(i + 1));
    // Each window is placed 40 units right of and below the one before and takes over its size.
    // Starting at (100, 100), the fifth deck would stand at (260, 260).
    const Placement expected{last.x + 40, last.y + 40, last.w, last.h};
    const Placement now = settled(app->deckWindows.back()->window->window.get(), expected);
    EXPECT_EQ(now, expected);
    // The next step is measured from the window just opened, not from the first one.
    last = now;
  }
  EXPECT_EQ(title(app->deckWindows[4]->window), "vek - Player 05");
}

TEST(DeckNumbers, TwoDigitsAtLeast) {
  EXPECT_EQ(deckNumberText(1), "01");
  EXPECT_EQ(deckNumberText(9), "09");
  EXPECT_EQ(deckNumberText(10), "10");
  EXPECT_EQ(deckNumberText(123), "123");
  // The prefix goes only when it is there in full, with the space at its end: "vek - " leaves an
  // empty title, while "vek -" stays as it is.
  EXPECT_EQ(player_ui::sdl::SdlApp::paneTitle("vek - Player 10"), "Player 10");
  EXPECT_EQ(player_ui::sdl::SdlApp::paneTitle("vek - "), "");
  EXPECT_EQ(player_ui::sdl::SdlApp::paneTitle("vek -"), "vek -");
  EXPECT_EQ(player_ui::sdl::SdlApp::paneTitle("Spieler"), "Spieler");
}

TEST_F(SdlAppTest, AnUnknownDeckOpensNothingAndUsesNoNumber) {
  start(false);
  EXPECT_FALSE(app->openDeckWindow(999, std::nullopt));
  // The counter moves on only for a window that really opens. Otherwise the failed attempt would
  // leave a gap and the next deck would be number 3.
  EXPECT_EQ(app->deckWindowCounter, 1);
  app->newDeck(std::nullopt);
  EXPECT_EQ(app->deckWindows.back()->number, 2);
}

TEST_F(SdlAppTest, ClosingTheVsyncDeckHandsVsyncToTheFirstRemaining) {
  start(false);
  app->newDeck(std::nullopt);
  app->newDeck(std::nullopt);
  ASSERT_EQ(app->deckWindows.size(), 3u);
  EXPECT_TRUE(app->deckWindows[0]->window->vsync);
  EXPECT_FALSE(app->deckWindows[1]->window->vsync);
  // The id is copied before closing, because the record at index 0 belongs to another deck
  // afterwards.
  const auto closed = app->deckWindows[0]->deck;
  app->closeDeckWindow(closed);
  ASSERT_EQ(app->deckWindows.size(), 2u);
  // Index 0 is now the former second deck, which had no vsync before. It has to take over, or no
  // window would present with vsync any more.
  EXPECT_TRUE(app->deckWindows[0]->window->vsync);
  EXPECT_FALSE(app->deckWindows[1]->window->vsync);
  EXPECT_EQ(core.removedDecks, (std::vector<core::api::DeckId>{closed}));
  EXPECT_FALSE(core.hasDeck(closed));
  EXPECT_EQ(openWindowCount(), 2);
}

TEST_F(SdlAppTest, APlayingDeckIsNeverClosed) {
  start(false);
  publish(first, true);
  EXPECT_TRUE(frame());
  // The call goes straight to closeDeckWindow, which shows that the refusal sits in that method
  // and not only in the code that collects requests.
  app->closeDeckWindow(first);
  EXPECT_EQ(app->deckWindows.size(), 1u);
  EXPECT_TRUE(core.removedDecks.empty());
}

TEST_F(SdlAppTest, AToolReopensWhereItWasClosed) {
  start(false);
  app->openTool(Tool::mixer);
  AppWindow* window = app->tool(Tool::mixer).window;
  ASSERT_NE(window, nullptr);
  int width = 0, height = 0;
  SDL_GetWindowSize(window->window.get(), &width, &height);
  // A tool that has no stored placement opens at its default size.
  EXPECT_EQ(width, 440);
  EXPECT_EQ(height, 280);
  window->applyPlacement(Placement{120, 90, 500, 300});
  int placedX = 120, placedY = 90;
  // Where the driver does not move windows, the position it reports is taken as the expected one,
  // so the comparison still tests the size.
  if (!windowsMove()) SDL_GetWindowPosition(window->window.get(), &placedX, &placedY);
  const Placement placed{placedX, placedY, 500, 300};
  ASSERT_EQ(settled(window->window.get(), placed), placed);
  // Closing stores the window's placement in the tool's slot before the window goes; the next
  // opening reads it from there.
  app->closeTool(Tool::mixer);
  EXPECT_EQ(app->tool(Tool::mixer).window, nullptr);
  ASSERT_TRUE(app->tool(Tool::mixer).placement.has_value());
  EXPECT_EQ(*app->tool(Tool::mixer).placement, placed);
  EXPECT_EQ(app->windows.size(), 1u);

  app->openTool(Tool::mixer);
  // The pointer is fetched again, since the window it pointed to was closed.
  window = app->tool(Tool::mixer).window;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(settled(window->window.get(), placed), placed);

  // Opening an open tool changes nothing; the playlist needs a library.
  app->openTool(Tool::mixer);
  app->openTool(Tool::playlist);
  // The deck and the mixer: neither the second opening nor the playlist has added a window.
  EXPECT_EQ(app->windows.size(), 2u);
}

TEST_F(SdlAppTest, UprightBeatsOpenTurned) {
  start(false);
  // The direction has to be set before opening, because openTool takes the size of the new window
  // from it.
  app->beatView->vertical = true;
  app->openTool(Tool::beats);
  ASSERT_NE(app->tool(Tool::beats).window, nullptr);
  int width = 0, height = 0;
  SDL_GetWindowSize(app->tool(Tool::beats).window->window.get(), &width, &height);
  EXPECT_EQ(width, 200);
  EXPECT_EQ(height, 760);
  // The first deck window already presents with vsync, so the tool must not.
  EXPECT_FALSE(app->tool(Tool::beats).window->vsync);
}

TEST_F(SdlAppTest, OneWindowToolsAndDecksArePanes) {
  WindowLayout layout;
  layout.mode = WindowMode::oneWindow;
  layout.decks.push_back({});
  player_ui::sdl::OneWindowLayout one;
  one.deckSides = {1};
  one.deckFlags = {{}};
  layout.oneWindow = one;
  start(false, layoutFile(layout));
  auto& panes = app->oneWindow->panes;
  // This layout brings its own one-window part, and that part opens no tools: only the pane of the
  // deck is there.
  EXPECT_EQ(panes.entries.size(), 1u);

  app->openTool(Tool::mixer);
  EXPECT_TRUE(app->tool(Tool::mixer).paneOpen);
  EXPECT_EQ(panes.entries.size(), 2u);
  app->closeTool(Tool::mixer);
  EXPECT_FALSE(app->tool(Tool::mixer).paneOpen);
  EXPECT_EQ(panes.entries.size(), 1u);
  EXPECT_NE(app->tool(Tool::mixer).frame, nullptr);  // kept for the next opening

  // A deck pane's close button only asks; the requests close it.
  app->newDeck(std::nullopt);
  ASSERT_EQ(app->deckWindows.size(), 2u);
  const auto second = app->deckWindows[1]->deck;
  // Calls what the pane's close button calls, without a frame in between, so the two steps can be
  // looked at apart.
  app->deckWindows[1]->frame->onClose();
  EXPECT_EQ(app->deckWindows.size(), 2u);
  app->applyWindowRequests();
  EXPECT_EQ(app->deckWindows.size(), 1u);
  EXPECT_EQ(core.removedDecks, (std::vector<core::api::DeckId>{second}));
  EXPECT_EQ(panes.entries.size(), 1u);
  // Decks and tools have come and gone as panes, and the number of real windows is still one.
  EXPECT_EQ(app->windows.size(), 1u);
}

TEST_F(SdlAppTest, ClosingADeckPaneDropsItsEditedPlacement) {
  WindowLayout layout;
  layout.mode = WindowMode::oneWindow;
  layout.decks.push_back({});
  player_ui::sdl::OneWindowLayout one;
  one.deckSides = {1, 2, 0};
  layout.oneWindow = one;
  start(false, layoutFile(layout));
  player_ui::sdl::EditedPanes edited;
  edited.area = Placement{0, 0, 1000, 800};
  // Entries belong to decks by position, and there are only two for three decks. Closing a deck
  // has to cope with an index beyond the end of the list.
  edited.decks = {Placement{0, 0, 300, 400}, Placement{300, 0, 300, 400}};
  app->editedPanes = edited;

  // The third deck has no entry: the entries stay.
  app->closeDeckWindow(app->deckWindows[2]->deck);
  EXPECT_EQ(app->editedPanes->decks.size(), 2u);
  // The first one's entry goes, the second moves up.
  app->closeDeckWindow(app->deckWindows[0]->deck);
  ASSERT_EQ(app->editedPanes->decks.size(), 1u);
  // What remains is the entry at x 300, which belonged to the second deck, so the placements still
  // match the decks after the shift.
  EXPECT_EQ(app->editedPanes->decks[0], (Placement{300, 0, 300, 400}));
}

TEST_F(SdlAppTest, FullscreenRemembersTheWindowBefore) {
  WindowLayout layout;
  layout.mode = WindowMode::oneWindow;
  layout.decks.push_back({});
  player_ui::sdl::OneWindowLayout one;
  one.deckSides = {1};
  one.width = 800;
  one.height = 600;
  layout.oneWindow = one;
  start(false, layoutFile(layout));
  EXPECT_FALSE(app->fullscreen);
  app->setFullscreen(true);
  EXPECT_TRUE(app->fullscreen);
  // The size is noted on the way into fullscreen, as the window itself has another size
  // afterwards.
  EXPECT_EQ(app->savedWindowWidth, 800);
  EXPECT_EQ(app->savedWindowHeight, 600);
  EXPECT_FALSE(app->maximized);
  // The toggle goes by the current state, so here it leaves fullscreen.
  app->toggleFullscreen();
  EXPECT_FALSE(app->fullscreen);
}

TEST_F(SdlAppTest, TheHubGoesBeforeTheWindows) {
  start(false);
  auto hub = std::make_unique<RecordingControllers>();
  bool destroyed = false;
  // The hub writes true through this pointer when it is destroyed, so the variable has to outlive
  // the hub.
  hub->destroyed = &destroyed;
  app->setControllers(std::move(hub));
  EXPECT_FALSE(destroyed);

  // A second hub replaces the first, which goes at once.
  bool secondDestroyed = false;
  auto second = std::make_unique<RecordingControllers>();
  second->destroyed = &secondDestroyed;
  app->setControllers(std::move(second));
  EXPECT_TRUE(destroyed);

  EXPECT_FALSE(secondDestroyed);
  int windowsWhenHubWent = -1;
  // The app holds the hub by its base type, hence the cast. The hub notes here how many windows
  // are open when it goes; -1 would mean that it noted nothing.
  static_cast<RecordingControllers*>(app->controllers.get())->windowsOpenWhenDestroyed = &windowsWhenHubWent;
  app.reset();
  EXPECT_TRUE(secondDestroyed);
  // The deck window was still open when the hub went, so the hub is destroyed first. A result of 0
  // would mean that the order had been turned round.
  EXPECT_EQ(windowsWhenHubWent, 1);
  EXPECT_EQ(SDL_WasInit(0), 0u);
}

TEST_F(SdlAppTest, ALanguageChangeRetitlesTheWindows) {
  // The first start's layout gives two decks and both tools, so there are four titles to check.
  start(false, folder / "layout");
  app->languageDialog = std::make_unique<player_ui::sdl::LanguageDialog>(app->translator);
  app->languageDialog->done = true;
  app->languageDialog->chosen = player_ui::sdl::Language::english;
  app->applyWindowRequests();
  EXPECT_EQ(app->languageDialog, nullptr);
  // The dialog closes, but the callback is not called when the chosen language is the one in use.
  EXPECT_TRUE(languageChanges.empty());  // the same language changes nothing

  app->languageDialog = std::make_unique<player_ui::sdl::LanguageDialog>(app->translator);
  app->languageDialog->done = true;
  app->languageDialog->chosen = player_ui::sdl::Language::spanish;
  app->applyWindowRequests();
  EXPECT_EQ(languageChanges, std::vector<player_ui::sdl::Language>{player_ui::sdl::Language::spanish});
  EXPECT_EQ(app->translator.language(), player_ui::sdl::Language::spanish);
  // A translator of its own supplies the expected tool titles, so they follow the text tables
  // instead of being repeated here.
  const player_ui::sdl::Translator spanish(player_ui::sdl::Language::spanish);
  EXPECT_EQ(title(app->deckWindows[0]->window), "vek - Reproductor 01");
  // The decks keep their numbers; only the words around them are translated.
  EXPECT_EQ(title(app->deckWindows[1]->window), "vek - Reproductor 02");
  EXPECT_EQ(title(app->tool(Tool::mixer).window), spanish.text("window.mixer"));
  EXPECT_EQ(title(app->tool(Tool::beats).window), spanish.text("window.beats"));
}

}  // namespace
}  // namespace vek::test
