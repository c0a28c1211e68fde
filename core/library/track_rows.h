// A file's row of the track table and a row read back as a LibraryTrack.
//
// upsertTrack writes through the TrackStatements of one connection and opens
// no transaction of its own (callers batch). The readers run on the thread
// that owns the statement's connection. foldText is pure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/library_track.h"
#include "core/library/database.h"
#include "core/library/track_tags.h"

namespace vek::core::library {

// What the scan compares to decide whether a file changed: the last-write
// time (nanoseconds of the file-system clock) and the size in bytes.
struct FileFacts {
  std::int64_t modified = 0;
  std::uint64_t size = 0;

  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// Lower-cases ASCII and turns the letters of Latin-1 and Latin Extended-A into
// their plain ASCII forms (Ä -> a, ß -> ss, Þ -> th); every other byte is
// kept. Never longer than the input.
std::string foldText(std::string_view text);

// Inserts or updates the file's row by its path. With keepAnalysis false an
// existing row loses its tempo, analysed flag and stored waveform; cue and
// missing flag are always kept, and so is the id.
std::expected<void, std::string> upsertTrack(TrackStatements& statements, const std::filesystem::path& file,
                                             const FileFacts& facts, const TrackTags& tags, bool keepAnalysis);

// The column's bytes exactly as stored (NULL gives an empty text).
std::string columnText(const Statement& statement, int column);
// Reads the current row of a statement whose select list is trackColumns.
api::LibraryTrack readTrackRow(const Statement& statement);
// The stored path of a track, nothing when no track has the id.
std::expected<std::optional<std::filesystem::path>, std::string> readTrackPath(TrackStatements& statements,
                                                                               std::int64_t trackId);
// Steps the bound statement to its end and resets it. `expectedRows` only
// sizes the result up front.
std::expected<std::vector<api::LibraryTrack>, std::string> collectTracks(Statement& statement,
                                                                         std::size_t expectedRows = 0);

}  // namespace vek::core::library
