// An in-memory Library + Playlists for tests of the library browser and the
// shell: it records every call, answers reads from plain members the test
// fills, and (by default) applies playlist changes at once, moving the change
// counter like a finished job would. Single-threaded: call it from the test's
// thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api/library.h"
#include "core/api/playlists.h"

namespace vek::test {

class FakeLibrary : public core::api::Library, public core::api::Playlists {
 public:
  struct Playlist {
    std::int64_t id = 0;
    std::string name;
    std::vector<std::int64_t> trackIds;
  };

  // ---- what reads answer ----
  std::vector<core::api::LibraryTrack> tracks;  // the whole library
  std::map<std::int64_t, std::vector<std::uint8_t>> waveforms;
  std::vector<std::filesystem::path> folderList;
  std::vector<Playlist> playlistRows;
  core::api::LibraryStatus statusValue;
  // When set, search() returns these rows (after recording the query) instead
  // of filtering `tracks`.
  std::optional<std::vector<core::api::LibraryTrack>> searchRows;
  std::optional<std::string> searchError;
  // Called by every search(), e.g. to move a fake clock as a slow search would.
  std::function<void()> duringSearch;
  std::optional<std::string> listError;
  std::optional<std::string> entriesError;
  std::optional<std::string> addFolderError;
  // Playlist jobs change playlistRows at once and move the change counter;
  // when false they are only recorded.
  bool applyPlaylistJobs = true;

  // ---- what was called ----
  std::vector<std::filesystem::path> addedFolders;
  int scanRequests = 0;
  int analyzeAllCalls = 0;
  int removeMissingCalls = 0;
  int statusCalls = 0;
  int listCalls = 0;
  int entriesCalls = 0;
  int changeQueries = 0;
  int trackReads = 0;  // track() calls, entries() included
  std::vector<std::pair<std::int64_t, core::api::LibraryTagChange>> tagUpdates;
  std::vector<std::pair<std::int64_t, std::optional<double>>> cuePoints;
  std::vector<std::int64_t> analysisRequests;
  std::vector<std::int64_t> rescans;
  std::vector<core::api::LibraryQuery> searches;
  std::vector<std::filesystem::path> imports;
  std::vector<std::pair<std::int64_t, std::filesystem::path>> exports;
  // One line per playlist job, e.g. "create Set", "rename 2 Set", "remove 2",
  // "add 2 5 6", "removeEntry 2 0", "moveEntry 2 0 3".
  std::vector<std::string> playlistJobs;

  // Adds a track (an id of 0 gets the next free id) and returns its id.
  std::int64_t addTrack(core::api::LibraryTrack track);
  // Adds a playlist and returns its id.
  std::int64_t addPlaylist(const std::string& name, std::vector<std::int64_t> trackIds = {});
  // A step of the change counter that changesSince cannot tell (as after
  // more changes than a library keeps): a reader has to read everything again.
  void bumpChangeCounter() { ++statusValue.changeCounter; }
  // A step whose change changesSince tells.
  void noteChange(core::api::LibraryChange::Kind kind, std::int64_t trackId);

  // Library
  std::expected<void, std::string> addFolder(const std::filesystem::path& folder) override;
  void requestScan() override;
  void updateTags(std::int64_t trackId, core::api::LibraryTagChange change) override;
  void setCuePoint(std::int64_t trackId, std::optional<double> seconds) override;
  void requestAnalysis(std::int64_t trackId) override;
  void analyzeAll() override;
  void rescanTrack(std::int64_t trackId) override;
  std::vector<std::uint8_t> waveform(std::int64_t trackId) override;
  void removeMissing() override;
  core::api::Playlists& playlists() override { return *this; }
  std::vector<std::filesystem::path> folders() override { return folderList; }
  core::api::LibraryStatus status() override;
  std::optional<std::vector<core::api::LibraryChange>> changesSince(std::uint64_t counter) override;
  std::expected<std::vector<core::api::LibraryTrack>, std::string> search(
      const core::api::LibraryQuery& query) override;
  std::optional<core::api::LibraryTrack> track(std::int64_t trackId) override;

  // Playlists
  std::expected<std::vector<core::api::PlaylistSummary>, std::string> list() override;
  std::expected<std::vector<core::api::LibraryTrack>, std::string> entries(std::int64_t playlistId) override;
  void create(const std::string& name) override;
  void rename(std::int64_t playlistId, const std::string& name) override;
  void remove(std::int64_t playlistId) override;
  void add(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds) override;
  void removeEntry(std::int64_t playlistId, std::uint64_t position) override;
  void moveEntry(std::int64_t playlistId, std::uint64_t from, std::uint64_t to) override;
  void importM3u(const std::filesystem::path& listFile) override;
  void exportM3u(std::int64_t playlistId, const std::filesystem::path& file) override;

 private:
  Playlist* findPlaylist(std::int64_t id);
  std::vector<core::api::LibraryChange> changeLog_;
  std::int64_t nextPlaylistId_ = 1;
};

}  // namespace vek::test
