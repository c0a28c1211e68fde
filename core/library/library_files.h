// Small file-system functions of the library: which files are audio files,
// the facts the scan compares, the recorded folder list, the batched store
// of files read for the scan and the list import, and the missing-file
// pass. They run on the thread that owns the connection they are given.
#pragma once

#include <atomic>
#include <expected>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/library/database.h"
#include "core/library/track_rows.h"
#include "core/library/track_tags.h"

namespace vek::core::library {

// True for names ending in .mp3, .ogg, .wav or .flac, ASCII case ignored.
bool isAudioFile(const std::filesystem::path& file);

// Last-write time and size (following links), or "cannot read " + path + ": "
// + the system's reason.
std::expected<FileFacts, std::string> readFileFacts(const std::filesystem::path& file);

// Steps a "SELECT path FROM folders ..." statement to its end and resets it.
std::expected<std::vector<std::filesystem::path>, std::string> readFolderPaths(Statement& statement);

// The id of the track stored under exactly this path text, or none.
std::expected<std::optional<std::int64_t>, std::string> trackIdByPath(TrackStatements& statements,
                                                                      const std::filesystem::path& file);

// A file whose facts and tags were read, outside any transaction, to be
// stored as a track.
struct ReadFile {
  std::filesystem::path path;
  FileFacts facts;
  TrackTags tags;
};

// What storeReadFiles did with one file: stored (with its row's id when ids
// were asked for), or the problem that kept its row out, or neither when the
// write ended before the file.
struct StoredFile {
  bool stored = false;
  std::optional<std::int64_t> id;
  std::string problem;
};

// The most files one transaction of storeReadFiles writes.
inline constexpr std::size_t storeBatchFiles = 100;

// Stores the files as new or changed tracks (upsertTrack, the analysis not
// kept), in transactions of at most storeBatchFiles files that let a write
// announced on the connection's writeTurns in between two rows
// (runWriteRows); rows a transaction lost to a busy snapshot are written
// again. A row that cannot be stored for a reason of its own is its file's
// problem: with `stopAtProblem` it ends the write, else the other files go
// on. A failure of the lock or of the transaction ends the write too; the
// error is the one that ended it, and the rows of committed transactions
// stay. `outcomes` gets one entry per file. Outside any transaction only.
std::expected<void, std::string> storeReadFiles(Connection& connection, const std::vector<ReadFile>& files,
                                                bool withIds, bool stopAtProblem, std::vector<StoredFile>& outcomes);

// Marks every track whose file is not a regular file as missing and clears
// the mark of one that came back. The files are looked at outside any
// transaction (stopping between two once `stop` is set), then the marks that
// change are written in one write transaction, which lets a write announced
// on the connection's writeTurns in between two marks. Empty on success, else
// the first error text.
std::string checkMissing(Connection& connection, const std::atomic<bool>& stop);

}  // namespace vek::core::library
