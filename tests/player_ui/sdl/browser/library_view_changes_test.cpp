// How the library view follows the library's changes: a stored tempo or cue
// point costs a search only when it can move a row or bring one in, a shown
// row is read again by its id, anything else searches again, and typing
// searches in its own frame however many results arrive meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player_ui/sdl/browser/library_view.h"
#include "tests/player_ui/sdl/browser/library_view_fixture.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::LibraryChange;
using core::api::LibraryTrack;
using Kind = LibraryChange::Kind;

class LibraryViewChangesTest : public LibraryViewFixture {
 protected:
  // The rows a search of the view's last query gives now, without counting
  // as one of the view's searches.
  std::vector<LibraryTrack> freshRows() {
    const std::size_t before = library.searches.size();
    auto rows = library.search(view.lastQuery);
    library.searches.resize(before);
    return rows ? *rows : std::vector<LibraryTrack>{};
  }

  // 30 tracks, of which 11 to 20 are Techno; the Genre filter shows those.
  void showTechno() {
    library.tracks.clear();
    addTracks(30);
    for (std::size_t i = 10; i < 20; ++i) library.tracks[i].genre = "Techno";
    view.genreFilter.text = "Techno";
    frame();
  }

  void sortBy(TrackColumn column) {
    click(centre(columnRect(view.header.bounds, column)));
    frame();
    ASSERT_EQ(view.sortColumn, column);
  }
};

// Stores a tempo or cue point for tracks the view does not show: the rows
// stay as they are and no search runs, under every sort whose order no tempo
// touches, and under the tempo sort while the list holds every match.
TEST_F(LibraryViewChangesTest, AResultForATrackNotShownCostsNoSearch) {
  showTechno();
  for (const TrackColumn column : {TrackColumn::artist, TrackColumn::title, TrackColumn::genre, TrackColumn::year,
                                   TrackColumn::time, TrackColumn::bpm}) {
    SCOPED_TRACE(static_cast<int>(column));
    if (view.sortColumn != column) sortBy(column);
    const std::size_t searches = library.searches.size();
    const int reads = library.trackReads;
    ASSERT_EQ(view.trackList.rows.size(), 10u);
    for (std::int64_t id : {1, 2, 25}) {
      trackWithId(library, id)->bpm = 120.0 + static_cast<double>(id);
      library.noteChange(Kind::analysis, id);
      frame();
      trackWithId(library, id)->cue = 4.0;
      library.noteChange(Kind::cue, id);
      frame();
    }
    EXPECT_EQ(library.searches.size(), searches);
    EXPECT_EQ(library.trackReads, reads);  // nothing shown to read again
    EXPECT_EQ(view.trackList.rows, freshRows());
  }
}

// The list holds the first 1000 of 1010 matches by tempo. A tempo stored for
// a track beyond it that still sorts after the last row changes nothing
// shown; one that sorts before it brings the track in.
TEST_F(LibraryViewChangesTest, UnderTheTempoSortAFullListSearchesOnlyForATempoThatComesIn) {
  addTracks(1010);
  for (std::size_t i = 0; i < library.tracks.size(); ++i) library.tracks[i].bpm = 60.0 + 0.1 * static_cast<double>(i);
  frame();
  sortBy(TrackColumn::bpm);
  ASSERT_EQ(view.trackList.rows.size(), 1000u);
  const std::int64_t beyond = library.tracks[1005].id;
  std::size_t searches = library.searches.size();

  trackWithId(library, beyond)->bpm = 200;
  library.noteChange(Kind::analysis, beyond);
  frame();
  EXPECT_EQ(library.searches.size(), searches);

  trackWithId(library, beyond)->bpm = 50;
  library.noteChange(Kind::analysis, beyond);
  frame();
  EXPECT_EQ(library.searches.size(), searches + 1);
  ASSERT_FALSE(view.trackList.rows.empty());
  EXPECT_EQ(view.trackList.rows.front().id, beyond);
  EXPECT_EQ(view.trackList.rows, freshRows());
}

// A tempo or cue stored for a shown track: that row is read again by its id
// and shows the new value in place, the selection and scroll offset stay,
// and no search runs.
TEST_F(LibraryViewChangesTest, AResultForAShownRowUpdatesThatRowWithoutASearch) {
  addTracks(30);
  frame();
  view.trackList.selected = 4;
  view.trackList.scroll = 80;
  const std::size_t searches = library.searches.size();
  const std::int64_t id = view.trackList.rows[4].id;

  trackWithId(library, id)->bpm = 126.5;
  trackWithId(library, id)->analyzed = true;
  library.noteChange(Kind::analysis, id);
  frame();
  EXPECT_EQ(view.trackList.rows[4].bpm, std::optional<double>(126.5));
  EXPECT_TRUE(view.trackList.rows[4].analyzed);

  trackWithId(library, id)->cue = 12.25;
  library.noteChange(Kind::cue, id);
  frame();
  EXPECT_EQ(view.trackList.rows[4].cue, std::optional<double>(12.25));

  EXPECT_EQ(library.searches.size(), searches);
  EXPECT_EQ(library.trackReads, 2);
  EXPECT_EQ(view.trackList.selected, std::optional<std::size_t>(4));
  EXPECT_FLOAT_EQ(view.trackList.scroll, 80);
  EXPECT_EQ(view.trackList.rows, freshRows());
}

// Changes the view cannot follow row by row search again: a tag edit or
// rescan (any row may match or move), a finished scan or anything else, a
// step the library cannot tell, a new tempo that moves a row under the tempo
// sort, and any change while the last search had failed. Under the tempo
// sort a new tempo that keeps its row between its neighbours needs none.
// Whatever happened, the rows afterwards are those a search gives now.
TEST_F(LibraryViewChangesTest, AChangeThatCanReorderOrRefilterSearchesAgain) {
  struct Case {
    const char* name;
    bool byTempo;
    std::function<void(test::FakeLibrary&, const TrackList&, std::int64_t shown)> change;
    bool searches;
  };
  const std::vector<Case> cases = {
      {"tag edit of a shown track", false,
       [](test::FakeLibrary& l, const TrackList&, std::int64_t id) {
         trackWithId(l, id)->artist = "Zz last";
         l.noteChange(Kind::tags, id);
       },
       true},
      {"tag edit of a track not shown", false,
       [](test::FakeLibrary& l, const TrackList&, std::int64_t) {
         trackWithId(l, 30)->genre = "Techno";
         l.noteChange(Kind::tags, 30);
       },
       true},
      {"finished scan", false, [](test::FakeLibrary& l, const TrackList&, std::int64_t) { l.noteChange(Kind::scan, 0); },
       true},
      {"other change", false, [](test::FakeLibrary& l, const TrackList&, std::int64_t) { l.noteChange(Kind::other, 0); },
       true},
      {"step the library cannot tell", false,
       [](test::FakeLibrary& l, const TrackList&, std::int64_t) { l.bumpChangeCounter(); }, true},
      {"a cue, then a tag edit", false,
       [](test::FakeLibrary& l, const TrackList&, std::int64_t id) {
         l.noteChange(Kind::cue, id);
         trackWithId(l, id)->title = "Renamed";
         l.noteChange(Kind::tags, id);
       },
       true},
      {"tempo moving a shown row past its neighbour", true,
       [](test::FakeLibrary& l, const TrackList&, std::int64_t id) {
         trackWithId(l, id)->bpm = 1000;
         l.noteChange(Kind::analysis, id);
       },
       true},
      {"tempo equal to a neighbour's", true,
       [](test::FakeLibrary& l, const TrackList& list, std::int64_t id) {
         trackWithId(l, id)->bpm = list.rows[3].bpm;
         l.noteChange(Kind::analysis, id);
       },
       true},
      {"tempo keeping a shown row between its neighbours", true,
       [](test::FakeLibrary& l, const TrackList&, std::int64_t id) {
         trackWithId(l, id)->bpm = *trackWithId(l, id)->bpm + 0.5;
         l.noteChange(Kind::analysis, id);
       },
       false},
      {"tempo removed from a shown row", true,
       [](test::FakeLibrary& l, const TrackList&, std::int64_t id) {
         trackWithId(l, id)->bpm.reset();
         l.noteChange(Kind::analysis, id);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    showTechno();
    for (std::size_t i = 0; i < library.tracks.size(); ++i) library.tracks[i].bpm = 100.0 + static_cast<double>(i);
    library.bumpChangeCounter();  // the new tempos show
    frame();
    if (c.byTempo && view.sortColumn != TrackColumn::bpm) sortBy(TrackColumn::bpm);
    if (!c.byTempo && view.sortColumn != TrackColumn::artist) sortBy(TrackColumn::artist);
    ASSERT_EQ(view.trackList.rows.size(), 10u);
    const std::size_t searches = library.searches.size();
    c.change(library, view.trackList, view.trackList.rows[4].id);
    frame();
    EXPECT_EQ(library.searches.size(), searches + (c.searches ? 1 : 0));
    EXPECT_EQ(view.trackList.rows, freshRows());
  }

  // The rows of a failed search are not the last answer: the next change,
  // even a cue for a shown row, searches again.
  library.searchError = "database query failed: disk I/O error";
  view.genreFilter.text = "House";
  frame();
  library.searchError.reset();
  const std::size_t searches = library.searches.size();
  library.noteChange(Kind::cue, view.trackList.rows[0].id);
  frame();
  EXPECT_EQ(library.searches.size(), searches + 1);
  EXPECT_EQ(view.trackList.rows, freshRows());
}

// Analysis results arrive every frame while the user types: each key runs
// its search in its own frame and the results between keys run none.
TEST_F(LibraryViewChangesTest, TypingDuringAStreamOfResultsSearchesAtOnce) {
  addTracks(30);
  frame();
  view.searchField.focused = true;
  const std::string typed = "Artist 1";
  std::size_t keys = 0;
  for (int f = 0; f < 40; ++f) {
    const std::int64_t id = 1 + f % 30;
    trackWithId(library, id)->bpm = 90.0 + f;
    library.noteChange(Kind::analysis, id);
    if (f % 5 == 0 && keys < typed.size()) {
      type(typed.substr(keys++, 1));
      frame();
      ASSERT_EQ(library.searches.back().text, typed.substr(0, keys));
      EXPECT_EQ(view.trackList.rows, freshRows());
    } else {
      frame();
    }
    clock.advanceMilliseconds(16);
  }
  ASSERT_EQ(keys, typed.size());
  EXPECT_EQ(library.searches.size(), 1 + keys);
  EXPECT_EQ(view.trackList.rows, freshRows());
}

// While a scan runs the same query runs again about once a second, but only
// when the scan stored files since the last search, and after a slow search
// only once twenty times its time has passed.
TEST_F(LibraryViewChangesTest, WhileScanningTheSameQueryRunsAgainOnlyForStoredFiles) {
  addTracks(3);
  library.statusValue.busy = true;
  frame();
  ASSERT_EQ(library.searches.size(), 1u);
  for (int i = 0; i < 5; ++i) {
    library.statusValue.filesSeen += 500;  // a rescan walking unchanged files
    clock.advanceMilliseconds(1000);
    frame();
  }
  EXPECT_EQ(library.searches.size(), 1u);

  library.statusValue.filesRead = 10;
  clock.advance(1);
  frame();
  EXPECT_EQ(library.searches.size(), 2u);

  library.duringSearch = [this] { clock.advanceMilliseconds(100); };
  library.statusValue.filesRead = 20;
  clock.advanceMilliseconds(1000);
  frame();
  ASSERT_EQ(library.searches.size(), 3u);
  library.statusValue.filesRead = 30;
  clock.advanceMilliseconds(1500);
  frame();
  EXPECT_EQ(library.searches.size(), 3u);
  clock.advanceMilliseconds(400);
  frame();
  EXPECT_EQ(library.searches.size(), 3u);
  clock.advanceMilliseconds(101);
  frame();
  EXPECT_EQ(library.searches.size(), 4u);
}

}  // namespace
}  // namespace vek::player_ui::sdl
