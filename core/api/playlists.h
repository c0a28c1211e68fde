// The library's playlists: named, ordered lists of library tracks.
//
// Called on the main (user-interface) thread only. list() and entries() read
// at once from the caller's own database connection and return their value
// or an error text. Every other operation only queues a job for the library's
// worker thread and returns at once; jobs run one at a time in the order they
// were posted, and their outcome shows only through Library::status(): a
// moved change counter after success, the error text in lastError after a
// failure. A new playlist's id is not handed back: it shows in the next list()
// under its name. Entry positions are indexes in entry order (0 = first).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/api/library_track.h"
#include "core/api/library_types.h"

namespace vek::core::api {

class Playlists {
 public:
  virtual ~Playlists() = default;

  // All playlists ordered by name, ASCII letter case ignored.
  virtual std::expected<std::vector<PlaylistSummary>, std::string> list() = 0;
  // The playlist's tracks in entry order; an unknown id gives an empty list.
  virtual std::expected<std::vector<LibraryTrack>, std::string> entries(std::int64_t playlistId) = 0;
  // Fails (as a job) when a playlist of exactly this name exists.
  virtual void create(const std::string& name) = 0;
  virtual void rename(std::int64_t playlistId, const std::string& name) = 0;
  virtual void remove(std::int64_t playlistId) = 0;
  // Appends the tracks in their order; an empty list changes nothing.
  virtual void add(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds) = 0;
  virtual void removeEntry(std::int64_t playlistId, std::uint64_t position) = 0;
  // Takes the entry out and puts it back so that it stands at `to`.
  virtual void moveEntry(std::int64_t playlistId, std::uint64_t from, std::uint64_t to) = 0;
  // Makes a new playlist from an M3U/M3U8 file; its report shows in
  // LibraryStatus::lastImport.
  virtual void importM3u(const std::filesystem::path& listFile) = 0;
  // Writes the playlist as an extended M3U file, replacing an existing one.
  virtual void exportM3u(std::int64_t playlistId, const std::filesystem::path& file) = 0;
};

}  // namespace vek::core::api
