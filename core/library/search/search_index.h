// The track search's in-memory index: per track what the search tests and
// sorts by (folded keys, year, missing flag, full-text tokens, duration,
// tempo), the tracks in each sort order and per full-text word the tracks
// holding it, so that a search of a large library is a walk over memory.
// Asked through searchTracks, it answers a LibraryQuery with exactly the
// ids, in order, that the plain statement of buildSearch gives on the data
// the searching connection sees; the rows themselves are then read by id,
// or taken from the rows it kept from earlier answers (at most 2.25 MiB),
// which stand until the change log names their track. Where it cannot
// promise that (no index built yet, a word the full-text tokenizer gives no
// token for, a pattern SQLite refuses, a value of a type the index does not
// model) it declines and the plain statement answers. Its parts stand beside it:
// track_index.h (the entries, their build, update and find), kept_rows.h,
// string_pool.h, glob_matcher.h and full_text_tokenizer.h.
//
// Kept current by the change log the database keeps for every writer
// (database.h, table track_changes): triggers on tracks log the id of each
// row any connection of any program inserts, changes or deletes, under a
// number that only grows, given inside the writing transaction (one writer
// at a time holds the file's write lock, so a later commit's numbers are
// all above an earlier one's). The index holds the data as of a number,
// its mark: a build reads every track and the log's newest number in one
// read transaction. A search reads, in its own read transaction, the
// newest number and the schema's version, then the entries above the mark:
// they name every track changed between the index's data and the data the
// search sees, whoever changed it; their rows are read again in the same
// transaction and their entries moved, so the index then holds exactly
// what the search reads; a sort order takes its changed tracks back in
// when a search walks it. The library's own worker is one writer among
// others here: nothing is handed over from it, nothing waited for.
//
// No window: the log is read in the same snapshot as the data, so it holds
// the entries of exactly the commits that snapshot holds: a commit not yet
// visible, one that failed (a full disk) or was rolled back, one of
// temporary tables only or of other tables logs nothing the search sees. A
// row a REPLACE deletes in another's place is logged by the triggers before
// the insert or the change of a path. A finished build is taken over
// before the search's transaction first reads, so its data is never newer
// than the search's. The numbers
// are never given twice (AUTOINCREMENT), so entries missing above the mark
// (fewer than the numbers between the mark and the newest: trimmed by
// trimChangeLog while the index lagged too far behind, or deleted by
// another program) are found by their count and the index is rebuilt; so
// it is when the newest number is below the mark (the log was emptied) or
// the schema's version moved since the build (a build first checks that
// the log's triggers are all there as this version made them; without
// them it fails and the plain statement answers). Not followed: a program
// that writes the full-text table out of step with tracks, or that edits
// the log's own numbers.
//
// Cost of other writers: none beyond their rows. Another program's or a
// second instance's commit is taken in like the worker's: the next search
// reads the rows it changed again (a few microseconds each), with no
// rebuild; a steady foreign writer costs each search after its commits the
// rows those commits changed, and the page reads of a connection whose
// cache any commit empties. A rebuild (on the thread "vek-search", from a connection of its
// own, the plain statement answering until it is handed over) comes only
// with a schema change or missing entries; a build handed over takes in
// the commits made while it read through the log as well.
//
// Threads: the constructor, the destructor, find(), prepare(), keptRow(),
// keepRow() and stats() run on the searching thread (the user-interface
// thread, owner of connection A), which alone owns the index's entries and
// the rows it keeps. trimChangeLog runs on the writer's thread, outside
// its transactions; it reads the searching thread's mark from an atomic.
// The one mutex, buildMutex, guards the build hand-over and the memory the
// searching thread hands to "vek-search" to free (an outdated index,
// buffers an update replaced); nothing else is locked under it, no
// statement runs and nothing is freed while it is held. Nothing here is
// real-time safe; nothing throws.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/api/library_track.h"
#include "core/api/library_types.h"
#include "core/library/database.h"

namespace vek::core::library {

// Where the data a connection reads stands: the change log's newest number
// and the schema's version, read in one read transaction.
struct DataStamp {
  std::int64_t change = 0;
  std::int64_t schema = 0;

  friend bool operator==(const DataStamp&, const DataStamp&) = default;
};

// trimChangeLog keeps at least the newest changeLogKept entries, trims once
// the log holds changeLogKept + changeLogTrimStep, and gives up on a mark
// more than changeLogFarBehind entries behind.
inline constexpr std::int64_t changeLogKept = 10'000;
inline constexpr std::int64_t changeLogTrimStep = 10'000;
inline constexpr std::int64_t changeLogFarBehind = 200'000;

namespace search {
class KeptRows;
class TrackIndex;
}  // namespace search

class SearchIndex {
 public:
  // `file` is the database file rebuilds read; an empty path never builds.
  explicit SearchIndex(std::filesystem::path file);
  // Stops a running build and joins the build thread.
  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  // The writer's thread, outside a transaction: once the change log holds
  // many entries, deletes the older ones, keeping those above the mark of
  // this index and at least the newest changeLogKept (for another
  // instance's index), unless the mark lags so far that a rebuild is
  // cheaper than reading them.
  void trimChangeLog(sqlite3* writer);

  // Searching thread, inside the read transaction the search runs in on
  // `database`: brings the index up to date with what that transaction sees,
  // then answers; nothing when it declines.
  std::optional<std::vector<std::int64_t>> find(sqlite3* database, const api::LibraryQuery& query);
  // The same without a query: brings the index up to date or asks for a
  // build (the service calls it when it starts).
  void prepare(sqlite3* database);

  // Rows of answers: after find() answered, in the same read transaction,
  // keptRow gives a track's row as an earlier answer read it, when the
  // change log names no write of it since (false otherwise), and keepRow keeps a row just
  // read. Reading a row from the database costs a page read whenever
  // another connection committed since, or the page cache has moved on.
  bool keptRow(std::int64_t id, api::LibraryTrack& row);
  void keepRow(const api::LibraryTrack& row);

  struct Stats {
    bool ready = false;                // an index is in use
    std::size_t tracks = 0;            // tracks in it
    std::size_t bytes = 0;             // memory it holds (kept rows apart)
    std::size_t rowBytes = 0;          // memory of the kept rows
    std::size_t rowsHeld = 0;          // kept rows in use
    std::uint64_t answered = 0;        // searches it answered
    std::uint64_t declined = 0;        // searches left to the plain statement
    std::uint64_t builds = 0;          // finished builds handed over
    std::uint64_t updates = 0;         // changed tracks read again
    std::uint64_t rowsKept = 0;        // answer rows given from memory
    std::uint64_t rowsRead = 0;        // answer rows read from the database
    double upkeepCpuMilliseconds = 0;  // thread CPU of following the log, in all
    double buildCpuMilliseconds = 0;   // thread CPU of the builds, in all
    std::string lastError;             // last failed build or update
  };
  Stats stats();

 private:
  struct Shared;
  // Hands memory to the thread "vek-search", which frees it and gives the
  // freed memory back to the system, so that no search pays for that.
  void discard(std::vector<std::shared_ptr<void>> garbage, std::size_t bytes);
  void dropRows();
  // Whether an index current for the transaction is in index_.
  bool sync(sqlite3* database);
  bool syncAnswerable(sqlite3* database);
  // Moves the index from its mark to the stamp by the log's entries between.
  bool followLog(sqlite3* database, const DataStamp& stamp);
  // Drops the index and asks for a new one.
  void requestBuild(const DataStamp& stamp);
  void buildLoop();

  std::filesystem::path file_;
  std::shared_ptr<Shared> shared_;  // holds buildMutex
  std::thread thread_;
  // Only the searching thread.
  std::unique_ptr<search::TrackIndex> index_;
  std::unique_ptr<search::KeptRows> rows_;
  DataStamp mark_{};        // what index_ holds
  bool answering_ = false;  // the last search found the index current
  bool buildAsked_ = false;
  DataStamp askedStamp_{};
  std::optional<DataStamp> failedStamp_;
  Stats stats_;
};

}  // namespace vek::core::library
