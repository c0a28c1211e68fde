// The window requests at the end of the frame: dialog answers with their
// settings writes and controller reconfiguration, the quit question, closed
// decks, an applied layout, tool requests, new decks.
#include <gtest/gtest.h>

#include <optional>

#include "tests/player_ui/sdl/shell/sdl_app_fixture.h"
#include "tests/support/file_contents.h"
#include "tests/support/log_capture.h"

namespace vek::test {
namespace {

using player_ui::sdl::Placement;
using player_ui::sdl::Settings;
using player_ui::sdl::WindowLayout;
using player_ui::sdl::WindowMode;
using Tool = player_ui::sdl::SdlApp::Tool;
namespace fs = std::filesystem;

// Builds a one-window layout whose sides, one for each deck, decide how many decks open: {1} gives
// a single deck on side 1. The lone default entry in layout.decks stays the same whatever their
// number.
WindowLayout oneWindowLayout(std::vector<std::uint8_t> sides) {
  WindowLayout layout;
  layout.mode = WindowMode::oneWindow;
  layout.decks.push_back({});
  player_ui::sdl::OneWindowLayout one;
  one.deckSides = std::move(sides);
  layout.oneWindow = one;
  return layout;
}

class RequestsTest : public SdlAppTest {
 protected:
  // The capture starts only when a test asks for it, after start(), so lines logged while the app
  // is set up do not spoil the exact line checks.
  void captureLog() { log.emplace(); }
  void TearDown() override {
    // The capture ends before the base fixture takes its part down, so nothing logged during the
    // teardown reaches it.
    log.reset();
    SdlAppTest::TearDown();
  }

  std::optional<LogCapture> log;
};

TEST_F(RequestsTest, QuitAsksWhileADeckPlays) {
  start(false, layoutFile(oneWindowLayout({1})));
  // With no deck playing there is nothing to ask: quit() sets the flag at once, and the next
  // frame() returns false, which is the sign to leave the loop.
  app->quit();
  EXPECT_TRUE(app->quitRequested);
  EXPECT_FALSE(frame());

  // The flag is taken back by hand so that the same app can go on to the case with a playing deck.
  app->quitRequested = false;
  publish(first, true);
  // quit() goes by what the app knows of its decks, so a frame runs between publishing the playing
  // status and asking.
  ASSERT_TRUE(frame());
  app->quit();
  EXPECT_FALSE(app->quitRequested);
  // Instead of setting the flag, quit() makes a dialog and hosts it in the one window as the
  // active pane, on layer 1, with the cancel button active.
  ASSERT_NE(app->confirmDialog, nullptr);
  EXPECT_EQ(app->dialogHost, app->oneWindow);
  EXPECT_EQ(app->oneWindow->panes.active, app->confirmDialog.get());
  EXPECT_TRUE(app->confirmDialog->cancelButton.active);
  const auto* entry = app->oneWindow->panes.find(*app->confirmDialog);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->layer, 1);

  // Asking again while the question is open changes nothing.
  const auto* dialog = app->confirmDialog.get();
  // The pointer is compared, so a second dialog with the same text in place of the first would
  // fail here.
  app->quit();
  EXPECT_EQ(app->confirmDialog.get(), dialog);

  // Cancelled: the dialog goes, the program stays.
  app->confirmDialog->cancelled = true;
  // done is what makes the frame act on the dialog; cancelled only says how it was answered. done
  // alone counts as a confirmation, as the last part of this test shows.
  app->confirmDialog->done = true;
  ASSERT_TRUE(frame());
  EXPECT_EQ(app->confirmDialog, nullptr);
  EXPECT_EQ(app->dialogHost, nullptr);
  EXPECT_FALSE(app->oneWindow->panes.contains(*dialog));
  EXPECT_TRUE(frame());

  // Confirmed: the next frame ends the loop.
  app->quit();
  ASSERT_NE(app->confirmDialog, nullptr);
  app->confirmDialog->done = true;
  // The frame that takes the answer still returns true and sets quitRequested on its way; only the
  // frame after it returns false.
  ASSERT_TRUE(frame());
  EXPECT_TRUE(app->quitRequested);
  EXPECT_FALSE(frame());
}

TEST_F(RequestsTest, QuitWithoutAHostWindowDoesNotAsk) {
  start(false);  // separate windows without a library: no main window
  publish(first, true);
  ASSERT_TRUE(frame());
  // With no window to host the question, quit() does nothing while the deck plays: it neither
  // makes a dialog nor sets the flag, so the music goes on.
  app->quit();
  EXPECT_EQ(app->confirmDialog, nullptr);
  EXPECT_FALSE(app->quitRequested);
}

TEST_F(RequestsTest, TheSoundDialogWritesItsKeyLockEngine) {
  start(false, layoutFile(oneWindowLayout({1})));
  app->setSettingsFile(folder / "settings");
  Settings settings;
  settings.keylockEngine = vek::core::api::StretcherKind::soundTouch;
  // The dialog is made directly with the settings it is to write, and done stands in for a press
  // of its OK button.
  app->soundDialog = std::make_unique<player_ui::sdl::SoundDialog>(app->translator, settings);
  ASSERT_TRUE(app->hostDialog(*app->soundDialog));
  app->soundDialog->done = true;
  ASSERT_TRUE(frame());
  EXPECT_EQ(app->soundDialog, nullptr);
  // The whole Settings value is compared, so a field other than the engine that is lost or changed
  // on the way through the file shows up too.
  EXPECT_EQ(player_ui::sdl::loadSettings(folder / "settings"), settings);

  // Cancelled: nothing is written.
  Settings other = settings;
  other.keylockEngine = vek::core::api::StretcherKind::vocoder;
  app->soundDialog = std::make_unique<player_ui::sdl::SoundDialog>(app->translator, other);
  app->soundDialog->done = true;
  app->soundDialog->cancelled = true;
  // This dialog was not hosted in a window, so the requests are applied directly without drawing a
  // frame. The file must still hold soundTouch, not the vocoder chosen here.
  app->applyWindowRequests();
  EXPECT_EQ(player_ui::sdl::loadSettings(folder / "settings"), settings);
}

TEST_F(RequestsTest, ASettingsFileThatCannotBeWrittenIsLogged) {
  start(false, layoutFile(oneWindowLayout({1})));
  // A folder standing where the file should be makes the write fail without any need to change
  // access rights.
  fs::create_directories(folder / "settings-folder");
  app->setSettingsFile(folder / "settings-folder");
  captureLog();
  app->soundDialog = std::make_unique<player_ui::sdl::SoundDialog>(app->translator, Settings{});
  app->soundDialog->done = true;
  app->applyWindowRequests();
  EXPECT_EQ(app->soundDialog, nullptr);  // it closes all the same
  ASSERT_EQ(log->lines.size(), 1u);
  // The full text is checked: the path tells the user which file is meant, and the reason follows
  // it.
  EXPECT_EQ(log->lines[0], "vek: cannot write the settings to " + (folder / "settings-folder").string() +
                           ": the file there cannot be read");
}

// A settings file that exists but cannot be read (a valid one over the
// reader's size limit) opens the dialogs with the defaults; their OK, the
// daylight switch and a language change leave it as it is and say so in the
// library's status line.
TEST_F(RequestsTest, AnUnreadableSettingsFileIsLeftAloneAndTheStatusLineSaysSo) {
  // This test needs the library, because the notice it checks belongs to libraryView.
  start(true, layoutFile(oneWindowLayout({1})));
  const fs::path path = folder / "settings";
  std::string text = "vek-settings 1\ncolors daylight\n";
  // Lines are added until the text is longer than 1024 * 1024 = 1048576 bytes. Each one names
  // another port, so the size alone is what keeps the file from being read.
  for (int i = 0; text.size() <= 1024 * 1024; ++i) text += "controller Port " + std::to_string(i) + "\tMapping\n";
  writeFile(path, text);
  app->setSettingsFile(path);
  // The app leaves storing the language to this callback. Handing back the result of storeLanguage
  // lets the app learn that the write failed.
  app->onLanguageChanged = [path](player_ui::sdl::Language chosen) {
    return player_ui::sdl::storeLanguage(path, chosen);
  };
  captureLog();

  // The three dialog entries only leave an answered dialog behind, which the frame in the loop
  // below picks up; the daylight entry calls saveSettings directly. An ASSERT that fails inside a
  // lambda leaves only that lambda, so the loop still runs its own checks.
  const std::pair<const char*, std::function<void()>> writers[] = {
      {"sound", [&] {
         app->openSoundDialog();
         ASSERT_NE(app->soundDialog, nullptr);
         app->soundDialog->done = true;
       }},
      {"devices", [&] {
         app->openDevicesDialog();
         ASSERT_NE(app->devicesDialog, nullptr);
         app->devicesDialog->done = true;
         app->devicesDialog->result = player_ui::sdl::DevicesResult::confirmed;
       }},
      {"language", [&] {
         app->openLanguageDialog();
         ASSERT_NE(app->languageDialog, nullptr);
         app->languageDialog->chosen = player_ui::sdl::Language::german;
         app->languageDialog->done = true;
       }},
      {"daylight", [&] { app->saveSettings(true); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    // The key is emptied before each writer, otherwise the notice left by the one before would
    // satisfy the check.
    app->libraryView->notice.key.clear();
    write();
    ASSERT_TRUE(frame());
    // The contents are compared as a whole, so even a rewrite that kept the readable parts would
    // be noticed.
    EXPECT_EQ(readFile(path), text);
    EXPECT_EQ(app->libraryView->notice.key, "library.notice.settings_unreadable");
    EXPECT_TRUE(app->libraryView->notice.visible());
  }
  // Only lines with this start are counted, because other messages may land in the same capture.
  // Four writers must give four lines, one each.
  const auto settingsLines = std::count_if(log->lines.begin(), log->lines.end(), [](const std::string& line) {
    return line.starts_with("vek: cannot write the settings");
  });
  EXPECT_EQ(settingsLines, 4) << ::testing::PrintToString(log->lines);
}

TEST_F(RequestsTest, TheDevicesDialogWritesAndReconfiguresTheControllers) {
  start(false, layoutFile(oneWindowLayout({1})));
  app->setSettingsFile(folder / "settings");
  auto hub = std::make_unique<RecordingControllers>();
  // The app takes over the hub below; the reference stays good for as long as the app keeps that
  // hub.
  RecordingControllers& recorder = *hub;
  // This is what the hub answers when it is configured. The app is to log it with "vek: " in
  // front.
  recorder.configureMessages = {"no such port: Pad"};
  app->setControllers(std::move(hub));
  captureLog();

  Settings settings;
  settings.bufferFrames = 512;
  // An assignment with an empty mapping has to reach both the settings file and the hub unchanged,
  // not be dropped on the way.
  settings.controllerAssignments = {{"Pad", "Pad mapping"}, {"Keys", ""}};
  app->devicesDialog = std::make_unique<player_ui::sdl::DevicesDialog>(
      app->translator, settings, player_ui::sdl::periodLatencies(48000), std::vector<std::string>{}, std::vector<std::string>{},
      std::vector<std::string>{}, std::vector<std::string>{}, std::string{});
  app->devicesDialog->done = true;
  // Unlike the sound dialog with its cancelled flag, this one tells its outcome through result,
  // which has to be set together with done.
  app->devicesDialog->result = player_ui::sdl::DevicesResult::confirmed;
  app->applyWindowRequests();
  EXPECT_EQ(app->devicesDialog, nullptr);
  EXPECT_EQ(player_ui::sdl::loadSettings(folder / "settings"), settings);
  // One confirmed dialog configures the hub exactly once, with the same assignments that went into
  // the file.
  ASSERT_EQ(recorder.configured.size(), 1u);
  EXPECT_EQ(recorder.configured[0], settings.controllerAssignments);
  // The hub's message is the only line, so writing the settings logged nothing.
  EXPECT_EQ(log->lines, std::vector<std::string>{"vek: no such port: Pad"});

  // Cancelled: nothing happens.
  app->devicesDialog = std::make_unique<player_ui::sdl::DevicesDialog>(
      app->translator, Settings{}, player_ui::sdl::periodLatencies(48000), std::vector<std::string>{}, std::vector<std::string>{},
      std::vector<std::string>{}, std::vector<std::string>{}, std::string{});
  app->devicesDialog->done = true;
  app->devicesDialog->result = player_ui::sdl::DevicesResult::cancelled;
  app->applyWindowRequests();
  EXPECT_EQ(app->devicesDialog, nullptr);
  // The count still stands at 1 from the confirmed dialog. Since this dialog holds default
  // settings, writing them would also change the file checked next.
  EXPECT_EQ(recorder.configured.size(), 1u);
  EXPECT_EQ(player_ui::sdl::loadSettings(folder / "settings"), settings);
}

TEST_F(RequestsTest, ToolRequestsAndNewDecksAtTheEndOfTheFrame) {
  start(false);
  app->tool(Tool::mixer).request = player_ui::sdl::toolRequestOpen;
  app->tool(Tool::beats).request = player_ui::sdl::toolRequestOpen;
  app->tool(Tool::playlist).request = player_ui::sdl::toolRequestOpen;  // no library: no view
  // Requests for new decks are a count, not a flag: with the deck from the start, 3 requests make
  // 4 deck windows within one frame.
  app->newDeckRequests = 3;
  ASSERT_TRUE(frame());
  EXPECT_NE(app->tool(Tool::mixer).window, nullptr);
  EXPECT_NE(app->tool(Tool::beats).window, nullptr);
  EXPECT_EQ(app->tool(Tool::playlist).window, nullptr);
  // A request is used up even when it could not be met, as with the playlist; otherwise it would
  // be tried again in the next frame.
  for (const auto& slot : app->tools) EXPECT_EQ(slot.request, 0);
  EXPECT_EQ(app->deckWindows.size(), 4u);
  EXPECT_EQ(app->newDeckRequests, 0);

  app->tool(Tool::mixer).request = player_ui::sdl::toolRequestClose;
  ASSERT_TRUE(frame());
  EXPECT_EQ(app->tool(Tool::mixer).window, nullptr);
  // Four deck windows and the beats window remain after the mixer has gone.
  EXPECT_EQ(app->windows.size(), 5u);
}

TEST_F(RequestsTest, ALayoutWithFewerDecksClosesTheLastOnesButNoPlayingDeck) {
  start(false);
  for (int i = 0; i < 3; ++i) app->newDeck(std::nullopt);
  ASSERT_EQ(app->deckWindows.size(), 4u);
  const auto second = app->deckWindows[1]->deck;
  const auto third = app->deckWindows[2]->deck;
  const auto fourth = app->deckWindows[3]->deck;
  // The third deck is neither the first nor the last, so the layout has to skip it and go on
  // closing decks before it.
  publish(third, true);
  ASSERT_TRUE(frame());
  // Commands queued so far are thrown away, so that the first one read after the layout is the
  // layout's own.
  core.drainCommands();

  WindowLayout layout;
  // One deck for four open ones: side 2, remaining time off, cue on. Closing runs from the back:
  // the fourth goes, the playing third stays, the second goes, and the first is left to take the
  // entry.
  layout.decks = {{Placement{0, 0, 380, 514}, 2, false, true}};
  layout.library = Placement{0, 0, 720, 640};
  layout.mixer = {true, Placement{10, 10, 440, 280}};
  layout.beatsVertical = true;
  app->pendingLayout = layout;
  ASSERT_TRUE(frame());
  EXPECT_FALSE(app->pendingLayout.has_value());
  ASSERT_EQ(app->deckWindows.size(), 2u);
  EXPECT_EQ(app->deckWindows[0]->deck, first);
  EXPECT_EQ(app->deckWindows[1]->deck, third);
  // The order matters here: it shows that decks are closed from the last to the first.
  EXPECT_EQ(core.removedDecks, (std::vector<core::api::DeckId>{fourth, second}));
  EXPECT_TRUE(app->deckWindows[0]->view->cueLoad());
  EXPECT_TRUE(app->beatView->vertical);
  // The tools follow the layout: the mixer opens where it says, the others close.
  ASSERT_NE(app->tool(Tool::mixer).window, nullptr);
  int width = 0, height = 0;
  SDL_GetWindowSize(app->tool(Tool::mixer).window->window.get(), &width, &height);
  EXPECT_EQ(width, 440);
  EXPECT_EQ(height, 280);
  EXPECT_EQ(app->tool(Tool::beats).window, nullptr);
  const auto commands = core.drainCommands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0].type, core::api::CommandType::crossfaderSide);
  EXPECT_EQ(commands[0].deck, first);
  EXPECT_EQ(commands[0].choice, 2);
}

TEST_F(RequestsTest, AOneWindowLayoutWithoutItsPartGetsTheDefaults) {
  start(false, layoutFile(oneWindowLayout({1})));
  ASSERT_EQ(app->deckWindows.size(), 1u);
  ASSERT_FALSE(app->tool(Tool::mixer).paneOpen);
  app->openTool(Tool::playlist);  // no view: stays closed
  WindowLayout layout;
  layout.mode = WindowMode::oneWindow;
  layout.decks.push_back({});
  // The layout has no one-window part, so the defaults come in: two decks with the mixer and the
  // beats open, although the window had one deck and no open tools before.
  app->pendingLayout = layout;
  ASSERT_TRUE(frame());
  EXPECT_EQ(app->deckWindows.size(), 2u);
  EXPECT_TRUE(app->tool(Tool::mixer).paneOpen);
  EXPECT_TRUE(app->tool(Tool::beats).paneOpen);
  EXPECT_FALSE(app->tool(Tool::playlist).paneOpen);
  EXPECT_FALSE(app->editedPanes.has_value());
  EXPECT_FALSE(app->fullscreen);
}

// The sides a saved layout records, deck by deck.
std::vector<std::uint8_t> capturedSides(const player_ui::sdl::SdlApp& app) {
  std::vector<std::uint8_t> sides;
  for (const auto& deck : app.captureLayout().decks) sides.push_back(deck.side);
  return sides;
}

TEST_F(RequestsTest, AFullRingHoldsTheSideCommandsBackUntilThereIsRoom) {
  start(false);
  app->newDeck(std::nullopt);
  // Far more commands are offered than the ring holds. It keeps 256, as the count below shows, and
  // then refuses the side commands of the layout.
  core.fillRing(1000);
  WindowLayout layout;
  layout.decks = {{Placement{0, 0, 380, 514}, 1, true, false}, {Placement{0, 0, 380, 514}, 2, false, false}};
  app->applyLayout(layout);
  EXPECT_TRUE(app->deckWindows[0]->view->remainingTime);  // the flags are set all the same
  // Refused sides are nothing the decks have: a save now keeps them on no side.
  EXPECT_EQ(capturedSides(*app), (std::vector<std::uint8_t>{0, 0}));
  // Reading the ring also empties it, which makes the room that the next frame needs.
  const auto refused = core.drainCommands();
  EXPECT_EQ(refused.size(), 256u);
  for (const auto& command : refused) EXPECT_NE(command.type, core::api::CommandType::crossfaderSide);

  // With room again the next frame sends them, once.
  ASSERT_TRUE(frame());
  std::vector<std::pair<core::api::DeckId, std::uint8_t>> sent;
  for (const auto& command : core.drainCommands()) {
    if (command.type == core::api::CommandType::crossfaderSide) sent.emplace_back(command.deck, command.choice);
  }
  const std::vector<std::pair<core::api::DeckId, std::uint8_t>> expected{{app->deckWindows[0]->deck, 1},
                                                                         {app->deckWindows[1]->deck, 2}};
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(capturedSides(*app), (std::vector<std::uint8_t>{1, 2}));
  // One more frame shows that the held-back sides were forgotten once sent; otherwise they would
  // be queued again each time.
  ASSERT_TRUE(frame());
  for (const auto& command : core.drainCommands()) EXPECT_NE(command.type, core::api::CommandType::crossfaderSide);
}

TEST_F(RequestsTest, ASideChosenWhileTheOutputIsLostIsTheOneSaved) {
  start(false);
  WindowLayout layout;
  layout.decks = {{Placement{0, 0, 380, 514}, 1, false, false}};
  layout.mixer = {true, Placement{0, 0, 440, 280}};
  // Side 1 is queued here, but no status is published afterwards, so the app does not see it
  // confirmed.
  app->applyLayout(layout);
  ASSERT_TRUE(frame());
  ASSERT_NE(app->tool(Tool::mixer).window, nullptr);
  // No callback runs: the status never shows side A, and the user puts the
  // deck on side B in the mixer.
  app->mixerView->sideBList.chosen = 1;
  ASSERT_TRUE(frame());
  // The user's choice counts although nothing has confirmed it: the save has 2, not the 1 of the
  // layout.
  EXPECT_EQ(capturedSides(*app), (std::vector<std::uint8_t>{2}));

  // The output comes back: the engine takes both commands in order.
  core::api::DeckStatus status = FakeCore::initialStatus(first);
  // The queued side commands are replayed in their order and the last one wins: first 1 from the
  // layout, then 2 from the mixer.
  for (const auto& command : core.drainCommands()) {
    if (command.type == core::api::CommandType::crossfaderSide) status.crossfaderSide = command.choice;
  }
  ASSERT_EQ(status.crossfaderSide, 2);
  publish(status);
  // Two frames run after the status arrives, so a side that fell back only one frame later would
  // be caught as well.
  ASSERT_TRUE(frame());
  ASSERT_TRUE(frame());
  EXPECT_EQ(capturedSides(*app), (std::vector<std::uint8_t>{2}));
}

}  // namespace
}  // namespace vek::test
