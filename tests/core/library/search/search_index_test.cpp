#include "core/library/search/search_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/library/database.h"
#include "core/library/track_rows.h"
#include "core/library/track_search.h"
#include "tests/core/library/library_test_util.h"
#include "tests/core/library/track_search_fixture.h"

namespace vek::core::library {
namespace {

// SQLite's own files, except that while `journalWritesFail` is set every
// write to a write-ahead journal fails as on a full disk (a commit then
// fails after its commit hook ran), and while `readsFail` is set every read
// fails as on a bad disk. It outlives the connections that use it.
class FailingFiles {
 public:
  FailingFiles() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "vek-test-journal-writes-fail";
    vfs_.szOsFile = static_cast<int>(sizeof(File));
    vfs_.pAppData = this;
    vfs_.xOpen = &open;
    methods_.iVersion = 2;
    methods_.xClose = [](sqlite3_file* f) {
      File* file = self(f);
      const int rc = file->real->pMethods->xClose(file->real);
      sqlite3_free(file->real);
      return rc;
    };
    methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 at) {
      if (self(f)->owner->readsFail.load()) {
        return SQLITE_IOERR_READ;
      }
      return real(f)->xRead(self(f)->real, b, n, at);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
      File* file = self(f);
      if (file->journal && file->owner->journalWritesFail.load()) {
        return SQLITE_FULL;
      }
      return real(f)->xWrite(file->real, b, n, at);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->xTruncate(self(f)->real, n); };
    methods_.xSync = [](sqlite3_file* f, int flags) { return real(f)->xSync(self(f)->real, flags); };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->xFileSize(self(f)->real, n); };
    methods_.xLock = [](sqlite3_file* f, int lock) { return real(f)->xLock(self(f)->real, lock); };
    methods_.xUnlock = [](sqlite3_file* f, int lock) { return real(f)->xUnlock(self(f)->real, lock); };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return real(f)->xCheckReservedLock(self(f)->real, out);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return real(f)->xFileControl(self(f)->real, op, arg);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return real(f)->xSectorSize(self(f)->real); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) { return real(f)->xDeviceCharacteristics(self(f)->real); };
    methods_.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
      return real(f)->xShmMap(self(f)->real, region, size, extend, out);
    };
    methods_.xShmLock = [](sqlite3_file* f, int at, int n, int flags) {
      return real(f)->xShmLock(self(f)->real, at, n, flags);
    };
    methods_.xShmBarrier = [](sqlite3_file* f) { real(f)->xShmBarrier(self(f)->real); };
    methods_.xShmUnmap = [](sqlite3_file* f, int remove) { return real(f)->xShmUnmap(self(f)->real, remove); };
  }
  ~FailingFiles() { sqlite3_vfs_unregister(&vfs_); }
  FailingFiles(const FailingFiles&) = delete;
  FailingFiles& operator=(const FailingFiles&) = delete;
  // Connections opened from now on use these files, or SQLite's own again.
  void becomeDefault() { EXPECT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK); }
  void stopBeingDefault() { EXPECT_EQ(sqlite3_vfs_register(base_, 1), SQLITE_OK); }

  std::atomic<bool> journalWritesFail{false};
  std::atomic<bool> readsFail{false};

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    FailingFiles* owner;
    bool journal;
  };
  static File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static const sqlite3_io_methods* real(sqlite3_file* f) { return self(f)->real->pMethods; }
  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    auto* owner = static_cast<FailingFiles*>(vfs->pAppData);
    File* file = self(f);
    file->base.pMethods = nullptr;
    file->owner = owner;
    file->journal = (flags & SQLITE_OPEN_WAL) != 0;
    file->real = static_cast<sqlite3_file*>(sqlite3_malloc(owner->base_->szOsFile));
    if (file->real == nullptr) {
      return SQLITE_NOMEM;
    }
    std::memset(file->real, 0, static_cast<std::size_t>(owner->base_->szOsFile));
    const int rc = owner->base_->xOpen(owner->base_, name, file->real, flags, outFlags);
    if (file->real->pMethods == nullptr) {
      sqlite3_free(file->real);
      return rc;
    }
    file->base.pMethods = &owner->methods_;
    return rc;
  }

  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
};

FailingFiles& failingFiles() {
  static FailingFiles files;
  return files;
}

// A search index over the fixture's database file, brought up to date in
// a read transaction of the searching connection; `writer` is a second
// connection that writes as the library worker does.
class IndexedSearch : public TrackSearch {
 protected:
  void SetUp() override {
    TrackSearch::SetUp();
    auto opened = Connection::open(dir / "library.db");
    ASSERT_TRUE(opened) << opened.error();
    writer = std::move(*opened);
    index = std::make_unique<SearchIndex>(dir / "library.db");
  }
  void TearDown() override { index.reset(); }

  std::int64_t write(const std::string& file, TrackTags tags) {
    EXPECT_TRUE(upsertTrack(writer.trackStatements, "/m/" + file, {1, 1}, tags, false));
    test::RawDb raw(dir / "library.db");
    return raw.integer("SELECT id FROM tracks WHERE path = '/m/" + file + "'");
  }

  // A look of the index at the data, as a search makes it.
  void settle() {
    EXPECT_TRUE(execSql(connection.db(), "BEGIN"));
    index->prepare(connection.db());
    EXPECT_TRUE(execSql(connection.db(), "COMMIT"));
  }
  // Ready: a build was handed over and a further look changed nothing.
  bool ready() {
    settle();
    const SearchIndex::Stats before = index->stats();
    settle();
    const SearchIndex::Stats after = index->stats();
    return before.ready && after.ready && before.builds == after.builds;
  }
  void awaitReady() { ASSERT_TRUE(test::waitFor([this] { return ready(); })) << index->stats().lastError; }

  // The index's answer and the plain statement's, in one read transaction.
  void expectSame(const LibraryQuery& q, const ::testing::Message& what, bool mustAnswer = true) {
    settle();
    ASSERT_TRUE(execSql(connection.db(), "BEGIN"));
    const auto found = index->find(connection.db(), q);
    const Ids plain = plainIds(connection.db(), q);
    ASSERT_TRUE(execSql(connection.db(), "COMMIT"));
    if (mustAnswer) {
      ASSERT_TRUE(found) << what << " " << index->stats().lastError;
    }
    if (found) {
      EXPECT_EQ(*found, plain) << what;
    }
  }
  void expectAllSame(bool mustAnswer = true) {
    forEveryVariant([&](const LibraryQuery& q, const ::testing::Message& what) { expectSame(q, what, mustAnswer); });
  }

  Connection writer;
  std::unique_ptr<SearchIndex> index;
};

// The index answers from memory what the plain statement answers from the
// tables: every query in every order, before and after each kind of write
// the library makes and after another connection's writes, all of which the
// index takes in from the change log without a rebuild.
TEST_F(IndexedSearch, EveryQueryGivesTheRowsOfThePlainStatementAcrossWrites) {
  addVariedTracks([this](const std::string& file, TrackTags tags) { write(file, std::move(tags)); }, 300, 0);
  test::RawDb raw(dir / "library.db");
  raw.exec("UPDATE tracks SET bpm = 90 + id % 23 WHERE id % 4 != 0");
  raw.exec("UPDATE tracks SET missing = 1 WHERE id % 29 = 0");
  awaitReady();
  expectAllSame();
  const std::uint64_t builds = index->stats().builds;

  TrackStatements& w = writer.trackStatements;
  const std::vector<std::pair<const char*, std::function<void()>>> writes{
      {"tag edits",
       [&] {
         ASSERT_TRUE(execSql(writer.db(), "BEGIN IMMEDIATE"));
         for (int i = 0; i < 300; i += 7) {
           ASSERT_TRUE(upsertTrack(w, "/m/" + std::to_string(i) + ".mp3", {2, 2},
                                   {.artist = i % 2 == 0 ? "" : "Zeta", .title = "Zyx Love " + std::to_string(i),
                                    .genre = "Dub", .year = i % 3 == 0 ? 0 : 1999, .duration = 0},
                                   true));
         }
         ASSERT_TRUE(commitOrRollBack(writer.db()));
       }},
      {"analysis results",
       [&] {
         for (std::int64_t id = 1; id < 300; id += 5) {
           w.setAnalysis.bindDouble(1, id % 3 == 0 ? 128.0 : 70.0 + static_cast<double>(id)).bindInt64(2, id);
           ASSERT_TRUE(stepCommand(w.setAnalysis));
         }
       }},
      {"cue points",
       [&] {
         w.setCue.bindDouble(1, 1.5).bindInt64(2, 4);
         ASSERT_TRUE(stepCommand(w.setCue));
       }},
      {"missing marks",
       [&] {
         ASSERT_TRUE(execSql(writer.db(), "BEGIN IMMEDIATE"));
         for (std::int64_t id = 1; id < 300; id += 3) {
           w.setMissing.bindInt64(1, id % 2).bindInt64(2, id);
           ASSERT_TRUE(stepCommand(w.setMissing));
         }
         ASSERT_TRUE(commitOrRollBack(writer.db()));
       }},
      {"removal of missing tracks", [&] { ASSERT_TRUE(stepCommand(w.deleteMissing)); }},
      {"tracks under ids before every other",
       [&] {
         ASSERT_TRUE(execSql(writer.db(),
                             "INSERT INTO tracks (id, path, file_name, modified, size, artist, title, album, genre,"
                             " year, duration, artist_key, title_key, genre_key, any_key, missing, cue, bpm, analyzed)"
                             " SELECT -id, path || '.copy', file_name, modified, size, artist, title, album, genre,"
                             " year, duration, artist_key, title_key, genre_key, any_key, missing, cue, bpm, analyzed"
                             " FROM tracks WHERE id % 50 = 2"));
       }},
      {"tag edits of those",
       [&] { ASSERT_TRUE(execSql(writer.db(), "UPDATE tracks SET title = title || ' Again' WHERE id < 0")); }},
      {"new files",
       [&] {
         ASSERT_TRUE(execSql(writer.db(), "BEGIN IMMEDIATE"));
         addVariedTracks([&](const std::string& file, TrackTags tags) {
           ASSERT_TRUE(upsertTrack(w, "/m/" + file, {1, 1}, tags, false));
         }, 40, 1000);
         ASSERT_TRUE(commitOrRollBack(writer.db()));
       }},
      {"a rolled-back batch",
       [&] {
         ASSERT_TRUE(execSql(writer.db(), "BEGIN IMMEDIATE"));
         ASSERT_TRUE(upsertTrack(w, "/m/gone.mp3", {1, 1}, {.artist = "Gone"}, false));
         ASSERT_TRUE(execSql(writer.db(), "ROLLBACK"));
       }},
      {"playlist changes",
       [&] { ASSERT_TRUE(execSql(writer.db(), "INSERT INTO playlists (name) VALUES ('Set')")); }},
  };
  for (const auto& [name, change] : writes) {
    change();
    SCOPED_TRACE(name);
    expectAllSame();
    EXPECT_EQ(index->stats().builds, builds) << name;
    auto count = prepareStatement(connection.db(), "SELECT count(*) FROM tracks");
    ASSERT_TRUE(count);
    EXPECT_EQ(static_cast<std::int64_t>(index->stats().tracks), countRows(*count).value_or(-1)) << name;
  }
  EXPECT_GT(index->stats().updates, 0U);

  // Another connection's write, alone and together with the writer's.
  raw.exec("UPDATE tracks SET title = 'Love Now', title_key = 'love now', bpm = 70 WHERE id % 9 = 1");
  expectAllSame();
  raw.exec("UPDATE tracks SET genre_key = 'zz' WHERE id % 4 = 0");
  write("after.mp3", {.artist = "After"});
  write("after2.mp3", {.artist = "After"});
  raw.exec("DELETE FROM tracks WHERE id % 17 = 3");
  expectAllSame();
  EXPECT_EQ(index->stats().builds, builds);
}

// The worker trims the change log once it holds many entries: the newest
// ones stay, and so do all those above the index's mark, so the index
// still follows without a rebuild.
TEST_F(IndexedSearch, TrimmingTheChangeLogKeepsWhatTheIndexStillNeeds) {
  addVariedTracks([this](const std::string& file, TrackTags tags) { write(file, std::move(tags)); }, 250, 0);
  awaitReady();
  test::RawDb raw(dir / "library.db");
  const auto changeAll = [&](int times) {
    ASSERT_TRUE(execSql(writer.db(), "BEGIN IMMEDIATE"));
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(execSql(writer.db(), "UPDATE tracks SET bpm = " + std::to_string(80 + i % 50) + " + id % 7"));
    }
    ASSERT_TRUE(commitOrRollBack(writer.db()));
  };
  const auto entries = [&] { return raw.integer("SELECT count(*) FROM track_changes"); };
  changeAll(100);  // 25,000 entries, all below the mark after the next search
  expectAllSame();
  const std::uint64_t builds = index->stats().builds;
  const std::int64_t mark = raw.integer("SELECT max(seq) FROM track_changes");
  index->trimChangeLog(writer.db());
  EXPECT_EQ(entries(), changeLogKept);
  changeAll(100);  // 25,000 more, above the mark: kept
  index->trimChangeLog(writer.db());
  EXPECT_EQ(raw.integer("SELECT min(seq) FROM track_changes"), mark + 1);
  expectAllSame();
  index->trimChangeLog(writer.db());
  EXPECT_EQ(entries(), changeLogKept);
  expectAllSame();
  EXPECT_EQ(index->stats().builds, builds);
}

// What the change log cannot tell sends the index to a rebuild, and the
// plain statement answers meanwhile: entries trimmed while the index lagged
// behind, a log emptied and started over by another program, a change of
// the schema. With the log's triggers gone the index never answers again
// until they are back.
TEST_F(IndexedSearch, WhatTheChangeLogCannotTellIsRebuiltFrom) {
  addVariedTracks([this](const std::string& file, TrackTags tags) { write(file, std::move(tags)); }, 120, 0);
  awaitReady();
  expectAllSame();
  test::RawDb raw(dir / "library.db");
  const std::vector<std::pair<const char*, std::function<void()>>> writes{
      {"entries trimmed",
       [&] {
         raw.exec("UPDATE tracks SET bpm = 100 + id WHERE id % 3 = 0");
         raw.exec("UPDATE tracks SET title = 'Love Trimmed', title_key = 'love trimmed' WHERE id % 5 = 0");
         raw.exec("DELETE FROM track_changes WHERE seq < (SELECT max(seq) FROM track_changes)");
       }},
      {"log started over",
       [&] {
         raw.exec("DELETE FROM track_changes; DELETE FROM sqlite_sequence");
         raw.exec("UPDATE tracks SET missing = 1 WHERE id % 4 = 1");
       }},
      {"schema changed",
       [&] {
         raw.exec("CREATE INDEX tracks_by_year ON tracks (year)");
         raw.exec("UPDATE tracks SET year = 1970 WHERE id % 6 = 1");
       }},
  };
  for (const auto& [name, change] : writes) {
    SCOPED_TRACE(name);
    const std::uint64_t builds = index->stats().builds;
    change();
    expectAllSame(false);
    awaitReady();
    EXPECT_GT(index->stats().builds, builds);
    expectAllSame();
  }
  raw.exec("DROP TRIGGER track_changes_update");
  raw.exec("UPDATE tracks SET title = 'Love Unlogged', title_key = 'love unlogged' WHERE id % 2 = 0");
  ASSERT_TRUE(test::waitFor([this] {
    settle();
    return !index->stats().lastError.empty();
  }));
  EXPECT_FALSE(ready());
  raw.exec("UPDATE tracks SET bpm = 60 WHERE id % 2 = 1");
  expectAllSame(false);
  ASSERT_TRUE(test::waitFor([this] {
    settle();
    return index->stats().declined > 0 && !index->stats().ready && !index->stats().lastError.empty();
  }));
  EXPECT_FALSE(ready());
}

// The rows of an answer, not only its ids, are those the plain statement
// reads, also when a write changed only what the index does not test (a
// cue point, the letter case of a tag, the analysed mark, the path) and
// after another connection's write.
TEST_F(IndexedSearch, AnswerRowsFollowEveryWrite) {
  addVariedTracks([this](const std::string& file, TrackTags tags) { write(file, std::move(tags)); }, 200, 0);
  awaitReady();
  const auto expectRows = [&](const char* when) {
    for (const LibraryQuery& base : variedQueries()) {
      for (const auto sort : {TrackColumn::artist, TrackColumn::bpm}) {
        LibraryQuery q = base;
        q.sort = sort;
        q.descending = sort == TrackColumn::bpm;
        q.limit = 1000;
        const auto indexed = searchTracks(connection.db(), q, index.get());
        const auto plain = searchTracks(connection.db(), q);
        ASSERT_TRUE(indexed && plain);
        EXPECT_EQ(*indexed, *plain) << when << ": text '" << q.text << "' artist '" << q.artist << "' sort "
                                    << static_cast<int>(sort);
      }
    }
  };
  expectRows("built");
  expectRows("again");
  EXPECT_GT(index->stats().rowsKept, 0U);
  TrackStatements& w = writer.trackStatements;
  const std::vector<std::pair<const char*, std::function<void()>>> writes{
      {"cue points",
       [&] {
         for (std::int64_t id = 1; id < 200; id += 3) {
           w.setCue.bindDouble(1, 2.5).bindInt64(2, id);
           ASSERT_TRUE(stepCommand(w.setCue));
         }
       }},
      {"letter case of tags",
       [&] {
         ASSERT_TRUE(execSql(writer.db(), "BEGIN IMMEDIATE"));
         for (int i = 0; i < 200; i += 2) {
           TrackTags tags{.artist = i % 4 == 0 ? "ALPHA" : "alpha", .title = "SONG", .album = "BLUE"};
           ASSERT_TRUE(upsertTrack(w, "/m/" + std::to_string(i) + ".mp3", {3, 3}, tags, true));
         }
         ASSERT_TRUE(commitOrRollBack(writer.db()));
       }},
      {"analysis results",
       [&] {
         for (std::int64_t id = 2; id < 200; id += 4) {
           w.setAnalysis.bindDouble(1, 120.0).bindInt64(2, id);
           ASSERT_TRUE(stepCommand(w.setAnalysis));
         }
       }},
      {"missing marks",
       [&] {
         for (std::int64_t id = 1; id < 200; id += 5) {
           w.setMissing.bindInt64(1, 1).bindInt64(2, id);
           ASSERT_TRUE(stepCommand(w.setMissing));
         }
       }},
      {"a moved file", [&] { ASSERT_TRUE(execSql(writer.db(), "UPDATE tracks SET path = '/n/7.mp3' WHERE id = 8")); }},
      {"a removal", [&] { ASSERT_TRUE(execSql(writer.db(), "DELETE FROM tracks WHERE id = 9")); }},
  };
  for (const auto& [name, change] : writes) {
    change();
    expectRows(name);
  }
  // Another connection's write: the rows kept before it are not given again.
  test::RawDb raw(dir / "library.db");
  raw.exec("UPDATE tracks SET cue = 7.5, album = 'Other' WHERE id % 2 = 0");
  expectRows("after another connection's write");
  awaitReady();
  expectRows("rebuilt");
}

// Many rows kept: the store's table grows and a full store starts anew;
// a row it gives is always the row kept for that id, and the latest are
// there.
TEST_F(IndexedSearch, KeptRowsStayTheirOwnAsTheStoreGrowsAndFills) {
  write("1.mp3", {.artist = "a", .title = "Love"});
  awaitReady();
  ASSERT_TRUE(execSql(connection.db(), "BEGIN"));
  ASSERT_TRUE(index->find(connection.db(), {.limit = 10}));
  const auto row = [](std::int64_t id) {
    api::LibraryTrack track{.id = id, .path = "/m/" + std::to_string(id), .title = std::to_string(id * 7)};
    if (id % 3 == 0) {
      track.bpm = static_cast<double>(id);
      track.analyzed = true;
    }
    return track;
  };
  const auto keptFrom = [&](std::int64_t first, std::int64_t last) {
    std::int64_t given = 0;
    for (std::int64_t id = first; id <= last; ++id) {
      api::LibraryTrack kept;
      if (index->keptRow(id, kept)) {
        EXPECT_EQ(kept, row(id));
        ++given;
      }
    }
    return given;
  };
  // Fewer than fill the store, more than its first table holds: all given.
  for (std::int64_t id = 1; id <= 30000; ++id) {
    index->keepRow(row(id));
  }
  EXPECT_EQ(keptFrom(1, 30000), 30000);
  // More rows than the store holds: it starts anew and holds the last.
  for (std::int64_t id = 30001; id <= 120000; ++id) {
    index->keepRow(row(id));
  }
  EXPECT_EQ(keptFrom(120000, 120000), 1);
  EXPECT_LT(keptFrom(1, 120000), 120000);
  ASSERT_TRUE(execSql(connection.db(), "COMMIT"));
}

// Wildcard patterns whose runs between stars are looked for in the texts:
// runs of every length up to past sixteen bytes, standing at a text's
// start, middle and end, in texts shorter and longer than sixteen bytes,
// with near misses before the real place.
TEST_F(IndexedSearch, WildcardRunsAreFoundWhereverTheyStand) {
  const std::string letters = "abcabdabcdefghijklmnopqrstuvwxyzabcabd0123456789";
  for (std::size_t size = 1; size <= letters.size(); ++size) {
    write(std::to_string(size) + ".mp3", {.artist = "x", .title = letters.substr(letters.size() - size)});
  }
  awaitReady();
  for (std::size_t run = 2; run <= 18; ++run) {
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, letters.size() / 2, letters.size() - run}) {
      const std::string part = letters.substr(at, run);
      expectSame({.title = "*" + part + "*"}, ::testing::Message() << "title *" << part << "*");
      expectSame({.title = "*" + part}, ::testing::Message() << "title *" << part);
      expectSame({.text = "*" + part + "*"}, ::testing::Message() << "text *" << part << "*");
      expectSame({.text = "*" + part.substr(0, run / 2) + "*" + part.substr(run / 2) + "*"},
                 ::testing::Message() << "text split " << part);
    }
  }
}

// A kept row comes back as it was, whatever its path holds of its own tags:
// the artist, title or album once, twice, overlapping one another, at either
// end or not at all, tags inside one another, empty ones, bytes of every
// kind; and every value of the other columns.
TEST_F(IndexedSearch, KeptRowsComeBackWhateverTheirPathsHold) {
  write("1.mp3", {.artist = "a", .title = "Love"});
  awaitReady();
  ASSERT_TRUE(execSql(connection.db(), "BEGIN"));
  ASSERT_TRUE(index->find(connection.db(), {.limit = 10}));
  using api::LibraryTrack;
  const std::string bytes{"\x01\x02\x7f\xc3\xa9\0\xff\x80x", 10};
  const std::vector<LibraryTrack> rows{
      {.path = "/music/Artist Name/Album Title/01 Song Title.mp3", .artist = "Artist Name", .title = "Song Title",
       .album = "Album Title", .genre = "House", .year = 1999, .duration = 215.25},
      {.path = "Song Title", .artist = "Song", .title = "Song Title", .album = "Title"},
      {.path = "abcabcabc/abcabc", .artist = "abcabc", .title = "abcabc", .album = "abcabc"},
      {.path = "xxxxyyyy", .artist = "xxxy", .title = "xyyy", .album = "xxyy"},
      {.path = "aaaaaaaaa", .artist = "aaaa", .title = "aaaaa", .album = "aaa"},
      {.path = "/m/Beatles/Beatles/Beatles.flac", .artist = "Beatles", .title = "Beatles", .album = "Beatles"},
      {.path = "/m/" + bytes + "/" + bytes + ".mp3", .artist = bytes, .title = bytes + bytes, .album = bytes},
      {.path = "", .artist = "Artist", .title = "Title"},
      {.path = "/only/a/path.mp3"},
      {.path = "/Ünïcödé/Ünïcödé – Τίτλος.ogg", .artist = "Ünïcödé", .title = "Τίτλος", .album = "Альбом"},
      {.path = "/m/x.mp3", .artist = "x", .year = -40, .duration = -0.0, .missing = true, .cue = 0.0, .bpm = 1e300,
       .analyzed = true},
      {.path = "/m/y.mp3", .year = std::numeric_limits<std::int32_t>::min(), .cue = -2.5, .analyzed = true},
      {.path = "/m/z.mp3", .year = std::numeric_limits<std::int32_t>::max(), .duration = 1e-300, .bpm = 128.0},
      {.path = std::string(70000, 'p') + "Long", .artist = std::string(300, 'p'), .title = "Long",
       .album = std::string(70000, 'p')},
  };
  const std::vector<std::int64_t> ids{1, 2, 3, 4, 5, 6, 7, std::numeric_limits<std::int64_t>::max(), -5, 1 << 20,
                                      300, 301, 302, 303};
  ASSERT_EQ(ids.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    LibraryTrack row = rows[i];
    row.id = ids[i];
    index->keepRow(row);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    LibraryTrack expected = rows[i];
    expected.id = ids[i];
    LibraryTrack kept;
    ASSERT_TRUE(index->keptRow(ids[i], kept)) << i;
    EXPECT_EQ(kept, expected) << i << ": " << expected.path;
  }
  ASSERT_TRUE(execSql(connection.db(), "COMMIT"));
}

TEST_F(IndexedSearch, WordsWithoutTokensOverlongPatternsAndOpenTransactionsGoToSqlite) {
  write("1.mp3", {.artist = "a", .title = "Love"});
  awaitReady();
  ASSERT_TRUE(execSql(connection.db(), "BEGIN"));
  EXPECT_FALSE(index->find(connection.db(), {.text = "a --"}));
  sqlite3_limit(connection.db(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 10);
  EXPECT_FALSE(index->find(connection.db(), {.artist = std::string(11, 'a')}));
  EXPECT_TRUE(index->find(connection.db(), {.artist = std::string(10, 'a')}));
  ASSERT_TRUE(execSql(connection.db(), "COMMIT"));
  sqlite3_limit(connection.db(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50000);

  // Inside the caller's transaction its own uncommitted row counts.
  const std::uint64_t answered = index->stats().answered;
  ASSERT_TRUE(execSql(connection.db(), "BEGIN"));
  ASSERT_TRUE(upsertTrack(connection.trackStatements, "/m/2.mp3", {1, 1}, {.artist = "b", .title = "Love"}, false));
  auto found = searchTracks(connection.db(), {.text = "love"}, index.get());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->size(), 2U);
  ASSERT_TRUE(execSql(connection.db(), "COMMIT"));
  EXPECT_EQ(index->stats().answered, answered);
}

TEST_F(IndexedSearch, KeysStoredAsBlobsAreLeftToSqlite) {
  write("1.mp3", {.artist = "a"});
  write("2.mp3", {.artist = "b"});
  test::RawDb raw(dir / "library.db");
  raw.exec("UPDATE tracks SET artist_key = CAST('a' AS BLOB) WHERE id = 1");
  ASSERT_TRUE(test::waitFor([this] {
    ready();
    return !index->stats().lastError.empty();
  }));
  EXPECT_FALSE(index->stats().ready);
  EXPECT_EQ(ids({.artist = "?"}), plainIds(raw.get(), {.artist = "?"}));
  auto found = searchTracks(connection.db(), {.sort = TrackColumn::title}, index.get());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->size(), 2U);
  raw.exec("UPDATE tracks SET artist_key = 'a' WHERE id = 1");
  awaitReady();
  expectSame({.artist = "?"}, ::testing::Message());
}

// Every control byte and NUL, in stored keys and in typed patterns: the
// index matches exactly what GLOB and the full-text index match.
TEST_F(IndexedSearch, ControlBytesAndNulMatchAsInSqlite) {
  test::RawDb raw(dir / "library.db");
  std::vector<std::string> bytes;
  for (int b = 0; b < 0x20; ++b) {
    bytes.emplace_back(1, static_cast<char>(b));
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string& c = bytes[i];
    const std::int64_t id = write(std::to_string(i) + ".mp3", {.artist = "a" + c + "b", .title = "t" + c + "x"});
    // Keys as any writer may store them, NULs included.
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw.get(), "UPDATE tracks SET genre_key = ?1, any_key = ?2 WHERE id = ?3", -1, &s,
                                 nullptr),
              SQLITE_OK);
    const std::string genre = "g" + c + "h";
    const std::string any = "k" + c + "end\nq" + c;
    sqlite3_bind_text(s, 1, genre.data(), static_cast<int>(genre.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, any.data(), static_cast<int>(any.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, id);
    ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  awaitReady();
  for (const std::string& c : bytes) {
    const std::vector<LibraryQuery> queries{
        {.text = "*" + c + "*"},   {.text = "k" + c + "*"},  {.text = "*" + c + "end*"},
        {.text = "q" + c},          {.artist = "a" + c + "b"}, {.artist = "*" + c + "*"},
        {.artist = "a" + c + "*"},  {.title = "t" + c + "x"},  {.title = "*" + c},
        {.genre = "g" + c + "h"},   {.genre = "g" + c + "?"},  {.genre = "*" + c + "h"},
        {.year = "19" + c},
    };
    for (LibraryQuery q : queries) {
      for (int sort : {0, 1, 2}) {
        q.sort = static_cast<TrackColumn>(sort);
        q.descending = sort == 2;
        expectSame(q, ::testing::Message() << "byte " << static_cast<int>(c[0]) << " text " << q.text.size()
                                           << " sort " << sort,
                   c[0] != '\0' || q.text.find('*') != std::string::npos);
      }
    }
  }
}

// Random libraries of the texts a collection really holds, and random
// queries made from pieces of them: the index gives the plain statement's
// rows every time.
TEST_F(IndexedSearch, RandomLibrariesAndQueriesGiveThePlainStatementsRows) {
  const std::vector<std::string> pieces{"Café", "cafe", "Ärger", "straße", "Ωμέγα", "ΑΘΗΝΑ", "Москва", "москва",
                                        "Déjà Vu", "love", "LOVE", "Beat-It", "[x]", "a*b", "q?", "\"quote\"",
                                        "OR", "NEAR", "-", "01", "1999", "ß", "Ø", "ﬁ", "日本", "x", ""};
  std::mt19937 rng(40);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const auto text = [&] {
    std::string out;
    const std::size_t words = pick(4);
    for (std::size_t i = 0; i < words; ++i) {
      out += (i ? " " : "") + pieces[pick(pieces.size())];
    }
    if (pick(40) == 0) {
      out = std::string(300 + pick(3000), static_cast<char>('a' + pick(3))) + " " + out;
    }
    return out;
  };
  for (int library = 0; library < 4; ++library) {
    test::RawDb raw(dir / "library.db");
    raw.exec("DELETE FROM tracks");
    const int count = 60 + static_cast<int>(pick(200));
    ASSERT_TRUE(execSql(writer.db(), "BEGIN IMMEDIATE"));
    for (int i = 0; i < count; ++i) {
      TrackTags tags{.artist = text(), .title = text(), .album = text(), .genre = pick(3) ? pieces[pick(6)] : ""};
      const int years[] = {0, -5, 1999, 2024, 7, -1999};
      tags.year = years[pick(6)];
      tags.duration = pick(4) == 0 ? 0.0 : static_cast<double>(pick(600));
      const std::string file = pick(5) == 0 ? "dup" + std::to_string(i) : std::to_string(pick(1000)) + text();
      ASSERT_TRUE(upsertTrack(writer.trackStatements, "/m/" + std::to_string(i) + "/" + file, {1, 1}, tags, false));
      if (pick(2) == 0) {
        writer.trackStatements.setAnalysis.bindDouble(1, static_cast<double>(60 + pick(4)))
            .bindInt64(2, sqlite3_last_insert_rowid(writer.db()));
        ASSERT_TRUE(stepCommand(writer.trackStatements.setAnalysis));
      }
    }
    ASSERT_TRUE(commitOrRollBack(writer.db()));
    raw.exec("UPDATE tracks SET missing = 1 WHERE id % 7 = 3");
    awaitReady();
    const auto piece = [&] {
      std::string p = pieces[pick(pieces.size())];
      if (!p.empty() && pick(3) == 0) {
        p = p.substr(0, 1 + pick(p.size()));
      }
      const char* stars[] = {"", "*", "?", "*"};
      return std::string(stars[pick(4)]) + p + stars[pick(4)];
    };
    for (int n = 0; n < 400; ++n) {
      LibraryQuery q;
      switch (pick(6)) {
        case 0: q.text = piece(); break;
        case 1: q.text = piece() + " " + piece(); break;
        case 2: q.artist = piece(); break;
        case 3: q.title = piece(); q.genre = pick(2) ? piece() : ""; break;
        case 4: q.year = std::string(pick(2) ? "*" : "") + std::to_string(pick(2100)) + (pick(2) ? "*" : ""); break;
        default: q.text = piece(); q.missingOnly = true; break;
      }
      q.sort = static_cast<TrackColumn>(pick(7));
      q.descending = pick(2) == 0;
      q.limit = pick(3) == 0 ? 3 : 1000;
      expectSame(q, ::testing::Message() << "library " << library << " text '" << q.text << "' artist '" << q.artist
                                         << "' title '" << q.title << "' genre '" << q.genre << "' year '" << q.year
                                         << "' sort " << static_cast<int>(q.sort) << " desc " << q.descending,
                 false);
    }
    EXPECT_GT(index->stats().answered, 0U);
  }
}

// In a large library a rare match lies beyond the first few thousand
// entries of the list order, where the search goes over to testing every
// entry in storage order: the rows stay those of the plain statement.
TEST_F(IndexedSearch, RareMatchesFarDownALargeLibrary) {
  ASSERT_TRUE(execSql(writer.db(), "BEGIN IMMEDIATE"));
  for (int i = 0; i < 9000; ++i) {
    const bool rare = i % 2999 == 2998;
    ASSERT_TRUE(upsertTrack(writer.trackStatements, "/m/" + std::to_string(i) + ".mp3", {1, 1},
                            {.artist = rare ? "Zed" : "Band " + std::to_string(i % 50),
                             .title = rare ? "Quartz Love" : "Song " + std::to_string(i), .genre = "House",
                             .year = 1990 + i % 20},
                            false));
  }
  ASSERT_TRUE(commitOrRollBack(writer.db()));
  awaitReady();
  for (LibraryQuery q : std::vector<LibraryQuery>{{.text = "quartz"},
                                                  {.text = "*artz*"},
                                                  {.artist = "zed"},
                                                  {.title = "*love", .genre = "house"},
                                                  {.text = "song", .year = "1999"},
                                                  {.title = "song 8*"}}) {
    for (bool descending : {false, true}) {
      q.descending = descending;
      q.sort = descending ? TrackColumn::title : TrackColumn::artist;
      q.limit = 1000;
      expectSame(q, ::testing::Message() << "text '" << q.text << "' title '" << q.title << "'");
    }
  }
}

// Tracks changed after the index was built are found by their new words
// and no longer by their old ones, both while they are few (read from their
// own word lists) and once so many changed that the word lists of the
// whole library are made again. Some artists hold a line feed, which the
// any key then also holds before the title.
TEST_F(IndexedSearch, ManyChangedTracksAreFoundByTheirNewWordsOnly) {
  const auto write = [&](int from, int to, const std::string& word) {
    ASSERT_TRUE(execSql(writer.db(), "BEGIN IMMEDIATE"));
    for (int i = from; i < to; ++i) {
      const std::string artist = i % 3 == 0 ? "Line\nBreak " + word : "Band " + std::to_string(i % 40);
      ASSERT_TRUE(upsertTrack(writer.trackStatements, "/m/" + std::to_string(i) + ".mp3", {1, 1},
                              {.artist = artist, .title = word + " Drum&Bass " + std::to_string(i % 90),
                               .genre = i % 2 ? "House" : "Dub", .year = 1990 + i % 20},
                              true));
    }
    ASSERT_TRUE(commitOrRollBack(writer.db()));
  };
  write(0, 6000, "Alpha");
  awaitReady();
  const std::vector<LibraryQuery> queries{{.text = "alpha"},       {.text = "omega"},        {.text = "sigma"},
                                          {.text = "al"},          {.text = "om 1"},         {.text = "drum&bass"},
                                          {.text = "omega drum&b"}, {.text = "break"},       {.title = "omega*"},
                                          {.title = "?lpha*"},     {.title = "*bass 1?"},     {.artist = "line*"},
                                          {.text = "omega", .genre = "dub"}};
  const auto check = [&](const char* when) {
    for (LibraryQuery q : queries) {
      for (bool descending : {false, true}) {
        q.descending = descending;
        q.sort = descending ? TrackColumn::title : TrackColumn::artist;
        q.limit = 7000;
        expectSame(q, ::testing::Message() << when << " text '" << q.text << "' title '" << q.title << "'");
      }
    }
  };
  check("built");
  write(0, 1500, "Omega");
  check("few changed");
  write(1500, 6000, "Sigma");
  write(0, 200, "Omega");
  check("many changed");
}

// Commits of the writer that change nothing in the file: a commit that
// fails while the journal is written (a full disk), of a transaction or of
// one statement, and one that wrote only the connection's temporary tables.
// Another connection's commit right after one of them is found all the
// same, and the index answers at once.
TEST_F(IndexedSearch, AnotherConnectionsCommitAfterAWriterCommitThatChangedNothingIsFound) {
  FailingFiles& files = failingFiles();
  index.reset();
  files.becomeDefault();
  auto opened = Connection::open(dir / "library.db");
  files.stopBeingDefault();
  ASSERT_TRUE(opened) << opened.error();
  writer = std::move(*opened);
  index = std::make_unique<SearchIndex>(dir / "library.db");
  for (int i = 0; i < 60; ++i) {
    write(std::to_string(i) + ".mp3",
          {.artist = "Artist " + std::to_string(i % 7), .title = "Love " + std::to_string(i)});
  }
  awaitReady();
  TrackStatements& w = writer.trackStatements;
  const auto failedCommit = [&](const std::function<bool()>& commit) {
    files.journalWritesFail = true;
    const bool committed = commit();
    files.journalWritesFail = false;
    EXPECT_FALSE(committed);
    if (inTransaction(writer.db())) {
      EXPECT_TRUE(execSql(writer.db(), "ROLLBACK"));
    }
  };
  const std::vector<std::pair<const char*, std::function<void()>>> writes{
      {"a transaction whose commit fails",
       [&] {
         ASSERT_TRUE(execSql(writer.db(), "BEGIN IMMEDIATE"));
         w.setMissing.bindInt64(1, 1).bindInt64(2, 3);
         ASSERT_TRUE(stepCommand(w.setMissing));
         failedCommit([&] { return execSql(writer.db(), "COMMIT").has_value(); });
       }},
      {"a statement whose commit fails",
       [&] {
         w.setMissing.bindInt64(1, 1).bindInt64(2, 4);
         failedCommit([&] { return stepCommand(w.setMissing).has_value(); });
       }},
      {"a write of temporary tables only",
       [&] { ASSERT_TRUE(execSql(writer.db(), "CREATE TEMP TABLE scratch AS SELECT 1 AS x")); }},
  };
  test::RawDb raw(dir / "library.db");
  std::int64_t changed = 10;
  for (const auto& [name, change] : writes) {
    SCOPED_TRACE(name);
    expectAllSame();
    change();
    raw.exec("UPDATE tracks SET missing = 1, bpm = 99 WHERE id = " + std::to_string(changed++));
    expectAllSame();
  }
}

// A search whose read of the data fails (a bad disk) leaves the index as
// it was: the next one takes in another connection's commit and the
// writer's commits before and after the failed read.
TEST_F(IndexedSearch, ASearchThatCouldNotReadLeavesTheNextOneExact) {
  FailingFiles& files = failingFiles();
  files.becomeDefault();
  auto opened = Connection::open(dir / "library.db");
  files.stopBeingDefault();
  ASSERT_TRUE(opened) << opened.error();
  connection = std::move(*opened);
  for (int i = 0; i < 60; ++i) {
    write(std::to_string(i) + ".mp3",
          {.artist = "Artist " + std::to_string(i % 7), .title = "Love " + std::to_string(i)});
  }
  awaitReady();
  expectAllSame();
  test::RawDb raw(dir / "library.db");
  raw.exec("UPDATE tracks SET missing = 1, bpm = 99 WHERE id = 10");
  write("new.mp3", {.artist = "Fresh", .title = "Love Fresh"});
  ASSERT_TRUE(execSql(connection.db(), "BEGIN"));
  files.readsFail = true;
  EXPECT_FALSE(index->find(connection.db(), {.limit = 1000}));
  files.readsFail = false;
  (void)execSql(connection.db(), "ROLLBACK");
  write("new2.mp3", {.artist = "Fresh", .title = "Love Fresh Again"});
  expectAllSame();
}

// Sort orders that no search walked for several commits, some of them
// larger than an order may stay out of place, give the plain statement's
// rows in every order and direction once walked: tracks changed again and
// again (a few or many at once), removed, removed and added back, and many
// changed in one commit.
TEST_F(IndexedSearch, OrdersLeftUnwalkedAcrossCommitsStayExact) {
  std::mt19937 rng(41);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const auto commit = [&](int from, int to, int step, int round) {
    ASSERT_TRUE(execSql(writer.db(), "BEGIN IMMEDIATE"));
    for (int i = from; i < to; i += step) {
      TrackTags tags{.artist = pick(9) == 0 ? "" : "Band " + std::to_string(pick(30)),
                     .title = "Song " + std::to_string(pick(500)) + (round % 2 ? " Love" : ""),
                     .genre = pick(4) == 0 ? "" : "Genre " + std::to_string(pick(5)),
                     .year = pick(5) == 0 ? 0 : 1980 + pick(40),
                     .duration = pick(6) == 0 ? 0.0 : static_cast<double>(pick(400))};
      ASSERT_TRUE(upsertTrack(writer.trackStatements, "/m/" + std::to_string(i) + ".mp3", {1, 1}, tags, false));
      if (pick(2) == 0) {
        writer.trackStatements.setAnalysis.bindDouble(1, static_cast<double>(80 + pick(80)))
            .bindInt64(2, sqlite3_last_insert_rowid(writer.db()));
        ASSERT_TRUE(stepCommand(writer.trackStatements.setAnalysis));
      }
    }
    ASSERT_TRUE(commitOrRollBack(writer.db()));
  };
  const auto sorted = [&](TrackColumn sort, bool descending, const char* when) {
    LibraryQuery q{.sort = sort, .descending = descending, .limit = 3000};
    expectSame(q, ::testing::Message() << when << " sort " << static_cast<int>(sort) << " desc " << descending);
  };
  const auto everyOrder = [&](const char* when) {
    for (int sort = 0; sort < 7; ++sort) {
      for (bool descending : {false, true}) {
        sorted(static_cast<TrackColumn>(sort), descending, when);
      }
    }
  };
  commit(0, 2000, 1, 0);
  awaitReady();
  everyOrder("built");
  for (int round = 1; round < 6; ++round) {
    commit(pick(50), 2000, 37 + pick(20), round);
    commit(pick(50), 300, 7, round);
    sorted(TrackColumn::artist, round % 2 == 0, "between");
  }
  ASSERT_TRUE(execSql(writer.db(), "DELETE FROM tracks WHERE id % 11 = 4"));
  commit(4, 400, 11, 6);
  everyOrder("after few commits");
  commit(3, 40, 9, 9);
  sorted(TrackColumn::year, true, "after a small commit");
  commit(3, 40, 9, 10);
  everyOrder("after small commits");
  commit(0, 2000, 2, 7);
  ASSERT_TRUE(execSql(writer.db(), "DELETE FROM tracks WHERE id % 13 = 5"));
  sorted(TrackColumn::title, false, "after many changed");
  commit(1, 2000, 2, 8);
  everyOrder("after many changed");
  EXPECT_EQ(index->stats().builds, 1U);
}

}  // namespace
}  // namespace vek::core::library
