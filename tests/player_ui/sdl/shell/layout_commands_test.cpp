/*
 * Checks how the player's window arrangement is captured, saved, loaded and switched between
 * separate windows and one window. captureLayout merges a stored layout with a snapshot of the
 * running windows: the part for the current mode is rebuilt from the snapshot, and the part for
 * the other mode is carried over from the stored layout. loadLayoutFile and storeNextWindowMode
 * work on the layout file itself, so their tests use a temporary folder and compare the file
 * before and after. The snapshot builders below are the common starting point, and each test
 * changes just the fields it is about.
 */
#include "player_ui/sdl/shell/layout_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "player_ui/sdl/files/layout_file.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/file_contents.h"

namespace vek::player_ui::sdl {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::writeFile;

// Has a default size but neither a window nor a remembered place, which is what makes it closed.
// Callers add a window, a remembered place or an open pane to get the other states.
ToolSnapshot closedTool(std::int32_t w, std::int32_t h) {
  ToolSnapshot tool;
  tool.defaultWidth = w;
  tool.defaultHeight = h;
  return tool;
}

// The three tools cover the three cases of a capture: the mixer has a window, the playlist is
// closed with a remembered place, and the beats tool is closed with nothing but its default size.
LayoutSnapshot separateSnapshot() {
  LayoutSnapshot now;
  now.decks = {{{10, 20, 380, 514}, 1, true, false}, {{500, 20, 400, 520}, 0, false, true}};
  now.libraryWindow = Placement{10, 600, 900, 400};
  now.mixer = closedTool(440, 280);
  now.mixer.window = Placement{420, 300, 440, 280};
  now.playlist = closedTool(560, 640);
  now.playlist.remembered = Placement{900, 100, 500, 600};
  now.beats = closedTool(760, 200);
  return now;
}

// The one-window part a stored layout brings along.
OneWindowLayout storedOneWindow() {
  OneWindowLayout one = defaultOneWindowLayout();
  // One deck here against two or three in the snapshots, so a carried-over part cannot be mistaken
  // for a rebuilt one.
  one.deckSides = {2};
  one.deckFlags = {{true, true}};
  one.width = 900;
  one.height = 700;
  return one;
}

TEST(CaptureLayoutTest, SeparateWindowsAreRebuiltAndTheOneWindowPartCarriedOver) {
  WindowLayout stored;
  // Three stored decks against two in the snapshot: the result must have two, which shows that the
  // list is replaced and not merged.
  stored.decks = {{{1, 1, 380, 514}, 2, false, false}, {}, {}};
  stored.oneWindow = storedOneWindow();
  LayoutSnapshot now = separateSnapshot();
  // Only the next mode changes; the snapshot still describes separate windows. The next mode is
  // what gets written as the layout's mode, while the current one decides which part is rebuilt.
  now.nextMode = WindowMode::oneWindow;
  now.beatsVertical = true;

  const WindowLayout layout = captureLayout(stored, now);
  EXPECT_EQ(layout.mode, WindowMode::oneWindow);
  EXPECT_TRUE(layout.beatsVertical);
  EXPECT_EQ(layout.decks, (std::vector<DeckLayoutEntry>{{{10, 20, 380, 514}, 1, true, false},
                                                        {{500, 20, 400, 520}, 0, false, true}}));
  EXPECT_EQ(layout.library, (Placement{10, 600, 900, 400}));
  // An open tool is saved with its window's place.
  EXPECT_EQ(layout.mixer, (ToolLayoutEntry{true, {420, 300, 440, 280}}));
  EXPECT_EQ(layout.playlist, (ToolLayoutEntry{false, {900, 100, 500, 600}}));
  // With no window and no remembered place, the tool gets position 0, 0 and its default size.
  EXPECT_EQ(layout.beats, (ToolLayoutEntry{false, {0, 0, 760, 200}}));
  EXPECT_EQ(layout.oneWindow, storedOneWindow());
}

TEST(CaptureLayoutTest, ClosedToolsWithoutAPlaceGetAtLeastTheirUsualSize) {
  LayoutSnapshot now;
  now.decks = {{{0, 0, 380, 514}, 0, false, false}};
  now.mixer = closedTool(0, 0);
  now.playlist = closedTool(600, 100);
  now.beats = closedTool(1000, 300);

  const WindowLayout layout = captureLayout(std::nullopt, now);
  EXPECT_EQ(layout.mode, WindowMode::separate);
  EXPECT_EQ(layout.library, (Placement{0, 0, 720, 640}));  // no library window
  EXPECT_EQ(layout.mixer, (ToolLayoutEntry{false, {0, 0, 440, 280}}));
  // Width and height are raised separately. The default 600 by 100 keeps its width, which is over
  // the usual 560, and takes the usual height of 640.
  EXPECT_EQ(layout.playlist, (ToolLayoutEntry{false, {0, 0, 600, 640}}));
  EXPECT_EQ(layout.beats, (ToolLayoutEntry{false, {0, 0, 1000, 300}}));
  // With no stored layout and separate windows running, there is nothing to make a one-window part
  // from.
  EXPECT_FALSE(layout.oneWindow.has_value());
}

// Decks have no placement of their own here, because they are panes of the one window. The
// remembered size of 1000 by 800 and the maximized state differ from the windows the tests add, so
// the results show which source was used.
LayoutSnapshot oneWindowSnapshot() {
  LayoutSnapshot now;
  now.currentMode = now.nextMode = WindowMode::oneWindow;
  now.decks = {{{}, 1, false, true}, {{}, 2, true, false}, {{}, 0, false, false}};
  now.mixer = closedTool(440, 280);
  now.mixer.paneOpen = true;
  now.playlist = closedTool(560, 640);
  now.beats = closedTool(760, 200);
  now.rememberedMaximized = true;
  now.rememberedWidth = 1000;
  now.rememberedHeight = 800;
  EditedPanes edited;
  edited.area = {0, 0, 1200, 900};
  // Two entries for three decks on purpose: the capture has to fill the list up to one entry per
  // deck.
  edited.decks = {Placement{0, 0, 400, 500}, std::nullopt};
  edited.library = {0, 500, 1200, 400};
  now.edited = edited;
  return now;
}

TEST(CaptureLayoutTest, OneWindowPartIsRebuiltAndTheSeparatePartCarriedOver) {
  WindowLayout stored = defaultLayout(Placement{0, 0, 1920, 1080});
  stored.mode = WindowMode::oneWindow;
  stored.oneWindow = storedOneWindow();
  LayoutSnapshot now = oneWindowSnapshot();
  // The mode to be saved is separate, yet the one-window part is still the one rebuilt, since that
  // is the mode running now.
  now.nextMode = WindowMode::separate;
  // A normal window outside fullscreen takes precedence over the remembered values, so 1100 by 850
  // and not maximized are expected below.
  now.singleWindow = SingleWindowState{false, 1100, 850};

  const WindowLayout layout = captureLayout(stored, now);
  EXPECT_EQ(layout.mode, WindowMode::separate);
  EXPECT_EQ(layout.decks, stored.decks);
  EXPECT_EQ(layout.library, stored.library);
  EXPECT_EQ(layout.mixer, stored.mixer);
  ASSERT_TRUE(layout.oneWindow.has_value());
  const OneWindowLayout& one = *layout.oneWindow;
  EXPECT_EQ(one.deckSides, (std::vector<std::uint8_t>{1, 2, 0}));
  EXPECT_EQ(one.deckFlags, (std::vector<DeckPaneFlags>{{false, true}, {true, false}, {false, false}}));
  EXPECT_TRUE(one.mixerOpen);
  EXPECT_FALSE(one.playlistOpen);
  EXPECT_FALSE(one.beatsOpen);
  EXPECT_FALSE(one.fullscreen);
  EXPECT_FALSE(one.maximized);
  EXPECT_EQ(one.width, 1100);
  EXPECT_EQ(one.height, 850);
  ASSERT_TRUE(one.edited.has_value());
  EXPECT_EQ(one.edited->area, now.edited->area);
  EXPECT_EQ(one.edited->library, now.edited->library);
  // One edited entry per deck pane, as the file keeps them.
  EXPECT_EQ(one.edited->decks,
            (std::vector<std::optional<Placement>>{Placement{0, 0, 400, 500}, std::nullopt, std::nullopt}));
}

// Fullscreen is decisive: the window then covers the screen, so its size says nothing about the
// normal one and the remembered state is used. A maximized window gives its maximized flag but not
// its size, and without a window everything comes from what was remembered.
TEST(CaptureLayoutTest, TheSingleWindowStateComesFromTheWindowOnlyOutsideFullscreen) {
  struct Case {
    const char* name;
    bool fullscreen;
    std::optional<SingleWindowState> window;
    bool maximized;
    std::int32_t width;
    std::int32_t height;
  };
  const Case cases[] = {
      {"normal window", false, SingleWindowState{false, 1100, 850}, false, 1100, 850},
      {"maximized window keeps the remembered size", false, SingleWindowState{true, 1920, 1080}, true, 1000, 800},
      {"fullscreen uses what was remembered", true, SingleWindowState{false, 1920, 1080}, true, 1000, 800},
      {"no window", false, std::nullopt, true, 1000, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutSnapshot now = oneWindowSnapshot();
    now.fullscreen = c.fullscreen;
    now.singleWindow = c.window;
    const WindowLayout layout = captureLayout(std::nullopt, now);
    ASSERT_TRUE(layout.oneWindow.has_value());
    EXPECT_EQ(layout.oneWindow->fullscreen, c.fullscreen);
    EXPECT_EQ(layout.oneWindow->maximized, c.maximized);
    EXPECT_EQ(layout.oneWindow->width, c.width);
    EXPECT_EQ(layout.oneWindow->height, c.height);
  }
}

// A capture written and read again is the same record.
TEST(CaptureLayoutTest, ACaptureReadsBackAsWritten) {
  test::TempFolder folder;
  WindowLayout stored;
  stored.oneWindow = storedOneWindow();
  const WindowLayout separate = captureLayout(stored, separateSnapshot());
  ASSERT_TRUE(writeLayout(folder / "a", separate));
  EXPECT_EQ(readLayout(folder / "a"), separate);

  LayoutSnapshot now = oneWindowSnapshot();
  now.singleWindow = SingleWindowState{false, 1100, 850};
  // The first capture serves as the stored layout, so this record holds both a separate and a
  // one-window part and the file has to keep both.
  const WindowLayout one = captureLayout(separate, now);
  ASSERT_TRUE(writeLayout(folder / "b", one));
  EXPECT_EQ(readLayout(folder / "b"), one);
}

// Windows beyond the reader's limits (dragged far off screen, shrunk to a
// sliver, stretched over many screens) are saved clamped, so the file still
// reads.
TEST(CaptureLayoutTest, AnArrangementBeyondTheReadersLimitsIsSavedClamped) {
  test::TempFolder folder;
  LayoutSnapshot now = separateSnapshot();
  now.decks[0].window = {-90000, 95000, 20, 30000};
  // Positions near the ends of the 32-bit range, and sizes of zero and below, must be clamped too.
  now.libraryWindow = Placement{2000000000, -2000000000, 0, -5};
  // Each size is one step outside its limits, 99 under 100 and 16385 over 16384.
  now.mixer.window = Placement{0, 0, 99, 16385};
  const WindowLayout layout = captureLayout(std::nullopt, now);
  ASSERT_TRUE(writeLayout(folder / "layout", layout));

  const auto read = readLayout(folder / "layout");
  ASSERT_TRUE(read.has_value());
  // Positions are held within -80000 to 80000 and sizes within 100 to 16384, each number on its
  // own: -90000 becomes -80000, 95000 becomes 80000, 20 becomes 100 and 30000 becomes 16384. The
  // second deck is within the limits and stays as it was.
  EXPECT_EQ(read->decks[0].placement, (Placement{-80000, 80000, 100, 16384}));
  EXPECT_EQ(read->decks[1].placement, (Placement{500, 20, 400, 520}));
  EXPECT_EQ(read->library, (Placement{80000, -80000, 100, 100}));
  EXPECT_EQ(read->mixer.placement, (Placement{0, 0, 100, 16384}));

  // The same in the one window: edited panes and the window size.
  LayoutSnapshot one = oneWindowSnapshot();
  one.singleWindow = SingleWindowState{false, 50, 30000};
  one.edited->area = {0, 0, 40, 40};
  one.edited->decks[0] = Placement{-100000, 0, 10, 10};
  ASSERT_TRUE(writeLayout(folder / "one", captureLayout(std::nullopt, one)));
  const auto readOne = readLayout(folder / "one");
  // Stops the test here if any part is absent, as the lines below read through all three.
  ASSERT_TRUE(readOne.has_value() && readOne->oneWindow && readOne->oneWindow->edited);
  EXPECT_EQ(readOne->oneWindow->width, 100);
  EXPECT_EQ(readOne->oneWindow->height, 16384);
  EXPECT_EQ(readOne->oneWindow->edited->area, (Placement{0, 0, 100, 100}));
  EXPECT_EQ(readOne->oneWindow->edited->decks[0], (Placement{-80000, 0, 100, 100}));
}

// Each test gets its own temporary folder with a path for the player's layout file. That file does
// not exist until a test writes it.
class LayoutFileCommandsTest : public ::testing::Test {
 protected:
  // Writes a complete layout for the given mode and returns its path. A failed write is reported
  // with EXPECT, because ASSERT can only be used in functions that return nothing.
  fs::path saved(WindowMode mode, const char* name) {
    WindowLayout layout = defaultLayout(Placement{0, 0, 1920, 1080});
    layout.mode = mode;
    if (mode == WindowMode::oneWindow) layout.oneWindow = storedOneWindow();
    const fs::path path = folder / name;
    EXPECT_TRUE(writeLayout(path, layout));
    return path;
  }

  // Must stay ahead of the path below, which is built from it: members are initialised in the
  // order they are declared.
  test::TempFolder folder;
  const fs::path layoutPath = folder / "layout";
  // A valid layout in separate mode. Tests use it to see that a failed load left the file alone,
  // and that a change of mode kept the placements.
  const std::string before = "vek-layout 2\nmode separate\nplayer A 1 2 380 514\nlibrary 0 0 720 640\n"
                             "mixer open 0 0 440 280\nplaylist closed 0 0 560 640\nbeats open 0 0 760 200\n";
};

TEST_F(LayoutFileCommandsTest, ALayoutOfTheRunningModeIsLoaded) {
  writeFile(layoutPath, before);
  const fs::path chosen = saved(WindowMode::separate, "set.veklayout");
  const LoadedLayout loaded = loadLayoutFile(chosen, layoutPath, WindowMode::separate);
  EXPECT_EQ(loaded.result, LayoutLoadResult::loaded);
  ASSERT_TRUE(loaded.layout.has_value());
  EXPECT_EQ(readLayout(chosen), loaded.layout);
  // The layout file ends up with the same bytes as the chosen one, replacing the earlier text.
  EXPECT_EQ(readFile(layoutPath), readFile(chosen));
}

TEST_F(LayoutFileCommandsTest, ALayoutOfTheOtherModeWaitsForTheNextStart) {
  writeFile(layoutPath, before);
  const fs::path chosen = saved(WindowMode::oneWindow, "one.veklayout");
  const LoadedLayout loaded = loadLayoutFile(chosen, layoutPath, WindowMode::separate);
  EXPECT_EQ(loaded.result, LayoutLoadResult::nextStart);
  ASSERT_TRUE(loaded.layout.has_value());
  EXPECT_EQ(loaded.layout->mode, WindowMode::oneWindow);
  // The layout is stored and returned just as for the running mode; only the result tells the
  // caller to wait for the next start.
  EXPECT_EQ(readLayout(layoutPath), loaded.layout);

  // The opposite direction, with one window running and a layout for separate windows chosen.
  EXPECT_EQ(loadLayoutFile(saved(WindowMode::separate, "s"), layoutPath, WindowMode::oneWindow).result,
            LayoutLoadResult::nextStart);
}

TEST_F(LayoutFileCommandsTest, AFailedLoadChangesNothing) {
  writeFile(layoutPath, before);
  // Has a correct header and mode but none of the lines that should follow, so it is refused as a
  // whole.
  writeFile(folder / "broken.veklayout", "vek-layout 2\nmode separate\n");
  const fs::path good = saved(WindowMode::separate, "good.veklayout");
  // A folder in the place of the layout file makes the write fail even though the chosen layout is
  // good.
  fs::create_directories(folder / "directory");

  struct Case {
    const char* name;
    fs::path chosen;
    fs::path target;
  };
  const Case cases[] = {
      {"not a layout", folder / "broken.veklayout", layoutPath},
      {"missing", folder / "missing.veklayout", layoutPath},
      {"a folder chosen", folder.path(), layoutPath},
      {"no layout file path", good, {}},
      {"the layout file cannot be written", good, folder / "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadedLayout loaded = loadLayoutFile(c.chosen, c.target, WindowMode::separate);
    EXPECT_EQ(loaded.result, LayoutLoadResult::failed);
    EXPECT_FALSE(loaded.layout.has_value());
    // Checked in every case, also where the target is another path, so a failure never touches the
    // existing file.
    EXPECT_EQ(readFile(layoutPath), before);
  }
  EXPECT_TRUE(fs::is_directory(folder / "directory"));
}

TEST_F(LayoutFileCommandsTest, TheNextModeKeepsTheFilesPlacements) {
  writeFile(layoutPath, before);
  int captures = 0;
  // Counts its calls to show that the running windows are not captured when the file can be read.
  const auto capture = [&] {
    ++captures;
    return WindowLayout{};
  };
  EXPECT_TRUE(storeNextWindowMode(layoutPath, WindowMode::oneWindow, capture));
  EXPECT_EQ(captures, 0);
  auto expected = parseLayout(before);
  ASSERT_TRUE(expected.has_value());
  // Only the mode differs from the earlier text; every placement has to come back unchanged.
  expected->mode = WindowMode::oneWindow;
  EXPECT_EQ(readLayout(layoutPath), expected);
}

TEST_F(LayoutFileCommandsTest, AnUnreadableLayoutFileGetsTheCapturedArrangement) {
  WindowLayout captured = captureLayout(std::nullopt, separateSnapshot());
  for (const char* text : {"", "vek-layout 1\n", "vek-layout 2\nmode separate\n"}) {
    SCOPED_TRACE(text);
    // The empty text stands for no file at all, as nothing is written for it.
    if (*text != '\0') writeFile(layoutPath, text);
    // The captured layout says separate, so the requested mode has to be put in its place before
    // it is written.
    EXPECT_TRUE(storeNextWindowMode(layoutPath, WindowMode::oneWindow, [&] { return captured; }));
    WindowLayout expected = captured;
    expected.mode = WindowMode::oneWindow;
    EXPECT_EQ(readLayout(layoutPath), expected);
    // Gives the next case a clean start without the file just stored.
    fs::remove(layoutPath);
  }
}

TEST_F(LayoutFileCommandsTest, TheNextModeFailsWithoutAWritableLayoutFile) {
  EXPECT_FALSE(storeNextWindowMode({}, WindowMode::oneWindow, [] { return WindowLayout{}; }));
  // The parent folder does not exist, and the call fails instead of creating it.
  EXPECT_FALSE(storeNextWindowMode(folder / "no" / "layout", WindowMode::oneWindow, [] { return WindowLayout{}; }));
  fs::create_directories(folder / "directory");
  EXPECT_FALSE(storeNextWindowMode(folder / "directory", WindowMode::oneWindow, [] { return WindowLayout{}; }));
}

// Request 1 opens the tool and 2 closes it. Either flag alone is enough for it to count as open.
TEST(ToolToggleTest, AnOpenToolClosesAndAClosedOneOpens) {
  EXPECT_EQ(toolToggleRequest(false, false), 1);
  EXPECT_EQ(toolToggleRequest(true, false), 2);
  EXPECT_EQ(toolToggleRequest(false, true), 2);
}

}  // namespace
}  // namespace vek::player_ui::sdl
