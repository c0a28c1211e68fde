// The track search's in-memory index: per track what the search tests and
// sorts by (folded keys, year, missing flag, full-text tokens, duration,
// tempo), the tracks in each sort order and per full-text word the tracks
// holding it, so that a search of a large library is a walk over memory.
// Asked through searchTracks, it answers a LibraryQuery with exactly the
// ids, in order, that the plain statement of buildSearch gives on the data
// the searching connection sees; the rows themselves are then read by id,
// or taken from the rows it kept from earlier answers (at most 2.25 MiB),
// which stand until a note names their track. Where it cannot promise that
// (no index built yet, a word the full-text tokenizer gives no token for, a
// pattern SQLite refuses, a value of a type the index does not model) it
// declines and the plain statement answers. Its parts stand beside it:
// track_index.h (the entries, their build, update and find), kept_rows.h,
// string_pool.h, glob_matcher.h and full_text_tokenizer.h.
//
// Kept current by the library's own writes: watchWrites installs hooks on
// the writing connection (the library worker's connection B) that note the
// id of every track row a transaction inserts, changes or deletes, and hand
// the list over when the transaction commits. The next search whose read
// transaction sees the data move reads just those rows again and moves
// their entries; a sort order takes its changed tracks back in when a
// search walks it.
//
// Commits nobody noted (another program, a second instance, the searching
// connection itself) are found by the writer's looks. SQLite's data
// version of a connection moves only when another connection committed;
// the writer's pager version moves once at each of its own commits besides.
// A look compares it with the last look's and tells whether another
// connection committed in between. The writer looks in its commit hook,
// which holds the write lock since the transaction began reading, so that
// look sees every commit before the writer's own, and tells it in the same
// hold of noteMutex as that commit's ids: no search can see the commit
// without seeing what the look found. A commit that fails after its hook
// (a full disk) did not move the pager: the rollback hook tells the next
// look so. A commit of the temporary tables alone is no look, holding no
// lock on the file. The writer also looks when a search asks (lookIfAsked,
// outside its transactions: a read of the data version). A look that finds
// another's commit, an own change of the searching connection, or a move
// of the search's data version that no commit of the writer explains drops
// the index; it is rebuilt on the thread "vek-search" from a connection of
// its own, and the plain statement answers until the new one is handed
// over.
//
// No window: a commit of another connection that lands after the writer's
// last look and before a search began reading is invisible to every look
// made so far, whether or not one of the writer's commits came with it. So
// whenever the data a search reads moved since the index's last look at it
// (its connection's data version differs from the stamp), or a build was
// just handed over, the index updates itself from the notes and then
// declines until a look of the writer that began after that search took
// the notes (numbered, counted under noteMutex) has ended: a look begun
// later covers every commit up to its beginning, so all commits in the
// search's data are then known to be the writer's, or the index is
// dropped. The search that met the move is answered by the plain
// statement and asks for the look; a later search that sees the same data
// version is answered by the index once the look ended clean. Searches
// that meet new data each time (a writer that commits faster than the
// searches come) are all answered by the plain statement. Rows kept from
// earlier answers are given only while the index answers.
//
// Threads: the constructor, the destructor, find(), keptRow(), keepRow()
// and stats() run on the searching thread (the user-interface thread, owner
// of connection A), which alone owns the index's entries and the rows it
// keeps. watchWrites runs before the writer is in use (or while it is
// idle); its hooks and lookIfAsked then run on the writer's thread, and the
// look request it was given runs on the searching thread, never under
// noteMutex. The
// one mutex, noteMutex, guards the notes, the build hand-over and the
// memory the searching thread hands to "vek-search" to free (an outdated
// index, buffers an update replaced); nothing else is locked under it, no
// statement runs and nothing is freed while it is held. Nothing here is
// real-time safe; nothing throws.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/api/library_track.h"
#include "core/api/library_types.h"
#include "core/library/database.h"

namespace vek::core::library {

// What a connection has seen of the database: equal stamps read by the same
// connection mean no row changed in between, unless a note says otherwise.
struct DataStamp {
  std::int64_t dataVersion = 0;
  std::int64_t ownChanges = 0;

  friend bool operator==(const DataStamp&, const DataStamp&) = default;
};

namespace search {
class KeptRows;
class TrackIndex;
}  // namespace search

class SearchIndex {
 public:
  // `file` is the database file rebuilds read; an empty path never builds.
  explicit SearchIndex(std::filesystem::path file);
  // Removes the hooks from the watched writer (whose thread must be idle or
  // gone), stops a running build and joins the build thread.
  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  // Installs the note-taking hooks on the writing connection (replacing its
  // automatic checkpoint hook by an equal one of its own). One writer. With
  // `journal`, the hook only tells it the journal's length after each commit
  // and the writer's thread folds the journal back itself (foldJournalIfDue).
  // `askForLook` (any thread may be the caller's; may be empty) tells the
  // writer's thread that a search waits for its next look: that thread then
  // calls lookIfAsked soon, when it holds no transaction.
  void watchWrites(sqlite3* writer, WriteTurns* journal = nullptr, std::function<void()> askForLook = {});
  // The writer's thread, outside a transaction: when a search asked for it,
  // looks whether another connection committed since the writer's last look
  // (one read of the writer's data version, no lock waited for).
  void lookIfAsked(sqlite3* writer);
  // Whether a search asked for such a look; any thread.
  bool lookAsked() const;

  // Searching thread, inside the read transaction the search runs in on
  // `database`: brings the index up to date with what that transaction sees,
  // then answers; nothing when it declines.
  std::optional<std::vector<std::int64_t>> find(sqlite3* database, const api::LibraryQuery& query);
  // The same without a query: brings the index up to date or asks for a
  // build (the service calls it when it starts).
  void prepare(sqlite3* database);

  // Rows of answers: after find() answered, in the same read transaction,
  // keptRow gives a track's row as an earlier answer read it, when no write
  // noted since touched it (false otherwise), and keepRow keeps a row just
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
    std::uint64_t updates = 0;         // noted changes applied
    std::uint64_t rowsKept = 0;        // answer rows given from memory
    std::uint64_t rowsRead = 0;        // answer rows read from the database
    double upkeepCpuMilliseconds = 0;  // thread CPU of applying notes, in all
    double buildCpuMilliseconds = 0;   // thread CPU of the builds, in all
    std::string lastError;             // last failed build or update
  };
  Stats stats();

 private:
  struct Notes;
  struct Taken;
  // Hands memory to the thread "vek-search", which frees it and gives the
  // freed memory back to the system, so that no search pays for that.
  void discard(std::vector<std::shared_ptr<void>> garbage, std::size_t bytes);
  void dropRows();
  Taken takeNotes(bool certainIfCommitted);
  void putBack(Taken taken);
  // Drops the index and asks for a new one; `replay` are ids whose commit
  // may come after the build reads.
  // Whether an index current for the transaction is in index_.
  bool sync(sqlite3* database);
  bool syncAnswerable(sqlite3* database);
  void requestBuild(const DataStamp& stamp, std::vector<std::int64_t> replay);
  void buildLoop();

  std::filesystem::path file_;
  std::shared_ptr<Notes> notes_;  // holds noteMutex
  sqlite3* writer_ = nullptr;
  std::thread thread_;
  // Only the searching thread.
  std::unique_ptr<search::TrackIndex> index_;
  std::unique_ptr<search::KeptRows> rows_;
  DataStamp synced_{};
  // Ids read again at the next look: their commit may not have ended.
  std::vector<std::int64_t> carried_;
  bool commitCarried_ = false;  // ... and a commit that may end after it
  // The index answers once the writer's look of this number has ended.
  std::uint64_t verifyingLook_ = 0;
  std::uint64_t lookAskedFor_ = 0;
  bool answering_ = false;  // the last look found the index fit to answer
  bool buildAsked_ = false;
  DataStamp askedStamp_{};
  bool waitExplained_ = false;  // since the build was asked for: the writer committed
  bool waitForeign_ = false;    // ... the writer saw another's commit
  std::optional<DataStamp> failedStamp_;
  std::vector<std::int64_t> replay_;
  Stats stats_;
};

}  // namespace vek::core::library
