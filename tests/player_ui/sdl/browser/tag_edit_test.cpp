// In-cell tag editing and the row context menu of the library view.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "player_ui/sdl/browser/library_view.h"
#include "tests/player_ui/sdl/browser/library_view_fixture.h"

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
// do, and nothing half-typed is ever sent by itself. Only the track leaving
// the result ends the edit, and then without sending anything.
struct RefreshDuringEditCase {
  const char* name;
  std::function<void(test::FakeLibrary&, std::int64_t edited)> change;
  std::optional<std::size_t> editorRow;  // where the editor shows; none: hidden
  bool cancelled;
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
  if (c.cancelled) {
    EXPECT_FALSE(view.editing());
    EXPECT_EQ(view.tagEditor.bounds, Rect{});
    key(InputKey::enter);
    EXPECT_TRUE(library.tagUpdates.empty());
    return;
  }
  ASSERT_TRUE(view.editing());
  EXPECT_EQ(view.editTrackId, id);
  EXPECT_TRUE(view.tagEditor.focused);
  const Rect cell = columnRect(view.trackList.bounds, TrackColumn::artist);
  if (c.editorRow) {
    EXPECT_EQ(view.trackList.rows[*c.editorRow].id, id);
    EXPECT_EQ(view.tagEditor.bounds,
              (Rect{cell.x, view.trackList.bounds.y + 40 * static_cast<float>(*c.editorRow), cell.w, 40}));
  } else {
    EXPECT_EQ(view.tagEditor.bounds, Rect{});
    // Scrolling the row back into view shows the editor over it again.
    view.scroll(centre(view.trackList.bounds), -1);
    frame();
    ASSERT_TRUE(view.editing());
    EXPECT_GT(view.tagEditor.bounds.h, 0);
  }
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
                              10, false},
        RefreshDuringEditCase{"TrackBeforeItRemoved",
                              [](test::FakeLibrary& l, std::int64_t) { l.tracks.erase(l.tracks.begin()); }, 9, false},
        // Row 11 is cut by the list's bottom edge: the edit goes on unseen.
        RefreshDuringEditCase{"TrackThatSortsFirstAdded",
                              [](test::FakeLibrary& l, std::int64_t) {
                                core::api::LibraryTrack track;
                                track.path = "/music/a.flac";
                                track.artist = "Aaa";
                                l.addTrack(track);
                              },
                              std::nullopt, false},
        RefreshDuringEditCase{"ItsTrackLeavesTheResult",
                              [](test::FakeLibrary& l, std::int64_t edited) {
                                std::erase_if(l.tracks,
                                              [edited](const core::api::LibraryTrack& track) { return track.id == edited; });
                              },
                              std::nullopt, true}),
    [](const ::testing::TestParamInfo<RefreshDuringEditCase>& row) { return std::string(row.param.name); });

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
