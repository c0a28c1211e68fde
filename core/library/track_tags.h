// Reading and writing the tags inside audio files (TagLib).
//
// Both functions keep no state between calls apart from TagLib's silenced
// diagnostics, installed once per process. The library calls them on its
// worker thread only, so TagLib is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/api/library_track.h"

namespace vek::core::library {

// What the library takes from one file's tags. A missing artist or title
// falls back on the file name ("Artist - Title", underscores as spaces).
struct TrackTags {
  std::string artist{};
  std::string title{};
  std::string album{};
  std::string genre{};
  std::int32_t year = 0;
  double duration = 0.0;  // seconds

  friend bool operator==(const TrackTags&, const TrackTags&) = default;
};

// Never fails: an unreadable file gives empty tags and the file-name fallback.
TrackTags readTags(const std::filesystem::path& file);

// Writes the present fields of the change and saves the file.
std::expected<void, std::string> writeTags(const std::filesystem::path& file, const api::LibraryTagChange& change);

// The file-name fallback on its own: fills an empty artist and/or title from
// the file's stem.
void applyFileNameFallback(const std::filesystem::path& file, TrackTags& tags);

}  // namespace vek::core::library
