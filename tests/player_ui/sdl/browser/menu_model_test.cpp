/*
 * Checks the library view's menus from three sides: what the menu bar lists, when an entry is
 * enabled or checked, and what choosing an entry does. The fixture installs callbacks that write
 * into its vectors, and the tests compare those records with the chosen id. Entry states are read
 * after frame(), which takes over callbacks and values changed since the last frame. Most tests
 * call chooseMenuEntry directly, which acts at once, while one goes through real clicks. Layout
 * files pass through a fake dialog, so saving or loading happens when the test answers it.
 */
#include "player_ui/sdl/browser/menu_model.h"

#include <gtest/gtest.h>

#include "tests/player_ui/sdl/browser/library_view_fixture.h"

namespace vek::player_ui::sdl {
namespace {

using test::FakeFileDialogs;

// The callbacks set by installAll capture this fixture: they write to the vectors below and return
// what saveResult, loadResult, flag or storedMode hold at the time of the call. A test can
// therefore change an outcome without installing anything again.
class MenuModelTest : public LibraryViewFixture {
 protected:
  // Three tracks give the rows that the playlist entry needs and the "3 tracks" at the start of
  // each expected status text.
  void SetUp() override {
    addTracks(3);
    frame();
  }

  // Searches all menus for the id. A missing id records a failure without stopping the test, and
  // the static empty entry keeps the returned reference valid. The tests look an entry up again
  // after each frame() instead of holding the reference.
  const MenuEntry& entry(std::int32_t id) const {
    for (const Menu& menu : view.menuBar.menus) {
      for (const MenuEntry& e : menu.entries) {
        if (e.id == id) return e;
      }
    }
    ADD_FAILURE() << "no entry " << id;
    static const MenuEntry none{};
    return none;
  }

  // Everything the application may install, recording what was called.
  void installAll() {
    // The inner lambda copies the name, because the callback is called long after record has
    // returned.
    const auto record = [this](std::string name) { return [this, name] { calls.push_back(name); }; };
    view.saveLayout = [this] { calls.push_back("saveLayout"); return saveResult; };
    view.layoutsFolder = "/data/layouts";
    view.saveLayoutAs = [this](const std::filesystem::path& p) {
      savedAs.push_back(p);
      return saveResult;
    };
    view.loadLayout = [this](const std::filesystem::path& p) {
      loadedLayouts.push_back(p);
      return loadResult;
    };
    view.editLayout = record("editLayout");
    // All the boolean getters return the same flag, so one assignment switches every check mark
    // except that of entry 16, which follows storedMode.
    view.isArranging = [this] { return flag; };
    view.arrangeAutomatically = record("arrangeAutomatically");
    view.resetLayout = record("resetLayout");
    view.toggleFullscreen = record("toggleFullscreen");
    view.openDevices = record("openDevices");
    view.openLanguage = record("openLanguage");
    view.openSound = record("openSound");
    view.toggleDaylight = record("toggleDaylight");
    view.isDaylight = [this] { return flag; };
    view.quit = record("quit");
    view.isFullscreen = [this] { return flag; };
    view.addToPlaylist = [this](const core::api::LibraryTrack& t) {
      // Recording the artist shows which row was handed over, not just that the callback ran.
      calls.push_back("addToPlaylist " + t.artist);
    };
    view.playlistCommand = [this](LibraryView::PlaylistCommand c) {
      // The command is recorded as its number, so the table in EachIdCallsItsAction expects
      // "playlist 0" to "playlist 3".
      calls.push_back("playlist " + std::to_string(static_cast<int>(c)));
    };
    view.isPlaylistWindowOpen = [this] { return flag; };
    view.newDeck = record("newDeck");
    view.toggleMixerWindow = record("toggleMixerWindow");
    view.isMixerWindowOpen = [this] { return flag; };
    view.toggleBeatsWindow = record("toggleBeatsWindow");
    view.isBeatsWindowOpen = [this] { return flag; };
    view.setNextWindowMode = [this](WindowMode m) {
      modes.push_back(m);
      // The mode is kept only when saving succeeds. A refused change is still listed in modes, but
      // the getter goes on returning the old mode.
      if (saveResult) storedMode = m;
      return saveResult;
    };
    view.nextWindowMode = [this] { return storedMode; };
  }

  std::vector<std::string> calls;
  std::vector<std::filesystem::path> savedAs;
  std::vector<std::filesystem::path> loadedLayouts;
  std::vector<WindowMode> modes;
  WindowMode storedMode = WindowMode::separate;
  bool saveResult = true;
  LayoutLoadResult loadResult = LayoutLoadResult::loaded;
  bool flag = false;
};

TEST_F(MenuModelTest, FiveMenusWithTheirEntriesInOrder) {
  const auto& menus = view.menuBar.menus;
  // Must stop the test on a mismatch, since the loop below uses the menu index on both tables.
  ASSERT_EQ(menus.size(), 5u);
  const std::vector<std::string> titles{"File", "Playlist", "Settings", "View", "Layout"};
  // Ids do not rise with the position in a menu. The vectors are compared in order, so moving an
  // entry fails the test just as adding or dropping one does.
  const std::vector<std::vector<std::int32_t>> ids{
      {1, 2, 3, 23}, {6, 7, 8, 9}, {21, 26, 22}, {13, 14, 12, 24, 16, 20, 27}, {19, 18, 15, 29, 30, 28}};
  for (std::size_t m = 0; m < menus.size(); ++m) {
    EXPECT_EQ(menus[m].title, titles[m]);
    std::vector<std::int32_t> got;
    for (const MenuEntry& e : menus[m].entries) got.push_back(e.id);
    EXPECT_EQ(got, ids[m]) << titles[m];
  }
  EXPECT_EQ(entry(1).label, "Add music folder…");
  EXPECT_EQ(entry(13).shortcut, "Ctrl+N");
  EXPECT_EQ(entry(20).shortcut, "Ctrl+F");
  EXPECT_TRUE(entry(23).separatorBefore);
  EXPECT_TRUE(entry(28).separatorBefore);
  EXPECT_FALSE(entry(15).separatorBefore);
}

TEST_F(MenuModelTest, EntriesAreEnabledExactlyWhenTheirCallbackIsInstalled) {
  // Nothing installed: only the library's own entries work.
  for (const Menu& menu : view.menuBar.menus) {
    for (const MenuEntry& e : menu.entries) {
      EXPECT_EQ(e.enabled, e.id <= 3) << e.id;
      EXPECT_FALSE(e.checked) << e.id;
    }
  }

  installAll();
  frame();
  for (const Menu& menu : view.menuBar.menus) {
    // Entry 9 acts on the selected track and no row is selected yet, so it stays disabled although
    // its callbacks are installed.
    for (const MenuEntry& e : menu.entries) EXPECT_EQ(e.enabled, e.id != 9) << e.id;
  }
  view.trackList.selected = 0;
  frame();
  EXPECT_TRUE(entry(9).enabled);

  // "Add selected track" needs the playlist command too.
  view.playlistCommand = nullptr;
  frame();
  EXPECT_FALSE(entry(9).enabled);
  EXPECT_FALSE(entry(6).enabled);
  // Entry 12 sends its request through playlistCommand as well, so it goes out together with entry
  // 6.
  EXPECT_FALSE(entry(12).enabled);

  // One-window mode needs both of its functions.
  installAll();
  // The setter is still installed here. Without the getter the entry could not tell which mode is
  // the other one.
  view.nextWindowMode = nullptr;
  frame();
  EXPECT_FALSE(entry(16).enabled);
}

TEST_F(MenuModelTest, CheckMarksFollowTheGetters) {
  installAll();
  frame();
  for (const std::int32_t id : {14, 12, 24, 16, 20, 27, 18}) EXPECT_FALSE(entry(id).checked) << id;
  flag = true;
  // Entry 16 reads the stored window mode instead of the flag, so both have to change for all
  // seven marks to appear.
  storedMode = WindowMode::oneWindow;
  frame();
  for (const std::int32_t id : {14, 12, 24, 16, 20, 27, 18}) EXPECT_TRUE(entry(id).checked) << id;
  // The check rule asks only for the getter: an entry whose command is
  // missing is disabled but still shows the mark.
  view.toggleMixerWindow = nullptr;
  frame();
  EXPECT_FALSE(entry(14).enabled);
  EXPECT_TRUE(entry(14).checked);
  // With the getter gone too there is nothing to ask, and the mark disappears even though flag is
  // still true.
  view.isMixerWindowOpen = nullptr;
  frame();
  EXPECT_FALSE(entry(14).checked);
}

TEST_F(MenuModelTest, ChosenEntryRunsInTheNextUpdate) {
  installAll();
  frame();
  // Open the View menu and choose "New player".
  const Rect title = view.menuBar.titleRect(3);
  // A click needs the rectangles of the previous frame and takes effect in the next one, hence the
  // frame() on either side.
  click(centre(title));
  frame();
  ASSERT_TRUE(view.menuBar.open);
  const Rect list = view.menuBar.dropDownRect(3);
  // 22 units below the top edge lies in the first row of the list, which is entry 13.
  click(Point{list.x + 20, list.y + 22});
  // The click merely stores the choice. The callback runs in the following update, which also
  // closes the list and clears chosen so that the entry runs once.
  EXPECT_TRUE(calls.empty());
  frame();
  EXPECT_EQ(calls, std::vector<std::string>{"newDeck"});
  EXPECT_FALSE(view.menuBar.open);
  EXPECT_FALSE(view.menuBar.chosen);
}

TEST_F(MenuModelTest, EachIdCallsItsAction) {
  installAll();
  // Entry 9 passes on the selected row, so row 1 leads to "Artist 01" in the table.
  view.trackList.selected = 1;
  frame();
  // Entries 16, 29 and 30 are missing here because their callbacks record into modes, savedAs and
  // loadedLayouts instead of calls. They have tests of their own.
  const std::vector<std::pair<std::int32_t, std::string>> table{
      {6, "playlist 0"},          {7, "playlist 1"},        {8, "playlist 2"},
      {12, "playlist 3"},         {9, "addToPlaylist Artist 01"},
      {13, "newDeck"},            {14, "toggleMixerWindow"}, {18, "editLayout"},
      {19, "arrangeAutomatically"}, {20, "toggleFullscreen"}, {21, "openDevices"},
      {22, "openLanguage"},       {23, "quit"},              {24, "toggleBeatsWindow"},
      {26, "openSound"},          {27, "toggleDaylight"},    {28, "resetLayout"},
      {15, "saveLayout"}};
  for (const auto& [id, expected] : table) {
    calls.clear();
    view.chooseMenuEntry(id);
    EXPECT_EQ(calls, std::vector<std::string>{expected}) << id;
  }
  // The ids 4, 5, 10, 11, 17 and 25 are the gaps between the menu ids 1 to 30, and 0, 31 and -1
  // lie just outside that range.
  for (const std::int32_t unused : {0, 4, 5, 10, 11, 17, 25, 31, -1}) {
    calls.clear();
    view.chooseMenuEntry(unused);
    EXPECT_TRUE(calls.empty()) << unused;
  }

  // These two reach the library directly without any callback, so its counters are checked instead
  // of calls.
  view.chooseMenuEntry(2);
  view.chooseMenuEntry(3);
  EXPECT_EQ(library.scanRequests, 1);
  EXPECT_EQ(library.analyzeAllCalls, 1);
}

TEST_F(MenuModelTest, MissingCallbacksDoNothing) {
  // Starts at 6 because the lower menu ids work without callbacks. Calling an empty std::function
  // throws, so each action has to test its callback first.
  for (std::int32_t id = 6; id <= 30; ++id) view.chooseMenuEntry(id);
  // Entries 29 and 30 must not even open a dialog when nothing could use the answer.
  EXPECT_TRUE(dialogs.requests.empty());
  // Save layout without a layout file is still offered and reports failure.
  view.saveLayout = [] { return false; };
  view.chooseMenuEntry(15);
  // The notice is set at once, but the status text that includes it is put together in the frame.
  frame();
  EXPECT_EQ(view.statusText, "3 tracks - layout could not be saved");
}

TEST_F(MenuModelTest, SaveLayoutShowsWhetherItWorked) {
  installAll();
  view.chooseMenuEntry(15);
  EXPECT_EQ(view.notice.key, "library.notice.layout_saved");
  saveResult = false;
  view.chooseMenuEntry(15);
  EXPECT_EQ(view.notice.key, "library.notice.layout_failed");
}

TEST_F(MenuModelTest, OneWindowModeAsksForTheOtherModeForTheNextStart) {
  installAll();
  // The stored mode is separate, so the entry asks for oneWindow. The second choice finds
  // oneWindow stored and asks for separate again.
  view.chooseMenuEntry(16);
  EXPECT_EQ(modes, std::vector<WindowMode>{WindowMode::oneWindow});
  EXPECT_EQ(view.notice.key, "library.notice.next_start");
  frame();
  EXPECT_TRUE(entry(16).checked);
  EXPECT_EQ(view.statusText, "3 tracks - applies at the next start");

  view.chooseMenuEntry(16);
  EXPECT_EQ(modes.back(), WindowMode::separate);
  saveResult = false;
  view.chooseMenuEntry(16);
  // The request for oneWindow is made and refused, so storedMode remains separate. That is why the
  // mark is off after the next frame.
  EXPECT_EQ(modes.back(), WindowMode::oneWindow);
  EXPECT_EQ(view.notice.key, "library.notice.layout_failed");
  frame();
  EXPECT_FALSE(entry(16).checked);
}

TEST_F(MenuModelTest, SaveAsAppendsTheLayoutExtensionUnlessItIsThere) {
  // Only an exact, lower-case ".veklayout" at the very end counts as present. A file named just
  // ".veklayout" has no extension for std::filesystem, so a test through extension() alone would
  // append a second one. Paths without a file name come back unchanged.
  const std::vector<std::pair<std::string, std::string>> table{
      {"/data/layouts/set", "/data/layouts/set.veklayout"},
      {"/data/layouts/set.txt", "/data/layouts/set.txt.veklayout"},
      {"/data/layouts/set.VEKLAYOUT", "/data/layouts/set.VEKLAYOUT.veklayout"},
      {"/data/layouts/set.veklayout", "/data/layouts/set.veklayout"},
      {"/data/layouts/.veklayout", "/data/layouts/.veklayout"},
      {"/data/set.veklayout.bak", "/data/set.veklayout.bak.veklayout"},
      {"", ""},
      {"/data/layouts/", "/data/layouts/"},
  };
  for (const auto& [chosen, expected] : table) {
    EXPECT_EQ(withLayoutExtension(chosen), std::filesystem::path(expected)) << chosen;
  }

  installAll();
  view.chooseMenuEntry(29);
  ASSERT_NE(dialogs.last(), nullptr);
  EXPECT_EQ(dialogs.last()->kind, FakeFileDialogs::Kind::saveLayout);
  EXPECT_EQ(dialogs.last()->folder, std::filesystem::path("/data/layouts"));
  // Opening the dialog saves nothing; the path reaches saveLayoutAs when the answer arrives.
  EXPECT_TRUE(savedAs.empty());
  dialogs.answer(std::filesystem::path("/data/layouts/set"));
  EXPECT_EQ(savedAs, std::vector<std::filesystem::path>{"/data/layouts/set.veklayout"});
  EXPECT_EQ(view.notice.key, "library.notice.layout_saved");

  saveResult = false;
  view.chooseMenuEntry(29);
  dialogs.answer(std::filesystem::path("/data/layouts/set.txt"));
  EXPECT_EQ(savedAs.back(), std::filesystem::path("/data/layouts/set.txt.veklayout"));
  EXPECT_EQ(view.notice.key, "library.notice.layout_failed");

  // A cancelled dialog does nothing and shows nothing.
  view.notice.key.clear();
  // The key was emptied first, so a notice left from the failed save cannot pass for a new one.
  view.chooseMenuEntry(29);
  dialogs.cancel();
  // The two saves answered above are the only ones, so the count has to stay at 2.
  EXPECT_EQ(savedAs.size(), 2u);
  EXPECT_TRUE(view.notice.key.empty());

  // An answer that names no file saves nothing and shows nothing: no hidden
  // ".veklayout" in the current folder or the layouts folder.
  for (const char* nameless : {"", "/data/layouts/"}) {
    view.chooseMenuEntry(29);
    dialogs.answer(std::filesystem::path(nameless));
    EXPECT_EQ(savedAs.size(), 2u) << nameless;
    EXPECT_TRUE(view.notice.key.empty()) << nameless;
  }
}

TEST_F(MenuModelTest, LoadLayoutShowsItsOutcome) {
  installAll();
  // The result returned by loadLayout picks the notice. The failed case comes last because the
  // status text after the loop is checked against it.
  const std::vector<std::pair<LayoutLoadResult, std::string>> table{
      {LayoutLoadResult::loaded, "library.notice.layout_loaded"},
      {LayoutLoadResult::nextStart, "library.notice.next_start"},
      {LayoutLoadResult::failed, "library.notice.layout_load_failed"}};
  for (const auto& [result, key] : table) {
    loadResult = result;
    view.chooseMenuEntry(30);
    ASSERT_EQ(dialogs.last()->kind, FakeFileDialogs::Kind::openLayout);
    EXPECT_EQ(dialogs.last()->folder, std::filesystem::path("/data/layouts"));
    dialogs.answer(std::filesystem::path("/data/layouts/gig.veklayout"));
    EXPECT_EQ(view.notice.key, key) << static_cast<int>(result);
  }
  EXPECT_EQ(loadedLayouts.size(), 3u);
  frame();
  EXPECT_EQ(view.statusText, "3 tracks - layout could not be loaded");

  // Uninstalled between the dialog and its answer: the load failed.
  view.chooseMenuEntry(30);
  // The callback must exist when the entry is chosen, or no dialog would open. It is therefore
  // removed afterwards, which makes the answer check it a second time.
  view.loadLayout = nullptr;
  // The table ended with this same notice key, so without clearing it the last check would pass
  // even if the answer did nothing.
  view.notice.key.clear();
  dialogs.answer(std::filesystem::path("/data/layouts/gig.veklayout"));
  EXPECT_EQ(view.notice.key, "library.notice.layout_load_failed");
}

}  // namespace
}  // namespace vek::player_ui::sdl
