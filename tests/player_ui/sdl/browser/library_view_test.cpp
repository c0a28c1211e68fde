/*
 * Drives a complete library view over a fake library, fake dialogs and a fake clock. A test sets
 * up tracks or status values, gives input through clicks, keys or the view's own fields, and then
 * calls frame(), which lays out and updates as a window would; the results are read from the
 * widgets, the status text and the list of searches the library received. Input has to come before
 * the frame meant to take it, and a click needs an earlier frame to have placed its target. Time
 * moves only when a test advances the clock.
 */
#include "player_ui/sdl/browser/library_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/player_ui/sdl/browser/library_view_fixture.h"
#include "tests/support/recording_canvas.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::LibraryTrack;
using test::CanvasOp;
using test::FakeFileDialogs;
using test::RecordingCanvas;

// Compares with a tolerance, because the filter fields get fractional widths such as 249.76 whose
// edges are sums of rounded floats.
void expectRect(const Rect& actual, const Rect& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3);
  EXPECT_NEAR(actual.y, expected.y, 1e-3);
  EXPECT_NEAR(actual.w, expected.w, 1e-3);
  EXPECT_NEAR(actual.h, expected.h, 1e-3);
}

using LibraryViewTest = LibraryViewFixture;

TEST_F(LibraryViewTest, LaysOutBarFieldsHeaderListAndStatusBar) {
  frame();
  expectRect(view.menuBar.barRect, {0, 0, 1000, 40});
  expectRect(view.menuBar.areaRect, area);
  expectRect(view.contextMenu.area, area);
  // A margin of 12 on both sides leaves 1000 - 24 = 976. The filters below follow each other with
  // gaps of 4, so Title starts at 12 + 240 + 4 = 256 and Genre at 256 + 249.76 + 4 = 509.76.
  expectRect(view.searchField.bounds, {12, 52, 976, 48});
  expectRect(view.artistFilter.bounds, {12, 108, 240, 40});
  expectRect(view.titleFilter.bounds, {256, 108, 249.76f, 40});
  expectRect(view.genreFilter.bounds, {509.76f, 108, 142.4f, 40});
  expectRect(view.yearFilter.bounds, {656.16f, 108, 93.6f, 40});
  expectRect(view.clearButtonRect, {753.76f, 108, 40, 40});
  expectRect(view.header.bounds, {12, 152, 976, 30});
  // The list takes the height that is left: it ends at 652, 8 above the status bar, which ends 12
  // above the view's bottom edge of 700.
  expectRect(view.trackList.bounds, {12, 182, 976, 470});
  expectRect(view.statusRect, {12, 660, 976, 28});

  // A very low view: the status bar stays below the search field's top and
  // nothing gets a negative size.
  area = Rect{0, 0, 300, 60};
  frame();
  expectRect(view.searchField.bounds, {12, 52, 276, 0});
  EXPECT_GE(view.trackList.bounds.h, 0);
  // Counted from the bottom, the bar would start at 60 - 12 - 28 = 20, above the search field; it
  // is held at the field's top, 52, with no height left.
  EXPECT_FLOAT_EQ(view.statusRect.y, 52);
  EXPECT_FLOAT_EQ(view.statusRect.h, 0);
}

TEST_F(LibraryViewTest, CollectsWidgetsWithTheMenuBarOnTop) {
  // The comparison is by address and position, so a widget that is added, dropped or moved in the
  // order has to be changed here too.
  std::vector<Widget*> expected{&view.searchField,   &view.artistFilter,       &view.titleFilter,
                                &view.genreFilter,   &view.yearFilter,         &view.header,
                                &view.trackList,     &view.missingButton,      &view.clearFiltersButton,
                                &view.removeMissingButton, &view.addToPlaylistButton, &view.tagEditor,
                                &view.contextMenu,   &view.menuBar};
  EXPECT_EQ(widgets, expected);
  EXPECT_EQ(view.menuBar.versionText, "1.0.0-dev.175");
  EXPECT_EQ(view.header.titles[0], "Artist");
  EXPECT_EQ(view.header.titles[4], "BPM");
}

TEST_F(LibraryViewTest, StatusLineJoinsItsPartsInOrder) {
  addTracks(42);
  frame();
  EXPECT_EQ(view.statusText, "42 tracks");

  library.statusValue.busy = true;
  library.statusValue.filesSeen = 12;
  library.statusValue.pendingJobs = 1;
  library.statusValue.pendingAnalyses = 3;
  library.statusValue.lastError = "cannot write tags";
  // Set together with lastError to show that just one error reaches the line: the job's error wins
  // and the scan message stays out.
  library.statusValue.scanMessage = "cannot read /music/x";
  view.notice.show("library.notice.layout_saved");
  frame();
  EXPECT_EQ(view.statusText,
            "42 tracks - scanning, 12 files - saving tags - analyzing 3 tracks - layout saved - cannot write tags");

  // The notice lasts 4000 ms.
  clock.advanceMilliseconds(3999);
  frame();
  EXPECT_NE(view.statusText.find("layout saved"), std::string::npos);
  // The limit is exclusive: at 3999 ms the notice still shows, and at exactly 4000 ms it is gone.
  clock.advanceMilliseconds(1);
  frame();
  EXPECT_EQ(view.statusText.find("layout saved"), std::string::npos);
}

TEST_F(LibraryViewTest, StatusLineEndsWithTheFirstErrorThatIsSet) {
  addTracks(1);
  struct Case {
    std::string searchError, tagKey, addFolderError, lastError, scanMessage, tail;
  };
  // The errors stand in order of rank. Each row drops the highest one of the row before, so the
  // next in rank has to come to the front.
  const std::vector<Case> cases{
      {"bad search", "library.error.year", "not a folder: /x", "job failed", "scan problem", "bad search"},
      {"", "library.error.year", "not a folder: /x", "job failed", "scan problem",
       "the year must have at most four digits"},
      {"", "", "not a folder: /x", "job failed", "scan problem", "not a folder: /x"},
      {"", "", "", "job failed", "scan problem", "job failed"},
      {"", "", "", "", "scan problem", "scan problem"},
  };
  for (const Case& c : cases) {
    library.searchError = c.searchError.empty() ? std::nullopt : std::optional<std::string>(c.searchError);
    // This one is a translation key, which the line shows as a translated sentence; the other
    // errors are ready texts and appear as they are.
    view.tagErrorKey = c.tagKey;
    view.addFolderError = c.addFolderError;
    library.statusValue.lastError = c.lastError;
    library.statusValue.scanMessage = c.scanMessage;
    library.bumpChangeCounter();  // make the search run again
    frame();
    EXPECT_EQ(view.statusText, "1 track - " + c.tail) << c.tail;
  }
}

TEST_F(LibraryViewTest, UnchangedQueryOnAnIdleLibraryRunsNoSearch) {
  addTracks(3);
  frame();
  ASSERT_EQ(library.searches.size(), 1u);
  EXPECT_EQ(library.searches[0].limit, 1000u);
  // Two seconds pass in all, longer than the one-second interval at which a running scan repeats
  // the query, so a repeat that ignored the idle state would be noticed.
  for (int i = 0; i < 20; ++i) {
    clock.advanceMilliseconds(100);
    frame();
  }
  EXPECT_EQ(library.searches.size(), 1u);
}

TEST_F(LibraryViewTest, MovedChangeCounterRunsTheSameQueryKeepingSelectionAndScroll) {
  addTracks(30);
  frame();
  view.trackList.selected = 5;
  view.trackList.scroll = 80;
  library.bumpChangeCounter();
  frame();
  EXPECT_EQ(library.searches.size(), 2u);
  // The repeated query equals the first one, and that is why the selection and the scroll offset
  // are kept.
  EXPECT_EQ(library.searches[1], library.searches[0]);
  EXPECT_EQ(view.trackList.selected, std::optional<std::size_t>(5));
  EXPECT_FLOAT_EQ(view.trackList.scroll, 80);
  // The new counter value has been taken over by the search, so a further frame without a change
  // runs none.
  frame();
  EXPECT_EQ(library.searches.size(), 2u);

  // A changed query runs in the same frame and starts the list afresh.
  view.artistFilter.text = "Artist 1*";
  frame();
  ASSERT_EQ(library.searches.size(), 3u);
  EXPECT_EQ(library.searches[2].artist, "Artist 1*");
  EXPECT_FALSE(view.trackList.selected.has_value());
  EXPECT_FLOAT_EQ(view.trackList.scroll, 0);
}

TEST_F(LibraryViewTest, WhileScanningTheSameQueryRunsAboutOnceASecond) {
  addTracks(3);
  library.statusValue.busy = true;
  frame();
  ASSERT_EQ(library.searches.size(), 1u);
  library.statusValue.filesRead = 1;  // the scan stored a file
  // The clock counts nanoseconds: this stops one short of a full second, and the single step below
  // completes it.
  clock.advance(999'999'999);
  frame();
  EXPECT_EQ(library.searches.size(), 1u);
  clock.advance(1);
  frame();
  EXPECT_EQ(library.searches.size(), 2u);
}

TEST_F(LibraryViewTest, FailedSearchKeepsTheRowsAndShowsItsError) {
  addTracks(3);
  frame();
  library.searchError = "library search failed: disk I/O error";
  view.searchField.text = "x";
  frame();
  // The rows of the last successful search stay in place, although the query text has changed and
  // its search gave no result.
  EXPECT_EQ(view.trackList.rows.size(), 3u);
  EXPECT_EQ(view.statusText, "3 tracks - library search failed: disk I/O error");
  library.searchError.reset();
  view.searchField.text.clear();
  frame();
  EXPECT_EQ(view.statusText, "3 tracks");
}

TEST_F(LibraryViewTest, HeaderClicksSortAndFlipTheDirection) {
  addTracks(3);
  frame();
  view.trackList.selected = 1;
  // The list is sorted by Artist from the start, so a click on that title flips the direction. A
  // click on another title, as with BPM below, changes the column and starts ascending again.
  click(centre(columnRect(view.header.bounds, TrackColumn::artist)));
  frame();
  EXPECT_TRUE(view.descending);
  EXPECT_TRUE(view.header.descending);
  EXPECT_TRUE(library.searches.back().descending);
  // A new direction makes a new query, and that starts the list without a selection, unlike a
  // refresh of the same query.
  EXPECT_FALSE(view.trackList.selected.has_value());
  EXPECT_EQ(view.trackList.rows.front().artist, "Artist 02");

  click(centre(columnRect(view.header.bounds, TrackColumn::bpm)));
  frame();
  EXPECT_EQ(view.sortColumn, TrackColumn::bpm);
  EXPECT_FALSE(view.descending);
  EXPECT_EQ(view.header.sortColumn, TrackColumn::bpm);
  EXPECT_EQ(library.searches.back().sort, TrackColumn::bpm);
}

TEST_F(LibraryViewTest, MissingButtonsAndTheTwoTapRemoval) {
  addTracks(3);
  library.tracks[1].missing = true;
  library.statusValue.missingCount = 1;
  frame();
  // The status buttons are placed from the right edge, 12 + 976 = 988, so this one starts at 988 -
  // 150 = 838. The removal button follows to its left after a gap of 8, at 838 - 8 - 220 = 610.
  expectRect(view.missingButton.bounds, {838, 660, 150, 28});
  EXPECT_EQ(view.missingButton.label, "Missing: 1");
  // Empty bounds mean that the button is not offered: removal appears only once the list is
  // limited to missing tracks.
  EXPECT_EQ(view.removeMissingButton.bounds, Rect{});

  click(centre(view.missingButton.bounds));
  frame();
  EXPECT_TRUE(view.missingOnly);
  EXPECT_TRUE(view.missingButton.active);
  EXPECT_TRUE(library.searches.back().missingOnly);
  EXPECT_EQ(view.trackList.rows.size(), 1u);
  expectRect(view.removeMissingButton.bounds, {610, 660, 220, 28});
  EXPECT_EQ(view.removeMissingButton.label, "Remove missing tracks");

  // First tap arms: the label asks for a second one.
  click(centre(view.removeMissingButton.bounds));
  frame();
  EXPECT_EQ(library.removeMissingCalls, 0);
  EXPECT_EQ(view.removeMissingButton.label, "Tap again to remove 1");
  // A second tap after 3000 ms only arms again.
  clock.advanceMilliseconds(3001);
  frame();
  EXPECT_EQ(view.removeMissingButton.label, "Remove missing tracks");
  // The first tap has run out by now, so this one counts as a new first tap and removes nothing.
  click(centre(view.removeMissingButton.bounds));
  frame();
  EXPECT_EQ(library.removeMissingCalls, 0);
  // Within 3000 ms it removes and ends the missing-only search.
  clock.advanceMilliseconds(3000);
  // The time limit is inclusive: a second tap after exactly 3000 ms still removes, while 3001 ms
  // were too many above.
  click(centre(view.removeMissingButton.bounds));
  frame();
  EXPECT_EQ(library.removeMissingCalls, 1);
  EXPECT_FALSE(view.missingOnly);
  EXPECT_FALSE(view.removeConfirm.armed);

  // When the last missing track is gone, missing-only switches off.
  view.missingOnly = true;
  library.statusValue.missingCount = 0;
  frame();
  EXPECT_FALSE(view.missingOnly);
  EXPECT_EQ(view.missingButton.bounds, Rect{});
}

TEST_F(LibraryViewTest, MissingButtonDisarmsTheRemoval) {
  addTracks(2);
  library.statusValue.missingCount = 2;
  // Set directly instead of by a click, so that the removal button is already laid out after the
  // first frame.
  view.missingOnly = true;
  frame();
  click(centre(view.removeMissingButton.bounds));
  frame();
  ASSERT_TRUE(view.removeConfirm.armed);
  // Leaving the missing-only list has to cancel the armed removal; otherwise a single later tap
  // could delete tracks.
  click(centre(view.missingButton.bounds));
  frame();
  EXPECT_FALSE(view.removeConfirm.armed);
}

TEST_F(LibraryViewTest, AddToPlaylistButtonNeedsTheCallbackAndASelection) {
  addTracks(3);
  // Makes the missing button appear as well, so the test can see it give way to the left when the
  // playlist button comes in.
  library.statusValue.missingCount = 2;
  frame();
  EXPECT_EQ(view.addToPlaylistButton.bounds, Rect{});
  view.trackList.selected = 2;
  frame();
  EXPECT_EQ(view.addToPlaylistButton.bounds, Rect{});  // no callback installed

  std::vector<std::int64_t> added;
  view.addToPlaylist = [&](const LibraryTrack& t) { added.push_back(t.id); };
  frame();
  // The playlist button takes the right end, 988 - 170 = 818, and the missing button moves to 818
  // - 8 - 150 = 660.
  expectRect(view.addToPlaylistButton.bounds, {818, 660, 170, 28});
  expectRect(view.missingButton.bounds, {660, 660, 150, 28});
  EXPECT_EQ(view.addToPlaylistButton.label, "Add to playlist");
  click(centre(view.addToPlaylistButton.bounds));
  frame();
  // The callback receives the track of the selected row, so the id is compared with that of row 2.
  EXPECT_EQ(added, std::vector<std::int64_t>{view.trackList.rows[2].id});
}

TEST_F(LibraryViewTest, ClearButtonShowsWhileAFilterIsActiveAndClearsEverything) {
  addTracks(3);
  library.statusValue.missingCount = 1;
  frame();
  EXPECT_EQ(view.clearFiltersButton.bounds, Rect{});
  view.yearFilter.text = "2001";
  frame();
  EXPECT_EQ(view.clearFiltersButton.bounds, view.clearButtonRect);
  EXPECT_EQ(view.clearFiltersButton.icon, IconKind::clearFilters);
  EXPECT_EQ(view.clearFiltersButton.tip, "Clear search and filters");
  view.searchField.text = "a";
  view.missingOnly = true;
  // The button was placed by the frame above, when the year filter alone was active; the search
  // text and the missing-only mode set since then are cleared by the same click.
  click(centre(view.clearFiltersButton.bounds));
  frame();
  EXPECT_TRUE(view.searchField.text.empty());
  EXPECT_TRUE(view.yearFilter.text.empty());
  EXPECT_FALSE(view.missingOnly);
  EXPECT_EQ(view.clearFiltersButton.bounds, Rect{});
  // The last query equals a default one in every field it compares, so nothing of the old filters
  // is left behind.
  EXPECT_EQ(library.searches.back(), core::api::LibraryQuery{});
}

TEST_F(LibraryViewTest, FirstRunWithoutFoldersAsksForOneOnce) {
  // The fixture starts with one folder so that other tests are not met by this question; it
  // appears only when the list is empty.
  library.folderList.clear();
  frame();
  EXPECT_TRUE(dialogs.requests.empty()) << "the first frame waits for no file dialog";
  frame();
  ASSERT_EQ(dialogs.requests.size(), 1u);
  EXPECT_EQ(dialogs.requests[0].kind, FakeFileDialogs::Kind::chooseFolder);
  dialogs.cancel();
  frame();
  frame();
  // Cancelling counts as an answer, so later frames do not ask again although there is still no
  // folder.
  EXPECT_EQ(dialogs.requests.size(), 1u);
}

// A desktop without any file dialog: the first start's folder question and
// every later dialog (here: adding a folder from the menu, in German) say
// why nothing opened, for as long as a notice lasts.
TEST_F(LibraryViewTest, AFileDialogThatCannotBeShownIsAnnounced) {
  library.folderList.clear();
  frame();
  frame();
  ASSERT_TRUE(dialogs.pending());
  ASSERT_TRUE(dialogs.fail("File dialog driver unsupported"));
  frame();
  EXPECT_EQ(view.statusText, "0 tracks - no file dialog is available: install zenity or a desktop portal");
  clock.advanceMilliseconds(4000);
  frame();
  EXPECT_EQ(view.statusText, "0 tracks");
  EXPECT_EQ(dialogs.requests.size(), 1u) << "the question is not asked again";

  translator.setLanguage(Language::german);
  // Opens the dialog for adding a folder by way of the menu, which works at any time, unlike the
  // question at the first start.
  view.chooseMenuEntry(1);
  ASSERT_TRUE(dialogs.fail("File dialog driver unsupported"));
  frame();
  EXPECT_EQ(view.statusText, "0 Titel - kein Dateidialog verfügbar: zenity oder ein Desktop-Portal installieren");

  // A cancel is no failure.
  clock.advanceMilliseconds(4000);
  view.chooseMenuEntry(1);
  dialogs.cancel();
  frame();
  EXPECT_EQ(view.statusText, "0 Titel");
}

TEST_F(LibraryViewTest, AddFolderCompletionAddsTheFolderOrShowsItsError) {
  library.folderList.clear();
  frame();
  frame();
  library.addFolderError = "not a folder: /nowhere";
  // Runs the completion that the view handed over with its request; the view then passes the
  // folder to the library, and the error shows after the next frame.
  ASSERT_TRUE(dialogs.answer(std::filesystem::path("/nowhere")));
  frame();
  // The folder is recorded even though it was refused, which proves that the refusal came from the
  // library and not from a check in the view.
  EXPECT_EQ(library.addedFolders, std::vector<std::filesystem::path>{"/nowhere"});
  EXPECT_EQ(view.statusText, "0 tracks - not a folder: /nowhere");

  library.addFolderError.reset();
  view.chooseMenuEntry(1);
  ASSERT_TRUE(dialogs.answer(std::filesystem::path("/music2")));
  frame();
  // A folder added with success also clears the error left by the one before it.
  EXPECT_EQ(view.statusText, "0 tracks");
  EXPECT_EQ(library.addedFolders.back(), std::filesystem::path("/music2"));
}

TEST_F(LibraryViewTest, DialogCompletionAfterTheViewIsGoneDoesNothing) {
  // Declared outside the block, so the dialogs and the completion they hold outlive the view that
  // asked.
  test::FakeFileDialogs laterDialogs;
  {
    LibraryView other(&library, &laterDialogs, &translator, {}, {}, clock.function());
    other.chooseMenuEntry(1);
  }
  // Calls the completion of a view that has already been destroyed. It has to notice this and
  // touch neither the view nor the library.
  laterDialogs.answer(std::filesystem::path("/music3"));
  EXPECT_TRUE(library.addedFolders.empty());
}

TEST_F(LibraryViewTest, EnterLoadsTheSelectedRowAndDoubleTapLoadsTheTappedRow) {
  addTracks(3);
  frame();
  // With no row selected Enter has nothing to load.
  key(InputKey::enter);
  EXPECT_TRUE(loaded.empty());
  view.searchField.focused = true;
  // The arrow key reaches the list although the search field has the focus, and from no selection
  // it goes to the first row.
  key(InputKey::down);
  EXPECT_EQ(view.trackList.selected, std::optional<std::size_t>(0));
  key(InputKey::enter);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].artist, "Artist 00");
  // Neither the arrow nor Enter may leave anything in the focused field.
  EXPECT_TRUE(view.searchField.text.empty());

  const Point p = cellPoint(2, TrackColumn::title);
  // Two clicks on the same cell 200 ms apart make a double tap, and it loads the row under the
  // finger, not the row 0 that was selected before.
  click(p);
  clock.advanceMilliseconds(200);
  click(p);
  frame();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1].artist, "Artist 02");
}

// A refresh of the same search (after a finished job, during a scan) that
// moves the rows under the user. The selection, and with it Enter and the
// Add-to-playlist button, and a double tap made in that very frame all act
// on the track the user chose, never on whatever now stands at its old row;
// when the track left the result nothing is selected and nothing loads.
struct RefreshCase {
  // Also used as the name of the test instance, where GoogleTest allows no spaces or punctuation.
  const char* name;
  bool byBpm;
  // Changes the library's tracks between the second tap and the frame that handles it. It gets the
  // id of the chosen track, because positions no longer say which track is meant.
  std::function<void(test::FakeLibrary&, std::int64_t chosen)> change;
  // False when the change takes the chosen track out of the result.
  bool stays;
};

class RefreshUnderTheUserTest : public LibraryViewFixture, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshUnderTheUserTest, SelectionAndDoubleTapFollowTheChosenTrack) {
  const RefreshCase& c = GetParam();
  addTracks(8);
  // Tempos rise with the artist names, 100 to 107, so row 3 holds the same track under either
  // sort.
  for (std::size_t i = 0; i < library.tracks.size(); ++i) library.tracks[i].bpm = 100.0 + static_cast<double>(i);
  std::vector<std::int64_t> added;
  view.addToPlaylist = [&added](const LibraryTrack& t) { added.push_back(t.id); };
  frame();
  if (c.byBpm) {
    click(centre(columnRect(view.header.bounds, TrackColumn::bpm)));
    frame();
  }
  const Point row3 = cellPoint(3, TrackColumn::title);
  click(row3);
  frame();
  // The id is noted before the change, while row 3 still shows the track that the user tapped.
  const std::int64_t chosen = view.trackList.rows[3].id;
  clock.advanceMilliseconds(100);
  click(row3);  // the double tap, taken by the view in the next update
  c.change(library, chosen);
  library.bumpChangeCounter();
  frame();

  // One search for the first frame, one more for the new sort where there is one, and one for the
  // refresh.
  ASSERT_EQ(library.searches.size(), c.byBpm ? 3u : 2u);
  EXPECT_EQ(library.searches.back(), library.searches[library.searches.size() - 2]);  // a refresh
  if (!c.stays) {
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(view.selectedTrack(), nullptr);
    // The selection has to be gone as well as the double tap, or Enter would now load whatever
    // moved into row 3.
    key(InputKey::enter);
    EXPECT_TRUE(loaded.empty());
    return;
  }
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, chosen);
  ASSERT_NE(view.selectedTrack(), nullptr);
  EXPECT_EQ(view.selectedTrack()->id, chosen);
  EXPECT_NE(view.trackList.selected, std::optional<std::size_t>(3));  // it moved
  key(InputKey::enter);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1].id, chosen);
  frame();
  click(centre(view.addToPlaylistButton.bounds));
  frame();
  EXPECT_EQ(added, std::vector<std::int64_t>{chosen});
}

// In the cases that keep the track it leaves row 3 in either direction: a new first track pushes
// it to row 4, its own edit sends it to the last row, and a track that is removed from before it
// or sorted behind it lets it rise to row 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshUnderTheUserTest,
    ::testing::Values(
        RefreshCase{"ScanAddsATrackThatSortsFirst", false,
                    [](test::FakeLibrary& l, std::int64_t) {
                      LibraryTrack track;
                      track.path = "/music/new.flac";
                      // Sorts before "Artist 00", so every row moves down by one.
                      track.artist = "Aaa";
                      l.addTrack(track);
                    },
                    true},
        RefreshCase{"ItsOwnArtistIsEditedToSortLast", false,
                    [](test::FakeLibrary& l, std::int64_t chosen) { trackWithId(l, chosen)->artist = "Zz"; }, true},
        RefreshCase{"ATrackBeforeItIsRemoved", false,
                    [](test::FakeLibrary& l, std::int64_t) { l.tracks.erase(l.tracks.begin()); }, true},
        RefreshCase{"AnAnalysisResultWhileSortedByBpm", true,
                    [](test::FakeLibrary& l, std::int64_t) { l.tracks[0].bpm = 180; }, true},
        RefreshCase{"ItsTrackIsRemoved", false,
                    [](test::FakeLibrary& l, std::int64_t chosen) {
                      std::erase_if(l.tracks, [chosen](const LibraryTrack& track) { return track.id == chosen; });
                    },
                    false}),
    [](const ::testing::TestParamInfo<RefreshCase>& row) { return std::string(row.param.name); });

TEST_F(LibraryViewTest, TabMovesFocusAroundTheFiveFields) {
  frame();
  key(InputKey::tab);
  EXPECT_TRUE(view.searchField.focused);
  // Going back from the first field wraps round to the last one, the year filter, and Tab from
  // there returns to the search field.
  key(InputKey::shiftTab);
  EXPECT_TRUE(view.yearFilter.focused);
  EXPECT_FALSE(view.searchField.focused);
  key(InputKey::tab);
  EXPECT_TRUE(view.searchField.focused);
  EXPECT_FALSE(view.yearFilter.focused);
  key(InputKey::tab);
  EXPECT_TRUE(view.artistFilter.focused);

  // Takes the focus from all fields. Shift and Tab then begin at the last field, just as Tab began
  // at the first.
  view.artistFilter.focused = false;
  key(InputKey::shiftTab);
  EXPECT_TRUE(view.yearFilter.focused);
  EXPECT_TRUE(view.wantsTextInput());
}

TEST_F(LibraryViewTest, PressingAFieldFocusesItAloneAndTypingGoesThere) {
  frame();
  click(centre(view.searchField.bounds));
  // Both fields are pressed before one frame runs, and the field pressed last ends up as the only
  // one with the focus.
  click(centre(view.genreFilter.bounds));
  frame();
  EXPECT_FALSE(view.searchField.focused);
  EXPECT_TRUE(view.genreFilter.focused);
  type("Tech");
  key(InputKey::backspace);
  EXPECT_EQ(view.genreFilter.text, "Tec");
  EXPECT_TRUE(view.searchField.text.empty());
  frame();
  // The query holds the text left after the backspace, and its search ran in the frame right after
  // the typing.
  EXPECT_EQ(library.searches.back().genre, "Tec");
  key(InputKey::escape);
  EXPECT_TRUE(view.genreFilter.text.empty());
}

TEST_F(LibraryViewTest, EscapeWithAnOpenDropDownOnlyClosesIt) {
  frame();
  view.searchField.focused = true;
  view.searchField.text = "abc";
  // An open drop-down takes the first Escape for itself, so the focused field keeps its text until
  // the second one.
  view.menuBar.openMenu(0);
  key(InputKey::escape);
  EXPECT_FALSE(view.menuBar.open);
  EXPECT_EQ(view.searchField.text, "abc");
  key(InputKey::escape);
  EXPECT_TRUE(view.searchField.text.empty());
}

TEST_F(LibraryViewTest, WheelScrollsFortyUnitsPerStepOverTheListOnly) {
  addTracks(40);
  frame();
  const Point inList = centre(view.trackList.bounds);
  // Negative steps move down the list: -2 steps of 40 units bring the offset to 80.
  view.scroll(inList, -2);
  EXPECT_FLOAT_EQ(view.trackList.scroll, 80);
  // A wheel step has to end a running fling, which would otherwise go on moving the list.
  view.trackList.flinging = true;
  view.scroll(inList, 1);
  EXPECT_FLOAT_EQ(view.trackList.scroll, 40);
  EXPECT_FALSE(view.trackList.flinging);
  // Five steps up would give 40 - 200 = -160, so the offset is held at 0; the large step below is
  // held at maxScroll() in the same way.
  view.scroll(inList, 5);
  EXPECT_FLOAT_EQ(view.trackList.scroll, 0);
  view.scroll(inList, -1000);
  EXPECT_FLOAT_EQ(view.trackList.scroll, view.trackList.maxScroll());
  const float before = view.trackList.scroll;
  view.scroll(centre(view.searchField.bounds), 3);
  EXPECT_FLOAT_EQ(view.trackList.scroll, before);
}

TEST_F(LibraryViewTest, StatusTextIsCutBeforeTheLeftmostStatusButton) {
  addTracks(2);
  library.statusValue.missingCount = 1;
  view.missingOnly = true;
  frame();
  RecordingCanvas canvas;
  view.draw(canvas);
  const test::CanvasCall* status = canvas.findText(view.statusText);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->op, CanvasOp::drawTextFitted);
  // Remove missing starts at 988 - 150 - 8 - 220 = 610.
  EXPECT_FLOAT_EQ(status->value, 610 - 8 - 12);
  EXPECT_FLOAT_EQ(status->points[0].x, 12);
  // The text is centred in the bar at its reduced size: 20 * 0.85 = 17 high, so it starts at 660 +
  // (28 - 17) / 2 = 665.5.
  EXPECT_FLOAT_EQ(status->points[0].y, 660 + (28 - 20 * 0.85f) / 2);
  EXPECT_EQ(status->color, themeColor(8));
  // The status line is drawn at 0.85, the buttons and menus at 1 again.
  const auto scales = canvas.callsOf(CanvasOp::setTextScale);
  ASSERT_GE(scales.size(), 2u);
  EXPECT_FLOAT_EQ(scales.front().value, 0.85f);
  EXPECT_FLOAT_EQ(scales.back().value, 1);

  // Without status buttons the text may reach the bar's right edge.
  library.statusValue.missingCount = 0;
  frame();
  canvas.clear();
  view.draw(canvas);
  EXPECT_FLOAT_EQ(canvas.findText(view.statusText)->value, 976 - 8);
}

// A status line too long for a narrow window wraps upwards from its bar,
// taking the room from the list's bottom; nothing of it is cut. The
// recording canvas draws 8 units a character, 20 a line, at 0.85 here.
TEST_F(LibraryViewTest, ALongStatusLineWrapsAboveTheBarInsteadOfBeingCut) {
  struct Case {
    const char* what;
    Language language;
    const char* error;
  };
  const Case cases[] = {
      {"English", Language::english, "cannot read /music/A Very Long Folder Name/Another Folder Within It/track.flac"},
      {"Greek", Language::greek, "δεν είναι δυνατή η ανάγνωση του φακέλου /μουσική/Ένας πολύ μακρύς φάκελος"},
  };
  addTracks(3);
  area = Rect{0, 0, 360, 500};
  frame();
  // Taken while the status line is short, as the height from which the extra lines are subtracted
  // below.
  const Rect oneLineList = view.trackList.bounds;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    translator.setLanguage(c.language);
    library.statusValue.pendingAnalyses = 2;
    library.statusValue.lastError = c.error;
    frame();
    RecordingCanvas canvas;
    view.draw(canvas);

    // The lines drawn below the list, in order, make up the whole text.
    const float width = 336 - 8;
    std::string joined;
    float lastY = -1;
    std::size_t lines = 0;
    for (const test::CanvasCall& call : canvas.calls) {
      // Skips everything drawn above the list's bottom edge, such as titles and rows, and keeps
      // the lines of the status text.
      if (call.op != CanvasOp::drawTextFitted || call.points[0].y < view.trackList.bounds.y + view.trackList.bounds.h) {
        continue;
      }
      EXPECT_GT(call.points[0].y, lastY);
      // The width is measured at scale 1 and so has to be reduced. A character takes 8 * 0.85 =
      // 6.8 units, so 48 of them, 326.4 units, fit into the 328 there are.
      EXPECT_LE(canvas.textWidth(call.text) * 0.85f, width + 1e-3) << call.text;  // measured at 1
      lastY = call.points[0].y;
      // A break takes the place of one space, so joining the lines with a space must give back the
      // whole text.
      joined += (joined.empty() ? "" : " ") + call.text;
      ++lines;
    }
    EXPECT_EQ(joined, view.statusText);
    EXPECT_GE(lines, 2u);
    // A line is 20 * 0.85 = 17 high; the last one has to end within the bar, and the lines before
    // it stack upwards.
    EXPECT_LE(lastY + 17, view.statusRect.y + view.statusRect.h + 1e-3);  // the last line in the bar
    // Each line beyond the first costs the list 17 units. frame() lays out before it updates the
    // text, so this shows that the room is already made in the frame in which the text grew.
    EXPECT_NEAR(view.trackList.bounds.h, oneLineList.h - 17 * static_cast<float>(lines - 1), 1e-3);

    // The next frame's layout keeps the room.
    frame();
    EXPECT_NEAR(view.trackList.bounds.h, oneLineList.h - 17 * static_cast<float>(lines - 1), 1e-3);
  }

  // A short line again: one line, the list back to its full height.
  library.statusValue.pendingAnalyses = 0;
  library.statusValue.lastError.clear();
  frame();
  RecordingCanvas canvas;
  view.draw(canvas);
  ASSERT_NE(canvas.findText(view.statusText), nullptr);
  EXPECT_FLOAT_EQ(view.trackList.bounds.h, oneLineList.h);
  frame();
  EXPECT_FLOAT_EQ(view.trackList.bounds.h, oneLineList.h);
}

TEST_F(LibraryViewTest, TextsFollowTheLanguage) {
  frame();
  EXPECT_EQ(view.searchField.placeholder, "Search");
  EXPECT_EQ(view.yearFilter.placeholder, "Year");
  translator.setLanguage(Language::german);
  frame();
  // Only a difference is asked for here, so the wording of the translation can change without
  // touching this test.
  EXPECT_NE(view.searchField.placeholder, "Search");
  // The filter's placeholder and the column's title have to show the same word in the new language
  // too.
  EXPECT_EQ(view.artistFilter.placeholder, view.header.titles[0]);
  EXPECT_EQ(view.menuBar.menus.size(), 5u);
}

}  // namespace
}  // namespace vek::player_ui::sdl
