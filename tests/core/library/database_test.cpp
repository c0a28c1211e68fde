/*
 * Opens library files on disk in states from new to foreign and checks both the result and what is
 * left in the file. Connection::open is the code under test, while RawDb is a plain connection to
 * the same file that prepares a state beforehand or inspects it afterwards. Where a state is
 * prepared first, RawDb sits in a block of its own so that it is gone before the library opens the
 * file. Later tests run the prepared statements and row helpers of an open connection, then cover
 * failed commits, the write-ahead journal shared by two connections, and moving a connection.
 */
#include "core/library/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/library/track_rows.h"
#include "tests/core/library/library_test_util.h"

namespace vek::core::library {
namespace {

using test::RawDb;
using test::TempDir;

// The filter drops SQLite's own objects and the tables the full-text index keeps for itself. The
// pattern needs at least one character after "tracks_search_", so tracks_search itself stays in
// the result. Sorting by name lets the result be compared with a fixed list.
std::vector<std::string> objectNames(RawDb& db) {
  std::vector<std::string> names;
  for (auto& row : db.rows("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND "
                           "name NOT LIKE 'tracks_search_%' ORDER BY name")) {
    names.push_back(row[0]);
  }
  return names;
}

TEST(LibraryDatabase, CreatesTheSchemaOnceAndReopens) {
  TempDir dir;
  const auto file = dir / "library.db";
  auto a = Connection::open(file);
  ASSERT_TRUE(a) << a.error();
  auto b = Connection::open(file);  // the second connection finds version 2
  ASSERT_TRUE(b) << b.error();

  RawDb raw(file);
  EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
  // Tables, indexes and triggers stand here together in name order, so an object added to the
  // schema needs its entry at the sorted place or the comparison fails.
  const std::vector<std::string> expected{"folders",
                                          "playlist_entries",
                                          "playlist_entries_by_track",
                                          "playlists",
                                          "track_changes",
                                          "track_changes_delete",
                                          "track_changes_insert",
                                          "track_changes_replace_insert",
                                          "track_changes_replace_update",
                                          "track_changes_update",
                                          "tracks",
                                          "tracks_by_artist_title",
                                          "tracks_delete",
                                          "tracks_insert",
                                          "tracks_search",
                                          "tracks_update",
                                          "waveforms"};
  EXPECT_EQ(objectNames(raw), expected);
  // Autocommit is 1 when no transaction is open, so this shows that creating the schema ended its
  // transaction.
  EXPECT_EQ(sqlite3_get_autocommit(a->db()), 1);
}

TEST(LibraryDatabase, DropsTheOldSearchIndexesFromAFileOfTheSameVersionKeepingItsRows) {
  TempDir dir;
  const auto file = dir / "library.db";
  // The connection is a temporary that ends with this statement. The call is there for the schema
  // it leaves in the file.
  ASSERT_TRUE(Connection::open(file));
  {
    RawDb raw(file);
    // A file of the same version made when the search read these indexes.
    raw.exec(R"sql(
      CREATE INDEX tracks_by_artist_order ON tracks (artist_key = '', artist_key, title_key, id, any_key);
      CREATE INDEX tracks_by_artist_order_desc ON tracks (artist_key = '', artist_key DESC, title_key, id, any_key);
      CREATE INDEX tracks_by_title_order ON tracks (title_key = '', title_key, artist_key, id);
      CREATE INDEX tracks_by_title_order_desc ON tracks (title_key = '', title_key DESC, artist_key, id);
      CREATE INDEX tracks_by_genre_order ON tracks (genre_key = '', genre_key, artist_key, title_key, id);
      CREATE INDEX tracks_by_genre_order_desc ON tracks (genre_key = '', genre_key DESC, artist_key, title_key, id);
      CREATE INDEX tracks_by_year_order ON tracks (year = 0, year, artist_key, title_key, id);
      CREATE INDEX tracks_by_year_order_desc ON tracks (year = 0, year DESC, artist_key, title_key, id);
      CREATE INDEX tracks_by_time_order ON tracks (duration = 0, duration, artist_key, title_key, id);
      CREATE INDEX tracks_by_time_order_desc ON tracks (duration = 0, duration DESC, artist_key, title_key, id);
      CREATE INDEX tracks_by_bpm_order ON tracks (bpm IS NULL, bpm, artist_key, title_key, id);
      CREATE INDEX tracks_by_bpm_order_desc ON tracks (bpm IS NULL, bpm DESC, artist_key, title_key, id);
      CREATE INDEX tracks_by_title ON tracks (title_key);
      CREATE INDEX tracks_by_genre ON tracks (genre_key);
      CREATE INDEX tracks_by_year ON tracks (year);
      CREATE INDEX tracks_missing ON tracks (id) WHERE missing = 1;
      CREATE INDEX tracks_by_album ON tracks (album);
    )sql");
    // One row with a recognisable year, 1999, which is looked up again after the reopening to show
    // that dropping indexes took no data along.
    raw.exec("INSERT INTO tracks (path, file_name, modified, size, artist, title, album, genre, year, duration,"
             " artist_key, title_key, genre_key, any_key) VALUES ('/m/a.mp3', 'a.mp3', 1, 2, 'A', 'T', '', 'G', 1999,"
             " 60, 'a', 't', 'g', 'a t g a.mp3')");
  }
  ASSERT_TRUE(Connection::open(file));
  RawDb raw(file);
  std::vector<std::string> found;
  // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY constraints have a null sql
  // column, so this condition keeps just those made by a CREATE INDEX.
  for (auto& row : raw.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name")) {
    found.push_back(row[0]);
  }
  // An index somebody else made is not the library's to drop.
  EXPECT_EQ(found, (std::vector<std::string>{"playlist_entries_by_track", "tracks_by_album", "tracks_by_artist_title"}));
  // The version was 2 before the reopening as well, so the old indexes have to be dropped without
  // a version step to trigger it.
  EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM tracks WHERE year = 1999"), 1);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
}

// A library of the version before the change log opens as it was, every
// row kept, and from then on every program's write of a track is logged:
// inserts, changes, removals and the row a REPLACE deletes, whose delete
// trigger does not fire.
TEST(LibraryDatabase, AFileOfTheVersionBeforeTheChangeLogIsUpgradedKeepingItsRows) {
  TempDir dir;
  const auto file = dir / "library.db";
  ASSERT_TRUE(Connection::open(file));
  {
    // Emptying sqlite_sequence also resets the AUTOINCREMENT counters, so numbering starts afresh
    // as in a file that never had a log.
    RawDb raw(file);
    // What version 1 made: the same tables without the log.
    raw.exec("DROP TRIGGER track_changes_insert; DROP TRIGGER track_changes_update; DROP TRIGGER track_changes_delete;"
             " DROP TRIGGER track_changes_replace_insert; DROP TRIGGER track_changes_replace_update;"
             " DROP TABLE track_changes; DELETE FROM sqlite_sequence; PRAGMA user_version = 1");
    // The two rows get ids 1 and 2, and the expected logs further down are counted from these.
    raw.exec("INSERT INTO tracks (path, file_name, modified, size, artist, title, album, genre, year, duration,"
             " artist_key, title_key, genre_key, any_key) VALUES ('/m/a.mp3', 'a.mp3', 1, 2, 'A', 'T', '', 'G', 1999,"
             " 60, 'a', 't', 'g', 'a t g a.mp3'), ('/m/b.mp3', 'b.mp3', 1, 2, 'B', 'U', '', 'G', 2001,"
             " 60, 'b', 'u', 'g', 'b u g b.mp3')");
  }
  auto opened = Connection::open(file);
  ASSERT_TRUE(opened) << opened.error();
  RawDb raw(file);
  EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM tracks"), 2);
  // Both rows were written while no trigger existed, and the upgrade does not log them afterwards,
  // so the log starts empty.
  EXPECT_EQ(raw.integer("SELECT count(*) FROM track_changes"), 0);
  EXPECT_EQ(changeLogIntact(opened->db()), true);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");

  // Gives the logged track ids in the order they were written and then empties the log, so each
  // check below sees the effect of the one statement before it.
  const auto logged = [&raw] {
    std::vector<std::string> ids;
    for (auto& row : raw.rows("SELECT track_id FROM track_changes ORDER BY seq")) {
      ids.push_back(row[0]);
    }
    raw.exec("DELETE FROM track_changes");
    return ids;
  };
  using Ids = std::vector<std::string>;
  raw.exec("UPDATE tracks SET bpm = 120 WHERE id = 2");
  EXPECT_EQ(logged(), (Ids{"2"}));
  raw.exec("UPDATE tracks SET id = 7 WHERE id = 2");
  // Changing an id logs two entries, the old number and then the new one, since for a reader of
  // the log track 2 is gone and track 7 has appeared.
  EXPECT_EQ(logged(), (Ids{"2", "7"}));
  raw.exec("INSERT OR REPLACE INTO tracks (path, file_name, modified, size, artist, title, album, genre, year,"
           " duration, artist_key, title_key, genre_key, any_key) VALUES ('/m/a.mp3', 'a.mp3', 1, 2, 'A', 'T', '',"
           " 'G', 1999, 60, 'a', 't', 'g', 'a t g a.mp3')");
  // The path is that of row 1, so REPLACE deletes row 1 and inserts the track anew. The largest id
  // is 7 at that point, which makes the new one 8.
  EXPECT_EQ(logged(), (Ids{"1", "8"}));
  raw.exec("UPDATE OR REPLACE tracks SET path = '/m/a.mp3' WHERE id = 7");
  // Row 8 now holds that path, so giving it to row 7 deletes row 8. The deleted row is logged
  // first, then the changed one.
  EXPECT_EQ(logged(), (Ids{"8", "7"}));
  raw.exec("DELETE FROM tracks");
  // Rows 1, 2 and 8 are gone by now, so the removal of everything logs row 7 alone.
  EXPECT_EQ(logged(), (Ids{"7"}));
  // Numbers are never given twice, even once the log was emptied.
  EXPECT_GE(raw.integer("SELECT seq FROM sqlite_sequence WHERE name = 'track_changes'"), 7);

  raw.exec("DROP TRIGGER track_changes_delete");
  // One missing trigger is enough for the log to count as broken, because removals would then go
  // unrecorded. The trigger is dropped through the other connection, so the check has to read the
  // schema as it is now.
  EXPECT_EQ(changeLogIntact(opened->db()), false);
}

TEST(LibraryDatabase, RefusesAnotherSchemaVersionAndLeavesTheFileAlone) {
  TempDir dir;
  const auto file = dir / "library.db";
  {
    RawDb raw(file);
    // Version 3 is one above what the library reads, and the table keep with its 7 shows
    // afterwards whether the contents were touched.
    raw.exec("CREATE TABLE keep (x); INSERT INTO keep VALUES (7); PRAGMA user_version = 3");
  }
  auto opened = Connection::open(file);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "the library database was made by another version of vek (schema 3, this one reads 2); delete it and "
            "add the music folders again");
  RawDb raw(file);
  EXPECT_EQ(raw.integer("PRAGMA user_version"), 3);
  EXPECT_EQ(raw.integer("SELECT x FROM keep"), 7);
  // The refusal has to come before the schema script runs, or the library's tables would turn up
  // in a file it does not understand.
  EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE name = 'tracks'"), 0);
}

// The names of every file in the folder.
std::vector<std::string> folderListing(const std::filesystem::path& folder) {
  // A directory iterator gives entries in no fixed order, so the names are sorted to make two
  // listings comparable. Side files such as -wal, -shm or -journal show up here as well.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LibraryDatabase, ARefusedFileKeepsEveryByteAndItsJournalMode) {
  struct Case {
    std::string name;
    std::string setUp;  // run on a plain connection that then closes
    std::string error;
  };
  const std::string otherVersion =
      "the library database was made by another version of vek (schema 3, this one reads 2); delete it and "
      "add the music folders again";
  // The first two cases are turned away by their version number. The third has version 0, like a
  // new file, so it gets as far as the schema script and fails on the table that is already there.
  // The write-ahead case matters because the journal mode is itself recorded in the file's header.
  const std::vector<Case> cases{
      {"another version, rollback journal", "CREATE TABLE keep (x); INSERT INTO keep VALUES (7); PRAGMA user_version = 3",
       otherVersion},
      {"another version, write-ahead journal",
       "PRAGMA journal_mode = WAL; CREATE TABLE keep (x); INSERT INTO keep VALUES (7); PRAGMA user_version = 3",
       otherVersion},
      {"another program's tables", "CREATE TABLE tracks (x); INSERT INTO tracks VALUES (1)",
       "database command failed: table tracks already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "library.db";
    {
      // The block closes this connection before the bytes are read. For the write-ahead case that
      // is when SQLite folds the journal into the file and removes the side files, so the snapshot
      // below is complete.
      RawDb raw(file);
      raw.exec(c.setUp);
    }
    const std::string before = test::readFile(file);
    const auto listing = folderListing(dir.path());
    // The second attempt must meet the same file and give the same error, which it would not if
    // the first had left a version, a table or another journal mode behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto opened = Connection::open(file);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.error);
    }
    EXPECT_EQ(folderListing(dir.path()), listing);
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
    // database files.
    EXPECT_TRUE(test::readFile(file) == before) << "the file's bytes changed";
  }
}

TEST(LibraryDatabase, RollsBackAFailedSchemaScript) {
  TempDir dir;
  const auto file = dir / "library.db";
  {
    RawDb raw(file);
    // The version stays 0, so the library takes the file for a new one and runs its schema script,
    // which stops at CREATE TABLE tracks.
    raw.exec("CREATE TABLE tracks (x)");
  }
  auto opened = Connection::open(file);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "database command failed: table tracks already exists");
  RawDb raw(file);
  // The version and the tables are written in one transaction. If a failed script left the version
  // at 2, the next opening would take the half-made file for a finished one.
  EXPECT_EQ(raw.integer("PRAGMA user_version"), 0);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE name = 'folders'"), 0);
}

TEST(LibraryDatabase, ReportsFilesItCannotOpen) {
  TempDir dir;
  const auto notDb = dir / "not.db";
  // SQLite does not look at the header until the first command, so this file opens and the error
  // comes from a command. The path in the second half fails in the opening itself, which explains
  // the two different texts.
  test::writeFile(notDb, std::string(4096, 'x'));
  auto opened = Connection::open(notDb);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "database command failed: file is not a database");
  EXPECT_EQ(test::readFile(notDb), std::string(4096, 'x'));

  // SQLite creates a missing file but not a missing folder, so it is the absent parent that makes
  // this fail.
  const auto nowhere = dir / "no-such-folder" / "library.db";
  auto missing = Connection::open(nowhere);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot open library database " + nowhere.string() + ": unable to open database file");
}

TEST(LibraryDatabase, StatementFunctionsGiveTheirErrorTexts) {
  TempDir dir;
  auto c = Connection::open(dir / "library.db");
  ASSERT_TRUE(c);
  auto bad = prepareStatement(c->db(), "SELECT * FROM absent_table");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "cannot prepare database query: no such table: absent_table");

  auto script = execSql(c->db(), "SELECT 1; NOT SQL");
  ASSERT_FALSE(script);
  // rfind with position 0 can match at the start alone, so this asks whether the text begins with
  // the prefix. What follows it is SQLite's own wording.
  EXPECT_EQ(script.error().rfind("database command failed: ", 0), 0U) << script.error();

  // Foreign keys are on: an entry of a playlist that does not exist fails.
  c->playlistStatements.insertEntries.bindInt64(1, 5).bindString(2, "[9]");
  auto entry = stepCommand(c->playlistStatements.insertEntries);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "database query failed: FOREIGN KEY constraint failed");

  // countRows without a row is 0 and leaves the statement usable.
  auto none = prepareStatement(c->db(), "SELECT 1 WHERE 0");
  ASSERT_TRUE(none);
  EXPECT_EQ(countRows(*none), 0);
  // Here a real count of an empty table is 0, where the statement before gave no row at all. The
  // two look the same to the caller.
  EXPECT_EQ(countRows(c->trackStatements.countTracks), 0);
}

// The row helpers step to the end and reset, so a statement can be run
// again at once, and a failing row stops them with SQLite's text.
TEST(LibraryDatabase, RowHelpersHandEveryRowAndResetAfterAnError) {
  TempDir dir;
  auto c = Connection::open(dir / "library.db");
  ASSERT_TRUE(c);
  auto three = prepareStatement(c->db(), "SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3");
  ASSERT_TRUE(three) << three.error();
  // The second pass depends on firstRow having reset the statement. Left standing on the first
  // row, it would go on from there and forEachRow would see 2 and 3 instead of 1, 2 and 3.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::int64_t> seen;
    auto all = forEachRow(*three, [&seen](Statement& row) { seen.push_back(sqlite3_column_int64(row.handle(), 0)); });
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
    auto first = firstRow(*three, [](Statement& row) { return sqlite3_column_int64(row.handle(), 0); });
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, std::optional<std::int64_t>{1});
  }

  auto none = prepareStatement(c->db(), "SELECT 1 WHERE 0");
  ASSERT_TRUE(none);
  auto nothing = firstRow(*none, [](Statement& row) { return sqlite3_column_int64(row.handle(), 0); });
  ASSERT_TRUE(nothing);
  // The outer result says that the query ran and the inner optional that it had no row, so an
  // empty answer is not an error.
  EXPECT_FALSE(*nothing);

  // The second row fails (abs of the smallest integer overflows).
  auto failing = prepareStatement(c->db(), "SELECT abs(v) FROM (SELECT 1 AS v UNION ALL SELECT -9223372036854775808)");
  ASSERT_TRUE(failing);
  int rows = 0;
  auto broken = forEachRow(*failing, [&rows](Statement&) { ++rows; });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "database query failed: integer overflow");
  // The first row had already been handed over when the second failed, so a caller that collects
  // rows can hold part of them after an error.
  EXPECT_EQ(rows, 1);
  // The first row is fine, yet firstRow fails, because it steps on to the end and meets the
  // second. An error further down the result is therefore reported and not hidden.
  auto again = firstRow(*failing, [](Statement& row) { return sqlite3_column_int64(row.handle(), 0); });
  ASSERT_FALSE(again);  // reset: runs from the start and fails the same way
  EXPECT_EQ(again.error(), "database query failed: integer overflow");
}

TEST(LibraryDatabase, DeletingATrackTakesItsWaveformEntriesAndIndexRow) {
  TempDir dir;
  const auto file = dir / "library.db";
  auto c = Connection::open(file);
  ASSERT_TRUE(c);
  TrackTags tags{.artist = "Nova", .title = "Night Drive", .album = "Roads", .genre = "Synth", .year = 1999,
                 .duration = 200.0};
  // In a new file the two tracks get ids 1 and 2. They share their tags, so a search for "night"
  // finds both until one is deleted.
  ASSERT_TRUE(upsertTrack(c->trackStatements, "/m/a.mp3", {1, 2}, tags, false));
  ASSERT_TRUE(upsertTrack(c->trackStatements, "/m/b.mp3", {1, 2}, tags, false));
  RawDb raw(file);
  // Track 1 stands in the playlist twice, at positions 0 and 2, with track 2 between them, so both
  // of its entries have to go while the other stays.
  raw.exec("INSERT INTO waveforms VALUES (1, x'0102'); INSERT INTO playlists (name) VALUES ('p');"
           "INSERT INTO playlist_entries VALUES (1, 0, 1), (1, 1, 2), (1, 2, 1)");
  raw.exec("UPDATE tracks SET missing = 1 WHERE id = 1");
  // An update that only changes the missing flag keeps the track findable.
  EXPECT_EQ(raw.integer("SELECT count(*) FROM tracks_search WHERE tracks_search MATCH 'night' AND rowid = 1"), 1);
  ASSERT_TRUE(stepCommand(c->trackStatements.deleteMissing));

  EXPECT_EQ(raw.integer("SELECT count(*) FROM waveforms"), 0);
  EXPECT_EQ(raw.text("SELECT group_concat(track_id) FROM playlist_entries"), "2");
  EXPECT_EQ(raw.text("SELECT group_concat(rowid) FROM tracks_search WHERE tracks_search MATCH 'night'"), "2");
  // This stores no row. It is the full-text module's command to compare the index with its
  // content, and it fails if the deletion left the two out of step.
  raw.exec("INSERT INTO tracks_search (tracks_search) VALUES ('integrity-check')");
  EXPECT_EQ(raw.integer("SELECT count(*) FROM playlists"), 1);
}

TEST(LibraryDatabase, AFailedCommitIsRolledBackSoNothingRunsInsideItLater) {
  TempDir dir;
  RawDb raw(dir / "deferred.db");
  raw.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
           "CREATE TABLE child (p INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)");
  // The constraint is deferred, so the insert without a parent row is accepted and the error does
  // not come until COMMIT.
  raw.exec("BEGIN IMMEDIATE; INSERT INTO child VALUES (7)");
  auto committed = commitOrRollBack(raw.get());
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), "database command failed: FOREIGN KEY constraint failed");
  // SQLite keeps the transaction open when COMMIT fails on a deferred constraint. Without the
  // rollback, later statements would join it and never reach the file by themselves.
  EXPECT_FALSE(inTransaction(raw.get()));
  EXPECT_EQ(raw.integer("SELECT count(*) FROM child"), 0);
}

// The salts in the journal's header, which change whenever a write starts
// the journal over (and flushes the new header to disk before going on).
std::string journalSalts(const std::filesystem::path& database) {
  // The header of a write-ahead journal is 32 bytes long, with two salts of 4 bytes each from
  // offset 16. Reading them from the file leaves both connections undisturbed.
  std::ifstream in(database.string() + "-wal", std::ios::binary);
  std::string header(32, '\0');
  in.read(header.data(), 32);
  return header.substr(16, 8);
}

TEST(LibraryDatabase, TheLongWriterStartsTheJournalOverItselfSoTheOtherConnectionsWriteNeverDoes) {
  TempDir dir;
  const std::filesystem::path file = dir / "library.db";
  auto a = Connection::open(file);
  auto b = Connection::open(file);
  ASSERT_TRUE(a && b);
  // Switches off SQLite's automatic folding on this connection, so that a commit here cannot fold
  // the journal and blur which side did it.
  sqlite3_wal_autocheckpoint(a->db(), 0);
  WriteTurns turns;
  // The long writer reports the journal's length after each commit.
  watchJournal(b->db(), &turns);
  ASSERT_TRUE(execSql(a->db(), "INSERT INTO folders (path) VALUES ('/first')"));
  // Taken once the journal holds a write, as the mark against which a new start is recognised.
  const std::string first = journalSalts(file);

  // Batches of rows as a scan writes them, up to the one in which the
  // journal grew past the length at which it is folded back into the file.
  const std::string padding(1500, 'x');
  int rows = 0;
  bool past = false;
  // At most 400 batches of 100, or 40,000 rows, so the loop ends even if the journal never reaches
  // the limit. The check after it then fails.
  for (int batch = 0; batch < 400 && !past; ++batch) {
    const RowsWritten written = runWriteRows(b->db(), &turns, 100, [&](std::size_t) {
      // The running number makes each path unique, so each call adds a track, and rows can be
      // compared with the table's count at the end.
      const std::string name = std::to_string(rows++);
      return upsertTrack(b->trackStatements, "/music/" + name + ".mp3", {1, 1},
                         {"Artist " + name + padding, "Title", "Album", "Genre", 2000, 1.0}, false);
    });
    ASSERT_TRUE(written.outcome) << written.outcome.error();
    // Either sign will do: the reported length is at the limit, or the salts have changed because
    // the journal was already started over and is short again.
    past = turns.journalFrames() >= journalFoldFrames || journalSalts(file) != first;
  }
  ASSERT_TRUE(past);
  // The long writer folded the journal and started it over itself, so it
  // stays short.
  const std::string afterBatches = journalSalts(file);
  EXPECT_NE(afterBatches, first);

  // The other connection's write comes right after: it only appends.
  {
    // Announces the write for as long as the block lasts, through the same WriteTurns object that
    // the long writer was given.
    const WriteTurns::Announcement turn(&turns);
    ASSERT_TRUE(execSql(a->db(), "INSERT INTO folders (path) VALUES ('/second')"));
  }
  // Had the long writer folded the journal without starting it over, this insert would have been
  // the one to do so, with new salts and the wait for the disk.
  EXPECT_EQ(journalSalts(file), afterBatches);
  // A failed count becomes -1, which can never equal the number of rows written.
  EXPECT_EQ(countRows(b->trackStatements.countTracks).value_or(-1), rows);
}

TEST(LibraryDatabase, ConnectionsMoveWithTheirStatements) {
  TempDir dir;
  auto c = Connection::open(dir / "library.db");
  ASSERT_TRUE(c);
  Connection moved = std::move(*c);
  // trackStatements owns the database handle and playlistStatements keeps a plain pointer to it,
  // so after the move both must still name the same handle.
  EXPECT_EQ(moved.playlistStatements.database, moved.trackStatements.database.get());
  EXPECT_EQ(countRows(moved.trackStatements.countTracks), 0);
  // Opens and releases a savepoint through the plain pointer, which shows that it leads to a
  // working database and does not merely compare equal.
  ASSERT_TRUE(execSql(moved.playlistStatements.db(), "SAVEPOINT s; RELEASE s"));
}

}  // namespace
}  // namespace vek::core::library
