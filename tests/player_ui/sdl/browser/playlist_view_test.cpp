/*
 * Drives the playlist view with a fake library, file dialogs and clock, and checks its layout, its
 * status line and the jobs it sends. A click lands on a widget and the view reacts in the next
 * frame(), while keys and typed text act at once. The view keeps its own copy of the playlists and
 * entries, and reads them again when the library's change counter moves or a newly created name is
 * awaited. Each edit is recorded as text in playlistJobs. With applyPlaylistJobs off the edits
 * have no effect in the library, which makes the view's own changes visible.
 */
#include "player_ui/sdl/browser/playlist_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player_ui/sdl/toolkit/theme.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/fake_library.h"
#include "tests/support/recording_canvas.h"
#include "tests/support/widget_clicks.h"

namespace vek::player_ui::sdl {
namespace {

using core::api::LibraryTrack;
using test::FakeFileDialogs;

using test::centre;

// Compares with a tolerance because widths such as 520 / 3 have no exact float value.
void expectRect(const Rect& actual, const Rect& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3);
  EXPECT_NEAR(actual.y, expected.y, 1e-3);
  EXPECT_NEAR(actual.w, expected.w, 1e-3);
  EXPECT_NEAR(actual.h, expected.h, 1e-3);
}

// Holds the view together with the fakes it talks to. The view is given their addresses, so they
// must exist as long as it does.
class PlaylistViewTest : public ::testing::Test {
 protected:
  // Adds twelve tracks, which the tests name by the ids 1 to 12. The library starts without
  // playlists, so each test adds those it needs.
  PlaylistViewTest()
      : view(&library, &dialogs, &translator, [this](const LibraryTrack& t) { loaded.push_back(t); },
             clock.function()) {
    for (int i = 0; i < 12; ++i) {
      LibraryTrack t;
      t.path = "/music/t" + std::to_string(i) + ".flac";
      t.artist = "Artist " + std::to_string(i);
      t.title = "Title " + std::to_string(i);
      library.addTrack(t);
    }
    // The list holds pointers to widgets inside the view, so collecting them once is enough: later
    // frames move the widgets without replacing them.
    view.collectWidgets(widgets);
  }

  // Layout comes first so that the update works with the current rectangles.
  void frame() {
    view.layout(area);
    view.update();
  }
  void click(Point p) { test::clickAt(widgets, p); }
  // Uses the bounds from the last layout, so at least one frame() must have run before the first
  // call.
  void clickFrame(const TextButton& button) {
    click(centre(button.bounds));
    frame();
  }
  std::string shownName() const {
    const auto current = view.currentPlaylist();
    return current ? current->name : std::string("<none>");
  }
  // Reads the rows held by the view, not the library's entries, so it also shows changes that no
  // job has carried out yet.
  std::vector<std::int64_t> rowIds() const {
    std::vector<std::int64_t> ids;
    for (const LibraryTrack& t : view.entryList.rows) ids.push_back(t.id);
    return ids;
  }
  void key(InputKey k) { view.handleInput(InputEvent{k}); }
  void type(const std::string& text) { view.handleInput(InputEvent{text}); }

  // Members are constructed in this order and destroyed in reverse. The fakes, the clock and
  // loaded stand before view because its constructor takes them or captures them.
  test::FakeLibrary library;
  FakeFileDialogs dialogs;
  Translator translator;
  test::FakeClock clock;
  std::vector<LibraryTrack> loaded;
  PlaylistView view;
  // This is the design size, so one design unit equals one unit on screen until a test changes the
  // area.
  Rect area{0, 0, 560, 640};
  std::vector<Widget*> widgets;
};

TEST_F(PlaylistViewTest, DesignGridScalesCentredAndTopAligned) {
  frame();
  expectRect(view.previousButton.bounds, {12, 12, 48, 44});
  // The top row fills the width exactly: margin 12, button 48, gap 8, so the field starts at 68.
  // Its 424 and another gap of 8 lead to 500, and the last button ends at 548, 12 before the edge.
  expectRect(view.nameField.bounds, {68, 12, 424, 44});
  expectRect(view.nextButton.bounds, {500, 12, 48, 44});
  expectRect(view.newButton.bounds, {12, 64, 128, 44});
  expectRect(view.exportButton.bounds, {420, 64, 128, 44});
  expectRect(view.entryList.bounds, {12, 116, 536, 424});
  // Three equal buttons share the 536 units between the margins: two gaps of 8 leave 520, a third
  // for each.
  expectRect(view.upButton.bounds, {12, 548, 520.0f / 3, 44});
  expectRect(view.removeButton.bounds, {12 + 2 * (520.0f / 3 + 8), 548, 520.0f / 3, 44});
  expectRect(view.statusRect, {12, 600, 536, 28});
  EXPECT_FLOAT_EQ(view.textScale, 1);

  // The scale is the smaller of 1120 / 560 and 640 / 640, which is 1. The spare 560 units are
  // split evenly, so the left margin becomes 280 + 12 = 292.
  area = Rect{0, 0, 1120, 640};  // wider: the 560-unit design is centred
  frame();
  expectRect(view.previousButton.bounds, {292, 12, 48, 44});
  expectRect(view.entryList.bounds, {292, 116, 536, 424});

  // The width limits the scale to 1 here. The area's own offset is added, giving 10 + 12 = 22 and
  // 20 + 600 = 620.
  area = Rect{10, 20, 560, 1280};  // taller: it stays at the top
  frame();
  expectRect(view.statusRect, {22, 620, 536, 28});

  area = Rect{0, 0, 1120, 1280};  // both twice: everything doubles
  frame();
  expectRect(view.entryList.bounds, {24, 232, 1072, 848});
  EXPECT_FLOAT_EQ(view.entryList.rowScale, 2);
  EXPECT_FLOAT_EQ(view.textScale, 2);

  // Without any width the rectangles become empty, but the text scale stops at 0.5 instead of
  // falling to 0.
  area = Rect{0, 0, 0, 640};
  frame();
  EXPECT_EQ(view.entryList.bounds, Rect{});
  EXPECT_EQ(view.newButton.bounds, Rect{});
  EXPECT_FLOAT_EQ(view.textScale, 0.5f);
}

TEST_F(PlaylistViewTest, FirstUpdateShowsTheFirstPlaylistAndReadsOnlyOnChanges) {
  frame();
  EXPECT_EQ(shownName(), "<none>");
  EXPECT_EQ(view.statusText, "no playlist");

  // B is added before A, yet A is shown first below: the order of the list decides, not the order
  // of creation.
  const std::int64_t b = library.addPlaylist("B", {3, 4});
  library.addPlaylist("A", {1, 2, 3});
  // The first frame has already read an empty list, so the new playlists stay unnoticed until the
  // counter moves.
  library.bumpChangeCounter();
  frame();
  EXPECT_EQ(shownName(), "A");
  EXPECT_EQ(view.nameField.text, "A");
  EXPECT_EQ(rowIds(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(view.statusText, "3 tracks");

  const int lists = library.listCalls;
  const int entries = library.entriesCalls;
  // Idle frames must not query the library, since frame() stands for work repeated on every screen
  // update.
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(library.listCalls, lists);
  EXPECT_EQ(library.entriesCalls, entries);

  // A moved counter reads again and keeps the shown playlist.
  view.showPlaylist(b);
  library.bumpChangeCounter();
  frame();
  EXPECT_EQ(shownName(), "B");
  // Exactly one more list read: choosing another playlist by id makes do with the list already
  // held.
  EXPECT_EQ(library.listCalls, lists + 1);
}

TEST_F(PlaylistViewTest, PreviousAndNextWrapAround) {
  frame();
  // With an empty list there is no position to step from, so both buttons have to leave the view
  // as it is.
  clickFrame(view.nextButton);  // no playlists: nothing
  clickFrame(view.previousButton);
  EXPECT_EQ(shownName(), "<none>");

  // The list comes back as A, B, C. The clicks below walk A, B, A, B, C, then wrap to A, and
  // finally wrap backwards to C.
  library.addPlaylist("C");
  library.addPlaylist("A");
  library.addPlaylist("B");
  library.bumpChangeCounter();
  frame();
  ASSERT_EQ(shownName(), "A");
  clickFrame(view.nextButton);
  ASSERT_EQ(shownName(), "B");
  clickFrame(view.previousButton);
  EXPECT_EQ(shownName(), "A");
  clickFrame(view.nextButton);
  clickFrame(view.nextButton);
  EXPECT_EQ(shownName(), "C");
  clickFrame(view.nextButton);
  EXPECT_EQ(shownName(), "A");
  clickFrame(view.previousButton);
  EXPECT_EQ(shownName(), "C");
  EXPECT_EQ(view.nameField.text, "C");
}

TEST_F(PlaylistViewTest, DeleteNeedsTwoTapsWithinThreeSeconds) {
  library.addPlaylist("A");
  const std::int64_t b = library.addPlaylist("B");
  library.addPlaylist("C");
  frame();
  // B is the middle one, so showing A afterwards proves a return to the start of the list and not
  // a step to the next neighbour.
  view.showPlaylist(b);
  EXPECT_EQ(view.deleteButton.label, "Delete");

  clickFrame(view.deleteButton);
  EXPECT_TRUE(library.playlistJobs.empty());
  EXPECT_EQ(view.deleteButton.label, "Tap again to delete");
  // One millisecond past the limit disarms the button, and the frame puts the old label back
  // without any click.
  clock.advanceMilliseconds(3001);
  frame();
  EXPECT_EQ(view.deleteButton.label, "Delete");
  clickFrame(view.deleteButton);  // too late: arms again
  EXPECT_TRUE(library.playlistJobs.empty());
  // Exactly 3000 ms after arming still counts, so the limit itself belongs to the allowed time.
  clock.advanceMilliseconds(3000);
  click(centre(view.deleteButton.bounds));
  frame();
  EXPECT_EQ(library.playlistJobs, std::vector<std::string>{"remove " + std::to_string(b)});
  // The refresh after the job drops B and shows the first remaining one.
  EXPECT_EQ(shownName(), "A");
  EXPECT_EQ(view.deleteButton.label, "Delete");
}

// Numbers 1 and 3 are taken, so the gap at 2 is used. The name stays in pendingSelectName until a
// list read contains it, and then that playlist is shown and the name is cleared.
TEST_F(PlaylistViewTest, NewPlaylistTakesTheFirstFreeNumberAndIsShownOnceListed) {
  library.addPlaylist("Playlist 1");
  library.addPlaylist("Playlist 3");
  frame();
  clickFrame(view.newButton);
  EXPECT_EQ(library.playlistJobs, std::vector<std::string>{"create Playlist 2"});
  EXPECT_EQ(shownName(), "Playlist 2");
  EXPECT_FALSE(view.pendingSelectName.has_value());
}

TEST_F(PlaylistViewTest, PendingNameReadsTheListEveryFrameUntilItShowsUp) {
  // The create job is recorded without effect, which stands for a library that has not got round
  // to it yet.
  library.applyPlaylistJobs = false;
  library.addPlaylist("Playlist 1");
  frame();
  view.createPlaylist();
  EXPECT_EQ(library.playlistJobs.back(), "create Playlist 2");
  const int lists = library.listCalls;
  frame();
  frame();
  // One read per frame although the counter has not moved, because the awaited name is still
  // missing.
  EXPECT_EQ(library.listCalls, lists + 2);
  EXPECT_EQ(shownName(), "Playlist 1");
  library.addPlaylist("Playlist 2");
  library.bumpChangeCounter();
  frame();
  EXPECT_EQ(shownName(), "Playlist 2");
  frame();
  // The third read found the name and ended the waiting, so the last frame adds no further read.
  EXPECT_EQ(library.listCalls, lists + 3);
}

TEST_F(PlaylistViewTest, FreeNameSearchEndsForATextWithoutTheNumber) {
  const auto summaries = [](std::vector<std::string> names) {
    std::vector<core::api::PlaylistSummary> out;
    std::int64_t id = 1;
    for (auto& n : names) out.push_back({id++, std::move(n), 0});
    return out;
  };
  const auto numbered = [](std::int64_t n) { return "Liste " + std::to_string(n); };
  // The numbers are tried from 1 upwards and the first unused text wins.
  EXPECT_EQ(freePlaylistName(summaries({}), numbered), "Liste 1");
  EXPECT_EQ(freePlaylistName(summaries({"Liste 1", "Liste 2"}), numbered), "Liste 3");

  int calls = 0;
  // Stands for a translated text that lacks the number. Each attempt returns the same name, so
  // trying further numbers could go on for ever; the search has to append a number itself.
  const auto constant = [&calls](std::int64_t) {
    ++calls;
    return std::string("Playlist");
  };
  EXPECT_EQ(freePlaylistName(summaries({"Playlist"}), constant), "Playlist 1");
  EXPECT_EQ(freePlaylistName(summaries({"Playlist", "Playlist 1"}), constant), "Playlist 2");
  // The counter covers both searches above, so the bound shows that each gives up on the repeated
  // text after few attempts.
  EXPECT_LT(calls, 20);
}

TEST_F(PlaylistViewTest, MovesPatchTheLocalRowsBeforeTheJobRuns) {
  // The library's entries stay as they are, so any new order seen in the rows was made by the view
  // itself.
  library.applyPlaylistJobs = false;
  const std::int64_t id = library.addPlaylist("Set", {1, 2, 3, 4, 5});
  frame();
  ASSERT_EQ(rowIds(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // Row 1 holds track 2. Moving it down swaps it with track 3, the selection follows to row 2, and
  // the job names the old and new positions as "1 2".
  view.entryList.selected = 1;
  clickFrame(view.downButton);
  EXPECT_EQ(rowIds(), (std::vector<std::int64_t>{1, 3, 2, 4, 5}));
  EXPECT_EQ(view.entryList.selected, std::optional<std::size_t>(2));
  EXPECT_EQ(library.playlistJobs, std::vector<std::string>{"moveEntry " + std::to_string(id) + " 1 2"});

  clickFrame(view.upButton);
  EXPECT_EQ(rowIds(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(view.entryList.selected, std::optional<std::size_t>(1));

  library.playlistJobs.clear();
  // The first row cannot go up and the last of five, index 4, cannot go down. Neither attempt may
  // send a job or alter the rows.
  view.entryList.selected = 0;
  clickFrame(view.upButton);
  view.entryList.selected = 4;
  clickFrame(view.downButton);
  EXPECT_TRUE(library.playlistJobs.empty());
  EXPECT_EQ(rowIds(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

TEST_F(PlaylistViewTest, RemoveTakesTheSelectedEntryOutLocally) {
  library.applyPlaylistJobs = false;
  const std::int64_t id = library.addPlaylist("Set", {1, 2, 3});
  frame();
  clickFrame(view.removeButton);  // nothing selected
  EXPECT_TRUE(library.playlistJobs.empty());
  view.entryList.selected = 1;
  clickFrame(view.removeButton);
  EXPECT_EQ(library.playlistJobs, std::vector<std::string>{"removeEntry " + std::to_string(id) + " 1"});
  EXPECT_EQ(rowIds(), (std::vector<std::int64_t>{1, 3}));
  // The index stays at 1 and now points at track 3, which moved up into the gap.
  EXPECT_EQ(view.entryList.selected, std::optional<std::size_t>(1));
}

TEST_F(PlaylistViewTest, RenameSendsChangedNamesOnly) {
  const std::int64_t id = library.addPlaylist("Old");
  // "Old" sorts before "Other", so the first frame shows the playlist that is renamed below.
  library.addPlaylist("Other");
  frame();
  click(centre(view.nameField.bounds));
  frame();
  ASSERT_TRUE(view.nameField.focused);
  EXPECT_TRUE(view.wantsTextInput());
  // Three backspaces empty the field, as "Old" has three letters and the caret starts at the end.
  key(InputKey::backspace);
  key(InputKey::backspace);
  key(InputKey::backspace);
  key(InputKey::enter);  // empty: the old name comes back
  EXPECT_TRUE(library.playlistJobs.empty());
  EXPECT_EQ(view.nameField.text, "Old");
  EXPECT_FALSE(view.nameField.focused);

  click(centre(view.nameField.bounds));
  frame();
  type("er");
  key(InputKey::escape);  // typing cancelled
  EXPECT_EQ(view.nameField.text, "Old");
  EXPECT_TRUE(library.playlistJobs.empty());

  click(centre(view.nameField.bounds));
  frame();
  key(InputKey::enter);  // unchanged
  EXPECT_TRUE(library.playlistJobs.empty());

  click(centre(view.nameField.bounds));
  frame();
  // Typing continues at the end of the current name, which makes "Old Set". The job carries the
  // whole new name, not just the typed part.
  type(" Set");
  key(InputKey::enter);
  EXPECT_EQ(library.playlistJobs, std::vector<std::string>{"rename " + std::to_string(id) + " Old Set"});
  frame();
  EXPECT_EQ(view.nameField.text, "Old Set");
}

TEST_F(PlaylistViewTest, RenameToATakenNameShowsTheLibraryErrorAndKeepsTheTypedName) {
  library.addPlaylist("A");
  library.addPlaylist("B");
  frame();
  click(centre(view.nameField.bounds));
  frame();
  key(InputKey::backspace);
  type("B");
  key(InputKey::enter);
  frame();
  // The library refuses the job, so the playlist is still called A while the field goes on showing
  // what was typed.
  EXPECT_EQ(view.nameField.text, "B");
  EXPECT_EQ(shownName(), "A");
  EXPECT_EQ(view.statusText, "0 tracks - a playlist named B exists already");
}

TEST_F(PlaylistViewTest, PressOnTheListOrAButtonCommitsARename) {
  const std::int64_t id = library.addPlaylist("A", {1, 2});
  library.addPlaylist("B");
  frame();
  click(centre(view.nameField.bounds));
  frame();
  type("1");
  // The press takes the focus from the name field, and losing it this way sends the rename without
  // Enter.
  click(centre(view.entryList.bounds));
  frame();
  EXPECT_EQ(library.playlistJobs, std::vector<std::string>{"rename " + std::to_string(id) + " A1"});
  EXPECT_FALSE(view.nameField.focused);
}

TEST_F(PlaylistViewTest, TypedNameSurvivesARefreshOfTheSamePlaylist) {
  library.addPlaylist("A", {1, 2});
  frame();
  click(centre(view.nameField.bounds));
  frame();
  type("bc");
  // The refresh would normally write the playlist's name into the field. While the field is being
  // edited it must not, or "Abc" would fall back to "A".
  library.bumpChangeCounter();
  frame();
  EXPECT_TRUE(view.nameField.focused);
  EXPECT_EQ(view.nameField.text, "Abc");
}

TEST_F(PlaylistViewTest, ExportSuggestsTheNameWithM3u8AndExportsThatPlaylist) {
  const std::int64_t party = library.addPlaylist("Party", {1});
  library.addPlaylist("Quiet");
  frame();
  view.exportShown();
  ASSERT_NE(dialogs.last(), nullptr);
  EXPECT_EQ(dialogs.last()->kind, FakeFileDialogs::Kind::savePlaylist);
  // The suggested file name is the playlist's name with ".m3u8" added.
  EXPECT_EQ(dialogs.last()->location, "Party.m3u8");
  clickFrame(view.nextButton);  // another playlist shown before the answer
  dialogs.answer(std::filesystem::path("/tmp/out.m3u8"));
  ASSERT_EQ(library.exports.size(), 1u);
  // The id was taken when the dialog opened, so the answer still exports Party although Quiet is
  // shown by now.
  EXPECT_EQ(library.exports[0].first, party);
  EXPECT_EQ(library.exports[0].second, std::filesystem::path("/tmp/out.m3u8"));
}

TEST_F(PlaylistViewTest, ExportAndEntryButtonsDoNothingWithoutAPlaylist) {
  // No playlist exists, so there is no id to put into a job or a dialog. Each handler must notice
  // this before acting.
  frame();
  clickFrame(view.exportButton);
  clickFrame(view.deleteButton);
  clickFrame(view.upButton);
  clickFrame(view.removeButton);
  EXPECT_TRUE(dialogs.requests.empty());
  EXPECT_TRUE(library.playlistJobs.empty());
}

TEST_F(PlaylistViewTest, ImportedPlaylistIsShownWithItsReport) {
  library.addPlaylist("Aaa", {1});
  frame();
  clickFrame(view.importButton);
  ASSERT_NE(dialogs.last(), nullptr);
  EXPECT_EQ(dialogs.last()->kind, FakeFileDialogs::Kind::openPlaylist);
  dialogs.answer(std::filesystem::path("/music/party.m3u"));
  // The fake just notes the path. The playlist and the report that a finished import would produce
  // are set by hand below.
  EXPECT_EQ(library.imports, std::vector<std::filesystem::path>{"/music/party.m3u"});

  // What the import job leaves behind.
  library.addPlaylist("Party", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // The counts appear in the text as 10 tracks and 2 not found. The name tells the view which
  // playlist to show, although "Aaa" comes first in the list.
  library.statusValue.lastImport = core::api::ImportReport{"Party", 10, 2};
  library.bumpChangeCounter();
  frame();
  EXPECT_EQ(shownName(), "Party");
  EXPECT_EQ(view.statusText, "10 tracks - imported Party: 10 tracks, 2 not found");
  // A frame without news keeps the report in the status line.
  frame();
  EXPECT_EQ(view.statusText, "10 tracks - imported Party: 10 tracks, 2 not found");

  // The library status is read in each frame, so this shows without moving the change counter. The
  // parts come in a fixed order: count, saving, then one message.
  library.statusValue.pendingJobs = 2;
  frame();
  EXPECT_EQ(view.statusText, "10 tracks - saving - imported Party: 10 tracks, 2 not found");
  // An error takes the place of the import report, while the saving part remains.
  library.statusValue.lastError = "cannot read /x.m3u";
  frame();
  EXPECT_EQ(view.statusText, "10 tracks - saving - cannot read /x.m3u");
}

TEST_F(PlaylistViewTest, ReportPresentBeforeTheFirstListIsNotAnnounced) {
  library.addPlaylist("Aaa");
  library.addPlaylist("Party");
  // A report found at the first read belongs to an import finished earlier. The view takes it as
  // its starting point and announces reports that arrive later.
  library.statusValue.lastImport = core::api::ImportReport{"Party", 1, 0};
  frame();
  EXPECT_EQ(shownName(), "Aaa");
  EXPECT_EQ(view.statusText, "0 tracks");
  EXPECT_FALSE(view.showImportMessage);
}

TEST_F(PlaylistViewTest, MessagesComeBeforeTheLibraryError) {
  library.addPlaylist("A");
  library.statusValue.lastError = "job failed";
  frame();
  EXPECT_EQ(view.statusText, "0 tracks - job failed");
  // The key is translated for the status line, whereas messageText further down is shown as it
  // stands. The job error stays set throughout and is hidden by either of them.
  view.messageKey = "playlist.error.create_first";
  frame();
  EXPECT_EQ(view.statusText, "0 tracks - create a playlist first");
  view.messageKey.clear();
  view.messageText = "entries failed";
  frame();
  EXPECT_EQ(view.statusText, "0 tracks - entries failed");
}

TEST_F(PlaylistViewTest, FailedListReadKeepsTheOldListAndShowsItsError) {
  library.addPlaylist("A", {1});
  frame();
  library.listError = "playlist list failed: locked";
  library.addPlaylist("B");
  library.bumpChangeCounter();
  frame();
  // B is in the library but could not be read, so the view goes on working with the single
  // playlist it knew.
  EXPECT_EQ(view.summaries.size(), 1u);
  EXPECT_EQ(shownName(), "A");
  EXPECT_EQ(view.statusText, "1 track - playlist list failed: locked");
  const int lists = library.listCalls;
  frame();
  EXPECT_EQ(library.listCalls, lists);  // not repeated until the counter moves

  library.listError.reset();
  // Now the list read succeeds and the entries read fails. The two are kept apart: the list grows
  // to 2 while the rows stay as last read.
  library.entriesError = "entries failed: locked";
  library.bumpChangeCounter();
  frame();
  EXPECT_EQ(view.summaries.size(), 2u);
  EXPECT_EQ(rowIds(), std::vector<std::int64_t>{1});
  EXPECT_EQ(view.messageText, "entries failed: locked");
}

TEST_F(PlaylistViewTest, EnterAndDoubleTapLoadEntries) {
  library.addPlaylist("A", {4, 5, 6});
  frame();
  // No row is selected yet, so Enter has nothing to load. The first down key then selects row 0
  // and the second row 1, which is track 5.
  key(InputKey::enter);
  EXPECT_TRUE(loaded.empty());
  key(InputKey::down);
  key(InputKey::down);
  key(InputKey::enter);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, 5);
  type("x");  // typed text without the name field is ignored
  EXPECT_EQ(view.nameField.text, "A");

  const Point row0{view.entryList.bounds.x + 50, view.entryList.bounds.y + 20};
  click(row0);
  // Two taps 100 ms apart on the same row count as a double tap, and row 0 holds track 4.
  clock.advanceMilliseconds(100);
  click(row0);
  frame();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1].id, 4);

  // Enter in the name field renames instead of loading.
  click(centre(view.nameField.bounds));
  frame();
  type("2");
  key(InputKey::enter);
  EXPECT_EQ(loaded.size(), 2u);
  // The first seven characters are "rename ", so the check does not depend on the playlist's id or
  // new name.
  EXPECT_EQ(library.playlistJobs.back().substr(0, 7), "rename ");
}

TEST_F(PlaylistViewTest, WheelScrollsTheEntryListOnly) {
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= 12; ++i) ids.push_back(i);
  library.addPlaylist("Long", ids);
  frame();
  // A negative step scrolls towards the end. Twelve entries exceed the list's height by at least
  // 40, otherwise this first step would already be cut short.
  view.scroll(centre(view.entryList.bounds), -1);
  EXPECT_FLOAT_EQ(view.entryList.scroll, 40);
  // A far too large step stops at the last possible position instead of running past the rows.
  view.scroll(centre(view.entryList.bounds), -100);
  EXPECT_FLOAT_EQ(view.entryList.scroll, view.entryList.maxScroll());
  // The pointer is over a button. Had the list taken this upward step, it would have left its end
  // position.
  view.scroll(centre(view.newButton.bounds), 1);
  EXPECT_FLOAT_EQ(view.entryList.scroll, view.entryList.maxScroll());
}

TEST_F(PlaylistViewTest, DrawsTheStatusLineFittedInTheStatusColour) {
  library.addPlaylist("A", {1, 2});
  frame();
  test::RecordingCanvas canvas;
  view.draw(canvas);
  const test::CanvasCall* status = canvas.findText("2 tracks");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->op, test::CanvasOp::drawTextFitted);
  // The text may take the full 536 units of the status line before it has to be fitted.
  EXPECT_FLOAT_EQ(status->value, 536);
  // The text is centred in the line: 28 - 20 leaves 8 units, half of them above, so it starts at
  // 604.
  EXPECT_FLOAT_EQ(status->points[0].y, 600 + (28 - 20) / 2.0f);
  EXPECT_EQ(status->color, themeColor(8));
  EXPECT_NE(canvas.findText("New"), nullptr);
  EXPECT_NE(canvas.findText("<"), nullptr);
}

}  // namespace
}  // namespace vek::player_ui::sdl
