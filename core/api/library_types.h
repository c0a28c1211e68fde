// Plain values exchanged with the music library: the search request, the
// sortable columns, the status snapshot, a playlist in a list and the outcome
// of an M3U import. All are copyable records without behaviour; the library
// fills them and the caller keeps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vek::core::api {

// The six columns of the track list; as a search's sort key any other value
// sorts like artist.
enum class TrackColumn : std::uint8_t { artist = 0, title = 1, genre = 2, year = 3, time = 4, bpm = 5 };

// One search of the library. The four filters are wildcard patterns ("*" any
// run, "?" any one character) matched against the whole folded column; the
// free text is split into words, plain words being prefix searches of the
// full-text index and words holding "*" or "?" patterns anywhere in artist,
// title, album, genre or file name. Empty texts add no condition.
struct LibraryQuery {
  std::string text{};
  std::string artist{};
  std::string title{};
  std::string genre{};
  std::string year{};
  bool missingOnly = false;
  TrackColumn sort = TrackColumn::artist;
  bool descending = false;
  std::uint64_t limit = 1000;

  friend bool operator==(const LibraryQuery&, const LibraryQuery&) = default;
};

// Outcome of one M3U import: the name the new playlist got, its entries and
// the lines that gave no track.
struct ImportReport {
  std::string name{};
  std::uint64_t added = 0;
  std::uint64_t skipped = 0;

  friend bool operator==(const ImportReport&, const ImportReport&) = default;
};

// Snapshot of the library's state. changeCounter moves after every
// successful job and every finished scan: a moved counter is the caller's cue
// to read again. lastError holds the text of the last failed job (empty after
// a successful one); scanMessage the first problem of the last finished scan.
struct LibraryStatus {
  bool busy = false;  // a scan is requested or running
  std::uint64_t filesSeen = 0;
  std::uint64_t filesRead = 0;
  std::int64_t trackCount = 0;
  std::int64_t missingCount = 0;
  std::uint64_t pendingJobs = 0;      // queued + running
  std::uint64_t pendingAnalyses = 0;  // queued + the one being analysed
  std::uint64_t changeCounter = 0;
  std::string scanMessage{};
  std::string lastError{};
  std::optional<ImportReport> lastImport{};

  friend bool operator==(const LibraryStatus&, const LibraryStatus&) = default;
};

// What one step of the change counter changed, as far as the library tells.
// analysis: a track's tempo and analysed flag, which no search condition
// reads (only the tempo sort does); cue: a track's cue point, which no search
// reads; tags: one track's tags and file facts (a tag edit or a rescan of the
// file); scan: a finished scan; other: anything else (a removal, a playlist
// change, an import). trackId is 0 for scan and other.
struct LibraryChange {
  enum class Kind : std::uint8_t { other = 0, scan = 1, tags = 2, cue = 3, analysis = 4 };
  std::uint64_t counter = 0;  // the change counter's value right after this change
  Kind kind = Kind::other;
  std::int64_t trackId = 0;

  friend bool operator==(const LibraryChange&, const LibraryChange&) = default;
};

// One playlist as listed: its id, name and number of entries.
struct PlaylistSummary {
  std::int64_t id = 0;
  std::string name{};
  std::int64_t trackCount = 0;

  friend bool operator==(const PlaylistSummary&, const PlaylistSummary&) = default;
};

}  // namespace vek::core::api
