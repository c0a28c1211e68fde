// The playlist side of the library service: reads on connection A, jobs on
// the worker's connection B.
#include "core/library/library_service.h"
#include "core/library/m3u_files.h"
#include "core/library/playlist_store.h"

namespace vek::core::library {

// Answers at once on connection A, so a playlist change still waiting in the job queue does not
// show here yet.
std::expected<std::vector<api::PlaylistSummary>, std::string> LibraryService::list() {
  return listPlaylists(connectionA.playlistStatements);
}

std::expected<std::vector<api::LibraryTrack>, std::string> LibraryService::entries(std::int64_t playlistId) {
  Statement& select = connectionA.playlistStatements.selectEntryTracks;
  select.bindInt64(1, playlistId);
  return library::collectTracks(select);
}

// Returns before anything is stored. The name is checked when the job runs, so of two creates
// queued with the same new name the first succeeds and the second fails, which shows only as
// lastError in status().
void LibraryService::create(const std::string& name) {
  post([this, name]() -> std::expected<void, std::string> {
    PlaylistStatements& statements = connectionB.playlistStatements;
    auto existing = playlistIdByName(statements, name);
    // Two layers: the outer one tells whether the lookup worked, the inner one whether a playlist
    // has that name.
    if (!existing) {
      return std::unexpected(existing.error());
    }
    if (*existing) {
      return std::unexpected("a playlist named " + name + " exists already");
    }
    auto created = insertPlaylist(statements, name);
    if (!created) {
      return std::unexpected(created.error());
    }
    return {};
  });
}

void LibraryService::rename(std::int64_t playlistId, const std::string& name) {
  post([this, playlistId, name]() -> std::expected<void, std::string> {
    PlaylistStatements& statements = connectionB.playlistStatements;
    auto existing = playlistIdByName(statements, name);
    if (!existing) {
      return std::unexpected(existing.error());
    }
    // A match on the playlist itself is no clash: renaming 7 to the name it already has passes,
    // while a match on 9 is refused.
    if (*existing && **existing != playlistId) {
      return std::unexpected("a playlist named " + name + " exists already");
    }
    statements.updatePlaylistName.bindString(1, name).bindInt64(2, playlistId);
    return stepCommand(statements.updatePlaylistName);
  });
}

void LibraryService::remove(std::int64_t playlistId) {
  post([this, playlistId]() -> std::expected<void, std::string> {
    Statement& remove = connectionB.playlistStatements.deletePlaylistRow;
    remove.bindInt64(1, playlistId);
    return stepCommand(remove);
  });
}

// Reading, changing and writing back happen within one job, so no other job can alter the list in
// between. The change sees the list as earlier jobs left it, so positions count in that list and
// not in the one shown when the call was made.
void LibraryService::changeEntries(std::int64_t playlistId, EntryChange change) {
  post([this, playlistId, change = std::move(change)]() -> std::expected<void, std::string> {
    PlaylistStatements& statements = connectionB.playlistStatements;
    auto ids = entryIds(statements, playlistId);
    if (!ids) {
      return std::unexpected(ids.error());
    }
    // Nothing is written for an unchanged list, but the job still counts as a success, so runJobs
    // moves the change counter.
    if (!change(*ids)) {
      return {};
    }
    return setEntries(statements, playlistId, *ids);
  });
}

void LibraryService::add(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds) {
  changeEntries(playlistId, [trackIds](std::vector<std::int64_t>& list) { return appendEntries(list, trackIds); });
}

void LibraryService::removeEntry(std::int64_t playlistId, std::uint64_t position) {
  changeEntries(playlistId, [position](std::vector<std::int64_t>& list) { return eraseEntry(list, position); });
}

void LibraryService::moveEntry(std::int64_t playlistId, std::uint64_t from, std::uint64_t to) {
  changeEntries(playlistId,
                [from, to](std::vector<std::int64_t>& list) { return moveEntryInList(list, from, to); });
}

// Parsing runs as a job because it uses connection B and the tag reader, which belong to the
// worker thread.
void LibraryService::importM3u(const std::filesystem::path& listFile) {
  post([this, listFile]() -> std::expected<void, std::string> {
    auto report = parseM3u(listFile, connectionB, tagReader);
    if (!report) {
      return std::unexpected(report.error());
    }
    // Locked only after the parse, so that status() never waits on file reading. A failed import
    // leaves the previous report in place.
    std::lock_guard lock(jobMutex);
    lastImport = std::move(*report);
    return {};
  });
}

// Queued although it changes no playlist: it needs connection B, and the file then includes the
// edits posted before it.
void LibraryService::exportM3u(std::int64_t playlistId, const std::filesystem::path& file) {
  post([this, playlistId, file]() { return writeM3u(playlistId, file, connectionB.playlistStatements); });
}

}  // namespace vek::core::library
