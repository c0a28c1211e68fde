// M3U and M3U8 playlist files: reading a list into a new library playlist
// and writing a playlist as extended M3U. Both run on the library worker
// thread with its connection.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/library_track.h"
#include "core/api/library_types.h"
#include "core/library/database.h"
#include "core/library/library_service.h"

namespace vek::core::library {

// The path every non-skipped line of a list names, in file order; none for a
// line that names no usable absolute path (a URL of another host, a decoded
// NUL byte). `listFolder` must be absolute for the result to be.
std::vector<std::optional<std::filesystem::path>> resolveM3uLines(std::string_view content,
                                                                  const std::filesystem::path& listFolder);

// The most a playlist file may hold.
inline constexpr std::uint64_t maxM3uFileBytes = std::uint64_t{16} << 20;

// Reads the list (a regular file of at most maxM3uFileBytes; else "cannot
// read " + path + ": " + the system's reason, "not a regular file" or
// "larger than 16 MB"), takes
// audio files the library does not know into it, and
// creates a playlist under the first free name of "stem", "stem (2)", ...
// The list is read, the library looked up (in a read transaction) and the
// tags of new files read before anything is written; the reader's error when
// it can read no tags, with nothing written. The new tracks are then
// written in batches of at most storeBatchFiles (library_files.h) that let the connection's writeTurns in
// between two rows (see runWriteRows), and the playlist with its entries in
// one more transaction: a failure or a kill never leaves a part of the
// playlist, though tracks stored before it stay, as a scan's would. Must be
// called outside any transaction.
std::expected<api::ImportReport, std::string> parseM3u(const std::filesystem::path& listFile, Connection& connection,
                                                       const TagReader& tagReader);

// The extended M3U text of the tracks.
std::string m3uText(const std::vector<api::LibraryTrack>& tracks);

// Writes the playlist's entries to a file beside the target, then puts it in
// the target's place (core/api/file_replacement.h), keeping the replaced file's
// permissions: a failed export leaves an existing file as it was and says
// "cannot write " + path + ": " + the system's reason.
std::expected<void, std::string> writeM3u(std::int64_t playlistId, const std::filesystem::path& file,
                                          PlaylistStatements& statements);

}  // namespace vek::core::library
