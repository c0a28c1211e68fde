#include "core/library/database.h"

#include <array>
#include <chrono>
#include <thread>
#include <utility>

namespace vek::core::library {

namespace {

constexpr std::string_view schemaScript = R"sql(
CREATE TABLE folders (
  path TEXT PRIMARY KEY
);
CREATE TABLE tracks (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  file_name TEXT NOT NULL,
  modified INTEGER NOT NULL,
  size INTEGER NOT NULL,
  artist TEXT NOT NULL,
  title TEXT NOT NULL,
  album TEXT NOT NULL,
  genre TEXT NOT NULL,
  year INTEGER NOT NULL,
  duration REAL NOT NULL,
  artist_key TEXT NOT NULL,
  title_key TEXT NOT NULL,
  genre_key TEXT NOT NULL,
  any_key TEXT NOT NULL,
  missing INTEGER NOT NULL DEFAULT 0,
  cue REAL,
  bpm REAL,
  analyzed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX tracks_by_artist_title ON tracks (artist_key, title_key);
CREATE TABLE waveforms (
  track_id INTEGER PRIMARY KEY REFERENCES tracks (id) ON DELETE CASCADE,
  loudness BLOB NOT NULL
);
CREATE TABLE playlists (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE playlist_entries (
  playlist_id INTEGER NOT NULL REFERENCES playlists (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  track_id INTEGER NOT NULL REFERENCES tracks (id) ON DELETE CASCADE,
  PRIMARY KEY (playlist_id, position)
);
CREATE INDEX playlist_entries_by_track ON playlist_entries (track_id);
CREATE VIRTUAL TABLE tracks_search USING fts5 (
  artist, title, album, genre, file_name,
  content = 'tracks', content_rowid = 'id',
  tokenize = 'unicode61 remove_diacritics 2', columnsize = 0
);
CREATE TRIGGER tracks_insert AFTER INSERT ON tracks BEGIN
  INSERT INTO tracks_search (rowid, artist, title, album, genre, file_name)
  VALUES (new.id, new.artist, new.title, new.album, new.genre, new.file_name);
END;
CREATE TRIGGER tracks_delete AFTER DELETE ON tracks BEGIN
  INSERT INTO tracks_search (tracks_search, rowid, artist, title, album, genre, file_name)
  VALUES ('delete', old.id, old.artist, old.title, old.album, old.genre, old.file_name);
END;
CREATE TRIGGER tracks_update AFTER UPDATE ON tracks BEGIN
  INSERT INTO tracks_search (tracks_search, rowid, artist, title, album, genre, file_name)
  VALUES ('delete', old.id, old.artist, old.title, old.album, old.genre, old.file_name);
  INSERT INTO tracks_search (rowid, artist, title, album, genre, file_name)
  VALUES (new.id, new.artist, new.title, new.album, new.genre, new.file_name);
END;
)sql";

// The change log (schema 2): every insert, change and removal of a track
// row, by whichever program makes it, leaves the row's id under a number
// that only grows; the search index follows it (search_index.h). The
// triggers before an insert and before a change of the path also log the
// row a REPLACE may delete in its place, which fires no delete trigger.
// Kept byte for byte as SQLite stores them, so that a search can check
// that no other program dropped or changed one (changeLogIntact).
constexpr std::array<std::string_view, 5> changeLogTriggers{
    "CREATE TRIGGER track_changes_insert AFTER INSERT ON tracks BEGIN\n"
    "  INSERT INTO track_changes (track_id) VALUES (new.id);\n"
    "END",
    "CREATE TRIGGER track_changes_update AFTER UPDATE ON tracks BEGIN\n"
    "  INSERT INTO track_changes (track_id) VALUES (old.id);\n"
    "  INSERT INTO track_changes (track_id) SELECT new.id WHERE new.id <> old.id;\n"
    "END",
    "CREATE TRIGGER track_changes_delete AFTER DELETE ON tracks BEGIN\n"
    "  INSERT INTO track_changes (track_id) VALUES (old.id);\n"
    "END",
    "CREATE TRIGGER track_changes_replace_insert BEFORE INSERT ON tracks BEGIN\n"
    "  INSERT INTO track_changes (track_id) SELECT id FROM tracks WHERE path = new.path;\n"
    "END",
    "CREATE TRIGGER track_changes_replace_update BEFORE UPDATE OF path ON tracks BEGIN\n"
    "  INSERT INTO track_changes (track_id) SELECT id FROM tracks WHERE path = new.path AND id <> old.id;\n"
    "END",
};

std::string changeLogScript() {
  std::string script =
      "CREATE TABLE track_changes (\n"
      "  seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "  track_id INTEGER NOT NULL\n"
      ");\n";
  for (const std::string_view trigger : changeLogTriggers) {
    script += trigger;
    script += ";\n";
  }
  return script;
}

// Indexes earlier versions made for the track search, which now reads its
// own index in memory: they only cost space and time on every write, so a
// file that still has them loses them when it is opened.
constexpr std::string_view dropOldIndexesScript = R"sql(
DROP INDEX IF EXISTS tracks_by_artist_order;
DROP INDEX IF EXISTS tracks_by_artist_order_desc;
DROP INDEX IF EXISTS tracks_by_title_order;
DROP INDEX IF EXISTS tracks_by_title_order_desc;
DROP INDEX IF EXISTS tracks_by_genre_order;
DROP INDEX IF EXISTS tracks_by_genre_order_desc;
DROP INDEX IF EXISTS tracks_by_year_order;
DROP INDEX IF EXISTS tracks_by_year_order_desc;
DROP INDEX IF EXISTS tracks_by_time_order;
DROP INDEX IF EXISTS tracks_by_time_order_desc;
DROP INDEX IF EXISTS tracks_by_bpm_order;
DROP INDEX IF EXISTS tracks_by_bpm_order_desc;
DROP INDEX IF EXISTS tracks_by_title;
DROP INDEX IF EXISTS tracks_by_genre;
DROP INDEX IF EXISTS tracks_by_year;
DROP INDEX IF EXISTS tracks_missing;
)sql";

constexpr std::string_view upsertSql =
    "INSERT INTO tracks (path, file_name, modified, size, artist, title, album, genre, year, duration,"
    " artist_key, title_key, genre_key, any_key)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"
    " ON CONFLICT (path) DO UPDATE SET"
    " file_name = excluded.file_name, modified = excluded.modified, size = excluded.size,"
    " artist = excluded.artist, title = excluded.title, album = excluded.album, genre = excluded.genre,"
    " year = excluded.year, duration = excluded.duration, artist_key = excluded.artist_key,"
    " title_key = excluded.title_key, genre_key = excluded.genre_key, any_key = excluded.any_key,"
    " bpm = CASE WHEN ?15 THEN bpm ELSE NULL END,"
    " analyzed = CASE WHEN ?15 THEN analyzed ELSE 0 END";

const std::string& selectEntryTracksSql() {
  static const std::string sql = "SELECT " + std::string(trackColumns) +
                                 " FROM playlist_entries e JOIN tracks t ON t.id = e.track_id"
                                 " WHERE e.playlist_id = ? ORDER BY e.position";
  return sql;
}

// Prepares every (member, text) pair; all are tried, the first failure in
// order is the result.
template <std::size_t N>
std::expected<void, std::string> prepareAll(sqlite3* database,
                                            const std::array<std::pair<Statement*, std::string_view>, N>& list) {
  std::string firstError;
  for (const auto& [member, sql] : list) {
    auto statement = prepareStatement(database, sql);
    if (statement) {
      *member = std::move(*statement);
    } else if (firstError.empty()) {
      firstError = statement.error();
    }
  }
  if (!firstError.empty()) {
    return std::unexpected(firstError);
  }
  return {};
}

// Only drops what is there: a file without them is not written to.
std::expected<void, std::string> dropOldIndexes(sqlite3* database) {
  auto present = prepareStatement(database,
                                  "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN ("
                                  "'tracks_by_artist_order', 'tracks_by_artist_order_desc', 'tracks_by_title_order',"
                                  " 'tracks_by_title_order_desc', 'tracks_by_genre_order', 'tracks_by_genre_order_desc',"
                                  " 'tracks_by_year_order', 'tracks_by_year_order_desc', 'tracks_by_time_order',"
                                  " 'tracks_by_time_order_desc', 'tracks_by_bpm_order', 'tracks_by_bpm_order_desc',"
                                  " 'tracks_by_title', 'tracks_by_genre', 'tracks_by_year', 'tracks_missing')");
  if (!present) {
    return std::unexpected(present.error());
  }
  auto count = countRows(*present);
  if (!count) {
    return std::unexpected(count.error());
  }
  return *count == 0 ? std::expected<void, std::string>{} : execSql(database, dropOldIndexesScript);
}

std::expected<void, std::string> setUpSchema(sqlite3* database) {
  auto version = prepareStatement(database, "PRAGMA user_version");
  if (!version) {
    return std::unexpected(version.error());
  }
  auto stepped = stepQuery(*version);
  if (!stepped) {
    return std::unexpected(stepped.error());
  }
  const std::int64_t found = *stepped ? sqlite3_column_int64(version->handle(), 0) : 0;
  version->reset();
  const std::string setVersion = "PRAGMA user_version = " + std::to_string(schemaVersion) + ";";
  if (found == 0) {
    return execSql(database, std::string(schemaScript) + changeLogScript() + setVersion);
  }
  if (found == 1) {
    // A library of the version before the change log: every row it holds
    // stays; the log starts empty, which a search index built from now on
    // reads as "no change since".
    if (auto dropped = dropOldIndexes(database); !dropped) {
      return dropped;
    }
    return execSql(database, changeLogScript() + setVersion);
  }
  if (found == schemaVersion) {
    return dropOldIndexes(database);
  }
  return std::unexpected("the library database was made by another version of vek (schema " +
                         std::to_string(found) + ", this one reads " + std::to_string(schemaVersion) +
                         "); delete it and add the music folders again");
}

// Lock waits poll every quarter of a millisecond for up to 5000 ms. SQLite's
// own timeout sleeps 1, 2, 5, 10, ... ms between tries, so a lock held for
// 3 ms could keep the user interface waiting 8 ms.
int waitForLock(void*, int tries) {
  using Clock = std::chrono::steady_clock;
  // One wait at a time per thread, and a connection stays on its thread.
  thread_local Clock::time_point started;
  const Clock::time_point now = Clock::now();
  if (tries == 0) {
    started = now;
  } else if (now - started >= std::chrono::milliseconds(lockWaitMilliseconds)) {
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(250));
  return 1;
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)), statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (statement_ != nullptr) {
      sqlite3_finalize(statement_);
    }
    database_ = std::exchange(other.database_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (statement_ != nullptr) {
    sqlite3_finalize(statement_);
  }
}

Statement& Statement::bindString(int index, std::string_view text) {
  sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindInt64(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
  return *this;
}

Statement& Statement::bindDouble(int index, double value) {
  sqlite3_bind_double(statement_, index, value);
  return *this;
}

Statement& Statement::bindNull(int index) {
  sqlite3_bind_null(statement_, index);
  return *this;
}

Statement& Statement::bindBlob(int index, const void* data, std::size_t size) {
  if (size == 0) {
    sqlite3_bind_zeroblob(statement_, index, 0);
  } else {
    sqlite3_bind_blob64(statement_, index, data, size, SQLITE_TRANSIENT);
  }
  return *this;
}

DatabaseOwner::~DatabaseOwner() {
  if (handle != nullptr) {
    sqlite3_close_v2(handle);
  }
}

std::string sqliteError(sqlite3* database, std::string_view text) {
  std::string message(text);
  message += ": ";
  message += database != nullptr ? sqlite3_errmsg(database) : "out of memory";
  return message;
}

std::expected<Statement, std::string> prepareStatement(sqlite3* database, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(database, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return std::unexpected(sqliteError(database, "cannot prepare database query"));
  }
  return Statement(database, statement);
}

std::expected<bool, std::string> stepQuery(Statement& statement) {
  const int rc = sqlite3_step(statement.handle());
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  return std::unexpected(sqliteError(statement.database(), "database query failed"));
}

std::expected<void, std::string> stepCommand(Statement& statement) {
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) {
    rc = sqlite3_step(statement.handle());
  }
  if (rc == SQLITE_DONE) {
    statement.reset();
    return {};
  }
  std::string error = sqliteError(statement.database(), "database query failed");
  statement.reset();
  return std::unexpected(std::move(error));
}

std::expected<void, std::string> execSql(sqlite3* database, std::string_view sql) {
  const std::string text(sql);  // sqlite3_exec wants a terminated string
  if (sqlite3_exec(database, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(sqliteError(database, "database command failed"));
  }
  return {};
}

std::expected<std::int64_t, std::string> countRows(Statement& statement) {
  auto first = firstRow(statement, [](Statement& row) { return sqlite3_column_int64(row.handle(), 0); });
  if (!first) {
    return std::unexpected(first.error());
  }
  return first->value_or(0);
}

std::expected<void, std::string> commitOrRollBack(sqlite3* database) {
  auto committed = execSql(database, "COMMIT");
  if (!committed && inTransaction(database)) {
    (void)execSql(database, "ROLLBACK");
  }
  return committed;
}

bool lostToAnotherWriter(sqlite3* database) {
  return sqlite3_extended_errcode(database) == SQLITE_BUSY_SNAPSHOT;
}

std::expected<void, std::string> runWriteTransaction(sqlite3* database,
                                                     const std::function<std::expected<void, std::string>()>& write) {
  return runWriteRows(database, nullptr, 1, [&write](std::size_t) { return write(); }).outcome;
}

RowsWritten runWriteRows(sqlite3* database, WriteTurns* turns, std::size_t count,
                         const std::function<std::expected<void, std::string>(std::size_t)>& writeRow) {
  constexpr int kAttempts = 20;
  RowsWritten written;
  int attempt = 1;
  while (written.committed < count) {
    std::size_t next = written.committed;
    auto outcome = execSql(database, "BEGIN");
    if (outcome) {
      // At least one row per transaction, so that the rows always move on.
      while (next < count && !(next > written.committed && turns != nullptr && turns->announced())) {
        outcome = writeRow(next);
        if (!outcome) {
          break;
        }
        ++next;
        // Some errors (a full disk, for one) make SQLite roll the
        // transaction back itself; what would follow would run outside it.
        if (!inTransaction(database)) {
          outcome = std::unexpected(std::string("database command failed: the transaction was rolled back"));
          break;
        }
      }
      if (outcome) {
        outcome = execSql(database, "COMMIT");
      }
    }
    if (outcome) {
      written.committed = next;
      attempt = 1;
      if (written.committed < count && turns != nullptr) {
        turns->waitUntilNoneAnnounced();
      }
      foldJournalIfDue(database, turns);
      continue;
    }
    const bool retry = lostToAnotherWriter(database) && attempt < kAttempts;
    ++attempt;
    if (inTransaction(database)) {
      (void)execSql(database, "ROLLBACK");
    }
    if (!retry) {
      written.outcome = std::move(outcome);
      return written;
    }
  }
  return written;
}

std::expected<bool, std::string> changeLogIntact(sqlite3* database) {
  auto statement = prepareStatement(database,
                                    "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'tracks'"
                                    " AND sql IN (?1, ?2, ?3, ?4, ?5)");
  if (!statement) {
    return std::unexpected(statement.error());
  }
  static_assert(changeLogTriggers.size() == 5);
  for (std::size_t i = 0; i < changeLogTriggers.size(); ++i) {
    statement->bindString(static_cast<int>(i + 1), changeLogTriggers[i]);
  }
  auto count = countRows(*statement);
  if (!count) {
    return std::unexpected(count.error());
  }
  return *count == static_cast<std::int64_t>(changeLogTriggers.size());
}

void watchJournal(sqlite3* writer, WriteTurns* turns) {
  sqlite3_wal_hook(
      writer,
      [](void* context, sqlite3*, const char*, int frames) -> int {
        static_cast<WriteTurns*>(context)->noteJournalFrames(frames);
        return SQLITE_OK;
      },
      turns);
}

void foldJournalIfDue(sqlite3* database, WriteTurns* turns) {
  if (turns == nullptr) {
    return;
  }
  const int length = turns->journalFrames();
  if (length + journalFoldFrames < turns->foldAt()) {
    turns->setFoldAt(journalFoldFrames);  // someone else started it over
  }
  if (length < turns->foldAt() || turns->announced() || inTransaction(database)) {
    return;
  }
  int frames = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(database, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) != SQLITE_OK) {
    return;
  }
  // A reader that still needs the journal keeps it from starting over; it
  // is then folded again only once it has grown as much again.
  turns->setFoldAt(frames + journalFoldFrames);
  if (copied < frames || turns->announced()) {
    return;
  }
  // Rewrites the version the file has: one page, and the journal starts
  // over (unless a reader came in between), which the hook reports.
  // On its own, the statement is one transaction, undone should it fail.
  (void)execSql(database, "PRAGMA user_version = " + std::to_string(schemaVersion));
  if (turns->journalFrames() < frames) {
    turns->setFoldAt(journalFoldFrames);
  }
}

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& file) {
  Connection connection;
  auto owner = std::make_unique<DatabaseOwner>();
  const std::string fileText = file.string();
  const int rc = sqlite3_open_v2(fileText.c_str(), &owner->handle,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    return std::unexpected(sqliteError(owner->handle, "cannot open library database " + fileText));
    // the owner closes whatever handle SQLite returned
  }
  sqlite3* database = owner->handle;
  sqlite3_busy_handler(database, waitForLock, nullptr);

  // Settings of this connection only; nothing here touches the file. The
  // page cache stays small: the searches answer from their own index in
  // memory, a scan looks each row up once, and the file's pages stay in the
  // system's cache anyway; 64 MiB per connection held a 100,000-track
  // library twice over.
  if (auto pragmas =
          execSql(database, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; PRAGMA cache_size = -2048;");
      !pragmas) {
    return std::unexpected(pragmas.error());
  }
  if (auto begun = execSql(database, "BEGIN EXCLUSIVE"); !begun) {
    return std::unexpected(begun.error());
  }
  auto outcome = setUpSchema(database);
  if (outcome) {
    if (auto committed = execSql(database, "COMMIT"); !committed) {
      return std::unexpected(committed.error());
    }
  } else {
    auto rolledBack = execSql(database, "ROLLBACK");
    if (!rolledBack) {
      return std::unexpected(outcome.error() + "; " + rolledBack.error());
    }
    return std::unexpected(outcome.error());
  }
  // The journal mode is kept in the file, so it is switched only once the
  // schema is known to be ours: a refused file stays as it was.
  if (auto journal = execSql(database, "PRAGMA journal_mode = WAL"); !journal) {
    return std::unexpected(journal.error());
  }

  connection.trackStatements.database = std::move(owner);
  TrackStatements& t = connection.trackStatements;
  const std::array<std::pair<Statement*, std::string_view>, 18> trackList{{
      {&t.insertFolder, "INSERT OR IGNORE INTO folders (path) VALUES (?)"},
      {&t.selectFolders, "SELECT path FROM folders ORDER BY path"},
      {&t.selectFileFacts, "SELECT modified, size FROM tracks WHERE path = ?"},
      {&t.upsert, upsertSql},
      {&t.countTracks, "SELECT count(*) FROM tracks"},
      {&t.selectPath, "SELECT path FROM tracks WHERE id = ?"},
      {&t.selectAllTracks, "SELECT id, path, missing FROM tracks"},
      {&t.setMissing, "UPDATE tracks SET missing = ? WHERE id = ?"},
      {&t.countMissing, "SELECT count(*) FROM tracks WHERE missing = 1"},
      {&t.deleteMissing, "DELETE FROM tracks WHERE missing = 1"},
      {&t.selectIdByPath, "SELECT id FROM tracks WHERE path = ?"},
      {&t.setCue, "UPDATE tracks SET cue = ? WHERE id = ?"},
      {&t.setAnalysis, "UPDATE tracks SET bpm = ?, analyzed = 1 WHERE id = ?"},
      {&t.storeWaveform, "INSERT OR REPLACE INTO waveforms (track_id, loudness) VALUES (?, ?)"},
      {&t.deleteWaveformByPath, "DELETE FROM waveforms WHERE track_id IN (SELECT id FROM tracks WHERE path = ?)"},
      {&t.selectWaveform, "SELECT loudness FROM waveforms WHERE track_id = ?"},
      {&t.selectAnalyzed, "SELECT analyzed FROM tracks WHERE id = ?"},
      {&t.selectUnanalyzed, "SELECT id, path, missing FROM tracks WHERE analyzed = 0 AND missing = 0"},
  }};
  if (auto prepared = prepareAll(database, trackList); !prepared) {
    return std::unexpected(prepared.error());
  }

  PlaylistStatements& p = connection.playlistStatements;
  p.database = t.database.get();
  const std::array<std::pair<Statement*, std::string_view>, 9> playlistList{{
      {&p.selectPlaylists,
       "SELECT p.id, p.name, count(e.track_id) FROM playlists p"
       " LEFT JOIN playlist_entries e ON e.playlist_id = p.id"
       " GROUP BY p.id ORDER BY p.name COLLATE NOCASE"},
      {&p.selectEntryTracks, selectEntryTracksSql()},
      {&p.selectEntryIds, "SELECT track_id FROM playlist_entries WHERE playlist_id = ? ORDER BY position"},
      {&p.selectPlaylistId, "SELECT id FROM playlists WHERE name = ?"},
      {&p.insertPlaylistRow, "INSERT INTO playlists (name) VALUES (?) RETURNING id"},
      {&p.updatePlaylistName, "UPDATE playlists SET name = ? WHERE id = ?"},
      {&p.deletePlaylistRow, "DELETE FROM playlists WHERE id = ?"},
      {&p.deleteEntries, "DELETE FROM playlist_entries WHERE playlist_id = ?"},
      {&p.insertEntries,
       "INSERT INTO playlist_entries (playlist_id, position, track_id)"
       " SELECT ?1, key, value FROM json_each(?2)"},
  }};
  if (auto prepared = prepareAll(database, playlistList); !prepared) {
    return std::unexpected(prepared.error());
  }
  return connection;
}

}  // namespace vek::core::library
