// An in-memory copy of what the track search tests and sorts by, so that a
// search of a large library costs a walk over memory instead of index reads:
// per track its folded keys, year text, missing flag and full-text tokens,
// and the ids in each of the twelve list orders. A SearchSnapshot answers a
// LibraryQuery with exactly the ids, in order, that the plain statement of
// buildSearch gives on the data it was built from; the rows themselves are
// then read by id.
//
// A snapshot is valid for one DataStamp of the searching connection: the
// stamp moves when any other connection commits (PRAGMA data_version) and
// when the searching connection itself changes rows (total_changes), so a
// scan, an edit, an analysis result or a raw write elsewhere all retire it.
//
// Threads: a SearchSnapshot is immutable once built; any thread may read it.
// buildSearchSnapshot runs on the thread owning the connection it reads.
// SearchCache is used by the one thread that searches (the user-interface
// thread, on connection A); it builds snapshots on a thread of its own, on a
// connection of its own, so that no search waits for a build: until a
// snapshot matching the current stamp is ready, the caller answers another
// way. Its one mutex, handoffMutex, guards the request and the finished
// snapshot; no other lock is taken under it and nothing runs while it is
// held. Nothing here is real-time safe; nothing throws.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/api/library_types.h"

namespace vek::core::library {

// What a connection has seen of the database: equal stamps read by the same
// connection mean no row changed in between.
struct DataStamp {
  std::int64_t dataVersion = 0;
  std::int64_t ownChanges = 0;

  friend bool operator==(const DataStamp&, const DataStamp&) = default;
};

// Reads the stamp; inside a read transaction it is that transaction's.
std::expected<DataStamp, std::string> readDataStamp(sqlite3* database);

class SearchSnapshot;

// Reads every track in one read transaction of the connection (its own when
// none is open). `stop`, when given and set, ends the build early with an
// error. Refuses (with an error) data it could not search exactly as SQLite
// does, such as keys stored as blobs.
std::expected<std::shared_ptr<const SearchSnapshot>, std::string> buildSearchSnapshot(
    sqlite3* database, const std::atomic<bool>* stop = nullptr);

// The ids of the matching tracks in the query's order, at most query.limit
// of them; nothing when the query holds something the snapshot does not
// answer exactly (then the caller asks SQLite). `database` is the searching
// connection, used for its full-text tokenizer and its GLOB pattern limit.
std::optional<std::vector<std::int64_t>> findTrackIds(const SearchSnapshot& snapshot, sqlite3* database,
                                                      const api::LibraryQuery& query);

// Tracks in the snapshot and the bytes it holds.
std::size_t snapshotTracks(const SearchSnapshot& snapshot);
std::size_t snapshotBytes(const SearchSnapshot& snapshot);

class SearchCache {
 public:
  // `file` is the database file the builds read; an empty path builds
  // nothing.
  explicit SearchCache(std::filesystem::path file);
  // Ends a build that is running and joins the build thread.
  ~SearchCache();
  SearchCache(const SearchCache&) = delete;
  SearchCache& operator=(const SearchCache&) = delete;

  // The snapshot valid for `stamp` (read by the searching connection in the
  // read transaction the search runs in), or nothing; then a build is
  // started unless one is running. A build started for a stamp only counts
  // when the connection later reads the same stamp again: nothing changed in
  // between, so neither at the moment the build read.
  std::shared_ptr<const SearchSnapshot> snapshotFor(const DataStamp& stamp);

  // Whether a build is running or a finished one waits to be taken (tests).
  bool building();
  // The last build's failure, empty when it succeeded (tests, diagnostics).
  std::string lastError();
  // The wall-clock and the build thread's CPU time of the last finished
  // build, in milliseconds.
  double lastBuildMilliseconds();
  double lastBuildCpuMilliseconds();

 private:
  void buildLoop();

  std::filesystem::path file_;
  std::atomic<bool> stop_{false};
  std::mutex handoffMutex;
  std::condition_variable wake_;
  // Under handoffMutex: the stamp a build waits to start for, the last stamp
  // one was asked for, the build's result and the stamp it belongs to.
  std::optional<DataStamp> pending_;
  std::optional<DataStamp> asked_;
  bool running_ = false;
  std::shared_ptr<const SearchSnapshot> built_;
  DataStamp builtStamp_{};
  std::string error_;
  double buildMilliseconds_ = 0;
  double buildCpuMilliseconds_ = 0;
  // Only the searching thread: the snapshot in use and its stamp.
  std::shared_ptr<const SearchSnapshot> current_;
  DataStamp currentStamp_{};
  std::thread thread_;
};

}  // namespace vek::core::library
