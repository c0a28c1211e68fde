// Statement-level playlist functions over one connection's
// PlaylistStatements, and the entry-list changes the playlist jobs apply.
// They run on the thread that owns the connection (the worker for writes).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/api/library_types.h"
#include "core/library/database.h"

namespace vek::core::library {

// All playlists with their entry counts, by name (ASCII case ignored).
std::expected<std::vector<api::PlaylistSummary>, std::string> listPlaylists(PlaylistStatements& statements);
// The id of the playlist named exactly so, or none.
std::expected<std::optional<std::int64_t>, std::string> playlistIdByName(PlaylistStatements& statements,
                                                                         const std::string& name);
// Inserts a playlist row and gives its id.
std::expected<std::int64_t, std::string> insertPlaylist(PlaylistStatements& statements, const std::string& name);
// Replaces the playlist's entries with the ids at positions 0..n-1, all or
// nothing (under a savepoint, which nests inside an open transaction).
std::expected<void, std::string> setEntries(PlaylistStatements& statements, std::int64_t playlistId,
                                            const std::vector<std::int64_t>& trackIds);
// The playlist's track ids in entry order.
std::expected<std::vector<std::int64_t>, std::string> entryIds(PlaylistStatements& statements,
                                                               std::int64_t playlistId);

// Entry-list changes: true when the list changed.
bool appendEntries(std::vector<std::int64_t>& entries, const std::vector<std::int64_t>& trackIds);
bool eraseEntry(std::vector<std::int64_t>& entries, std::uint64_t position);
// Takes the entry at `from` out and puts it back so that it stands at `to`.
bool moveEntryInList(std::vector<std::int64_t>& entries, std::uint64_t from, std::uint64_t to);

}  // namespace vek::core::library
