#include "core/library/library_service.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>
#include <sstream>
#include <thread>
#include <utility>

#include "core/api/kept_copy.h"
#include "core/library/library_files.h"
#include "core/library/track_tags.h"
#include "tests/core/library/library_service_fixture.h"
#include "tests/support/tag_fixtures.h"

namespace vek::core::library {
namespace {

namespace fs = std::filesystem;
using test::RawDb;

class ServiceTest : public test::LibraryServiceTest {};

// A job that holds the worker until released, to line up queue states.
struct Gate {
  std::mutex mutex;
  std::condition_variable condition;
  bool open = false;
  bool entered = false;
  void wait() {
    std::unique_lock lock(mutex);
    entered = true;
    condition.notify_all();
    condition.wait(lock, [&] { return open; });
  }
  void waitEntered() {
    std::unique_lock lock(mutex);
    condition.wait(lock, [&] { return entered; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    condition.notify_all();
  }
};

TEST_F(ServiceTest, AFreshServiceReportsTheStoredCountsAndNothingElse) {
  {
    auto c = Connection::open(database());
    ASSERT_TRUE(c);
    ASSERT_TRUE(upsertTrack(c->trackStatements, "/m/a.mp3", {1, 1}, {}, false));
    ASSERT_TRUE(upsertTrack(c->trackStatements, "/m/b.mp3", {1, 1}, {}, false));
    RawDb(database()).exec("UPDATE tracks SET missing = 1 WHERE id = 2");
  }
  start();
  const api::LibraryStatus s = status();
  EXPECT_EQ(s, (api::LibraryStatus{.trackCount = 2, .missingCount = 1}));
  EXPECT_EQ(&service->playlists(), static_cast<api::Playlists*>(service.get()));
}

TEST_F(ServiceTest, ScanCommitsInBatchesOfAHundredFiles) {
  makeFiles(music(), 250);
  start();
  std::vector<std::int64_t> committedAtRead;  // worker thread only until idle
  std::unique_ptr<RawDb> observer;
  tags->setOnRead([&](const fs::path&) {
    if (!observer) {
      observer = std::make_unique<RawDb>(database());
    }
    committedAtRead.push_back(observer->integer("SELECT count(*) FROM tracks"));
  });
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(idle());
  observer.reset();
  ASSERT_EQ(committedAtRead.size(), 250U);
  for (std::size_t i = 0; i < 250; ++i) {
    ASSERT_EQ(committedAtRead[i], static_cast<std::int64_t>(i / 100 * 100)) << i;
  }
  const auto s = status();
  EXPECT_EQ(s.filesSeen, 250U);
  EXPECT_EQ(s.filesRead, 250U);
  EXPECT_EQ(s.trackCount, 250);
  EXPECT_EQ(s.changeCounter, 1U);
  EXPECT_EQ(s.scanMessage, "");
}

TEST_F(ServiceTest, AnUnchangedFolderIsNotReadAgainAndKeepsItsAnalyses) {
  makeFiles(music(), 5);
  start();
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(idle());
  RawDb raw(database());
  raw.exec("UPDATE tracks SET bpm = 120, analyzed = 1; INSERT INTO waveforms SELECT id, x'0102' FROM tracks");
  const std::size_t readsBefore = tags->readCount();
  scanNow();
  EXPECT_EQ(tags->readCount(), readsBefore);
  EXPECT_EQ(status().filesSeen, 5U);
  EXPECT_EQ(status().filesRead, 0U);
  EXPECT_EQ(status().changeCounter, 2U);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM tracks WHERE bpm = 120 AND analyzed = 1"), 5);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM waveforms"), 5);

  // A touched file (new time, same size) is read again and loses its analysis.
  const fs::path touched = music() / "track2.mp3";
  fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(3));
  scanNow();
  EXPECT_EQ(status().filesRead, 1U);
  EXPECT_EQ(tags->reads.back(), touched);
  EXPECT_EQ(raw.rows("SELECT bpm, analyzed FROM tracks WHERE path = '" + touched.string() + "'")[0],
            (std::vector<std::string>{"NULL", "0"}));
  EXPECT_EQ(raw.integer("SELECT count(*) FROM waveforms"), 4);
}

TEST_F(ServiceTest, TakesAudioNamesAndFollowsFileLinksButNotFolderLinks) {
  const fs::path m = music();
  for (const char* name : {"a.MP3", "b.Flac", "c.Wav", "d.ogg", "x.mp4", "e.m4a", "f.aiff", ".mp3", "noext"}) {
    test::writeFile(m / name, "");
  }
  test::writeFile(m / "sub" / "deep" / "g.mp3", "");
  test::writeFile(dir / "outside" / "h.mp3", "");
  test::writeFile(dir / "linked" / "i.mp3", "");
  fs::create_symlink(dir / "outside" / "h.mp3", m / "link.mp3");
  fs::create_symlink(dir / "linked", m / "folderlink");
  fs::create_symlink(dir / "nowhere.mp3", m / "broken.mp3");
  fs::create_directories(m / "dir.mp3");
  start();
  ASSERT_TRUE(service->addFolder(m));
  ASSERT_TRUE(idle());
  RawDb raw(database());
  std::vector<std::string> paths;
  for (auto& row : raw.rows("SELECT path FROM tracks ORDER BY path")) {
    paths.push_back(fs::path(row[0]).lexically_relative(m).string());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"a.MP3", "b.Flac", "c.Wav", "d.ogg", "link.mp3", "sub/deep/g.mp3"}));
  EXPECT_EQ(status().scanMessage, "");
}

TEST_F(ServiceTest, AVanishedFolderIsReportedAndItsTracksMarkedUntilTheyReturn) {
  makeFiles(dir / "one", 2, "one");
  makeFiles(dir / "two", 3, "two");
  start();
  ASSERT_TRUE(service->addFolder(dir / "one"));
  ASSERT_TRUE(service->addFolder(dir / "two"));
  ASSERT_TRUE(idle());
  ASSERT_EQ(status().trackCount, 5);
  fs::rename(dir / "one", dir / "away");
  scanNow();
  auto s = status();
  EXPECT_EQ(s.scanMessage, "cannot read folder " + (dir / "one").string() + ": No such file or directory");
  EXPECT_EQ(s.missingCount, 2);
  EXPECT_EQ(s.filesSeen, 3U);
  fs::rename(dir / "away", dir / "one");
  scanNow();
  s = status();
  EXPECT_EQ(s.scanMessage, "");
  EXPECT_EQ(s.missingCount, 0);
  EXPECT_EQ(s.trackCount, 5);
}

// Tags made up from the name would be stored with the file's time and size,
// and the file never read again; so no file is stored, the scan says why
// above any single file's problem, and the next scan that can read tags
// takes every file in.
TEST_F(ServiceTest, WithoutATagReaderNoNewOrChangedFileIsStoredAndTheScanSaysWhy) {
  const std::string unavailable = "cannot load the tag reader libvek_tags_taglib.so: libtag.so.1: gone";
  makeFiles(music(), 1);
  fs::create_directories(dir / "gone");  // read before the music, then vanished
  start();
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(idle());
  const fs::path changed = music() / "track0.mp3";
  RawDb raw(database());
  const std::string sizeOfChanged = "SELECT size FROM tracks WHERE path = '" + changed.string() + "'";
  ASSERT_EQ(raw.integer(sizeOfChanged), 0);

  tags->setReadError(unavailable);
  ASSERT_TRUE(service->addFolder(dir / "gone"));
  ASSERT_TRUE(idle());
  fs::remove(dir / "gone");
  makeFiles(music() / "new", 2);
  test::writeFile(changed, "longer now");
  scanNow();
  auto s = status();
  EXPECT_EQ(s.scanMessage, unavailable);
  EXPECT_EQ(s.filesSeen, 3U);
  EXPECT_EQ(s.filesRead, 0U);
  EXPECT_EQ(s.trackCount, 1);
  EXPECT_EQ(raw.integer(sizeOfChanged), 0) << "the changed file keeps its old facts";

  // A rescan of the track stores nothing either and fails with the reason.
  const std::int64_t id = idOf(changed);
  raw.exec("UPDATE tracks SET bpm = 99, analyzed = 1 WHERE id = " + std::to_string(id));
  service->rescanTrack(id);
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, unavailable);
  EXPECT_EQ(raw.rows("SELECT size, bpm, analyzed FROM tracks WHERE id = " + std::to_string(id))[0],
            (std::vector<std::string>{"0", "99.0", "1"}));

  tags->setReadError(std::nullopt);
  const std::size_t readsBefore = tags->readCount();
  scanNow();
  s = status();
  EXPECT_EQ(tags->readCount(), readsBefore + 3);
  EXPECT_EQ(s.filesRead, 3U);
  EXPECT_EQ(s.trackCount, 3);
  EXPECT_EQ(raw.integer(sizeOfChanged), 10);
  EXPECT_EQ(s.scanMessage, "cannot read folder " + (dir / "gone").string() + ": No such file or directory");
}

TEST_F(ServiceTest, AScanWithoutFoldersStillChecksMissingFilesAndCounts) {
  {
    auto c = Connection::open(database());
    ASSERT_TRUE(c);
    ASSERT_TRUE(upsertTrack(c->trackStatements, dir / "gone.mp3", {1, 1}, {}, false));
  }
  start();
  scanNow();
  EXPECT_EQ(status().changeCounter, 1U);
  EXPECT_EQ(status().missingCount, 1);
}

TEST_F(ServiceTest, ScanRequestsCollapseUntilTheScanStartsAndOneMoreFollowsARunningScan) {
  makeFiles(music(), 3);
  start();
  Gate gate;
  service->post([&]() -> std::expected<void, std::string> {
    gate.wait();
    return {};
  });
  gate.waitEntered();
  ASSERT_TRUE(service->addFolder(music()));
  service->requestScan();
  EXPECT_TRUE(status().busy);
  gate.release();
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().changeCounter, 2U);  // the job and one scan

  // A request while a scan runs gives exactly one more scan.
  fs::last_write_time(music() / "track0.mp3", fs::last_write_time(music() / "track0.mp3") + std::chrono::seconds(5));
  Gate reading;
  tags->setOnRead([&](const fs::path&) { reading.wait(); });
  service->requestScan();
  reading.waitEntered();
  service->requestScan();
  service->requestScan();
  tags->setOnRead(nullptr);
  reading.release();
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().changeCounter, 4U);
}

TEST_F(ServiceTest, JobOutcomesMoveTheCounterOrSetTheLastError) {
  start();
  Gate gate;
  service->post([&]() -> std::expected<void, std::string> {
    gate.wait();
    return {};
  });
  gate.waitEntered();
  service->post([] { return std::expected<void, std::string>(std::unexpected(std::string("first failure"))); });
  service->post([] { return std::expected<void, std::string>(std::unexpected(std::string("second failure"))); });
  EXPECT_EQ(status().pendingJobs, 3U);
  gate.release();
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().changeCounter, 1U);
  EXPECT_EQ(status().lastError, "second failure");
  service->playlists().create("moves the counter");
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().changeCounter, 2U);
  EXPECT_EQ(status().lastError, "");
}

TEST_F(ServiceTest, AddFolderStoresTheCanonicalPathOnceAndRefusesNonFolders) {
  makeFiles(music(), 1);  // a scan of the folder leaves a track behind
  test::writeFile(dir / "file.mp3", "");
  fs::create_symlink(music(), dir / "alias");
  start();
  for (const fs::path& bad : {dir / "file.mp3", dir / "absent"}) {
    auto added = service->addFolder(bad);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "not a folder: " + bad.string());
  }
  EXPECT_FALSE(status().busy);  // no scan was requested
  EXPECT_TRUE(service->folders().empty());

  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(service->addFolder(dir / "alias"));
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const auto relative = service->addFolder("music/../music");
  fs::current_path(before);
  ASSERT_TRUE(relative);
  EXPECT_EQ(service->folders(), std::vector<fs::path>{music()});
  // Adding the folder asked for a scan; it may be over already, so what it
  // left is checked, not whether it still runs.
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().trackCount, 1);
}

TEST_F(ServiceTest, TagEditWritesTheFileThenKeepsTheAnalysisOfTheReadBackRow) {
  makeFiles(music(), 1);
  start();
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(idle());
  const fs::path file = music() / "track0.mp3";
  const std::int64_t id = idOf(file);
  RawDb raw(database());
  raw.exec("UPDATE tracks SET bpm = 128, analyzed = 1, missing = 1, artist = 'old'; INSERT INTO waveforms VALUES (" +
           std::to_string(id) + ", x'05')");
  test::writeFile(file, "grown");  // the edit changed size and time

  service->updateTags(id, {.title = std::string("New")});
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "");
  ASSERT_EQ(tags->writes.size(), 1U);
  EXPECT_EQ(tags->writes[0].first, file);
  EXPECT_EQ(tags->writes[0].second, (api::LibraryTagChange{.title = std::string("New")}));
  const auto track = service->track(id);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->artist, "Artist");  // what the file holds now
  EXPECT_EQ(track->bpm, 128.0);
  EXPECT_TRUE(track->analyzed);
  EXPECT_FALSE(track->missing);
  EXPECT_EQ(service->waveform(id), std::vector<std::uint8_t>{5});
  // The next scan finds the stored facts up to date.
  const std::size_t reads = tags->readCount();
  scanNow();
  EXPECT_EQ(tags->readCount(), reads);

  tags->setWriteError("cannot write tags of x: the file cannot be saved");
  service->updateTags(id, {.artist = std::string("Z")});
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "cannot write tags of x: the file cannot be saved");
  EXPECT_EQ(tags->readCount(), reads);  // a failed write leaves the row alone
}

TEST_F(ServiceTest, EditsInPlaceKeepTheirCopiesBesideTheDatabase) {
  // A file with two names is rewritten in place, its old bytes kept beside
  // the database meanwhile; what a killed writer left there the program's
  // start puts back before the service opens (tests/main/startup_test.cpp).
  start();
  EXPECT_EQ(api::backupFolder(), dir / "file-backups");
  service.reset();
  EXPECT_EQ(api::backupFolder(), fs::path());
}

TEST_F(ServiceTest, JobsOnATrackThatLeftTheLibraryFailWithItsId) {
  start();
  service->updateTags(42, {.title = std::string("x")});
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "cannot write tags: track 42 is no longer in the library");
  EXPECT_TRUE(tags->writes.empty());
  service->rescanTrack(42);
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "cannot scan again: track 42 is no longer in the library");
}

TEST_F(ServiceTest, CuePointsAreStoredAndCleared) {
  makeFiles(music(), 1);
  start();
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(idle());
  const std::int64_t id = idOf(music() / "track0.mp3");
  service->setCuePoint(id, 12.25);
  ASSERT_TRUE(idle());
  EXPECT_EQ(service->track(id)->cue, 12.25);
  service->setCuePoint(id, 0.0);
  ASSERT_TRUE(idle());
  EXPECT_EQ(service->track(id)->cue, 0.0);
  service->setCuePoint(id, std::numeric_limits<double>::quiet_NaN());
  ASSERT_TRUE(idle());
  EXPECT_FALSE(service->track(id)->cue);
  service->setCuePoint(id, 3.0);
  service->setCuePoint(id, std::nullopt);
  service->setCuePoint(999, 1.0);  // no row: nothing changes, no error
  ASSERT_TRUE(idle());
  EXPECT_FALSE(service->track(id)->cue);
  EXPECT_EQ(status().lastError, "");
  // A scan keeps the cue point.
  service->setCuePoint(id, 7.0);
  scanNow();
  EXPECT_EQ(service->track(id)->cue, 7.0);
}

TEST_F(ServiceTest, RescanDropsTheTempoClearsTheMissingMarkAndQueuesTheTrack) {
  makeFiles(music(), 2);
  start();
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(idle());
  const std::int64_t id = idOf(music() / "track0.mp3");
  RawDb raw(database());
  raw.exec("UPDATE tracks SET bpm = 99, analyzed = 1, cue = 2.0, missing = 1 WHERE id = " + std::to_string(id));
  raw.exec("INSERT INTO waveforms VALUES (" + std::to_string(id) + ", x'07')");
  service->rescanTrack(id);
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "");
  const auto track = service->track(id);
  ASSERT_TRUE(track);
  EXPECT_FALSE(track->bpm);
  EXPECT_FALSE(track->missing);
  EXPECT_EQ(track->cue, 2.0);
  EXPECT_EQ(status().missingCount, 0);
  // The track went to the analysis queue: its (empty, undecodable) file is
  // analysed again and marked analysed with an empty overview.
  ASSERT_TRUE(test::waitFor([&] {
    const auto t = service->track(id);
    return t && t->analyzed && status().pendingAnalyses == 0 && status().pendingJobs == 0;
  }));
  EXPECT_TRUE(service->waveform(id).empty());

  // A file that is gone: the job fails and the row stays as it was.
  raw.exec("UPDATE tracks SET bpm = 77 WHERE path LIKE '%track1.mp3'");
  fs::remove(music() / "track1.mp3");
  const std::int64_t gone = idOf(music() / "track1.mp3");
  service->rescanTrack(gone);
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError.rfind("cannot read " + (music() / "track1.mp3").string() + ": ", 0), 0U)
      << status().lastError;
  EXPECT_EQ(service->track(gone)->bpm, 77.0);
}

TEST_F(ServiceTest, RemovingMissingTracksTakesTheirPlaylistEntries) {
  makeFiles(music(), 3);
  start();
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(idle());
  const std::int64_t a = idOf(music() / "track0.mp3");
  const std::int64_t b = idOf(music() / "track1.mp3");
  service->playlists().create("only missing");
  service->playlists().create("mixed");
  ASSERT_TRUE(idle());
  auto lists = service->playlists().list();
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->size(), 2U);
  const std::int64_t mixed = (*lists)[0].name == "mixed" ? (*lists)[0].id : (*lists)[1].id;
  const std::int64_t onlyMissing = (*lists)[0].name == "mixed" ? (*lists)[1].id : (*lists)[0].id;
  service->playlists().add(onlyMissing, {a, a});
  service->playlists().add(mixed, {a, b, a});
  fs::remove(music() / "track0.mp3");
  scanNow();
  ASSERT_EQ(status().missingCount, 1);
  service->removeMissing();
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().trackCount, 2);
  EXPECT_EQ(status().missingCount, 0);
  EXPECT_FALSE(service->track(a));
  lists = service->playlists().list();
  ASSERT_TRUE(lists);
  EXPECT_EQ(*lists, (std::vector<api::PlaylistSummary>{{mixed, "mixed", 1}, {onlyMissing, "only missing", 0}}));
}

TEST_F(ServiceTest, ReadsGiveEmptyAnswersForUnknownIds) {
  start();
  EXPECT_FALSE(service->track(5));
  EXPECT_TRUE(service->waveform(5).empty());
  EXPECT_TRUE(service->folders().empty());
  auto found = service->search({});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
}

TEST_F(ServiceTest, ABatchLostToALockDoesNotEndTheWalk) {
  // Another connection holds the write lock longer than the lock wait while
  // the scan reads the first batch: that batch cannot be written, the scan
  // goes on, the next batch is stored once the lock is free, and the scan
  // reports the lock. The next scan takes in what the lock kept out.
  makeFiles(music(), 2, "old");
  start();
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(idle());
  makeFiles(music(), 105, "new");
  RawDb holder(database());
  holder.exec("BEGIN IMMEDIATE");
  // The lock goes at the first tag read after the first batch of 100 files
  // was tried, so that batch waits out the whole lock wait. Not on a timer:
  // a starved machine stretches the wait. One thread at a time uses the
  // holder: the worker in the hook, the test once the service is idle.
  bool held = true;
  tags->setOnRead([&](const fs::path&) {
    if (held && service->status().filesSeen > 100) {
      held = false;
      holder.exec("COMMIT");
    }
  });
  service->requestScan();
  const bool done = test::waitFor([&] {
    const auto now = service->status();
    return !now.busy && now.pendingJobs == 0;
  }, std::chrono::seconds(30));
  tags->setOnRead({});
  ASSERT_TRUE(done);
  EXPECT_FALSE(held);
  const auto s = status();
  EXPECT_EQ(s.scanMessage, "database query failed: database is locked");
  // The first batch held 98 to 100 new files, the second the rest.
  EXPECT_GE(s.trackCount, 7);
  EXPECT_LE(s.trackCount, 9);
  EXPECT_EQ(s.filesRead, static_cast<std::uint64_t>(s.trackCount - 2));
  EXPECT_EQ(sqlite3_get_autocommit(holder.get()), 1);
  service->requestScan();
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().trackCount, 107);
  EXPECT_EQ(status().scanMessage, "");
}

TEST(ZeroFilledDownloads, AreTakenInAndAnalysedWithoutJammingTheWorker) {
  // Pre-allocated downloads never filled: hundreds of megabytes of zeros (a
  // hole, so the disk stays free) under audio names, beside a real file.
  test::TempDir dir;
  const fs::path music = dir / "music";
  const std::uintmax_t size = std::uintmax_t{400} << 20;
  const std::vector<std::string> names = {"Zeros.mp3", "Zeros.flac", "Zeros.ogg"};
  for (const auto& name : names) {
    test::writeFile(music / name, "");
    fs::resize_file(music / name, size);
  }
  test::writeSilentMp3(music / "Real.mp3", 200);
  auto a = Connection::open(dir / "library.db");
  auto b = Connection::open(dir / "library.db");
  ASSERT_TRUE(a && b);
  LibraryService service(std::move(*a), std::move(*b), readTags, writeTags);
  ASSERT_TRUE(service.addFolder(music));
  const auto idle = [&] {
    return test::waitFor([&] {
      const auto s = service.status();
      return !s.busy && s.pendingJobs == 0 && s.pendingAnalyses == 0;
    }, std::chrono::milliseconds(120000));
  };
  ASSERT_TRUE(idle());
  EXPECT_EQ(service.status().trackCount, 4);
  EXPECT_EQ(service.status().scanMessage, "");

  service.analyzeAll();
  ASSERT_TRUE(idle());
  test::RawDb raw(dir / "library.db");
  for (const auto& name : names) {
    const auto id = raw.integer("SELECT id FROM tracks WHERE file_name = '" + name + "'");
    const auto track = service.track(id);
    ASSERT_TRUE(track) << name;
    EXPECT_EQ(track->title, "Zeros");
    EXPECT_EQ(track->duration, 0.0);
    EXPECT_TRUE(track->analyzed) << name;  // tried once, not again at every start
    EXPECT_FALSE(track->bpm);
    // A tag edit is refused as for any file that holds no audio.
    service.updateTags(id, {.title = std::string("x")});
    ASSERT_TRUE(idle());
    EXPECT_EQ(service.status().lastError,
              "cannot write tags of " + (music / name).string() + ": not a readable audio file");
  }
  const auto real = service.track(raw.integer("SELECT id FROM tracks WHERE file_name = 'Real.mp3'"));
  ASSERT_TRUE(real);
  EXPECT_GT(real->duration, 4.0);
  EXPECT_TRUE(real->analyzed);
}

TEST(ScanOnAFullDisk, ReportsWhatWasStoredNotWhatWasRead) {
  // A child process whose files cannot grow past a limit: the database's
  // journal fills up part-way through the scan, as on a full disk, and the
  // batches whose COMMIT fails are rolled back.
  test::TempDir dir;
  const fs::path database = dir / "library.db";
  const fs::path music = dir / "music";
  const fs::path report = dir / "report";
  constexpr int fileCount = 3000;
  for (int i = 0; i < fileCount; ++i) test::writeFile(music / ("file" + std::to_string(i) + ".mp3"), "");
  { ASSERT_TRUE(Connection::open(database)); }

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto a = Connection::open(database);
    auto b = Connection::open(database);
    if (!a || !b) _exit(3);
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    std::error_code ignored;
    const std::uintmax_t wal = fs::file_size(database.string() + "-wal", ignored);
    const rlimit limit{static_cast<rlim_t>(std::max<std::uintmax_t>(fs::file_size(database), wal) + 300000),
                       RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    const auto tags = [](const fs::path& file) {
      return TrackTags{.artist = "Artist", .title = file.stem().string() + std::string(200, 'x')};
    };
    const auto noWrites = [](const fs::path&, const api::LibraryTagChange&) -> std::expected<void, std::string> {
      return {};
    };
    api::LibraryStatus s;
    {
      LibraryService service(std::move(*a), std::move(*b), tags, noWrites);
      if (!service.addFolder(music)) _exit(5);
      if (!test::waitFor([&] {
            s = service.status();
            return !s.busy && s.pendingJobs == 0;
          }, std::chrono::milliseconds(60000))) {
        _exit(6);
      }
    }
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &none);
    test::writeFile(report, std::to_string(s.filesSeen) + " " + std::to_string(s.filesRead) + "\n" + s.scanMessage);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::istringstream in(test::readFile(report));
  std::uint64_t seen = 0;
  std::uint64_t read = 0;
  std::string message;
  in >> seen >> read;
  std::getline(in >> std::ws, message);
  EXPECT_EQ(seen, static_cast<std::uint64_t>(fileCount));
  EXPECT_FALSE(message.empty());  // the scan met the full disk...
  const auto stored = static_cast<std::uint64_t>(RawDb(database).integer("SELECT count(*) FROM tracks"));
  EXPECT_LT(stored, static_cast<std::uint64_t>(fileCount)) << message;  // ...and lost rows to it
  EXPECT_EQ(read, stored) << message;
}

}  // namespace
}  // namespace vek::core::library
