#include "core/library/search/search_index.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/api/freed_memory.h"
#include "core/api/thread_name.h"
#include "core/library/search/kept_rows.h"
#include "core/library/search/track_index.h"

namespace vek::core::library {

using search::threadCpuMilliseconds;

namespace {

// SQLite's own automatic checkpoint size, kept by the writer's hook.
constexpr int checkpointFrames = 1000;
// Freed bytes worth handing back to the system: a build or a large change
// frees megabytes of buffers malloc would otherwise keep.
constexpr std::size_t freedWorthGivingBack = std::size_t{1} << 20;

}  // namespace

// ---- notes of the writer ----

struct SearchIndex::Notes {
  std::mutex noteMutex;
  std::condition_variable wake;
  // Under noteMutex.
  std::vector<std::int64_t> committed;  // ids of committed changes not yet taken
  std::vector<std::int64_t> pending;    // ids of the transaction now committing
  bool hasPending = false;
  std::uint64_t commits = 0;  // commits since the searcher last took the notes
  bool foreign = false;       // the writer saw another connection's commit
  bool stop = false;
  std::atomic<bool> stopBuild{false};  // also read by a running build
  bool buildWanted = false;
  bool building = false;
  std::unique_ptr<search::TrackIndex> built;
  std::string buildError;
  bool buildFailed = false;
  double buildCpu = 0;
  // Memory the searching thread has done with, and about how many bytes.
  std::vector<std::shared_ptr<void>> discarded;
  std::size_t discardedBytes = 0;
  // The writer's looks for other connections' commits: begun and ended in
  // turn on the writer's thread; a look ended after it was begun covers
  // every commit up to its beginning (see the header).
  std::uint64_t looksBegun = 0;
  std::uint64_t looksDone = 0;
  std::atomic<bool> lookAsked{false};
  std::function<void()> askForLook;  // set before the writer is in use
  // The writer's thread only.
  sqlite3* writer = nullptr;
  std::vector<std::int64_t> transaction;
  unsigned int lastVersion = 0;   // the writer's pager version at its last look
  bool commitSinceLook = false;   // ... and whether a commit of its own came after
  bool committing = false;        // the commit hook ran; neither its end nor a rollback seen
  WriteTurns* journal = nullptr;  // told the journal's length, when set
};

struct SearchIndex::Taken {
  std::vector<std::int64_t> certain;
  std::vector<std::int64_t> uncertain;
  std::vector<std::int64_t> ids;  // everything to read again
  bool pending = false;
  std::uint64_t commits = 0;
  bool foreign = false;
  std::uint64_t looksBegun = 0;
  std::uint64_t looksDone = 0;
};

namespace {

unsigned int pagerVersion(sqlite3* database) {
  unsigned int version = 0;
  sqlite3_file_control(database, "main", SQLITE_FCNTL_DATA_VERSION, &version);
  return version;
}

std::expected<DataStamp, std::string> readDataStamp(sqlite3* database) {
  auto statement = prepareStatement(database, "PRAGMA data_version");
  if (!statement) {
    return std::unexpected(statement.error());
  }
  auto version = countRows(*statement);
  if (!version) {
    return std::unexpected(version.error());
  }
  return DataStamp{.dataVersion = *version, .ownChanges = sqlite3_total_changes64(database)};
}

}  // namespace

SearchIndex::SearchIndex(std::filesystem::path file) : file_(std::move(file)), notes_(std::make_shared<Notes>()) {
  if (!file_.empty()) {
    thread_ = std::thread([this] {
      api::nameThisThread("vek-search");
      buildLoop();
    });
  }
}

SearchIndex::~SearchIndex() {
  if (writer_ != nullptr) {
    sqlite3_update_hook(writer_, nullptr, nullptr);
    sqlite3_commit_hook(writer_, nullptr, nullptr);
    sqlite3_rollback_hook(writer_, nullptr, nullptr);
    sqlite3_wal_autocheckpoint(writer_, checkpointFrames);
  }
  {
    std::lock_guard lock(notes_->noteMutex);
    notes_->stop = true;
  }
  notes_->stopBuild = true;
  notes_->wake.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

namespace {

// Whether the writer's pager moved otherwise than by its own commit since
// its last look: the pager's version moves once at each of the connection's
// commits and once whenever it begins reading and finds the file changed by
// another connection. Anything unexpected counts as another's commit.
bool movedByAnother(unsigned int version, unsigned int lastVersion, bool commitSinceLook) {
  return version - lastVersion != (commitSinceLook ? 1U : 0U);
}

}  // namespace

void SearchIndex::watchWrites(sqlite3* writer, WriteTurns* journal, std::function<void()> askForLook) {
  writer_ = writer;
  Notes* notes = notes_.get();
  notes->journal = journal;
  notes->writer = writer;
  notes->askForLook = std::move(askForLook);
  notes->lastVersion = pagerVersion(writer);
  notes->commitSinceLook = false;
  sqlite3_update_hook(
      writer,
      [](void* context, int, const char* database, const char* table, sqlite3_int64 id) {
        if (std::strcmp(table, "tracks") == 0 && std::strcmp(database, "main") == 0) {
          static_cast<Notes*>(context)->transaction.push_back(id);
        }
      },
      notes);
  // Runs just before the commit, holding the write lock since the
  // transaction began reading: a look that sees every other commit before
  // this one, told in the same breath as this commit's ids. The ids wait
  // there until the commit has happened.
  sqlite3_commit_hook(
      writer,
      [](void* context) -> int {
        auto* n = static_cast<Notes*>(context);
        // A commit of the temporary tables alone holds no lock on the file
        // and does not move the pager: no look, and no commit of the file.
        if (sqlite3_txn_state(n->writer, "main") != SQLITE_TXN_WRITE) {
          return 0;
        }
        const unsigned int version = pagerVersion(n->writer);
        {
          std::lock_guard lock(n->noteMutex);
          n->looksDone = ++n->looksBegun;
          if (movedByAnother(version, n->lastVersion, n->commitSinceLook)) {
            n->foreign = true;
          }
          n->committed.insert(n->committed.end(), n->pending.begin(), n->pending.end());
          n->pending = std::move(n->transaction);
          n->hasPending = true;
          ++n->commits;
        }
        n->transaction.clear();
        n->lastVersion = version;
        n->commitSinceLook = true;
        n->committing = true;
        return 0;
      },
      notes);
  // A commit can still fail after its hook (a full disk): it is rolled back,
  // and the pager has not moved for it, so the next look must not take
  // another connection's commit for it. Its notes stay: reading their rows
  // again is harmless, and a search may have taken them already.
  sqlite3_rollback_hook(
      writer,
      [](void* context) {
        auto* n = static_cast<Notes*>(context);
        n->transaction.clear();
        if (std::exchange(n->committing, false) && pagerVersion(n->writer) == n->lastVersion) {
          n->commitSinceLook = false;
        }
      },
      notes);
  // Runs after a commit that wrote pages: its ids are in the file now.
  sqlite3_wal_hook(
      writer,
      [](void* context, sqlite3* database, const char* name, int frames) -> int {
        auto* n = static_cast<Notes*>(context);
        n->committing = false;
        {
          std::lock_guard lock(n->noteMutex);
          n->committed.insert(n->committed.end(), n->pending.begin(), n->pending.end());
          n->pending.clear();
          n->hasPending = false;
        }
        if (n->journal != nullptr) {
          n->journal->noteJournalFrames(frames);
        } else if (frames >= checkpointFrames) {
          (void)sqlite3_wal_checkpoint_v2(database, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        return SQLITE_OK;
      },
      notes);
}

bool SearchIndex::lookAsked() const { return notes_->lookAsked.load(); }

void SearchIndex::lookIfAsked(sqlite3* writer) {
  Notes& n = *notes_;
  if (writer != n.writer || !n.lookAsked.load() || inTransaction(writer)) {
    return;
  }
  n.lookAsked = false;
  std::uint64_t look = 0;
  {
    std::lock_guard lock(n.noteMutex);
    look = ++n.looksBegun;
  }
  // Begins a read, which is where the pager finds another's commit.
  if (!readDataStamp(writer)) {
    n.lookAsked = true;  // looked again at the next chance
    return;
  }
  const unsigned int version = pagerVersion(writer);
  {
    std::lock_guard lock(n.noteMutex);
    if (movedByAnother(version, n.lastVersion, n.commitSinceLook)) {
      n.foreign = true;
    }
    n.looksDone = look;
  }
  n.lastVersion = version;
  n.commitSinceLook = false;
  n.committing = false;  // outside a transaction: the last commit ended
}

void SearchIndex::discard(std::vector<std::shared_ptr<void>> garbage, std::size_t bytes) {
  if (garbage.empty()) {
    return;
  }
  if (file_.empty()) {
    return;  // no thread of its own: freed here
  }
  {
    std::lock_guard lock(notes_->noteMutex);
    auto& discarded = notes_->discarded;
    discarded.insert(discarded.end(), std::make_move_iterator(garbage.begin()), std::make_move_iterator(garbage.end()));
    notes_->discardedBytes += bytes;
  }
  notes_->wake.notify_one();
}

void SearchIndex::dropRows() {
  if (rows_ && !rows_->empty()) {
    const std::size_t bytes = rows_->bytes();
    discard({std::shared_ptr<void>(std::move(rows_))}, bytes);
  }
  rows_.reset();
}

bool SearchIndex::keptRow(std::int64_t id, api::LibraryTrack& row) {
  if (!index_ || !answering_ || !rows_ || !rows_->find(id, row)) {
    return false;
  }
  ++stats_.rowsKept;
  return true;
}

void SearchIndex::keepRow(const api::LibraryTrack& row) {
  if (!index_ || !answering_) {
    return;
  }
  ++stats_.rowsRead;
  if (!rows_) {
    rows_ = std::make_unique<search::KeptRows>();
  }
  if (!rows_->keep(row) && !rows_->empty()) {
    dropRows();  // full: the rows of the answers from now on are kept anew
    rows_ = std::make_unique<search::KeptRows>();
    (void)rows_->keep(row);
  }
}

void SearchIndex::requestBuild(const DataStamp& stamp, std::vector<std::int64_t> replay) {
  dropRows();
  if (index_) {
    const std::size_t bytes = index_->bytes();
    discard({std::shared_ptr<void>(std::move(index_))}, bytes);
  }
  if (file_.empty() || failedStamp_ == stamp) {
    return;  // nothing to build from, or the data a build failed on
  }
  buildAsked_ = true;
  askedStamp_ = stamp;
  waitExplained_ = !carried_.empty() || commitCarried_;
  waitForeign_ = false;
  replay_ = std::move(replay);
  {
    std::lock_guard lock(notes_->noteMutex);
    notes_->buildWanted = true;
    notes_->built.reset();
    notes_->buildFailed = false;
  }
  notes_->wake.notify_one();
}

std::optional<std::vector<std::int64_t>> SearchIndex::find(sqlite3* database, const api::LibraryQuery& query) {
  if (!sync(database)) {
    ++stats_.declined;
    return std::nullopt;
  }
  auto found = index_->find(database, query);
  stats_.upkeepCpuMilliseconds += index_->takeLateUpkeep();
  ++(found ? stats_.answered : stats_.declined);
  return found;
}

void SearchIndex::prepare(sqlite3* database) { (void)sync(database); }

// What the writer noted since the last look. `certain` are the ids of
// commits that had ended when taken; the others' commits may still end.
SearchIndex::Taken SearchIndex::takeNotes(bool certainIfCommitted) {
  Taken taken;
  std::lock_guard lock(notes_->noteMutex);
  (certainIfCommitted ? taken.certain : taken.uncertain) = std::move(notes_->committed);
  notes_->committed.clear();
  if (notes_->hasPending) {
    taken.uncertain.insert(taken.uncertain.end(), notes_->pending.begin(), notes_->pending.end());
    taken.pending = true;
  }
  taken.commits = std::exchange(notes_->commits, 0);
  taken.foreign = std::exchange(notes_->foreign, false);
  taken.looksBegun = notes_->looksBegun;
  taken.looksDone = notes_->looksDone;
  return taken;
}

// Notes taken that no search used: given back as they were. The ids of the
// commit then going on were only copied and are still there.
void SearchIndex::putBack(Taken taken) {
  std::lock_guard lock(notes_->noteMutex);
  auto& committed = notes_->committed;
  committed.insert(committed.end(), taken.certain.begin(), taken.certain.end());
  notes_->commits += taken.commits;
  notes_->foreign = notes_->foreign || taken.foreign;
}

bool SearchIndex::sync(sqlite3* database) {
  answering_ = syncAnswerable(database);
  return answering_;
}

bool SearchIndex::syncAnswerable(sqlite3* database) {
  std::unique_ptr<search::TrackIndex> built;
  bool buildFailed = false;
  std::string buildError;
  {
    std::lock_guard lock(notes_->noteMutex);
    if (!notes_->building && !notes_->buildWanted) {
      built = std::move(notes_->built);
      buildFailed = std::exchange(notes_->buildFailed, false);
      buildError = notes_->buildError;
      stats_.buildCpuMilliseconds = notes_->buildCpu;
    }
  }
  // Commits that ended before the read transaction began are in it; of the
  // ones noted while it began or after, that is not known: their rows are
  // read now and once more at the next look, when they have surely ended.
  Taken before = takeNotes(true);
  auto stampRead = readDataStamp(database);
  if (!stampRead) {
    putBack(std::move(before));  // what it tells still holds for the next search
    return false;
  }
  const DataStamp stamp = *stampRead;
  Taken after = takeNotes(false);
  Taken taken;
  taken.certain = std::move(before.certain);
  taken.uncertain = std::move(before.uncertain);
  taken.uncertain.insert(taken.uncertain.end(), after.uncertain.begin(), after.uncertain.end());
  taken.foreign = before.foreign || after.foreign;
  // A move of the stamp is explained by the writer's commits seen now or
  // not known to have ended at the last look.
  const bool explained =
      before.commits > 0 || after.commits > 0 || before.pending || after.pending || !carried_.empty() || commitCarried_;
  // A commit noted while this transaction began or after it may show only
  // at a later look; it explains that look's move even when it changed no
  // track, and no id is carried for it.
  commitCarried_ = before.pending || after.pending || after.commits > 0 ||
                   (commitCarried_ && stamp.dataVersion == synced_.dataVersion);
  std::vector<std::int64_t> ids = std::move(carried_);
  ids.insert(ids.end(), taken.certain.begin(), taken.certain.end());
  ids.insert(ids.end(), taken.uncertain.begin(), taken.uncertain.end());
  std::sort(taken.uncertain.begin(), taken.uncertain.end());
  taken.uncertain.erase(std::unique(taken.uncertain.begin(), taken.uncertain.end()), taken.uncertain.end());
  carried_ = std::move(taken.uncertain);
  taken.ids = std::move(ids);
  const bool unknownWrite = taken.foreign || stamp.ownChanges != synced_.ownChanges ||
                            (stamp.dataVersion != synced_.dataVersion && !explained);
  // The connection sees the data of the last look: no noted row changed in
  // it yet (a commit still going on is not in it).
  const bool sameView = index_ && !unknownWrite && stamp == synced_;

  bool handedOver = false;
  if (!index_ && buildAsked_) {
    replay_.insert(replay_.end(), taken.ids.begin(), taken.ids.end());
    waitExplained_ = waitExplained_ || explained;
    waitForeign_ = waitForeign_ || taken.foreign;
    if (built) {
      buildAsked_ = false;
      // The build read the data after it was asked for: it holds for now
      // when only the writer's noted commits came since, which are read
      // again.
      const bool clean = !waitForeign_ && stamp.ownChanges == askedStamp_.ownChanges &&
                         (stamp.dataVersion == askedStamp_.dataVersion || waitExplained_);
      if (clean) {
        built->useTokenizerOf(database);
        index_ = std::move(built);
        handedOver = true;
        ++stats_.builds;
        taken.ids = std::move(replay_);
        replay_.clear();
      } else {
        requestBuild(stamp, std::move(taken.ids));
      }
    } else if (buildFailed) {
      buildAsked_ = false;
      failedStamp_ = askedStamp_;
      stats_.lastError = buildError;
      if (stamp != askedStamp_) {
        requestBuild(stamp, std::move(taken.ids));
      }
    }
  } else if (index_ && unknownWrite) {
    requestBuild(stamp, std::move(taken.ids));
  } else if (!index_ && !buildAsked_) {
    requestBuild(stamp, std::move(taken.ids));
  }
  if (!index_) {
    return false;
  }
  if (sameView && !taken.ids.empty()) {
    // Read at the first look that sees the data move, once.
    carried_.insert(carried_.end(), taken.ids.begin(), taken.ids.end());
    std::sort(carried_.begin(), carried_.end());
    carried_.erase(std::unique(carried_.begin(), carried_.end()), carried_.end());
    taken.ids.clear();
  }
  if (!taken.ids.empty()) {
    const double start = threadCpuMilliseconds();
    stats_.updates += taken.ids.size();
    if (rows_) {
      for (std::int64_t id : taken.ids) {
        rows_->forget(id);
      }
    }
    auto updated = index_->update(database, std::move(taken.ids));
    auto [retired, retiredSize] = index_->takeRetired();
    discard(std::move(retired), retiredSize);
    stats_.upkeepCpuMilliseconds += threadCpuMilliseconds() - start;
    if (!updated) {
      stats_.lastError = updated.error();
      requestBuild(stamp, {});
      return false;
    }
  }
  // Whatever moved the data may also hold another's commit after the
  // writer's last look: the index answers once a look begun after this one
  // has ended without finding any. Without a watched writer every commit
  // is an unexplained move, which drops the index anyway.
  if (handedOver || stamp.dataVersion != synced_.dataVersion) {
    verifyingLook_ = after.looksBegun + 1;
  }
  synced_ = stamp;
  if (writer_ != nullptr && after.looksDone < verifyingLook_) {
    if (lookAskedFor_ != verifyingLook_) {
      lookAskedFor_ = verifyingLook_;
      notes_->lookAsked = true;
      if (notes_->askForLook) {
        notes_->askForLook();
      }
    }
    return false;
  }
  return true;
}

SearchIndex::Stats SearchIndex::stats() {
  Stats out = stats_;
  out.ready = index_ != nullptr;
  out.tracks = index_ ? index_->tracks() : 0;
  out.bytes = index_ ? index_->bytes() : 0;
  out.rowBytes = rows_ ? rows_->bytes() : 0;
  out.rowsHeld = rows_ ? rows_->rows() : 0;
  return out;
}

void SearchIndex::buildLoop() {
  sqlite3* database = nullptr;
  Notes& n = *notes_;
  std::size_t freedSinceTrim = 0;
  while (true) {
    std::vector<std::shared_ptr<void>> garbage;
    bool build = false;
    {
      std::unique_lock lock(n.noteMutex);
      n.wake.wait(lock, [&n] { return n.stop || n.buildWanted || !n.discarded.empty(); });
      if (n.stop) {
        break;
      }
      garbage = std::exchange(n.discarded, {});
      freedSinceTrim += std::exchange(n.discardedBytes, 0);
      build = std::exchange(n.buildWanted, false);
      n.building = build;
    }
    garbage.clear();
    if (!build) {
      if (freedSinceTrim >= freedWorthGivingBack) {
        api::giveBackFreedMemory();
        freedSinceTrim = 0;
      }
      continue;
    }
    const double cpuStart = threadCpuMilliseconds();
    std::string error;
    std::unique_ptr<search::TrackIndex> index;
    if (database == nullptr) {
      // Only read: the searching side's own connection stays with its thread.
      if (sqlite3_open_v2(file_.c_str(), &database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = sqliteError(database, "cannot build the search index");
        sqlite3_close(database);
        database = nullptr;
      } else {
        sqlite3_busy_timeout(database, lockWaitMilliseconds);
      }
    }
    if (database != nullptr) {
      index = std::make_unique<search::TrackIndex>(database);
      auto built = index->build(database, &n.stopBuild);
      if (!built) {
        error = "cannot build the search index: " + built.error();
        index.reset();
      }
    }
    if (database != nullptr) {
      (void)sqlite3_db_release_memory(database);  // the page cache is not read again until the next build
    }
    const double cpu = threadCpuMilliseconds() - cpuStart;
    std::unique_ptr<search::TrackIndex> outdated;  // freed after the lock is released
    {
      std::lock_guard lock(n.noteMutex);
      n.building = false;
      n.buildCpu += cpu;
      outdated = std::move(n.built);
      n.built = std::move(index);
      n.buildFailed = !n.built;
      n.buildError = error;
    }
    outdated.reset();
    // The build's own buffers (the arrays before they were sized, the
    // postings' counts) and any outdated index were freed on this thread.
    api::giveBackFreedMemory();
    freedSinceTrim = 0;
  }
  sqlite3_close(database);
}

}  // namespace vek::core::library
