/*
 * Runs one connection's prepared playlist statements and changes entry lists held in memory. Reads
 * step a statement to its end and collect rows, and a database error comes back as the error text.
 * Entries are stored by replacing the whole list: ids are read in order, the vector is appended
 * to, erased from or reordered, and the result is written back in one savepoint. The vector
 * helpers touch no database and return false when they leave the list as it was.
 */
#include "core/library/playlist_store.h"

#include <algorithm>

#include "core/library/track_rows.h"

namespace vek::core::library {

namespace {

// Steps the statement to its end collecting column 0 as integers; resets.
std::expected<std::vector<std::int64_t>, std::string> integerColumn(Statement& statement) {
  std::vector<std::int64_t> values;
  auto read = forEachRow(statement, [&values](Statement& row) { values.push_back(sqlite3_column_int64(row.handle(), 0)); });
  if (!read) {
    return std::unexpected(read.error());
  }
  return values;
}

}  // namespace

std::expected<std::vector<api::PlaylistSummary>, std::string> listPlaylists(PlaylistStatements& statements) {
  std::vector<api::PlaylistSummary> rows;
  auto read = forEachRow(statements.selectPlaylists, [&rows](Statement& row) {
    // The fields are filled by place, so the query's columns 0, 1 and 2 must keep the order of the
    // summary's members.
    rows.push_back({sqlite3_column_int64(row.handle(), 0), columnText(row, 1), sqlite3_column_int64(row.handle(), 2)});
  });
  if (!read) {
    return std::unexpected(read.error());
  }
  return rows;
}

std::expected<std::optional<std::int64_t>, std::string> playlistIdByName(PlaylistStatements& statements,
                                                                         const std::string& name) {
  statements.selectPlaylistId.bindString(1, name);
  auto ids = integerColumn(statements.selectPlaylistId);
  if (!ids) {
    return std::unexpected(ids.error());
  }
  // No row is an ordinary answer, a free name, and so is kept apart from a failed read.
  if (ids->empty()) {
    return std::optional<std::int64_t>{};
  }
  return std::optional<std::int64_t>{ids->front()};
}

std::expected<std::int64_t, std::string> insertPlaylist(PlaylistStatements& statements, const std::string& name) {
  statements.insertPlaylistRow.bindString(1, name);
  auto ids = integerColumn(statements.insertPlaylistRow);
  if (!ids) {
    return std::unexpected(ids.error());
  }
  // The insert statement itself yields the new id as a row, so an insert without a row counts as a
  // failure.
  if (ids->empty()) {
    return std::unexpected(std::string("creating the playlist returned no id"));
  }
  return ids->front();
}

std::expected<std::vector<std::int64_t>, std::string> entryIds(PlaylistStatements& statements,
                                                               std::int64_t playlistId) {
  statements.selectEntryIds.bindInt64(1, playlistId);
  return integerColumn(statements.selectEntryIds);
}

std::expected<void, std::string> setEntries(PlaylistStatements& statements, std::int64_t playlistId,
                                            const std::vector<std::int64_t>& trackIds) {
  sqlite3* db = statements.db();
  // Outside a transaction the savepoint opens one; then its RELEASE is the
  // commit, and a failed one must not leave the transaction open.
  const bool outermost = !inTransaction(db);
  if (auto saved = execSql(db, "SAVEPOINT set_entries"); !saved) {
    return saved;
  }
  // The old entries go first, and with no new ids this delete is the whole change, leaving the
  // playlist empty.
  statements.deleteEntries.bindInt64(1, playlistId);
  auto outcome = stepCommand(statements.deleteEntries);
  // All entries in one statement, their positions the array's indexes: a
  // statement per entry cost twice as much, and a list of thousands holds
  // the write lock for all of it.
  if (outcome && !trackIds.empty()) {
    statements.insertEntries.bindInt64(1, playlistId).bindString(2, jsonIdArray(trackIds));
    outcome = stepCommand(statements.insertEntries);
  }
  if (outcome) {
    auto released = execSql(db, "RELEASE set_entries");
    // When nested, the enclosing transaction belongs to the caller and is left for it to end.
    if (!released && outermost && inTransaction(db)) {
      (void)execSql(db, "ROLLBACK");
    }
    return released;
  }
  // ROLLBACK TO undoes the changes but keeps the savepoint on SQLite's stack, so the RELEASE must
  // follow to remove it.
  auto rolledBack = execSql(db, "ROLLBACK TO set_entries; RELEASE set_entries");
  if (!rolledBack) {
    // Some errors make SQLite roll back the whole transaction by itself, which takes the savepoint
    // along; the check avoids a ROLLBACK with nothing open.
    if (outermost && inTransaction(db)) {
      (void)execSql(db, "ROLLBACK");
    }
    return std::unexpected(outcome.error() + "; " + rolledBack.error());
  }
  return outcome;
}

bool appendEntries(std::vector<std::int64_t>& entries, const std::vector<std::int64_t>& trackIds) {
  if (trackIds.empty()) {
    return false;
  }
  entries.insert(entries.end(), trackIds.begin(), trackIds.end());
  return true;
}

bool eraseEntry(std::vector<std::int64_t>& entries, std::uint64_t position) {
  // The check comes before the cast to a signed offset, so a huge position never reaches the
  // iterator arithmetic.
  if (position >= entries.size()) {
    return false;
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(position));
  return true;
}

bool moveEntryInList(std::vector<std::int64_t>& entries, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t n = entries.size();
  if (from >= n || to >= n || from == to) {
    return false;
  }
  const auto f = entries.begin() + static_cast<std::ptrdiff_t>(from);
  const auto t = entries.begin() + static_cast<std::ptrdiff_t>(to);
  // Rotating only the span between the two places shifts the entries there by one. With 10, 20,
  // 30, 40, moving 0 to 2 gives 20, 30, 10, 40, and moving 3 to 1 gives 10, 40, 20, 30.
  if (from < to) {
    std::rotate(f, f + 1, t + 1);
  } else {
    std::rotate(t, f, f + 1);
  }
  return true;
}

}  // namespace vek::core::library
