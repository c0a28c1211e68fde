// Plain values exchanged with the music library: a track row and a tag edit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vek::core::api {

// Field order is the order of the library's track query columns.
struct LibraryTrack {
  std::int64_t id = 0;  // 0 is never a row
  std::filesystem::path path{};
  std::string artist{};
  std::string title{};
  std::string album{};
  std::string genre{};
  std::int32_t year = 0;  // 0 = none
  double duration = 0.0;  // seconds
  bool missing = false;
  std::optional<double> cue{};  // seconds
  std::optional<double> bpm{};
  bool analyzed = false;

  friend bool operator==(const LibraryTrack&, const LibraryTrack&) = default;
};

// Absent fields stay as they are; a present empty text clears the tag.
struct LibraryTagChange {
  std::optional<std::string> artist{};
  std::optional<std::string> title{};
  std::optional<std::string> album{};
  std::optional<std::string> genre{};
  std::optional<std::int32_t> year{};  // negative is written as 0

  friend bool operator==(const LibraryTagChange&, const LibraryTagChange&) = default;
};

}  // namespace vek::core::api
