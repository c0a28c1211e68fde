// In-cell tag editing and the row context menu of the library view.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "player_ui/sdl/browser/library_view.h"
#include "tests/player_ui/sdl/browser/library_view_fixture.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::LibraryTagChange;

class TagEditTest : public LibraryViewFixture {
 protected:
  void SetUp() override {
    addTracks(20);
    frame();
  }

  // Starts an edit of the row's cell through the long press.
  void startEdit(std::size_t row, TrackColumn column) {
    longPress(row, column);
    ASSERT_TRUE(view.editing());
  }
  void retype(const std::string& text) {
    view.tagEditor.text.clear();
    type(text);
  }
};

TEST_F(TagEditTest, LongPressOpensTheEditorOverTheCell) {
  startEdit(2, TrackColumn::title);
  EXPECT_EQ(view.trackList.selected, std::optional<std::size_t>(2));
  EXPECT_EQ(view.editTrackId, view.trackList.rows[2].id);
  EXPECT_EQ(view.editColumn, TrackColumn::title);
  EXPECT_EQ(view.tagEditor.text, "Title 02");
  EXPECT_TRUE(view.tagEditor.focused);
  EXPECT_TRUE(view.wantsTextInput());
  const Rect cell = columnRect(view.trackList.bounds, TrackColumn::title);
  EXPECT_EQ(view.tagEditor.bounds, (Rect{cell.x, view.trackList.bounds.y + 80, cell.w, 40}));
  // The release after the long press is no tap.
  EXPECT_FALSE(view.trackList.lastTap.has_value());
}

TEST_F(TagEditTest, YearTextsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> sent;
  };
  const std::vector<Case> cases{{"", 0},          {"0000", 0},         {"2024", 2024},       {"20245", std::nullopt},
                                {"a", std::nullopt}, {" 1", std::nullopt}, {"-1", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE("year text '" + c.text + "'");
    EXPECT_EQ(parseTagYear(c.text), c.sent);
    library.tagUpdates.clear();
    view.tagErrorKey.clear();
    startEdit(1, TrackColumn::year);
    EXPECT_EQ(view.tagEditor.text, "2001");
    retype(c.text);
    key(InputKey::enter);
    EXPECT_FALSE(view.editing());
    if (c.sent) {
      ASSERT_EQ(library.tagUpdates.size(), 1u);
      LibraryTagChange expected;
      expected.year = *c.sent;
      EXPECT_EQ(library.tagUpdates[0].second, expected);
      EXPECT_EQ(view.trackList.rows[1].year, *c.sent);
      EXPECT_TRUE(view.tagErrorKey.empty());
      view.trackList.rows[1].year = 2001;  // as the next search would bring it back
    } else {
      EXPECT_TRUE(library.tagUpdates.empty());
      EXPECT_EQ(view.tagErrorKey, "library.error.year");
      EXPECT_EQ(view.trackList.rows[1].year, 2001);
      frame();
      EXPECT_EQ(view.statusText, "20 tracks - the year must have at most four digits");
    }
  }
}

TEST_F(TagEditTest, TextEditSendsOneFieldAndPatchesTheRowAtOnce) {
  startEdit(3, TrackColumn::artist);
  retype("DJ Ünïcode");
  key(InputKey::enter);
  ASSERT_EQ(library.tagUpdates.size(), 1u);
  EXPECT_EQ(library.tagUpdates[0].first, view.trackList.rows[3].id);
  LibraryTagChange expected;
  expected.artist = "DJ Ünïcode";
  EXPECT_EQ(library.tagUpdates[0].second, expected);
  EXPECT_EQ(view.trackList.rows[3].artist, "DJ Ünïcode");
  EXPECT_EQ(view.trackList.rows[3].title, "Title 03");
  EXPECT_EQ(view.tagEditor.bounds, Rect{});
  EXPECT_FALSE(view.tagEditor.focused);

  // Emptying a genre clears it.
  startEdit(4, TrackColumn::genre);
  retype("");
  key(InputKey::enter);
  ASSERT_EQ(library.tagUpdates.size(), 2u);
  EXPECT_EQ(library.tagUpdates[1].second.genre, std::optional<std::string>(""));
}

TEST_F(TagEditTest, UnchangedTextSendsNothingAndKeepsAnEarlierError) {
  view.tagErrorKey = "library.error.year";
  view.beginTagEdit(TrackCell{0, TrackColumn::title});
  ASSERT_TRUE(view.editing());
  view.tagErrorKey = "library.error.year";  // a refusal while the edit ran
  key(InputKey::backspace);
  type("0");  // back to the same text
  key(InputKey::enter);
  EXPECT_FALSE(view.editing());
  EXPECT_TRUE(library.tagUpdates.empty());
  EXPECT_EQ(view.tagErrorKey, "library.error.year");
}

TEST_F(TagEditTest, EscapeCancelsWithoutSending) {
  startEdit(0, TrackColumn::title);
  retype("New title");
  key(InputKey::escape);
  EXPECT_FALSE(view.editing());
  EXPECT_TRUE(library.tagUpdates.empty());
  EXPECT_EQ(view.trackList.rows[0].title, "Title 00");
  EXPECT_EQ(view.tagEditor.bounds, Rect{});
}

TEST_F(TagEditTest, LoadedTrackIsNotEdited) {
  loadedPaths.insert(view.trackList.rows[2].path);
  longPress(2, TrackColumn::artist);
  EXPECT_FALSE(view.editing());
  EXPECT_EQ(view.tagErrorKey, "library.error.in_use");
  EXPECT_EQ(view.statusText, "20 tracks - cannot edit: the track is loaded in a player");
  EXPECT_EQ(view.trackList.selected, std::optional<std::size_t>(2));

  // The next accepted edit clears the error.
  startEdit(3, TrackColumn::artist);
  EXPECT_TRUE(view.tagErrorKey.empty());
}

TEST_F(TagEditTest, TrackLoadedWhileItsCellIsEditedIsNotRewritten) {
  startEdit(5, TrackColumn::title);
  retype("Changed");
  loadedPaths.insert(view.trackList.rows[5].path);
  key(InputKey::enter);
  EXPECT_FALSE(view.editing());
  EXPECT_TRUE(library.tagUpdates.empty());
  EXPECT_EQ(view.trackList.rows[5].title, "Title 05");
  EXPECT_EQ(view.tagErrorKey, "library.error.in_use");
}

TEST_F(TagEditTest, BpmAndTimeCellsSelectTheRowButStartNoEdit) {
  for (const TrackColumn column : {TrackColumn::bpm, TrackColumn::time}) {
    view.trackList.selected.reset();
    longPress(6, column);
    EXPECT_FALSE(view.editing());
    EXPECT_EQ(view.trackList.selected, std::optional<std::size_t>(6));
  }
}

TEST_F(TagEditTest, EditCommitsWhenItsRowIsCutByTheListEdge) {
  startEdit(1, TrackColumn::title);
  retype("Scrolled");
  view.scroll(centre(view.trackList.bounds), -1);  // row 1 now starts 0 units from the top
  frame();
  EXPECT_TRUE(view.editing());
  view.scroll(centre(view.trackList.bounds), -0.5f);  // now 20 units above the top
  frame();
  EXPECT_FALSE(view.editing());
  ASSERT_EQ(library.tagUpdates.size(), 1u);
  EXPECT_EQ(library.tagUpdates[0].second.title, std::optional<std::string>("Scrolled"));
}

TEST_F(TagEditTest, EditCommitsWhenANewSearchDropsTheTrackAndIsStillSent) {
  startEdit(4, TrackColumn::artist);
  const std::int64_t id = view.editTrackId;
  retype("Gone");
  view.searchField.text = "Title 1";  // rows 10..19 only
  frame();
  EXPECT_FALSE(view.editing());
  ASSERT_EQ(library.tagUpdates.size(), 1u);
  EXPECT_EQ(library.tagUpdates[0].first, id);
}

// A refresh of the same search while a cell is being edited (a scan adds
// files, a job finishes): the edit stays open on its track whatever the rows
// do, the list scrolls to keep its row in view, and nothing half-typed is
// ever sent by itself. Only the track leaving the result ends the edit, and
// then without sending anything and with a word in the status line.
struct RefreshDuringEditCase {
  const char* name;
  std::function<void(test::FakeLibrary&, std::int64_t edited)> change;
  std::optional<std::size_t> editorRow;  // the edited track's row afterwards; none: dropped
};

class RefreshDuringEditTest : public TagEditTest, public ::testing::WithParamInterface<RefreshDuringEditCase> {};

TEST_P(RefreshDuringEditTest, EditStaysOnItsTrackAndSendsNothingByItself) {
  const RefreshDuringEditCase& c = GetParam();
  startEdit(10, TrackColumn::artist);
  const std::int64_t id = view.editTrackId;
  retype("Daft Pu");
  c.change(library, id);
  library.bumpChangeCounter();
  frame();
  frame();
  EXPECT_TRUE(library.tagUpdates.empty());
  if (!c.editorRow) {
    EXPECT_FALSE(view.editing());
    EXPECT_EQ(view.tagEditor.bounds, Rect{});
    EXPECT_FALSE(view.tagEditor.focused);
    EXPECT_EQ(view.statusText, "20 tracks - edit cancelled: the track is no longer in the list");
    key(InputKey::enter);
    type("xyz");
    EXPECT_TRUE(library.tagUpdates.empty());
    return;
  }
  ASSERT_TRUE(view.editing());
  EXPECT_EQ(view.editTrackId, id);
  EXPECT_TRUE(view.tagEditor.focused);
  ASSERT_EQ(view.trackList.rows[*c.editorRow].id, id);
  const Rect& list = view.trackList.bounds;
  const Rect cell = columnRect(list, TrackColumn::artist);
  EXPECT_EQ(view.tagEditor.bounds,
            (Rect{cell.x, list.y + 40 * static_cast<float>(*c.editorRow) - view.trackList.scroll, cell.w, 40}));
  EXPECT_GE(view.tagEditor.bounds.y, list.y);
  EXPECT_LE(view.tagEditor.bounds.y + 40, list.y + list.h);
  type("nk");
  key(InputKey::enter);
  EXPECT_FALSE(view.editing());
  ASSERT_EQ(library.tagUpdates.size(), 1u);
  EXPECT_EQ(library.tagUpdates[0].first, id);
  EXPECT_EQ(library.tagUpdates[0].second.artist, std::optional<std::string>("Daft Punk"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshDuringEditTest,
    ::testing::Values(
        RefreshDuringEditCase{"TrackAfterItAdded",
                              [](test::FakeLibrary& l, std::int64_t) {
                                core::api::LibraryTrack track;
                                track.path = "/music/z.flac";
                                track.artist = "Zz";
                                l.addTrack(track);
                              },
                              10},
        RefreshDuringEditCase{"TrackBeforeItRemoved",
                              [](test::FakeLibrary& l, std::int64_t) { l.tracks.erase(l.tracks.begin()); }, 9},
        // Row 11 would be cut by the list's bottom edge: the list follows it.
        RefreshDuringEditCase{"TrackThatSortsFirstAdded",
                              [](test::FakeLibrary& l, std::int64_t) {
                                core::api::LibraryTrack track;
                                track.path = "/music/a.flac";
                                track.artist = "Aaa";
                                l.addTrack(track);
                              },
                              11},
        RefreshDuringEditCase{"ItsTrackLeavesTheResult",
                              [](test::FakeLibrary& l, std::int64_t edited) {
                                std::erase_if(l.tracks,
                                              [edited](const core::api::LibraryTrack& track) { return track.id == edited; });
                              },
                              std::nullopt}),
    [](const ::testing::TestParamInfo<RefreshDuringEditCase>& row) { return std::string(row.param.name); });

// The status line wraps onto lines taken from the list: when it grows while
// the list's last whole row is edited (a scan starts, tags are being saved,
// an error comes), the list scrolls so the row stays whole under its editor;
// the shorter list commits nothing.
TEST_F(TagEditTest, AStatusLineGrowingDuringAnEditKeepsTheEditOpenOverItsRow) {
  area = Rect{0, 0, 360, 500};
  frame();
  const Rect& list = view.trackList.bounds;
  const std::size_t lastWhole = static_cast<std::size_t>(list.h / 40) - 1;
  startEdit(lastWhole, TrackColumn::artist);
  const std::int64_t id = view.editTrackId;
  retype("Daft Pu");

  library.statusValue.busy = true;
  library.statusValue.filesSeen = 1234;
  library.statusValue.pendingJobs = 1;
  library.statusValue.lastError = "cannot read /music/A Very Long Folder Name/Another Folder Within It/track.flac";
  for (int i = 0; i < 3; ++i) {
    frame();
    test::RecordingCanvas canvas;
    view.draw(canvas);
    ASSERT_TRUE(view.editing()) << "frame " << i;
    EXPECT_TRUE(library.tagUpdates.empty());
    EXPECT_GT(view.statusExtra, 0) << "the status line took room from the list";
    const Rect& editor = view.tagEditor.bounds;
    EXPECT_EQ(editor.y, list.y + 40 * static_cast<float>(lastWhole) - view.trackList.scroll);
    EXPECT_GE(editor.y, list.y);
    EXPECT_LE(editor.y + editor.h, list.y + list.h);
    // The editor is drawn where it lies.
    EXPECT_NE(canvas.findText("Daft Pu"), nullptr);
  }
  type("nk");
  key(InputKey::enter);
  ASSERT_EQ(library.tagUpdates.size(), 1u);
  EXPECT_EQ(library.tagUpdates[0].first, id);
  EXPECT_EQ(library.tagUpdates[0].second.artist, std::optional<std::string>("Daft Punk"));
}

// A list too low to show one whole row has no cell for the editor: the edit
// waits unseen, without the keyboard, and comes back when the list grows.
TEST_F(TagEditTest, AnEditorWithoutRoomGivesUpTheKeyboardAndComesBack) {
  startEdit(3, TrackColumn::title);
  retype("Half");
  const Rect tall = area;
  area = Rect{0, 0, 1000, 240};  // the list is 10 units high
  frame();
  ASSERT_LT(view.trackList.bounds.h, 40);
  EXPECT_TRUE(view.editing());
  EXPECT_EQ(view.tagEditor.bounds, Rect{});
  EXPECT_FALSE(view.tagEditor.focused);
  EXPECT_FALSE(view.wantsTextInput());
  EXPECT_TRUE(library.tagUpdates.empty());

  area = tall;
  frame();
  ASSERT_TRUE(view.editing());
  EXPECT_TRUE(view.tagEditor.focused);
  EXPECT_GT(view.tagEditor.bounds.h, 0);
  type("way");
  key(InputKey::enter);
  ASSERT_EQ(library.tagUpdates.size(), 1u);
  EXPECT_EQ(library.tagUpdates[0].second.title, std::optional<std::string>("Halfway"));
}

// Tab confirms an edit as in a table; the editor gives the focus up.
TEST_F(TagEditTest, TabCommitsTheEdit) {
  const std::pair<InputKey, const char*> cases[] = {{InputKey::tab, "Techno"}, {InputKey::shiftTab, "Disco"}};
  for (const auto& [k, genre] : cases) {
    library.tagUpdates.clear();
    startEdit(2, TrackColumn::genre);
    retype(genre);
    key(k);
    EXPECT_FALSE(view.editing());
    EXPECT_FALSE(view.tagEditor.focused);
    ASSERT_EQ(library.tagUpdates.size(), 1u);
    EXPECT_EQ(library.tagUpdates[0].second.genre, std::optional<std::string>(genre));
  }
}

// A controller's browse steps move the selection and the list: like the
// wheel, moving the edited row out of view is the user's commit.
TEST_F(TagEditTest, SelectionStepsThatMoveTheRowAwayCommit) {
  startEdit(0, TrackColumn::title);
  retype("Moved");
  view.trackList.moveSelection(5);  // still in view
  frame();
  EXPECT_TRUE(view.editing());
  view.trackList.moveSelection(15);
  frame();
  EXPECT_FALSE(view.editing());
  ASSERT_EQ(library.tagUpdates.size(), 1u);
  EXPECT_EQ(library.tagUpdates[0].second.title, std::optional<std::string>("Moved"));
}

TEST_F(TagEditTest, MissingOnlySwitchedOffByTheLibraryKeepsTheEditOpen) {
  library.tracks[4].missing = true;
  library.statusValue.missingCount = 1;
  frame();
  click(centre(view.missingButton.bounds));
  frame();
  ASSERT_TRUE(view.missingOnly);
  ASSERT_EQ(view.trackList.rows.size(), 1u);
  startEdit(0, TrackColumn::title);
  retype("Half");
  // A rescan found the file: no missing track is left.
  library.tracks[4].missing = false;
  library.statusValue.missingCount = 0;
  library.bumpChangeCounter();
  frame();
  EXPECT_FALSE(view.missingOnly);
  EXPECT_TRUE(view.editing());
  EXPECT_TRUE(library.tagUpdates.empty());
  EXPECT_EQ(view.trackList.rows[4].id, view.editTrackId);
}

TEST_F(TagEditTest, PressOnAnotherFieldOrTheListOrTheHeaderCommits) {
  startEdit(0, TrackColumn::title);
  retype("One");
  click(centre(view.artistFilter.bounds));
  frame();
  EXPECT_FALSE(view.editing());
  EXPECT_TRUE(view.artistFilter.focused);
  EXPECT_FALSE(view.tagEditor.focused);
  EXPECT_EQ(library.tagUpdates.size(), 1u);

  startEdit(1, TrackColumn::title);
  retype("Two");
  click(cellPoint(7, TrackColumn::title));
  frame();
  EXPECT_FALSE(view.editing());
  EXPECT_EQ(library.tagUpdates.size(), 2u);

  startEdit(2, TrackColumn::title);
  retype("Three");
  click(centre(columnRect(view.header.bounds, TrackColumn::year)));
  frame();
  EXPECT_FALSE(view.editing());
  ASSERT_EQ(library.tagUpdates.size(), 3u);
  EXPECT_EQ(library.tagUpdates[2].second.title, std::optional<std::string>("Three"));
}

TEST_F(TagEditTest, PressOnTheEditorItselfKeepsTheEditGoing) {
  startEdit(0, TrackColumn::genre);
  click(centre(view.tagEditor.bounds));
  frame();
  EXPECT_TRUE(view.editing());
  EXPECT_TRUE(view.tagEditor.focused);
}

TEST_F(TagEditTest, TypeToSearchCommitsFirst) {
  startEdit(0, TrackColumn::genre);
  retype("Techno");
  view.tagEditor.focused = false;
  // What the shell does with text typed while no field has focus.
  view.commitTagEdit();
  view.searchField.focused = true;
  view.searchField.handleInput(InputEvent{std::string("x")});
  EXPECT_EQ(library.tagUpdates.size(), 1u);
  EXPECT_EQ(view.searchField.text, "x");
  view.commitTagEdit();  // nothing runs: nothing happens
  EXPECT_EQ(library.tagUpdates.size(), 1u);
}

TEST_F(TagEditTest, ContextMenuOpensOnARowAndRunsItsEntries) {
  const Point p = cellPoint(3, TrackColumn::genre);
  view.contextClick(p);
  EXPECT_TRUE(view.contextMenu.open);
  EXPECT_EQ(view.trackList.selected, std::optional<std::size_t>(3));
  EXPECT_EQ(view.contextTrackId, view.trackList.rows[3].id);
  ASSERT_EQ(view.contextMenu.entries.size(), 2u);
  EXPECT_EQ(view.contextMenu.entries[0].label, "Edit tags");
  EXPECT_EQ(view.contextMenu.entries[0].id, 4);
  EXPECT_EQ(view.contextMenu.entries[1].id, 5);

  // Rescan: the job goes to the remembered track even after a search drops it.
  const std::int64_t id = view.contextTrackId;
  view.searchField.text = "Title 1";
  frame();
  const Rect menu = view.contextMenu.menuRect();
  click(Point{menu.x + 10, menu.y + 44 + 22});
  frame();
  EXPECT_EQ(library.rescans, std::vector<std::int64_t>{id});
  EXPECT_FALSE(view.contextMenu.open);

  // Edit tags starts the Artist edit of the menu's row.
  view.contextClick(cellPoint(2, TrackColumn::year));
  const Rect again = view.contextMenu.menuRect();
  click(Point{again.x + 10, again.y + 22});
  frame();
  ASSERT_TRUE(view.editing());
  EXPECT_EQ(view.editColumn, TrackColumn::artist);
  EXPECT_EQ(view.editTrackId, view.trackList.rows[2].id);
}

TEST_F(TagEditTest, ContextEditOfALoadedTrackShowsTheInUseError) {
  loadedPaths.insert(view.trackList.rows[1].path);
  view.contextClick(cellPoint(1, TrackColumn::title));
  const Rect menu = view.contextMenu.menuRect();
  click(Point{menu.x + 10, menu.y + 22});
  frame();
  EXPECT_FALSE(view.editing());
  EXPECT_EQ(view.statusText, "20 tracks - cannot edit: the track is loaded in a player");
}

TEST_F(TagEditTest, NoContextMenuWhileEditingOrWithAnOpenDropDownAndNoneOffTheRows) {
  view.menuBar.openMenu(1);
  view.contextClick(cellPoint(1, TrackColumn::title));
  EXPECT_FALSE(view.contextMenu.open);
  view.menuBar.close();

  startEdit(0, TrackColumn::title);
  view.contextClick(cellPoint(1, TrackColumn::title));
  EXPECT_FALSE(view.contextMenu.open);
  view.cancelTagEdit();

  view.contextClick(cellPoint(1, TrackColumn::title));
  ASSERT_TRUE(view.contextMenu.open);
  view.contextClick(centre(view.statusRect));
  EXPECT_FALSE(view.contextMenu.open);
  view.contextClick(centre(view.header.bounds));
  EXPECT_FALSE(view.contextMenu.open);
}

}  // namespace
}  // namespace vek::player_ui::sdl
