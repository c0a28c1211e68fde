#include "core/library/library_files.h"

#include "core/api/freed_memory.h"

#include <chrono>
#include <cstdint>

namespace vek::core::library {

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
      break;
    }
    std::error_code error;
    const bool present = std::filesystem::is_regular_file(std::filesystem::status(row.path, error));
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
                                s.setMissing.bindInt64(1, changes[i].missing ? 1 : 0).bindInt64(2, changes[i].id);
                                return stepCommand(s.setMissing);
                              });
  return written.outcome ? std::string() : written.outcome.error();
}

}  // namespace vek::core::library
