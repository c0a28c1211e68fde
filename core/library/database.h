// The library database: one SQLite file with FTS5, opened once per thread
// that uses it, and the small statement functions all library code talks to
// SQLite through.
//
// A Connection and every Statement prepared on it belong to one thread: the
// database is opened without SQLite's own mutexes. Two connections to the same
// file may live on two threads; the write-ahead journal lets one read while
// the other writes, and a lock wait lasts up to lockWaitMilliseconds. Nothing here throws:
// fallible calls return their value or an error text made of a fixed
// lower-case phrase, ": " and SQLite's own message.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vek::core::library {

// The select list that every whole-track read uses, column for column the
// fields of api::LibraryTrack.
inline constexpr std::string_view trackColumns =
    "t.id, t.path, t.artist, t.title, t.album, t.genre, t.year, t.duration, t.missing, t.cue, t.bpm, "
    "t.analyzed";

// Version 1 files are brought to 2 (the change log) when opened.
inline constexpr std::int64_t schemaVersion = 2;

// The longest a statement waits for another connection's lock.
inline constexpr int lockWaitMilliseconds = 5000;

// One prepared statement. Owns its statement handle; the database handle is
// kept for error texts only. Moving leaves the source empty.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* database, sqlite3_stmt* statement) : database_(database), statement_(statement) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds a copy of the text (SQLITE_TRANSIENT); returns *this for chaining.
  Statement& bindString(int index, std::string_view text);
  Statement& bindInt64(int index, std::int64_t value);
  Statement& bindDouble(int index, double value);
  Statement& bindNull(int index);
  // A zero-length blob is bound as an empty blob, never as NULL.
  Statement& bindBlob(int index, const void* data, std::size_t size);

  void reset() { sqlite3_reset(statement_); }
  sqlite3_stmt* handle() const { return statement_; }
  sqlite3* database() const { return database_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3* database_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// The owning database handle, at a fixed address for the connection's life.
struct DatabaseOwner {
  sqlite3* handle = nullptr;
  DatabaseOwner() = default;
  DatabaseOwner(const DatabaseOwner&) = delete;
  DatabaseOwner& operator=(const DatabaseOwner&) = delete;
  ~DatabaseOwner();
};

// The track statements of one connection. Members are destroyed in reverse
// order, so every statement is finalized before the database closes.
struct TrackStatements {
  std::unique_ptr<DatabaseOwner> database;
  Statement insertFolder;
  Statement selectFolders;
  Statement selectFileFacts;
  Statement upsert;
  Statement countTracks;
  Statement selectPath;
  Statement selectAllTracks;
  Statement setMissing;
  Statement countMissing;
  Statement deleteMissing;
  Statement selectIdByPath;
  Statement setCue;
  Statement setAnalysis;
  Statement storeWaveform;
  Statement deleteWaveformByPath;
  Statement selectWaveform;
  Statement selectAnalyzed;
  Statement selectUnanalyzed;

  sqlite3* db() const { return database ? database->handle : nullptr; }
};

// The playlist statements of one connection; `database` points at the owner
// held by the same connection's TrackStatements.
struct PlaylistStatements {
  DatabaseOwner* database = nullptr;
  Statement selectPlaylists;
  Statement selectEntryTracks;
  Statement selectEntryIds;
  Statement selectPlaylistId;
  Statement insertPlaylistRow;
  Statement updatePlaylistName;
  Statement deletePlaylistRow;
  Statement deleteEntries;
  Statement insertEntries;

  sqlite3* db() const { return database ? database->handle : nullptr; }
};

// How far the journal grows past what foldJournalIfDue left in it before it
// folds again.
inline constexpr int journalFoldFrames = 1000;

// Lets a short write of one thread in between the rows of another thread's
// long write on the same file, so that the short writer waits for one row
// and a commit, not for a whole batch. The short writer announces itself for
// the time of its write (an Announcement); the long writer (runWriteRows),
// between two rows, commits what it has, waits until no write is announced
// and goes on in a new transaction. It also holds the long writer's journal
// bookkeeping (foldJournalIfDue), which only that writer's thread uses. Any
// thread; lock-free.
class WriteTurns {
 public:
  class Announcement {
   public:
    explicit Announcement(WriteTurns* turns) : turns_(turns) {
      if (turns_ != nullptr) {
        turns_->announced_.fetch_add(1);
      }
    }
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;
    ~Announcement() {
      if (turns_ != nullptr) {
        turns_->announced_.fetch_sub(1);
        turns_->announced_.notify_all();
      }
    }

   private:
    WriteTurns* turns_;
  };

  bool announced() const { return announced_.load() != 0; }

  // The long writer's journal length in frames after its last commit, as
  // the journal's hook reports it after each commit (see foldJournalIfDue).
  void noteJournalFrames(int frames) { journalFrames_.store(frames); }
  int journalFrames() const { return journalFrames_.load(); }
  // The length at which foldJournalIfDue folds next; its own bookkeeping.
  int foldAt() const { return foldAt_.load(); }
  void setFoldAt(int frames) { foldAt_.store(frames); }
  // Returns once no write is announced. The long writer calls it holding no
  // transaction, so that the announced write can take the lock.
  void waitUntilNoneAnnounced() const {
    for (unsigned int now = announced_.load(); now != 0; now = announced_.load()) {
      announced_.wait(now);
    }
  }

 private:
  std::atomic<unsigned int> announced_{0};
  std::atomic<int> journalFrames_{0};
  std::atomic<int> foldAt_{journalFoldFrames};
};

// Upkeep of the write-ahead journal by the long writer's thread, called
// between its write transactions. Once the journal holds journalFoldFrames
// frames and no write is announced, copies it back into the file (a passive
// checkpoint, which blocks no writer) and then restarts it at once with a
// one-page write of its own. The first write after a complete checkpoint
// starts the journal over and flushes its new header to disk while holding
// the write lock; done here, that flush is this thread's, not that of an
// announced write that would otherwise come next. Nothing while a write is
// announced: the next call after it folds.
void foldJournalIfDue(sqlite3* database, WriteTurns* turns);

// Makes the long writer's connection report its journal's length after each
// of its commits to `turns` (which must outlive the connection), in place
// of SQLite's automatic fold: foldJournalIfDue folds it.
void watchJournal(sqlite3* writer, WriteTurns* turns);

// Whether the triggers that fill the change log (table track_changes) are
// all there as this version made them, in what the connection reads now.
std::expected<bool, std::string> changeLogIntact(sqlite3* database);

// One open, checked connection with its prepared statements. Movable only;
// the playlist statements go first, then the track statements and the
// database.
struct Connection {
  TrackStatements trackStatements;
  PlaylistStatements playlistStatements;
  // Shared by the connections to the same file whose writers take turns
  // (see WriteTurns); none until a user of both connections sets it.
  std::shared_ptr<WriteTurns> writeTurns;

  Connection() = default;
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return trackStatements.db(); }

  // Opens (creating when missing) the file, switches on foreign keys,
  // creates, upgrades (a version 1 file gets the change log, every row
  // kept) or checks the schema inside one exclusive transaction, then
  // switches on the write-ahead journal and prepares the statements. A file
  // it refuses (another schema version, another program's tables) is left
  // byte for byte as it was.
  static std::expected<Connection, std::string> open(const std::filesystem::path& file);
};

std::string sqliteError(sqlite3* database, std::string_view text);
// Prepares the first SQL statement of the text.
std::expected<Statement, std::string> prepareStatement(sqlite3* database, std::string_view sql);
// One step: true when a row is ready, false when done. Does not reset.
std::expected<bool, std::string> stepQuery(Statement& statement);
// Steps to the end, throwing rows away, then resets (also after an error).
std::expected<void, std::string> stepCommand(Statement& statement);
// Runs one or more SQL statements without parameters.
std::expected<void, std::string> execSql(sqlite3* database, std::string_view sql);

// The ids as a JSON array ("[3,1,2]"), in their order, for a statement that
// reads them with json_each: one statement for a whole list of rows.
template <typename Ids>
std::string jsonIdArray(const Ids& ids) {
  std::string list = "[";
  for (const std::int64_t id : ids) {
    if (list.size() > 1) list.push_back(',');
    list += std::to_string(id);
  }
  list.push_back(']');
  return list;
}
// Steps the statement to its end, handing each row to onRow(statement);
// resets, also after an error.
template <typename OnRow>
std::expected<void, std::string> forEachRow(Statement& statement, OnRow&& onRow) {
  while (true) {
    auto row = stepQuery(statement);
    if (!row) {
      statement.reset();
      return std::unexpected(row.error());
    }
    if (!*row) {
      break;
    }
    onRow(statement);
  }
  statement.reset();
  return {};
}

// What read(statement) makes of the first row, nothing without a row. Steps
// to the end like forEachRow, so the statement is done and reset.
template <typename Read>
auto firstRow(Statement& statement, Read&& read)
    -> std::expected<std::optional<std::invoke_result_t<Read&, Statement&>>, std::string> {
  std::optional<std::invoke_result_t<Read&, Statement&>> first;
  auto stepped = forEachRow(statement, [&](Statement& row) {
    if (!first) {
      first = read(row);
    }
  });
  if (!stepped) {
    return std::unexpected(stepped.error());
  }
  return first;
}

// Column 0 of the first row as an integer, 0 without a row; resets.
std::expected<std::int64_t, std::string> countRows(Statement& statement);

// True while a transaction is open on the database.
inline bool inTransaction(sqlite3* database) { return sqlite3_get_autocommit(database) == 0; }

// Commits; when the commit fails and leaves the transaction open, rolls it
// back so that no later statement runs inside it. Gives the commit's error.
std::expected<void, std::string> commitOrRollBack(sqlite3* database);

// Whether the last failure on the database was a transaction that lost to
// another connection's commit (SQLITE_BUSY_SNAPSHOT).
bool lostToAnotherWriter(sqlite3* database);

// Runs `write` inside "BEGIN" ... "COMMIT"; on any failure the transaction
// is rolled back and the first error is the result. `write` must begin with
// a statement that writes, so the transaction takes the write lock (waiting
// for it) before it reads anything, and should hold it only briefly: read
// files and other slow things before. A transaction that still lost to
// another connection's commit (SQLITE_BUSY_SNAPSHOT: its first read came
// before that commit) is run again from the start, so `write` starts afresh
// on each call.
std::expected<void, std::string> runWriteTransaction(sqlite3* database,
                                                     const std::function<std::expected<void, std::string>()>& write);

// How far runWriteRows came: rows 0 to committed - 1 are in the file; the
// outcome is the error that ended the write, if one did.
struct RowsWritten {
  std::size_t committed = 0;
  std::expected<void, std::string> outcome;
};

// Writes rows 0 to count - 1, writeRow(i) each, in one transaction as
// runWriteTransaction does, except that when `turns` (may be null) has a
// write announced between two rows, the rows so far are committed, the
// announced write is let in and the rest follow in a new transaction. Each
// row must begin with a statement that writes. An error of writeRow ends the
// write and rolls back the rows not yet committed; on a busy snapshot those
// are written again, so writeRow(i) may run more than once for one i and
// must start afresh each time. After each commit the journal is folded when
// due (foldJournalIfDue, through `turns`).
RowsWritten runWriteRows(sqlite3* database, WriteTurns* turns, std::size_t count,
                         const std::function<std::expected<void, std::string>(std::size_t)>& writeRow);

}  // namespace vek::core::library
