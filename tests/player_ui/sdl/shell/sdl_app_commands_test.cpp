// The menu commands on the application side, the dialogs they open and what
// confirming them writes, the Mixxx mapping import, and the layout commands,
// driven through the library view's menu where the menu offers them.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "player_ui/sdl/files/layout_file.h"
#include "player_ui/sdl/browser/library_view.h"
#include "player_ui/sdl/browser/menu_model.h"
#include "player_ui/sdl/browser/playlist_view.h"
#include "player_ui/sdl/files/settings_file.h"
#include "player_ui/sdl/toolkit/theme.h"
#include "tests/player_ui/sdl/shell/sdl_app_fixture.h"
#include "tests/support/fake_controllers.h"
#include "tests/support/file_contents.h"
#include "tests/support/log_capture.h"

namespace vek::test {
namespace {

namespace fs = std::filesystem;
namespace menu_id = player_ui::sdl::menu_id;
using player_ui::sdl::LayoutLoadResult;
using player_ui::sdl::MenuEntry;
using player_ui::sdl::Placement;
using player_ui::sdl::Settings;
using player_ui::sdl::WindowLayout;
using player_ui::sdl::WindowMode;
using Tool = player_ui::sdl::SdlApp::Tool;

// The lines stand in a different order from the one a rewrite produces, and the two controllers
// are not sorted, so a save that merely patched the text in place would show. A tab parts the port
// name from the mapping name, since both may hold spaces.
constexpr std::string_view settingsWithControllers =
    "vek-settings 1\n"
    "controller Launch Control\tLaunch\n"
    "colors dark\n"
    "keylock soundtouch\n"
    "output-device USB Audio\n"
    "buffer-frames 512\n"
    "controller DJ2Go\tNumark\n";

// Drives the application by menu id and then checks its members, the windows and the files on
// disk. Many commands only leave a request or a finished dialog behind, and the next frame() acts
// on it. A check placed before that frame sees the request, one placed after it sees the result.
class CommandsTest : public SdlAppTest {
 protected:
  void SetUp() override {
    // The theme is one global for the whole process, not part of the app, so a test that switches
    // it would otherwise change the starting point of the next.
    player_ui::sdl::daylightTheme = false;
  }
  void TearDown() override {
    SdlAppTest::TearDown();
    // Reset after the base fixture has finished, so the tests that follow in the same process
    // begin with the dark theme too.
    player_ui::sdl::daylightTheme = false;
  }

  // The first start on the default layout of the offscreen display, with a
  // settings file path unless told otherwise.
  SdlApp& startWithLibrary(bool withSettings = true, fs::path layout = {}) {
    // An empty path stands for layoutPath. As long as no test has written that file there is
    // nothing to read, which gives the default layout; a second call after a save reads the saved
    // one instead.
    start(true, layout.empty() ? layoutPath : std::move(layout));
    if (withSettings) app->setSettingsFile(settingsPath);
    // A fixed list instead of the machine's own outputs, so what the devices dialog shows does not
    // depend on where the tests run.
    app->outputDeviceNames = [] { return std::vector<std::string>{"Speakers"}; };
    return *app;
  }

  // Valid only between a start and app.reset(), as the view belongs to the app. Don't hold the
  // reference across a restart.
  player_ui::sdl::LibraryView& view() { return *app->libraryView; }
  void choose(std::int32_t id) { view().chooseMenuEntry(id); }

  // Builds the menus afresh on each call, so enabled and checked show the state at that moment.
  // The returned entry is a copy and does not follow later changes. An unknown id fails the test
  // but lets it go on with a default entry.
  MenuEntry entry(std::int32_t id) {
    for (const auto& menu : player_ui::sdl::buildLibraryMenus(view()))
      for (const auto& e : menu.entries)
        if (e.id == id) return e;
    ADD_FAILURE() << "no menu entry " << id;
    return {};
  }

  // Asks SDL at once, without the settling that windowSet() waits for, so it suits comparisons of
  // size better than of position.
  static Placement placementOf(const player_ui::sdl::AppWindow* window) {
    Placement p;
    SDL_GetWindowPosition(window->window.get(), &p.x, &p.y);
    SDL_GetWindowSize(window->window.get(), &p.w, &p.h);
    return p;
  }

  // Every open window's title and placement, in window order.
  // Every window as it stands once the video driver has placed it.
  std::vector<std::pair<std::string, Placement>> windowSet() const {
    // Sorted by title, so two runs that opened the same windows in a different order still compare
    // equal.
    std::vector<std::pair<std::string, Placement>> set;
    for (const auto& window : app->windows) set.emplace_back(title(window.get()), settled(window->window.get()));
    std::sort(set.begin(), set.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return set;
  }

  // A layout holds a part for separate windows and a part for the one window side by side. This
  // one fills both: a single default deck record for the first, and the default arrangement for
  // the second, which is the one the mode selects.
  WindowLayout oneWindowLayout() {
    WindowLayout layout;
    layout.mode = WindowMode::oneWindow;
    layout.decks.push_back({});
    layout.oneWindow = player_ui::sdl::defaultOneWindowLayout();
    return layout;
  }

  // Both paths are only names inside the fixture's folder. Neither file exists until a test or a
  // command writes it, and several tests rely on that to prove that nothing was written.
  const fs::path layoutPath = folder / "layout";
  const fs::path settingsPath = folder / "settings";
};

// ---- Settings and dialogs ----

TEST_F(CommandsTest, DaylightRewritesTheSettingsInOrderAndKeepsControllerLines) {
  writeFile(settingsPath, settingsWithControllers);
  startWithLibrary();
  EXPECT_FALSE(entry(menu_id::daylight).checked);

  choose(menu_id::daylight);
  EXPECT_TRUE(player_ui::sdl::daylightTheme);
  EXPECT_TRUE(entry(menu_id::daylight).checked);
  // The whole file is compared, so order counts: buffer-frames moves ahead of output-device, and
  // DJ2Go ahead of Launch Control. The input has no output-channels line; the record's value of 2
  // is written out all the same.
  EXPECT_EQ(readFile(settingsPath),
            "vek-settings 1\n"
            "buffer-frames 512\n"
            "output-device USB Audio\n"
            "output-channels 2\n"
            "keylock soundtouch\n"
            "colors daylight\n"
            "controller DJ2Go\tNumark\n"
            "controller Launch Control\tLaunch\n");

  // The second toggle reads back what the first one wrote, so the two assignments have to survive
  // two rewrites.
  choose(menu_id::daylight);
  EXPECT_FALSE(player_ui::sdl::daylightTheme);
  EXPECT_FALSE(player_ui::sdl::loadSettings(settingsPath).daylightColors);
  EXPECT_EQ(player_ui::sdl::loadSettings(settingsPath).controllerAssignments.size(), 2u);
  EXPECT_TRUE(frame());
}

TEST_F(CommandsTest, DaylightWithoutASettingsFileOnlyChangesTheTheme) {
  startWithLibrary(false);
  LogCapture log;
  // With no path there is nothing to save, which is not a failure, hence the empty log.
  choose(menu_id::daylight);
  EXPECT_TRUE(player_ui::sdl::daylightTheme);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(fs::exists(settingsPath));
  // Without the path the sound and devices dialogs are not offered.
  EXPECT_FALSE(entry(menu_id::sound).enabled);
  EXPECT_FALSE(entry(menu_id::devices).enabled);
  EXPECT_TRUE(entry(menu_id::language).enabled);
}

TEST_F(CommandsTest, DaylightOverAnUnreadableSettingsFileLogsAndKeepsIt) {
  // A directory in place of the file makes reading fail on any platform, even for a privileged
  // user. The child inside keeps it from being empty and shows afterwards that the directory was
  // not replaced.
  fs::create_directories(settingsPath / "inside");
  startWithLibrary();
  LogCapture log;
  choose(menu_id::daylight);
  EXPECT_TRUE(player_ui::sdl::daylightTheme);  // for this run all the same
  EXPECT_TRUE(log.has("vek: cannot write the settings to " + settingsPath.string() +
                      ": the file there cannot be read"))
      << log.lines.size();
  EXPECT_TRUE(fs::is_directory(settingsPath / "inside"));
}

TEST_F(CommandsTest, ConfirmingTheSoundDialogOverADirectoryLogsTheFailure) {
  fs::create_directories(settingsPath);
  startWithLibrary();
  choose(menu_id::sound);
  ASSERT_NE(app->soundDialog, nullptr);
  EXPECT_EQ(app->soundDialog->settings, Settings{});  // an unreadable file gives the defaults
  // The dialog is a pane of the main window: dialogHost names the window showing it, and making it
  // the active pane directs input to it. Both have to be undone when it closes, or the host would
  // point to a dialog that is gone.
  EXPECT_EQ(app->dialogHost, app->mainWindow);
  EXPECT_EQ(app->mainWindow->panes.active, app->soundDialog.get());

  LogCapture log;
  app->soundDialog->settings.keylockEngine = vek::core::api::StretcherKind::soundTouch;
  // Setting done stands in for the click on the confirm button. The app looks at it in the next
  // frame, and only there writes the settings and drops the dialog.
  app->soundDialog->done = true;
  EXPECT_TRUE(frame());
  EXPECT_EQ(app->soundDialog, nullptr);
  EXPECT_EQ(app->dialogHost, nullptr);
  EXPECT_TRUE(log.has("vek: cannot write the settings to " + settingsPath.string() +
                      ": the file there cannot be read"));
  // The dialog closes although the write failed, so the notice in the library view is what tells
  // the user; the log line alone would go unseen.
  EXPECT_EQ(app->libraryView->notice.key, "library.notice.settings_unreadable");
  EXPECT_TRUE(fs::is_directory(settingsPath));
}

TEST_F(CommandsTest, TheSoundDialogWritesTheRecordItReadWithTheChosenEngine) {
  writeFile(settingsPath, settingsWithControllers);
  startWithLibrary();
  choose(menu_id::sound);
  ASSERT_NE(app->soundDialog, nullptr);
  // Parsed from the same text the app read, then changed in the engine alone. Comparing the
  // complete file therefore also catches a lost output device, buffer size or controller line.
  Settings expected = player_ui::sdl::parseSettings(settingsWithControllers);
  EXPECT_EQ(app->soundDialog->settings, expected);

  app->soundDialog->settings.keylockEngine = vek::core::api::StretcherKind::vocoder;
  app->soundDialog->done = true;
  EXPECT_TRUE(frame());
  expected.keylockEngine = vek::core::api::StretcherKind::vocoder;
  EXPECT_EQ(readFile(settingsPath), player_ui::sdl::formatSettings(expected));
}

TEST_F(CommandsTest, OneDialogAtATime) {
  startWithLibrary();
  choose(menu_id::language);
  ASSERT_NE(app->languageDialog, nullptr);
  EXPECT_EQ(app->languageDialog->chosen, player_ui::sdl::Language::english);
  EXPECT_EQ(app->mainWindow->panes.active, app->languageDialog.get());

  // Both choices are dropped, not queued. Once the language dialog is closed, the sound dialog has
  // to be chosen again to appear.
  choose(menu_id::sound);
  choose(menu_id::devices);
  EXPECT_EQ(app->soundDialog, nullptr);
  EXPECT_EQ(app->devicesDialog, nullptr);

  // Quitting while a deck plays asks nothing either while a dialog is open.
  publish(first, true);
  // The frame lets the app take in the published status before quit is chosen; without it the deck
  // would not yet count as playing and the check below would prove nothing.
  EXPECT_TRUE(frame());
  choose(menu_id::quit);
  EXPECT_EQ(app->confirmDialog, nullptr);
  // The quit itself is ignored as well, not just the question, so the app goes on running behind
  // the open dialog.
  EXPECT_FALSE(app->quitRequested);

  // done alone would count as a confirmation; cancelled has to be set with it for the choice to be
  // discarded.
  app->languageDialog->cancelled = true;
  app->languageDialog->done = true;
  EXPECT_TRUE(frame());
  choose(menu_id::sound);
  EXPECT_NE(app->soundDialog, nullptr);
}

TEST_F(CommandsTest, TheDevicesDialogListsTheUnpluggedDeviceAndTheFirstFourPorts) {
  // The saved device is missing from the fixed list of outputs. It has to be added to the dialog's
  // choices, or opening and confirming the dialog could silently switch to another device.
  writeFile(settingsPath, "vek-settings 1\noutput-device Unplugged USB\n");
  startWithLibrary();
  auto hub = std::make_unique<FakeControllers>();
  // Six ports for a dialog that takes four: P5 and P6 drop out, and the proposal for P5 goes with
  // them. The proposal for P2 lands at index 1, because proposals run parallel to ports and leave
  // an empty string where there is none.
  hub->ports = {"P1", "P2", "P3", "P4", "P5", "P6"};
  hub->mappings = {"Numark", "Launch"};
  hub->proposals = {{"P2", "Numark"}, {"P5", "Launch"}};
  app->setControllers(std::move(hub));
  core.rate = 44100;
  // Keyed by buffer size, in seconds: 256 frames at 0.0373 s become 37.3 ms at index 1. There is
  // no entry for 128 frames, the size at index 0, so that one stays without a value.
  core.heard = {{256, 0.0373}};

  choose(menu_id::devices);
  ASSERT_NE(app->devicesDialog, nullptr);
  const player_ui::sdl::DevicesDialog& dialog = *app->devicesDialog;
  EXPECT_EQ(dialog.outputs, (std::vector<std::string>{"Speakers", "Unplugged USB"}));
  EXPECT_EQ(dialog.ports, (std::vector<std::string>{"P1", "P2", "P3", "P4"}));
  EXPECT_EQ(dialog.proposals, (std::vector<std::string>{"", "Numark", "", ""}));
  EXPECT_EQ(dialog.mappings, (std::vector<std::string>{"Numark", "Launch"}));
  // What the output says is heard; nothing where it cannot tell.
  EXPECT_EQ(dialog.latencyMs[1], 37.3);
  EXPECT_FALSE(dialog.latencyMs[0].has_value());
  EXPECT_EQ(dialog.settings.outputDevice, "Unplugged USB");
  EXPECT_TRUE(dialog.message.empty());
}

TEST_F(CommandsTest, WithoutAHubOrARateTheDevicesDialogStillOpens) {
  startWithLibrary();
  core.rate = 0;
  choose(menu_id::devices);
  ASSERT_NE(app->devicesDialog, nullptr);
  // 128 frames at 1 frame per second last 128 s, or 128000 ms. The number is useless as a latency,
  // but it shows that the division by the rate is guarded.
  EXPECT_EQ(app->devicesDialog->latencyMs[0], 128000.0);  // a rate of 0 counts as 1
  EXPECT_TRUE(app->devicesDialog->ports.empty());
  EXPECT_TRUE(app->devicesDialog->mappings.empty());
}

TEST_F(CommandsTest, ImportingAMappingShowsItsNameAndCountsAndReconfigures) {
  writeFile(settingsPath, settingsWithControllers);
  startWithLibrary();
  auto owned = std::make_unique<FakeControllers>();
  // Taken before the move, because the app owns the hub from then on. The reference stays good
  // only as long as the app keeps that hub.
  FakeControllers& hub = *owned;
  // 12 controls were taken over. The message adds the other two counts together, so 2 and 1 are
  // shown as 3 left out.
  hub.importOutcome = core::api::MixxxImportResult{"Hercules DJ", 12, 2, 1};
  app->setControllers(std::move(owned));

  app->finishMappingImport(folder / "Hercules.midi.xml");
  EXPECT_EQ(hub.imported, std::vector<fs::path>{folder / "Hercules.midi.xml"});
  // The import applies the assignments from the settings file once, so a mapping that is already
  // assigned takes effect without a confirmation in the dialog.
  ASSERT_EQ(hub.configured.size(), 1u);
  EXPECT_EQ(hub.configured[0], (std::map<std::string, std::string>{{"DJ2Go", "Numark"}, {"Launch Control", "Launch"}}));
  ASSERT_NE(app->devicesDialog, nullptr);
  EXPECT_EQ(app->devicesDialog->message, "Hercules DJ: 12 controls taken over, 3 left out");
  // The text is handed over to the dialog and cleared in the app; if it stayed, each later opening
  // would show it again.
  EXPECT_TRUE(app->devicesMessage.empty());

  // Shown once: the next opening from the menu has no message.
  app->devicesDialog->result = player_ui::sdl::DevicesResult::cancelled;
  app->devicesDialog->done = true;
  EXPECT_TRUE(frame());
  EXPECT_EQ(hub.configured.size(), 1u);  // cancelling configures nothing
  choose(menu_id::devices);
  ASSERT_NE(app->devicesDialog, nullptr);
  EXPECT_TRUE(app->devicesDialog->message.empty());
}

TEST_F(CommandsTest, AFailedImportReopensTheDialogWithTheError) {
  startWithLibrary();
  auto owned = std::make_unique<FakeControllers>();
  FakeControllers& hub = *owned;
  hub.importOutcome = std::unexpected(std::string("no controls in the file"));
  app->setControllers(std::move(owned));
  app->finishMappingImport(folder / "empty.midi.xml");
  ASSERT_NE(app->devicesDialog, nullptr);
  EXPECT_EQ(app->devicesDialog->message, "Import failed: no controls in the file");
  // A failed import leaves the running controllers as they were. Only the message differs from a
  // successful one for the user, as the dialog opens either way.
  EXPECT_TRUE(hub.configured.empty());
}

TEST_F(CommandsTest, WithoutControllersAnImportDoesNothing) {
  startWithLibrary();
  // Without a hub there is nothing to import into, so the call returns before it sets a message or
  // opens the dialog.
  app->finishMappingImport(folder / "x.midi.xml");
  EXPECT_EQ(app->devicesDialog, nullptr);
  EXPECT_TRUE(app->devicesMessage.empty());
}

// ---- Tools and playlists ----

TEST_F(CommandsTest, TwoTogglesInOneFrameActOnce) {
  startWithLibrary();
  ASSERT_NE(app->tool(Tool::mixer).window, nullptr);  // the default layout opens it
  EXPECT_TRUE(entry(menu_id::mixerWindow).checked);
  // Nothing closes before the frame, so the window is still open at the second choice. That choice
  // asks for the same thing as the first and does not cancel it; otherwise the mixer would still
  // be open afterwards.
  choose(menu_id::mixerWindow);
  choose(menu_id::mixerWindow);
  EXPECT_TRUE(frame());
  EXPECT_EQ(app->tool(Tool::mixer).window, nullptr);
  EXPECT_FALSE(entry(menu_id::mixerWindow).checked);

  // Requests are kept per tool, so two different ones in the same frame both act: beats, open by
  // default, closes and the playlist opens.
  choose(menu_id::beatsWindow);
  choose(menu_id::playlistWindow);
  EXPECT_TRUE(frame());
  EXPECT_EQ(app->tool(Tool::beats).window, nullptr);
  EXPECT_NE(app->tool(Tool::playlist).window, nullptr);
  EXPECT_TRUE(entry(menu_id::playlistWindow).checked);
  EXPECT_FALSE(entry(menu_id::beatsWindow).checked);
}

TEST_F(CommandsTest, ANewPlaylistWhileTheToolIsClosedOpensItAndCreatesThePlaylist) {
  startWithLibrary();
  ASSERT_EQ(app->tool(Tool::playlist).window, nullptr);
  choose(menu_id::newPlaylist);
  ASSERT_EQ(library.playlistJobs.size(), 1u);
  // The job goes out at once, while the window is only requested and opens in the next frame. Only
  // the start of the job is checked, as the rest is the name the app picks.
  EXPECT_TRUE(library.playlistJobs[0].starts_with("create ")) << library.playlistJobs[0];
  EXPECT_EQ(app->tool(Tool::playlist).request, player_ui::sdl::toolRequestOpen);
  EXPECT_TRUE(frame());
  EXPECT_NE(app->tool(Tool::playlist).window, nullptr);

  // With the tool open the command acts without a request.
  choose(menu_id::newPlaylist);
  EXPECT_EQ(app->tool(Tool::playlist).request, player_ui::sdl::toolRequestNone);
  EXPECT_EQ(library.playlistJobs.size(), 2u);
}

TEST_F(CommandsTest, AddingATrackNeedsAShownPlaylist) {
  core::api::LibraryTrack track;
  track.path = "/music/a.mp3";
  // The library hands out the id, and the job text checked further down contains it.
  track.id = library.addTrack(track);
  startWithLibrary();
  ASSERT_TRUE(view().addToPlaylist);

  // With no playlist shown there is no target. The view gets a message and no job is sent, but the
  // tool still opens in the next frame, so that the message can be seen.
  view().addToPlaylist(track);
  EXPECT_EQ(app->playlistView->messageKey, "playlist.error.create_first");
  EXPECT_TRUE(library.playlistJobs.empty());
  EXPECT_TRUE(frame());
  EXPECT_NE(app->tool(Tool::playlist).window, nullptr);

  const std::int64_t set = library.addPlaylist("Set");
  // The view learns of the new playlist through the change counter. The two frames after it give
  // the view time to reload and show the list before the track is added.
  library.bumpChangeCounter();
  EXPECT_TRUE(frame());
  EXPECT_TRUE(frame());
  ASSERT_TRUE(app->playlistView->currentPlaylist().has_value());
  view().addToPlaylist(track);
  EXPECT_TRUE(app->playlistView->messageKey.empty());
  // The job names the playlist first and the track second: ids 3 and 7 would give "add 3 7". The
  // earlier refused attempt must not have left a job of its own.
  EXPECT_EQ(library.playlistJobs,
            std::vector<std::string>{"add " + std::to_string(set) + " " + std::to_string(track.id)});
}

TEST_F(CommandsTest, OneWindowEntriesOnlyInOneWindowMode) {
  startWithLibrary();
  EXPECT_FALSE(entry(menu_id::fullscreen).enabled);
  EXPECT_FALSE(entry(menu_id::arrangeAutomatically).enabled);
  EXPECT_FALSE(entry(menu_id::editLayout).enabled);
  EXPECT_TRUE(entry(menu_id::oneWindowMode).enabled);
  EXPECT_TRUE(entry(menu_id::saveLayoutAs).enabled);
  EXPECT_TRUE(entry(menu_id::loadLayout).enabled);
  // The first app has to be gone before another one starts in the same test, this time from a
  // layout file in one-window mode.
  app.reset();

  start(true, layoutFile(oneWindowLayout()));
  ASSERT_NE(app->oneWindow, nullptr);
  EXPECT_TRUE(entry(menu_id::fullscreen).enabled);
  EXPECT_TRUE(entry(menu_id::arrangeAutomatically).enabled);
  EXPECT_TRUE(entry(menu_id::editLayout).enabled);
  EXPECT_FALSE(entry(menu_id::fullscreen).checked);
  choose(menu_id::fullscreen);
  EXPECT_TRUE(app->fullscreen);
  EXPECT_TRUE(entry(menu_id::fullscreen).checked);
  choose(menu_id::fullscreen);
  EXPECT_FALSE(app->fullscreen);

  choose(menu_id::editLayout);
  EXPECT_TRUE(entry(menu_id::editLayout).checked);
  // Leaves the layout editing that the menu entry switched on, so the next step starts from the
  // normal state.
  app->finishArranging();

  player_ui::sdl::EditedPanes edited;
  edited.area = {0, 0, 1000, 700};
  edited.decks = {Placement{0, 0, 400, 300}};
  edited.library = {0, 300, 1000, 400};
  // A value here means the panes were arranged by hand. Arranging automatically drops it at once
  // instead of computing new rectangles into it, and the frame afterwards lays the panes out anew.
  app->editedPanes = edited;
  choose(menu_id::arrangeAutomatically);
  EXPECT_FALSE(app->editedPanes.has_value());
  EXPECT_TRUE(frame());
}

TEST_F(CommandsTest, WithoutALayoutPathTheFileEntriesAreNotOffered) {
  start(true, {});
  app->setSettingsFile(settingsPath);
  EXPECT_FALSE(entry(menu_id::oneWindowMode).enabled);
  EXPECT_FALSE(entry(menu_id::saveLayoutAs).enabled);
  EXPECT_FALSE(entry(menu_id::loadLayout).enabled);
  // Unlike the other file entries, plain saving stays on offer without a path, and choosing it
  // reports the failure as a notice.
  EXPECT_TRUE(entry(menu_id::saveLayout).enabled);
  choose(menu_id::saveLayout);
  EXPECT_EQ(view().notice.key, "library.notice.layout_failed");
}

// ---- Layout commands ----

TEST_F(CommandsTest, LayoutSaveThenANewStartOpensTheSameWindows) {
  startWithLibrary();
  EXPECT_TRUE(frame());
  choose(menu_id::newDeck);
  // The beats window is open by default and the playlist closed, so these two toggles turn both
  // against the defaults. A restart that ignored the file would be noticed.
  choose(menu_id::beatsWindow);
  choose(menu_id::playlistWindow);
  EXPECT_TRUE(frame());
  ASSERT_EQ(app->deckWindows.size(), 3u);
  SDL_SetWindowPosition(app->deckWindows[2]->window->window.get(), 120, 90);
  // Different flags on different decks, with the middle one left alone, so a mix-up of the deck
  // records on saving or loading shows up.
  app->deckWindows[0]->view->remainingTime = true;
  app->deckWindows[2]->view->cueLoadBox.checked = true;
  EXPECT_TRUE(frame());
  const auto before = windowSet();

  choose(menu_id::saveLayout);
  EXPECT_EQ(view().notice.key, "library.notice.layout_saved");
  ASSERT_TRUE(fs::exists(layoutPath));
  // Ends the first app, so that the second start can only know the arrangement from the file.
  app.reset();

  startWithLibrary();
  EXPECT_TRUE(frame());
  EXPECT_EQ(windowSet(), before);
  ASSERT_EQ(app->deckWindows.size(), 3u);
  EXPECT_TRUE(app->deckWindows[0]->view->remainingTime);
  EXPECT_FALSE(app->deckWindows[1]->view->remainingTime);
  EXPECT_TRUE(app->deckWindows[2]->view->cueLoadBox.checked);
  EXPECT_NE(app->tool(Tool::playlist).window, nullptr);
  EXPECT_EQ(app->tool(Tool::beats).window, nullptr);
}

TEST_F(CommandsTest, APlainQuitWritesNoLayoutFile) {
  startWithLibrary();
  choose(menu_id::newDeck);
  EXPECT_TRUE(frame());
  choose(menu_id::quit);
  // frame() returns false once the app wants to end. The file is checked after the reset as well,
  // so writing during destruction would be caught too.
  EXPECT_FALSE(frame());
  app.reset();
  EXPECT_FALSE(fs::exists(layoutPath));

  // Nor does it overwrite a saved one.
  startWithLibrary();
  choose(menu_id::saveLayout);
  const std::string saved = readFile(layoutPath);
  // The arrangement is changed after the save, so a write on quitting would alter the file's
  // content and not go unnoticed as an identical copy.
  choose(menu_id::newDeck);
  choose(menu_id::mixerWindow);
  EXPECT_TRUE(frame());
  choose(menu_id::quit);
  EXPECT_FALSE(frame());
  app.reset();
  EXPECT_EQ(readFile(layoutPath), saved);
}

TEST_F(CommandsTest, ALoadedLayoutOfTheOtherModeAppliesAtTheNextStart) {
  startWithLibrary();
  EXPECT_TRUE(frame());
  const fs::path other = folder / "one.veklayout";
  WindowLayout one = oneWindowLayout();
  // One entry per deck: three sides make three decks at the next start, although the part for
  // separate windows holds a single deck record.
  one.oneWindow->deckSides = {1, 2, 0};
  ASSERT_TRUE(player_ui::sdl::writeLayout(other, one));
  const auto before = windowSet();

  ASSERT_TRUE(view().loadLayout);
  // The running mode cannot change, so nothing becomes pending. The loaded layout is stored under
  // layoutPath instead, where the next start finds it, and the open windows stay as they are.
  EXPECT_EQ(view().loadLayout(other), LayoutLoadResult::nextStart);
  EXPECT_FALSE(app->pendingLayout.has_value());
  EXPECT_EQ(app->nextMode, WindowMode::oneWindow);
  EXPECT_EQ(app->currentMode, WindowMode::separate);
  EXPECT_TRUE(entry(menu_id::oneWindowMode).checked);
  EXPECT_EQ(player_ui::sdl::readLayout(layoutPath), player_ui::sdl::readLayout(other));
  EXPECT_TRUE(frame());
  EXPECT_EQ(windowSet(), before);
  app.reset();

  // The next start opens it.
  start(true, layoutPath);
  EXPECT_NE(app->oneWindow, nullptr);
  EXPECT_EQ(app->deckWindows.size(), 3u);
}

TEST_F(CommandsTest, ALoadedLayoutOfTheRunningModeIsAppliedInTheSameFrame) {
  startWithLibrary();
  const fs::path saved = folder / "three.veklayout";
  WindowLayout three = app->captureLayout();
  // push_back() copes with a reference into the same vector, even when it has to grow. The copy
  // gets the last deck's placement too; only its side is changed.
  three.decks.push_back(three.decks.back());
  three.decks.back().side = 0;
  three.mixer.open = false;
  ASSERT_TRUE(player_ui::sdl::writeLayout(saved, three));

  EXPECT_EQ(app->loadLayout(saved), LayoutLoadResult::loaded);
  // Loading only stores the layout and marks it as pending. The windows are opened and closed in
  // the next frame, which also clears the mark.
  EXPECT_TRUE(app->pendingLayout.has_value());
  EXPECT_EQ(app->storedLayout, player_ui::sdl::readLayout(saved));
  EXPECT_TRUE(frame());
  EXPECT_FALSE(app->pendingLayout.has_value());
  EXPECT_EQ(app->deckWindows.size(), 3u);
  EXPECT_EQ(app->tool(Tool::mixer).window, nullptr);
}

// The engine takes the sides the layout gave the decks only on its next
// callback (later still while the output is lost): a layout captured before
// that keeps them.
TEST_F(CommandsTest, ALayoutCapturedBeforeTheEngineTookTheSidesKeepsThem) {
  startWithLibrary();
  const WindowLayout captured = app->captureLayout();
  ASSERT_GE(captured.decks.size(), 2u);
  // The engine still reports side 0 for each deck, while the capture has 1 and 2. Taking the sides
  // from the last status would save every deck as 0 here.
  for (const auto& record : app->deckWindows) EXPECT_EQ(record->view->lastStatus.crossfaderSide, 0);
  EXPECT_EQ(captured.decks[0].side, 1);
  EXPECT_EQ(captured.decks[1].side, 2);
}

TEST_F(CommandsTest, AFailedLoadChangesNothing) {
  startWithLibrary();
  // Saves first, so there is a file and a stored layout that a failed load could damage.
  ASSERT_TRUE(view().saveLayout());
  const std::string layoutBefore = readFile(layoutPath);
  const auto stored = app->storedLayout;
  // A file that exists but cannot be parsed and one that is missing have to end the same way, with
  // neither the stored layout nor the file under layoutPath touched.
  writeFile(folder / "bad.veklayout", "vek-layout 2\nmode mdi\n");
  EXPECT_EQ(app->loadLayout(folder / "bad.veklayout"), LayoutLoadResult::failed);
  EXPECT_EQ(app->loadLayout(folder / "missing.veklayout"), LayoutLoadResult::failed);
  EXPECT_EQ(app->storedLayout, stored);
  EXPECT_EQ(app->nextMode, WindowMode::separate);
  EXPECT_FALSE(app->pendingLayout.has_value());
  EXPECT_EQ(readFile(layoutPath), layoutBefore);
}

TEST_F(CommandsTest, SaveAsWritesTheCurrentArrangementAnywhere) {
  startWithLibrary();
  ASSERT_TRUE(view().saveLayoutAs);
  EXPECT_TRUE(view().saveLayoutAs(folder / "mine.veklayout"));
  EXPECT_EQ(player_ui::sdl::readLayout(folder / "mine.veklayout"), app->captureLayout());
  // Missing folders are not created; the save reports false. Saving under another name also leaves
  // layoutPath alone, as the next check shows.
  EXPECT_FALSE(view().saveLayoutAs(folder / "no" / "such" / "mine.veklayout"));
  EXPECT_FALSE(fs::exists(layoutPath));
}

TEST_F(CommandsTest, TheNextWindowModeKeepsTheFilesPlacementsOrStoresTheCapture) {
  startWithLibrary();
  // No readable layout file: the current arrangement goes in with the new mode.
  choose(menu_id::oneWindowMode);
  EXPECT_EQ(view().notice.key, "library.notice.next_start");
  EXPECT_EQ(app->nextMode, WindowMode::oneWindow);
  EXPECT_TRUE(entry(menu_id::oneWindowMode).checked);
  // The capture carries the mode chosen for the next start, not the running one: it says one
  // window while separate windows are still open.
  WindowLayout captured = app->captureLayout();
  EXPECT_EQ(captured.mode, WindowMode::oneWindow);
  EXPECT_EQ(player_ui::sdl::readLayout(layoutPath), captured);

  // A readable file keeps its placements; only the mode changes.
  WindowLayout file = captured;
  // A placement that differs from the captured one. If the command stored a fresh capture instead
  // of editing the file, these numbers would be lost.
  file.library = {5, 6, 700, 500};
  ASSERT_TRUE(player_ui::sdl::writeLayout(layoutPath, file));
  choose(menu_id::oneWindowMode);  // back to separate
  EXPECT_EQ(app->nextMode, WindowMode::separate);
  file.mode = WindowMode::separate;
  EXPECT_EQ(player_ui::sdl::readLayout(layoutPath), file);
}

TEST_F(CommandsTest, ResetPutsTheWindowsBackAndWritesNothing) {
  startWithLibrary();
  // Taken before anything is moved, as the measure for the sizes after the reset.
  const WindowLayout d = app->defaultLayout();
  choose(menu_id::mixerWindow);
  choose(menu_id::playlistWindow);
  EXPECT_TRUE(frame());
  app->deckWindows[0]->window->applyPlacement(Placement{200, 150, 500, 600});
  app->mainWindow->applyPlacement(Placement{10, 10, 300, 300});
  app->beatView->vertical = false;
  EXPECT_TRUE(frame());

  choose(menu_id::resetLayout);
  // The direction of the beat view goes back right away, whereas the windows follow in the next
  // frame.
  EXPECT_TRUE(app->beatView->vertical);
  EXPECT_TRUE(frame());
  // The offscreen driver keeps windows where it put them; the sizes show.
  const auto size = [](const Placement& p) { return std::pair{p.w, p.h}; };
  EXPECT_EQ(size(placementOf(app->deckWindows[0]->window)), size(d.decks[0].placement));
  EXPECT_EQ(size(placementOf(app->deckWindows[1]->window)), size(d.decks[1].placement));
  EXPECT_EQ(size(placementOf(app->mainWindow)), size(d.library));
  ASSERT_NE(app->tool(Tool::mixer).window, nullptr);
  EXPECT_EQ(size(placementOf(app->tool(Tool::mixer).window)), size(d.mixer.placement));
  EXPECT_EQ(app->tool(Tool::playlist).window, nullptr);
  EXPECT_FALSE(fs::exists(layoutPath));
}

TEST_F(CommandsTest, ResetInOneWindowReturnsThePanesToTheAutomaticArrangement) {
  start(true, layoutFile(oneWindowLayout()));
  choose(menu_id::playlistWindow);
  choose(menu_id::mixerWindow);
  EXPECT_TRUE(frame());
  // In one-window mode a tool is a pane without a window of its own, so paneOpen is what tells
  // whether it is shown.
  ASSERT_TRUE(app->tool(Tool::playlist).paneOpen);
  ASSERT_FALSE(app->tool(Tool::mixer).paneOpen);
  player_ui::sdl::EditedPanes edited;
  edited.area = {0, 0, 1000, 700};
  edited.library = {0, 300, 1000, 400};
  app->editedPanes = edited;
  const std::string layoutBefore = readFile(layoutPath);

  choose(menu_id::resetLayout);
  EXPECT_FALSE(app->editedPanes.has_value());
  EXPECT_TRUE(frame());
  EXPECT_TRUE(app->tool(Tool::mixer).paneOpen);
  EXPECT_FALSE(app->tool(Tool::playlist).paneOpen);
  EXPECT_TRUE(app->tool(Tool::beats).paneOpen);
  EXPECT_EQ(readFile(layoutPath), layoutBefore);
}

TEST_F(CommandsTest, TheOneWindowCaptureKeepsTheSeparatePart) {
  WindowLayout layout = oneWindowLayout();
  // One deck record for separate windows, although the one window opens two decks. The capture
  // must give back this single record unchanged and not rebuild it from the decks that are
  // running.
  layout.decks = {{{11, 12, 380, 514}, 1, false, false}};
  layout.library = {1, 2, 700, 600};
  start(true, layoutFile(layout));
  // Set on the second deck, which has no record in the separate part, so the flag can only end up
  // in the one-window part, at index 1 of deckFlags.
  app->deckWindows[1]->view->remainingTime = true;
  const WindowLayout captured = app->captureLayout();
  EXPECT_EQ(captured.decks, layout.decks);
  EXPECT_EQ(captured.library, layout.library);
  ASSERT_TRUE(captured.oneWindow.has_value());
  EXPECT_EQ(captured.oneWindow->deckSides.size(), 2u);
  EXPECT_TRUE(captured.oneWindow->deckFlags[1].showRemaining);
  EXPECT_TRUE(captured.oneWindow->mixerOpen);
  EXPECT_TRUE(captured.oneWindow->beatsOpen);
  EXPECT_FALSE(captured.oneWindow->playlistOpen);
}

}  // namespace
}  // namespace vek::test
