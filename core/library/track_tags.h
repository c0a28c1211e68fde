// Reading and writing the tags inside audio files (TagLib, in the module of
// tag_module.h, which the first call loads).
//
// Both functions keep no state between calls apart from the module and
// TagLib's silenced diagnostics, both set up once per process. The library
// calls them on its worker thread only, so TagLib is used by one thread at a
// time.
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

// An unreadable file gives empty tags and the file-name fallback. A file
// without audio near its start (see mayHoldAudio) is not handed to TagLib at
// all. Fails only when the tag reader's module cannot be loaded (the error of
// TagModule::get): made-up tags stored then would stand for the file until it
// changes.
std::expected<TrackTags, std::string> readTags(const std::filesystem::path& file);

// How far past its leading ID3v2 tags an MP3, FLAC or Ogg file must show
// where its audio begins.
inline constexpr std::uint64_t audioSearchBytes = std::uint64_t{4} << 20;

// False for a file named ".mp3", ".flac" or ".ogg" (ASCII case ignored) in
// which no MPEG audio frame header, FLAC stream marker ("fLaC") or Ogg page
// ("OggS") begins within audioSearchBytes after its leading ID3v2 tags; true
// for every other file, and for one that is no regular file or cannot be
// read (its reader then says why). TagLib and
// the decoders look for the first frame through the whole file, so a file of
// zeros (a pre-allocated download) is read to its end, which for gigabytes
// takes minutes; this reads a few megabytes at most.
bool mayHoldAudio(const std::filesystem::path& file);

// Writes the present fields of the change. TagLib saves a copy of the file
// through a stream that checks every write, the copy is read back (the same
// audio length, the tags just set), and only then takes the file's place
// (core/api/file_replacement.h): by rename, or in place under a kept copy
// where a rename could not keep the same file (a second name, another
// owner, a folder that takes no new file). The file stays the same file:
// every name, owner and group, permission bits, extended attributes and
// ACLs; a crash or a kill at any moment leaves the old file or the new one,
// never a damaged one. Errors are "cannot write tags of " + path + ": " +
// why: "the file cannot be saved" (also for a file its owner made
// read-only), with ": " + the system's reason when a write failed ("No
// space left on device", "File too large"); the system's reason when the
// copy cannot be made or put in place; "the file was changed meanwhile"
// when another program changed it; the error of TagModule::get when the tag
// reader's module cannot be loaded. The file is then left as it was.
// Leftover copies of a killed process are removed by the next scan that
// passes them, and a file cut short in place is put back by the next start
// of the program, before anything reads it.
std::expected<void, std::string> writeTags(const std::filesystem::path& file, const api::LibraryTagChange& change);

// The file-name fallback on its own: fills an empty artist and/or title from
// the file's stem.
void applyFileNameFallback(const std::filesystem::path& file, TrackTags& tags);

}  // namespace vek::core::library
