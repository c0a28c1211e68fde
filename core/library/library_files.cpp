/*
 * Decides which files count as audio, reads the facts a scan compares, and moves file state into
 * track rows through a connection's prepared statements. File-system errors come back as text or
 * as "missing" through error codes. Both writers, storeReadFiles and checkMissing, go through
 * runWriteRows with the connection's writeTurns, so their row callbacks can run again for the same
 * row and must rebuild their result each time. The prepared statements are shared by the functions
 * here, so each is stepped to its end and reset before its next use.
 */
#include "core/library/library_files.h"

#include "core/api/freed_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vek::core::library {

// The extension is folded by adding 32 to A to Z only, so "Song.MP3" gives ".mp3" and matches. A
// file named just ".mp3" has no extension in std::filesystem terms and is refused.
bool isAudioFile(const std::filesystem::path& file) {
  std::string extension = file.filename().extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return extension == ".mp3" || extension == ".ogg" || extension == ".wav" || extension == ".flac";
}

std::expected<FileFacts, std::string> readFileFacts(const std::filesystem::path& file) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(file, error);
  // The size is asked for only after the time was read, so `error` still holds the reason of the
  // call that failed.
  if (!error) {
    const auto size = std::filesystem::file_size(file, error);
    if (!error) {
      const auto nanoseconds =
          std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
      return FileFacts{static_cast<std::int64_t>(nanoseconds), static_cast<std::uint64_t>(size)};
    }
  }
  return std::unexpected("cannot read " + file.string() + ": " + error.message());
}

std::expected<std::vector<std::filesystem::path>, std::string> readFolderPaths(Statement& statement) {
  std::vector<std::filesystem::path> folders;
  auto read = forEachRow(statement, [&folders](Statement& row) { folders.emplace_back(columnText(row, 0)); });
  if (!read) {
    return std::unexpected(read.error());
  }
  return folders;
}

std::expected<std::optional<std::int64_t>, std::string> trackIdByPath(TrackStatements& statements,
                                                                      const std::filesystem::path& file) {
  Statement& select = statements.selectIdByPath;
  select.bindString(1, file.string());
  return firstRow(select, [](Statement& row) { return sqlite3_column_int64(row.handle(), 0); });
}

std::expected<void, std::string> storeReadFiles(Connection& connection, const std::vector<ReadFile>& files,
                                                bool withIds, bool stopAtProblem, std::vector<StoredFile>& outcomes) {
  sqlite3* db = connection.db();
  TrackStatements& s = connection.trackStatements;
  outcomes.assign(files.size(), StoredFile{});
  // 250 files go in as batches of 100, 100 and 50; a batch that fails leaves the earlier ones in
  // the file.
  for (std::size_t first = 0; first < files.size(); first += storeBatchFiles) {
    const std::size_t count = std::min(storeBatchFiles, files.size() - first);
    // Filled anew whenever a row is written again after a busy snapshot.
    const RowsWritten written =
        runWriteRows(db, connection.writeTurns.get(), count, [&](std::size_t row) -> std::expected<void, std::string> {
          const ReadFile& file = files[first + row];
          StoredFile& outcome = outcomes[first + row];
          outcome = StoredFile{};
          std::expected<void, std::string> stored = upsertTrack(s, file.path, file.facts, file.tags, false);
          if (stored && withIds) {
            // Looked up inside the same transaction, so it sees the row just written.
            if (auto id = trackIdByPath(s, file.path); !id) {
              stored = std::unexpected(id.error());
            } else {
              outcome.id = *id;
            }
          }
          if (stored) {
            outcome.stored = true;
            return {};
          }
          // SQLite rolls back by itself on some errors, such as a full disk. Going on after that
          // would write the remaining rows outside the transaction, hence the inTransaction test.
          if (const int code = sqlite3_errcode(db);
              stopAtProblem || code == SQLITE_BUSY || code == SQLITE_LOCKED || !inTransaction(db)) {
            // The rows not yet committed are lost (or, for a busy snapshot,
            // written again); each further row would only wait out the lock.
            return stored;
          }
          // Returning success keeps runWriteRows going, so the failure survives only in `problem`.
          outcome.problem = stored.error();
          return {};
        });
    // Rows of the transaction that ended the write are not in the file.
    for (std::size_t row = written.committed; row < count; ++row) {
      outcomes[first + row] = StoredFile{};
    }
    if (!written.outcome) {
      return written.outcome;
    }
  }
  return {};
}

std::string checkMissing(Connection& connection, const std::atomic<bool>& stop) {
  TrackStatements& s = connection.trackStatements;
  struct Row {
    std::int64_t id;
    std::string path;
    bool missing;
  };
  std::vector<Row> rows;
  auto read = forEachRow(s.selectAllTracks, [&rows](Statement& row) {
    rows.push_back({sqlite3_column_int64(row.handle(), 0), columnText(row, 1), sqlite3_column_int64(row.handle(), 2) != 0});
  });
  if (!read) {
    return read.error();
  }

  // The files are looked at first, outside any transaction; only the flags
  // that change are written, in one short transaction.
  struct Change {
    std::int64_t id;
    bool missing;
  };
  std::vector<Change> changes;
  for (const Row& row : rows) {
    if (stop.load()) {
      // Leaves only the loop: changes found before the stop are still written.
      break;
    }
    std::error_code error;
    // A status that cannot be read counts as not present, and so does a directory.
    const bool present = std::filesystem::is_regular_file(std::filesystem::status(row.path, error));
    // The two flags have opposite meanings, so equal values mean the stored mark is wrong: present
    // and marked missing clears it, absent and unmarked sets it.
    if (present == row.missing) {
      changes.push_back({row.id, !present});
    }
  }
  // Every track's path was held: malloc would keep those megabytes.
  rows = {};
  api::giveBackFreedMemory();
  if (changes.empty()) {
    return {};
  }
  auto written = runWriteRows(connection.db(), connection.writeTurns.get(), changes.size(),
                              [&](std::size_t i) -> std::expected<void, std::string> {
                                // Binds the final flag rather than toggling it, so running a row
                                // twice gives the same result.
                                s.setMissing.bindInt64(1, changes[i].missing ? 1 : 0).bindInt64(2, changes[i].id);
                                return stepCommand(s.setMissing);
                              });
  return written.outcome ? std::string() : written.outcome.error();
}

}  // namespace vek::core::library
