// The music library service: the one object behind api::Library and
// api::Playlists.
//
// Threads: every interface call, the constructor and the destructor run on
// the main (user-interface) thread. Reads are answered at once from
// connection A, which only that thread uses. Every change except the folder
// insert of addFolder is a Job, queued under jobMutex and run later, one at a
// time in the order posted, by the library worker thread on connection B,
// which only that thread uses; the worker also runs the folder scans and
// lets queued jobs run between two files of a scan. The folder insert
// announces itself on the connections' WriteTurns, so that a batch of a scan
// or of an import's new tracks commits the rows it has written and lets it in
// at the next row. The library analysis
// thread takes requests from the analysis queue (under analysisMutex), uses
// no connection and posts its results as jobs. Tags are read and written on
// the worker thread only.
//
// search() answers from the search index (search/search_index.h), which
// follows the database's change log inside each search's own read
// transaction, whoever wrote, and rebuilds on a thread and a connection of
// its own only when it cannot follow. The worker trims the log between its
// jobs and batches.
//
// Locks: jobMutex guards the job queue, the scan flags, the counts, the
// change counter and the status texts; analysisMutex guards the analysis
// queue and the id being analysed. Neither is held while a job, a statement,
// a file access or an analysis runs; only status() nests them, jobMutex
// first. The search index's own mutex is taken alone, inside search(). stop,
// filesSeen and filesRead are atomics read without a lock.
//
// Outcomes of jobs show only through status(): the change counter moves after
// every successful job and every finished scan, lastError holds the text of
// the last failed job. What the last changesKept steps of the counter changed
// is kept under jobMutex (changesSince), so that a view can follow a tempo or
// cue stored for one track without searching again. Nothing throws; nothing
// here is real-time safe.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/api/library.h"
#include "core/api/playlists.h"
#include "core/library/database.h"
#include "core/library/search/search_index.h"
#include "core/library/tempo_tracker.h"
#include "core/library/track_rows.h"
#include "core/library/track_tags.h"

namespace vek::core::library {

// The tags of a file (see readTags); an error when no tags can be read at
// all (the tag reader's module cannot be loaded). The file is then not
// stored, so that a later scan reads it once tags can be read again; a scan
// tells that error as its message, a job or an import fails with it.
using TagReader = std::function<std::expected<TrackTags, std::string>(const std::filesystem::path&)>;
using TagWriter =
    std::function<std::expected<void, std::string>(const std::filesystem::path&, const api::LibraryTagChange&)>;
// The tempo tracker the analysis needs (TempoTracker::get), or why it cannot
// be had.
using TempoTrackerSource = std::function<std::expected<const TempoTracker*, std::string>()>;
// A change to run on the worker thread; captures its arguments by value.
using Job = std::move_only_function<std::expected<void, std::string>()>;
// Changes a playlist's entry list in place; true when it changed it.
using EntryChange = std::function<bool(std::vector<std::int64_t>&)>;

// One queued analysis request.
struct AnalysisRequest {
  std::int64_t trackId = 0;
  std::filesystem::path path{};
};

// Reads the file's facts and tags again and stores them (worker thread);
// stores nothing when either cannot be read.
std::expected<void, std::string> rescanFile(Connection& connection, const std::filesystem::path& file,
                                            const TagReader& tagReader, bool keep);

class LibraryService final : public api::Library, public api::Playlists {
 public:
  using Connection = library::Connection;

  // Takes over both connections (a: the caller's reads, b: the worker's
  // changes), counts the tracks, names the folder "file-backups" beside the
  // database as the backup folder of file replacements (what a killed run
  // left there the program's start put back before), then starts the worker
  // and analysis threads.
  // The analysis thread asks `tempoTracker` for the tracker each analysis
  // runs with. When it
  // cannot be had, no track can be analysed in this run: its reason becomes
  // the last error once (as a failed job's), the queue is emptied, later
  // requests are refused, and nothing is stored, so the tracks stay
  // unanalysed for a run that has the tracker.
  LibraryService(Connection a, Connection b, TagReader tagReader, TagWriter tagWriter,
                 TempoTrackerSource tempoTracker = &TempoTracker::get);
  // Stops and joins both threads (the worker first runs every queued job),
  // then closes the connections.
  ~LibraryService() override;
  LibraryService(const LibraryService&) = delete;
  LibraryService& operator=(const LibraryService&) = delete;

  // api::Library
  std::expected<void, std::string> addFolder(const std::filesystem::path& folder) override;
  void requestScan() override;
  void updateTags(std::int64_t trackId, api::LibraryTagChange change) override;
  void setCuePoint(std::int64_t trackId, std::optional<double> seconds) override;
  void requestAnalysis(std::int64_t trackId) override;
  void analyzeAll() override;
  void rescanTrack(std::int64_t trackId) override;
  std::vector<std::uint8_t> waveform(std::int64_t trackId) override;
  void removeMissing() override;
  api::Playlists& playlists() override { return *this; }
  std::vector<std::filesystem::path> folders() override;
  api::LibraryStatus status() override;
  std::optional<std::vector<api::LibraryChange>> changesSince(std::uint64_t counter) override;
  std::expected<std::vector<api::LibraryTrack>, std::string> search(const api::LibraryQuery& query) override;
  std::optional<api::LibraryTrack> track(std::int64_t trackId) override;

  // api::Playlists
  std::expected<std::vector<api::PlaylistSummary>, std::string> list() override;
  std::expected<std::vector<api::LibraryTrack>, std::string> entries(std::int64_t playlistId) override;
  void create(const std::string& name) override;
  void rename(std::int64_t playlistId, const std::string& name) override;
  void remove(std::int64_t playlistId) override;
  void add(std::int64_t playlistId, const std::vector<std::int64_t>& trackIds) override;
  void removeEntry(std::int64_t playlistId, std::uint64_t position) override;
  void moveEntry(std::int64_t playlistId, std::uint64_t from, std::uint64_t to) override;
  void importM3u(const std::filesystem::path& listFile) override;
  void exportM3u(std::int64_t playlistId, const std::filesystem::path& file) override;

  // Queues a job for the worker thread; any thread. When it succeeds, it
  // changed only what `change` says (its counter is filled in then); by
  // default anything.
  void post(Job job, api::LibraryChange change = {});
  // Posts the job that reads a playlist's track ids, applies the change and
  // writes the list back when it changed.
  void changeEntries(std::int64_t playlistId, EntryChange change);
  // Queues an analysis request: a track is queued at most once and not while
  // it is being analysed; `front` moves an already queued request to the
  // front. Any thread.
  void enqueueAnalysis(AnalysisRequest request, bool front);

  // The search index's figures (main thread), for the benchmarks.
  SearchIndex::Stats searchStats() { return searchIndex.stats(); }

  static std::expected<std::vector<api::LibraryTrack>, std::string> collectTracks(Statement& statement) {
    return library::collectTracks(statement);
  }

 private:
  void workerLoop();
  void runJobs();
  void refreshCounts();
  void scan();
  // Whether jobs are queued (the scan lets them run between two files).
  bool jobsWaiting();
  void analysisLoop();
  // The rescan job's request: queued at the front, or, when the track is
  // being analysed, that analysis is outdated and the track is queued again
  // when it ends.
  void enqueueRescanned(AnalysisRequest request);
  // The scan stored a changed file again: an analysis of that file that is
  // running is outdated in the same way.
  void outdateAnalysisOf(const std::filesystem::path& file);
  // Whether the analysis with this run number was outdated (worker thread,
  // inside a result job).
  bool analysisOutdated(std::uint64_t run);
  // The path of a track for a job, or "cannot " + job + ": track N is no
  // longer in the library".
  static std::expected<std::filesystem::path, std::string> jobTrackPath(Connection& connection, std::int64_t trackId,
                                                                        std::string_view jobName);
  void wakeWorker();
  // Moves the change counter and keeps what moved it; under jobMutex.
  void countChange(api::LibraryChange change);

  Connection connectionA;
  Connection connectionB;
  TagReader tagReader;
  TagWriter tagWriter;
  TempoTrackerSource tempoTracker;
  // Where files rewritten in place keep their old bytes meanwhile (beside
  // the database; empty without a database file).
  std::filesystem::path fileBackups;
  std::atomic<std::uint64_t> filesSeen{0};
  std::atomic<std::uint64_t> filesRead{0};
  std::atomic<bool> stop{false};
  std::mutex jobMutex;
  std::condition_variable jobCondition;
  bool scanRequested = false;
  bool scanning = false;
  std::int64_t trackCount = 0;
  std::int64_t missingCount = 0;
  // A job and what it changes when it succeeds.
  struct QueuedJob {
    Job job;
    api::LibraryChange change;
  };
  std::deque<QueuedJob> jobs;
  std::uint64_t runningJobs = 0;
  std::uint64_t changeCounter = 0;
  std::string scanMessage;
  std::string lastError;
  std::optional<api::ImportReport> lastImport;
  // What the counter values changeCounter - changesKept + 1 ... changeCounter
  // changed, each in the slot of its value modulo changesKept; under
  // jobMutex.
  static constexpr std::size_t changesKept = 256;
  std::array<api::LibraryChange, changesKept> changeRecord{};
  std::mutex analysisMutex;
  std::condition_variable analysisCondition;
  std::deque<AnalysisRequest> analysisQueue;
  std::int64_t analyzingId = 0;
  // The file of analyzingId, the number of the analysis running or last run,
  // and the number of the last analysis that a rescan outdated (0 = none);
  // all under analysisMutex.
  std::filesystem::path analyzingPath;
  std::uint64_t analysisRun = 0;
  std::uint64_t outdatedRun = 0;
  // Set when the tempo tracker could not be had; under analysisMutex.
  bool analysisRefused = false;
  SearchIndex searchIndex;
  std::thread workerThread;
  std::thread analysisThread;
};

}  // namespace vek::core::library
