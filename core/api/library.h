// The music library as the user interface and start-up see it.
//
// Called on the main (user-interface) thread only. Reads (search, track,
// waveform, folders, status) are answered at once from the caller's own
// database connection. Every change except addFolder's insert is queued as a
// job for the library's worker thread and returns at once; jobs run one at a
// time in the order posted, and their outcome shows only through status():
// the change counter moves after every successful job, finished scan and
// stored analysis result; lastError holds the text of the last failed job.
// status() takes two short locks and never waits for a job, a scan or an
// analysis: it is cheap enough for every frame. Nothing here is real-time
// safe; the audio thread never calls the library.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/api/library_track.h"
#include "core/api/library_types.h"
#include "core/api/playlists.h"

namespace vek::core::api {

class Library {
 public:
  virtual ~Library() = default;

  // Records the folder under its canonical path and requests a scan;
  // "not a folder: " + the given path when it is none.
  virtual std::expected<void, std::string> addFolder(const std::filesystem::path& folder) = 0;
  // Asks for one scan of every recorded folder; requests made before the
  // scan starts give one scan, one made during a scan one more.
  virtual void requestScan() = 0;
  // Writes the tags into the file, then reads the file again (job).
  virtual void updateTags(std::int64_t trackId, LibraryTagChange change) = 0;
  // Stores or (absent) clears the track's cue point (job).
  virtual void setCuePoint(std::int64_t trackId, std::optional<double> seconds) = 0;
  // Puts an existing, not yet analysed track at the front of the analysis
  // queue; otherwise does nothing. Reports nothing.
  virtual void requestAnalysis(std::int64_t trackId) = 0;
  // Queues every present, not yet analysed track at the back.
  virtual void analyzeAll() = 0;
  // Reads the file again, drops its analysis and queues it for analysis (job).
  virtual void rescanTrack(std::int64_t trackId) = 0;
  // The stored overview bytes; empty when none or on error.
  virtual std::vector<std::uint8_t> waveform(std::int64_t trackId) = 0;
  // Deletes every track marked missing, with its playlist entries (job).
  virtual void removeMissing() = 0;
  // The same object's playlist interface; lives as long as the library.
  virtual Playlists& playlists() = 0;
  // Recorded folders in byte order of their paths; empty on error.
  virtual std::vector<std::filesystem::path> folders() = 0;
  virtual LibraryStatus status() = 0;
  // What moved the change counter past `counter` (a value status() gave),
  // oldest first, up to its value now; none when the library cannot tell
  // every step (more steps than the last few hundred it keeps, or a counter
  // it did not give), and the caller then reads everything again. Takes one
  // short lock, like status().
  virtual std::optional<std::vector<LibraryChange>> changesSince(std::uint64_t counter) = 0;
  virtual std::expected<std::vector<LibraryTrack>, std::string> search(const LibraryQuery& query) = 0;
  // The track's current row; none when no row has the id or on error.
  virtual std::optional<LibraryTrack> track(std::int64_t trackId) = 0;
};

}  // namespace vek::core::api
