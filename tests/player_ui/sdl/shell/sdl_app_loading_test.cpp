// Tracks onto decks: the free-deck road, the playing-deck refusal, Cue-Load,
// the title lines, failed loads, the library's tempo and overview levels, and
// which files count as loaded.
#include <gtest/gtest.h>

#include <fstream>

#include "player_ui/sdl/browser/library_view.h"
#include "tests/player_ui/sdl/shell/sdl_app_fixture.h"

namespace vek::test {
namespace {

using core::api::LibraryTrack;
using player_ui::sdl::levelRange;
using player_ui::sdl::LevelRange;
namespace fs = std::filesystem;

// Fields not set here keep the defaults of LibraryTrack; a test that needs a tempo, a cue or the
// analysed flag sets it on the result. An id of 0 is passed where the library hands out the real
// one through addTrack, or where the deck should count as holding no library track.
LibraryTrack libraryTrack(std::int64_t id, fs::path path, std::string title = "Title", std::string artist = "Artist") {
  LibraryTrack track;
  track.id = id;
  track.path = std::move(path);
  track.title = std::move(title);
  track.artist = std::move(artist);
  return track;
}

class LoadingTest : public SdlAppTest {
 protected:
  // The content is a single byte, not audio, which is enough because the fake core decodes
  // nothing. The stream is a temporary, so the file is closed and on disk before the path is
  // returned. A name with a subfolder needs that folder created first, since a stream makes no
  // directories and a failed open goes unnoticed here.
  fs::path existingFile(const std::string& name) {
    const fs::path path = folder / name;
    std::ofstream(path) << "x";
    return path;
  }
};

TEST(LevelRanges, FloorAndTop) {
  EXPECT_EQ(levelRange({}), (LevelRange{0, 255}));
  EXPECT_EQ(levelRange({10, 200}), (LevelRange{10, 200}));
  // One level gives a floor of 0, not 40: a floor equal to the top would leave a range of no
  // height.
  EXPECT_EQ(levelRange({40}), (LevelRange{0, 40}));
  // Equal levels still get a range: the expected floor lies 51 below the top, 255 - 51 = 204. The
  // same gap under the single 40 above would fall below zero, which fits its floor of 0.
  EXPECT_EQ(levelRange({255, 255, 255}), (LevelRange{204, 255}));
  // The 5 % quantile of 21 values is the second smallest.
  std::vector<std::uint8_t> levels;
  // The levels run 100, 105, ... 200. Index 3 then drops from 115 to 1, so the sorted list starts
  // 1, 100, 105, and the second smallest is 100. One stray quiet value therefore does not pull the
  // floor down.
  for (int i = 0; i < 21; ++i) levels.push_back(static_cast<std::uint8_t>(100 + i * 5));
  levels[3] = 1;
  EXPECT_EQ(levelRange(levels), (LevelRange{100, 200}));
}

// Peaks of `bins` bins, silent but for one frame of the level at each of
// the given bins (which gives that bin a low band of the level).
std::shared_ptr<core::api::TrackPeaks> peaksWith(std::size_t bins, std::vector<std::pair<std::size_t, float>> loud) {
  // The length is an exact number of bins, so bin indexes below `bins` are valid, and 0 bins gives
  // an empty track. The result is shared and not const, so a test can fold more sound in after
  // handing it to the core.
  auto peaks = std::make_shared<core::api::TrackPeaks>(bins * core::api::TrackPeaks::kFramesPerBin, 48000);
  for (const auto& [bin, level] : loud) {
    const float frame[2] = {level, level};
    // The offset is in frames, so bin 57 starts at 57 * kFramesPerBin; one frame there touches no
    // other bin.
    peaks->fold(frame, bin * core::api::TrackPeaks::kFramesPerBin, 1);
  }
  return peaks;
}

TEST(OverviewFromPeaks, EachColumnTakesTheLoudestBinItCovers) {
  // With 100 bins in 10 columns each column covers 10 bins: bin 0 falls in column 0, bin 57 in
  // column 5 and bin 99 in column 9.
  const auto peaks = peaksWith(100, {{0, 0.5f}, {57, 1.0f}, {99, 0.25f}});
  const std::vector<std::uint8_t> ten = player_ui::sdl::overviewFromPeaks(*peaks, 10);
  ASSERT_EQ(ten.size(), 10u);
  // The expected bytes are read back from the peaks, so the test does not depend on how a float
  // level becomes a low band byte.
  const std::uint8_t first = core::api::TrackPeaks::low(peaks->bin(0));
  const std::uint8_t loud = core::api::TrackPeaks::low(peaks->bin(57));
  const std::uint8_t last = core::api::TrackPeaks::low(peaks->bin(99));
  // The three levels must differ and be above zero, or the comparison below could pass with a
  // level in the wrong column.
  ASSERT_GT(loud, first);
  ASSERT_GT(first, last);
  ASSERT_GT(last, 0);
  EXPECT_EQ(ten, (std::vector<std::uint8_t>{first, 0, 0, 0, 0, loud, 0, 0, 0, last}));
  // No more columns than bins; a track without bins has no overview.
  EXPECT_EQ(player_ui::sdl::overviewFromPeaks(*peaks, 1024).size(), 100u);
  EXPECT_EQ(player_ui::sdl::overviewFromPeaks(*peaks, 1024)[57], loud);
  EXPECT_EQ(player_ui::sdl::overviewFromPeaks(*peaksWith(0, {}), 1024).size(), 0u);
}

TEST_F(LoadingTest, ADeckShowsTheTracksOwnPeaksUntilTheLibrarysOverviewArrives) {
  start(true);
  auto& record = *app->deckWindows[0];
  // A dropped file: the core's peaks fill while it loads.
  LibraryTrack dropped;
  dropped.path = existingFile("dropped.wav");
  app->loadIntoDeck(record, dropped);
  // 2000 bins are more than the 1024 columns of the overview, so the columns have to merge bins.
  auto peaks = peaksWith(2000, {});
  core.setPeaks(record.deck, peaks);
  core::api::DeckStatus loading = FakeCore::initialStatus(record.deck);
  loading.loaded = true;
  // Half loaded: the peaks must show before the load is complete.
  loading.loadProgress = 0.5f;
  loading.duration = 120;
  publish(loading);
  ASSERT_TRUE(frame());
  EXPECT_EQ(record.view->waveform.levels, std::vector<std::uint8_t>(1024, 0));
  const float frameOfSound[2] = {1.0f, 1.0f};
  // This folds into the object the core already holds, with no new status published, so the next
  // frame has to read the peaks again to see it. Bin 1000 of 2000 lands in column 1000 * 1024 /
  // 2000 = 512.
  peaks->fold(frameOfSound, 1000 * core::api::TrackPeaks::kFramesPerBin, 1);
  ASSERT_TRUE(frame());
  ASSERT_EQ(record.view->waveform.levels.size(), 1024u);
  EXPECT_GT(record.view->waveform.levels[512], 0) << "the peaks as they come";
  EXPECT_EQ(record.view->waveform.topLevel, record.view->waveform.levels[512]);

  // A library track not analysed yet shows its peaks too, then the library's
  // overview once it comes.
  const std::int64_t id = library.addTrack(libraryTrack(0, existingFile("song.wav")));
  app->loadIntoDeck(record, *library.track(id));
  EXPECT_TRUE(record.view->waveform.levels.empty()) << "nothing of the track before";
  // Ten bins are fewer than 1024 columns, so the overview has one column per bin and bin 3 is
  // column 3.
  core.setPeaks(record.deck, peaksWith(10, {{3, 1.0f}}));
  ASSERT_TRUE(frame());
  ASSERT_EQ(record.view->waveform.levels.size(), 10u);
  EXPECT_GT(record.view->waveform.levels[3], 0);
  // The stored row is changed, not a copy, and both row and waveform are in place before the
  // counter moves, because the move is what makes the deck look again.
  for (auto& row : library.tracks) {
    if (row.id == id) row.analyzed = true;
  }
  library.waveforms[id] = {7, 8, 9};
  library.bumpChangeCounter();
  ASSERT_TRUE(frame());
  EXPECT_TRUE(record.analysisShown);
  EXPECT_EQ(record.view->waveform.levels, (std::vector<std::uint8_t>{7, 8, 9}));
  // The core still offers its peaks in this frame; they must not replace the library's overview.
  ASSERT_TRUE(frame());
  EXPECT_EQ(record.view->waveform.levels, (std::vector<std::uint8_t>{7, 8, 9})) << "the library's stays";
}

TEST_F(LoadingTest, ALibraryTrackFillsTheDeck) {
  start(true);
  const fs::path file = existingFile("song.wav");
  LibraryTrack track = libraryTrack(0, file, "Song", "Band");
  track.analyzed = true;
  track.bpm = 124.5;
  const std::int64_t id = library.addTrack(track);
  library.waveforms[id] = {10, 200};
  // The library has its own row by now; the copy passed to the deck needs the same id, or the deck
  // could not be tied to that row.
  track.id = id;

  app->loadIntoDeck(*app->deckWindows[0], track);
  ASSERT_EQ(core.loads.size(), 1u);
  EXPECT_FALSE(core.loads[0].options.startSeconds.has_value());
  EXPECT_FALSE(core.loads[0].options.startAtFirstSound);
  const auto& record = *app->deckWindows[0];
  EXPECT_EQ(record.loadedFile, file);
  EXPECT_EQ(record.trackId, id);
  EXPECT_EQ(record.view->titleLine, "Song");
  EXPECT_EQ(record.view->artistLine, "Band");
  // Analysis is requested on load even though this track is already marked as analysed.
  EXPECT_EQ(library.analysisRequests, std::vector<std::int64_t>{id});
  // What the library knows shows at once.
  EXPECT_TRUE(record.analysisShown);
  EXPECT_EQ(record.view->baseBpm, 124.5);
  EXPECT_EQ(record.view->waveform.levels, (std::vector<std::uint8_t>{10, 200}));
  EXPECT_EQ(record.view->waveform.floorLevel, 10);
  EXPECT_EQ(record.view->waveform.topLevel, 200);
}

TEST_F(LoadingTest, AnalysisArrivesWithTheChangeCounter) {
  start(true);
  const fs::path file = existingFile("later.wav");
  const std::int64_t id = library.addTrack(libraryTrack(0, file, ""));
  app->loadIntoDeck(*app->deckWindows[0], *library.track(id));
  auto& record = *app->deckWindows[0];
  EXPECT_EQ(record.view->titleLine, "later");  // no title: the file's stem
  EXPECT_FALSE(record.analysisShown);
  EXPECT_FALSE(record.view->baseBpm.has_value());

  // The counter moves but the track is not analysed yet: nothing, and again.
  library.bumpChangeCounter();
  ASSERT_TRUE(frame());
  EXPECT_FALSE(record.analysisShown);

  for (auto& row : library.tracks) {
    if (row.id == id) {
      row.analyzed = true;
      row.bpm = 128;
    }
  }
  library.waveforms[id] = {40};
  ASSERT_TRUE(frame());
  EXPECT_FALSE(record.analysisShown);  // the counter did not move
  library.bumpChangeCounter();
  ASSERT_TRUE(frame());
  EXPECT_TRUE(record.analysisShown);
  EXPECT_EQ(record.view->baseBpm, 128);
  EXPECT_EQ(record.view->waveform.floorLevel, 0);
  EXPECT_EQ(record.view->waveform.topLevel, 40);

  // A later load clears what the last track showed.
  const fs::path dropped = existingFile("dropped.wav");
  LibraryTrack file2;
  file2.path = dropped;
  app->loadIntoDeck(record, file2);
  EXPECT_EQ(record.trackId, 0);
  EXPECT_FALSE(record.view->baseBpm.has_value());
  EXPECT_TRUE(record.view->waveform.levels.empty());
  EXPECT_EQ(record.view->waveform.topLevel, 255);
  // The count is still the one request from the library track; the dropped file has id 0 and asked
  // for none.
  EXPECT_EQ(library.analysisRequests.size(), 1u);
}

TEST_F(LoadingTest, CueLoadStartsAtTheCueOrTheFirstSound) {
  start(false);
  const fs::path file = existingFile("cue.wav");
  auto& record = *app->deckWindows[0];
  // Three loads follow: box ticked with a cue, ticked without one, and unticked with a cue. They
  // are checked together afterwards, in load order.
  record.view->cueLoadBox.checked = true;
  LibraryTrack track = libraryTrack(5, file);
  track.cue = 12.5;
  app->loadIntoDeck(record, track);
  track.cue.reset();
  app->loadIntoDeck(record, track);
  record.view->cueLoadBox.checked = false;
  track.cue = 12.5;
  app->loadIntoDeck(record, track);
  ASSERT_EQ(core.loads.size(), 3u);
  EXPECT_EQ(core.loads[0].options.startSeconds, 12.5);
  // Both options are set when there is a cue, so the first sound is requested alongside the cue
  // position.
  EXPECT_TRUE(core.loads[0].options.startAtFirstSound);
  EXPECT_FALSE(core.loads[1].options.startSeconds.has_value());
  EXPECT_TRUE(core.loads[1].options.startAtFirstSound);
  EXPECT_FALSE(core.loads[2].options.startSeconds.has_value());
  EXPECT_FALSE(core.loads[2].options.startAtFirstSound);
  // Without a library nothing is asked of one.
  EXPECT_TRUE(library.analysisRequests.empty());
}

TEST_F(LoadingTest, APlayingDeckIsNotLoaded) {
  start(true);
  publish(first, true);
  // The app learns that the deck plays from a frame, so the published status needs one before the
  // load is tried.
  ASSERT_TRUE(frame());
  // The file exists, so the refusal can come from the playing deck alone. Both the deck and the
  // library view show a notice.
  app->loadIntoDeck(*app->deckWindows[0], libraryTrack(3, existingFile("a.wav")));
  EXPECT_TRUE(core.loads.empty());
  EXPECT_EQ(app->deckWindows[0]->view->noticeKey, "player.notice.playing");
  EXPECT_EQ(app->libraryView->notice.key, "library.notice.player_playing");
}

TEST_F(LoadingTest, AFailedLoadNamesTheFileAndKeepsTheDeck) {
  start(false);
  auto& record = *app->deckWindows[0];
  const fs::path good = existingFile("good.wav");
  app->loadIntoDeck(record, libraryTrack(0, good));
  // From here on each load that reaches the core fails. The good file was loaded before, so there
  // is a state to keep.
  core.onLoad = [](core::api::DeckId, const fs::path&, const core::api::LoadOptions&)
      -> std::expected<core::api::LoadResult, std::string> { return std::unexpected(std::string("cannot decode")); };

  app->loadIntoDeck(record, libraryTrack(4, existingFile("broken.mp3")));
  EXPECT_EQ(record.view->titleLine, "Damaged or unsupported file: broken.mp3");
  EXPECT_EQ(record.view->artistLine, "");
  EXPECT_EQ(record.loadedFile, good);
  // The id stays that of the good file, 0, and does not become the 4 of the track that failed.
  EXPECT_EQ(record.trackId, 0);

  // This file was never created. The fake core would still answer "cannot decode", so the
  // different title shows that a missing file is told apart from a damaged one.
  app->loadIntoDeck(record, libraryTrack(4, folder / "gone.flac"));
  EXPECT_EQ(record.view->titleLine, "File not found: gone.flac");
  EXPECT_EQ(record.loadedFile, good);
}

TEST_F(LoadingTest, AFreeDeckIsTheFirstNotPlaying) {
  start(true);
  app->newDeck(std::nullopt);
  const auto second = app->deckWindows[1]->deck;
  publish(first, true);
  ASSERT_TRUE(frame());
  app->loadIntoFreeDeck(libraryTrack(1, existingFile("one.wav")));
  ASSERT_EQ(core.loads.size(), 1u);
  EXPECT_EQ(core.loads[0].deck, second);

  // Now both decks play, so the load count stays at 1 and the library view says why.
  publish(second, true);
  ASSERT_TRUE(frame());
  app->loadIntoFreeDeck(libraryTrack(1, existingFile("two.wav")));
  EXPECT_EQ(core.loads.size(), 1u);
  EXPECT_EQ(app->libraryView->notice.key, "library.notice.all_playing");
}

TEST_F(LoadingTest, ATrackWithoutADeckLoadsIntoTheDeckMadeForIt) {
  start(false);
  app->closeDeckWindow(first);
  ASSERT_TRUE(app->deckWindows.empty());
  app->loadIntoFreeDeck(libraryTrack(2, existingFile("waiting.wav")));
  // The track waits and the deck is just a counted request; applyWindowRequests makes the deck,
  // loads the track into it and empties the slot.
  EXPECT_TRUE(app->pendingTrack.has_value());
  EXPECT_EQ(app->newDeckRequests, 1);
  EXPECT_TRUE(core.loads.empty());
  app->applyWindowRequests();
  ASSERT_EQ(app->deckWindows.size(), 1u);
  ASSERT_EQ(core.loads.size(), 1u);
  EXPECT_EQ(core.loads[0].deck, app->deckWindows[0]->deck);
  EXPECT_FALSE(app->pendingTrack.has_value());
}

TEST_F(LoadingTest, ALaterTrackReplacesTheWaitingOne) {
  start(false);
  app->closeDeckWindow(first);
  app->loadIntoFreeDeck(libraryTrack(2, existingFile("first.wav")));
  app->loadIntoFreeDeck(libraryTrack(3, existingFile("second.wav")));
  // Each call asks for a deck, but there is one waiting slot. Two decks appear and one load
  // happens, with the second file.
  EXPECT_EQ(app->newDeckRequests, 2);
  app->applyWindowRequests();
  ASSERT_EQ(app->deckWindows.size(), 2u);
  ASSERT_EQ(core.loads.size(), 1u);
  EXPECT_EQ(core.loads[0].file.filename(), "second.wav");
  EXPECT_EQ(core.loads[0].deck, app->deckWindows.back()->deck);  // the newest deck
}

TEST_F(LoadingTest, TheLoadButtonTakesTheLibrarySelection) {
  start(true);
  app->loadSelectedIntoDeck(first);
  EXPECT_TRUE(core.loads.empty());
  EXPECT_EQ(app->libraryView->notice.key, "library.notice.select_first");

  const fs::path file = existingFile("selected.wav");
  const std::int64_t id = library.addTrack(libraryTrack(0, file));
  // The list is filled by hand; `selected` is an index into these rows, not a track id.
  app->libraryView->trackList.rows = {*library.track(id)};
  app->libraryView->trackList.selected = 0;
  app->loadSelectedIntoDeck(first);
  ASSERT_EQ(core.loads.size(), 1u);
  EXPECT_EQ(app->deckWindows[0]->trackId, id);

  // A deck that is not shown loads nothing.
  app->loadSelectedIntoDeck(999);
  EXPECT_EQ(core.loads.size(), 1u);
}

TEST_F(LoadingTest, LoadedFilesCompareByTheirCanonicalPath) {
  start(false);
  fs::create_directories(folder / "music");
  const fs::path file = existingFile("music/track.wav");
  fs::create_symlink(file, folder / "link.wav");
  // As the command line gives it: relative, with a detour.
  const fs::path previous = fs::current_path();
  // The current directory belongs to the whole process, so it is put back at the end. The checks
  // in between are EXPECT, which carries on after a failure; ASSERT would return before the
  // restore.
  fs::current_path(folder.path());
  LibraryTrack dropped;
  dropped.path = fs::path("music") / ".." / "music" / "track.wav";
  app->loadIntoDeck(*app->deckWindows[0], dropped);
  EXPECT_TRUE(app->isTrackLoaded(fs::canonical(file)));
  EXPECT_TRUE(app->isTrackLoaded(folder / "link.wav"));
  // A relative query resolves against the current directory, so it has to run before the directory
  // is put back.
  EXPECT_TRUE(app->isTrackLoaded("music/track.wav"));
  EXPECT_FALSE(app->isTrackLoaded(folder / "music" / "other.wav"));
  EXPECT_FALSE(app->isTrackLoaded(""));
  fs::current_path(previous);
}

// Start-up loads the command line's file before the shell exists; the first
// deck then shows it as a file of no library track, whatever it showed.
TEST_F(LoadingTest, TheCommandLinesFileShowsOnTheFirstDeck) {
  start(true);
  fs::create_directories(folder / "music");
  const fs::path file = existingFile("music/track.wav");
  auto& record = *app->deckWindows[0];
  // A library track goes in first, so the checks below can tell that its id, title and artist were
  // replaced.
  app->loadIntoDeck(record, libraryTrack(9, existingFile("known.wav"), "Known", "Someone"));
  ASSERT_EQ(record.trackId, 9);
  const fs::path previous = fs::current_path();
  fs::current_path(folder.path());
  app->showCommandLineFile(fs::path("music") / "track.wav");
  // The directory is restored before the checks, so the deck must have stored an absolute path at
  // the time of the call.
  fs::current_path(previous);
  EXPECT_EQ(record.loadedFile, folder.path() / "music" / "track.wav");
  EXPECT_EQ(record.trackId, 0);
  // The title is the full file name with its extension, unlike the stem shown for an untitled
  // library track.
  EXPECT_EQ(record.view->titleLine, "track.wav");
  EXPECT_EQ(record.view->artistLine, "");
  EXPECT_TRUE(app->isTrackLoaded(file));
  EXPECT_FALSE(app->isTrackLoaded(folder / "known.wav"));
}

TEST_F(LoadingTest, CuePointsAreStoredForLibraryTracksOnly) {
  start(true);
  auto& record = *app->deckWindows[0];
  LibraryTrack dropped;
  dropped.path = existingFile("dropped.wav");
  app->loadIntoDeck(record, dropped);
  // The callback is called directly, as the view would on a cue change. The deck's track id is 0,
  // so there is no track to store the cue under.
  record.view->onCueChanged(3.5);
  EXPECT_TRUE(library.cuePoints.empty());
  app->loadIntoDeck(record, libraryTrack(9, existingFile("known.wav")));
  // The same deck now holds track 9, so the cue is stored as the pair of 9 and 4.25.
  record.view->onCueChanged(4.25);
  ASSERT_EQ(library.cuePoints.size(), 1u);
  EXPECT_EQ(library.cuePoints[0].first, 9);
  EXPECT_EQ(library.cuePoints[0].second, 4.25);
}

}  // namespace
}  // namespace vek::test
