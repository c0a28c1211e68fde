#include "core/library/search/search_index.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/api/freed_memory.h"
#include "core/api/thread_name.h"
#include "core/library/search/kept_rows.h"
#include "core/library/search/track_index.h"

namespace vek::core::library {

using search::threadCpuMilliseconds;

namespace {

// Freed bytes worth handing back to the system: a build or a large change
// frees megabytes of buffers malloc would otherwise keep.
constexpr std::size_t freedWorthGivingBack = std::size_t{1} << 20;

}  // namespace

// ---- what the build thread shares ----

struct SearchIndex::Shared {
  std::mutex buildMutex;
  std::condition_variable wake;
  // Under buildMutex.
  bool stop = false;
  std::atomic<bool> stopBuild{false};  // also read by a running build
  bool buildWanted = false;
  bool building = false;
  std::unique_ptr<search::TrackIndex> built;
  DataStamp builtStamp;
  std::string buildError;
  bool buildFailed = false;
  double buildCpu = 0;
  // Memory the searching thread has done with, and about how many bytes.
  std::vector<std::shared_ptr<void>> discarded;
  std::size_t discardedBytes = 0;
  // The mark of the index in use, for trimChangeLog; -1 while there is none.
  std::atomic<std::int64_t> mark{-1};
};

namespace {

// The log's newest number and the schema's version, in the connection's
// read transaction (begun here when none is open).
std::expected<DataStamp, std::string> readDataStamp(sqlite3* database) {
  auto statement = prepareStatement(
      database,
      "SELECT (SELECT coalesce(max(seq), 0) FROM track_changes), (SELECT schema_version FROM pragma_schema_version)");
  if (!statement) {
    return std::unexpected(statement.error());
  }
  auto stamp = firstRow(*statement, [](Statement& row) {
    return DataStamp{.change = sqlite3_column_int64(row.handle(), 0), .schema = sqlite3_column_int64(row.handle(), 1)};
  });
  if (!stamp) {
    return std::unexpected(stamp.error());
  }
  return stamp->value_or(DataStamp{});
}

// The tracks the log names above `after`, up to `newest`; nothing when an
// entry in between is missing.
std::expected<std::optional<std::vector<std::int64_t>>, std::string> changedSince(sqlite3* database, std::int64_t after,
                                                                                  std::int64_t newest) {
  auto statement = prepareStatement(database, "SELECT track_id FROM track_changes WHERE seq > ?1 AND seq <= ?2");
  if (!statement) {
    return std::unexpected(statement.error());
  }
  statement->bindInt64(1, after).bindInt64(2, newest);
  std::vector<std::int64_t> ids;
  ids.reserve(static_cast<std::size_t>(std::min<std::int64_t>(newest - after, 1 << 16)));
  auto read = forEachRow(*statement, [&ids](Statement& row) { ids.push_back(sqlite3_column_int64(row.handle(), 0)); });
  if (!read) {
    return std::unexpected(read.error());
  }
  if (static_cast<std::int64_t>(ids.size()) != newest - after) {
    return std::optional<std::vector<std::int64_t>>{};
  }
  return std::optional<std::vector<std::int64_t>>{std::move(ids)};
}

}  // namespace

SearchIndex::SearchIndex(std::filesystem::path file) : file_(std::move(file)), shared_(std::make_shared<Shared>()) {
  if (!file_.empty()) {
    thread_ = std::thread([this] {
      api::nameThisThread("vek-search");
      buildLoop();
    });
  }
}

SearchIndex::~SearchIndex() {
  {
    std::lock_guard lock(shared_->buildMutex);
    shared_->stop = true;
  }
  shared_->stopBuild = true;
  shared_->wake.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void SearchIndex::trimChangeLog(sqlite3* writer) {
  if (inTransaction(writer)) {
    return;
  }
  // Each end by a subquery of its own: SQLite reads a lone min() or max()
  // from the end of the rowid tree, but both in one select by a scan.
  auto statement = prepareStatement(writer,
                                    "SELECT (SELECT coalesce(min(seq), 0) FROM track_changes),"
                                    " (SELECT coalesce(max(seq), 0) FROM track_changes)");
  if (!statement) {
    return;
  }
  auto range = firstRow(*statement, [](Statement& row) {
    return std::pair{sqlite3_column_int64(row.handle(), 0), sqlite3_column_int64(row.handle(), 1)};
  });
  if (!range || !*range) {
    return;
  }
  const auto [oldest, newest] = **range;
  if (newest - oldest < changeLogKept + changeLogTrimStep) {
    return;
  }
  const std::int64_t mark = shared_->mark.load();
  // Entries at or below `cut` go; the newest always stays.
  std::int64_t cut = newest - changeLogKept;
  if (mark >= 0 && newest - mark <= changeLogFarBehind) {
    cut = std::min(cut, mark);
  }
  if (cut - oldest + 1 < changeLogTrimStep) {
    return;
  }
  (void)runWriteTransaction(writer, [&]() -> std::expected<void, std::string> {
    auto remove = prepareStatement(writer, "DELETE FROM track_changes WHERE seq <= ?1");
    if (!remove) {
      return std::unexpected(remove.error());
    }
    remove->bindInt64(1, cut);
    return stepCommand(*remove);
  });
}

void SearchIndex::discard(std::vector<std::shared_ptr<void>> garbage, std::size_t bytes) {
  if (garbage.empty()) {
    return;
  }
  if (file_.empty()) {
    return;  // no thread of its own: freed here
  }
  {
    std::lock_guard lock(shared_->buildMutex);
    auto& discarded = shared_->discarded;
    discarded.insert(discarded.end(), std::make_move_iterator(garbage.begin()), std::make_move_iterator(garbage.end()));
    shared_->discardedBytes += bytes;
  }
  shared_->wake.notify_one();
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

void SearchIndex::requestBuild(const DataStamp& stamp) {
  dropRows();
  if (index_) {
    const std::size_t bytes = index_->bytes();
    discard({std::shared_ptr<void>(std::move(index_))}, bytes);
  }
  shared_->mark = -1;
  if (file_.empty() || failedStamp_ == stamp) {
    return;  // nothing to build from, or the data a build failed on
  }
  buildAsked_ = true;
  askedStamp_ = stamp;
  {
    std::lock_guard lock(shared_->buildMutex);
    shared_->buildWanted = true;
    shared_->built.reset();
    shared_->buildFailed = false;
  }
  shared_->wake.notify_one();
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

bool SearchIndex::sync(sqlite3* database) {
  answering_ = syncAnswerable(database);
  return answering_;
}

bool SearchIndex::syncAnswerable(sqlite3* database) {
  // Taken before this transaction reads: the build read data no newer than
  // what the transaction sees.
  std::unique_ptr<search::TrackIndex> built;
  DataStamp builtStamp;
  bool buildFailed = false;
  std::string buildError;
  {
    std::lock_guard lock(shared_->buildMutex);
    if (!shared_->building && !shared_->buildWanted) {
      built = std::move(shared_->built);
      builtStamp = shared_->builtStamp;
      buildFailed = std::exchange(shared_->buildFailed, false);
      buildError = shared_->buildError;
      stats_.buildCpuMilliseconds = shared_->buildCpu;
    }
  }
  auto stampRead = readDataStamp(database);
  if (!stampRead) {
    return false;
  }
  const DataStamp stamp = *stampRead;
  if (!index_ && buildAsked_) {
    if (built) {
      buildAsked_ = false;
      built->useTokenizerOf(database);
      index_ = std::move(built);
      mark_ = builtStamp;
      shared_->mark = mark_.change;
      ++stats_.builds;
    } else if (buildFailed) {
      buildAsked_ = false;
      failedStamp_ = askedStamp_;
      stats_.lastError = buildError;
    }
  }
  if (!index_) {
    if (!buildAsked_) {
      requestBuild(stamp);
    }
    return false;
  }
  if (stamp != mark_ && !followLog(database, stamp)) {
    return false;
  }
  return true;
}

bool SearchIndex::followLog(sqlite3* database, const DataStamp& stamp) {
  if (stamp.schema != mark_.schema || stamp.change < mark_.change) {
    requestBuild(stamp);  // another schema, or a log started over
    return false;
  }
  const double start = threadCpuMilliseconds();
  auto changed = changedSince(database, mark_.change, stamp.change);
  if (!changed || !*changed) {
    if (!changed) {
      stats_.lastError = changed.error();
    }
    requestBuild(stamp);  // entries trimmed or removed: the index cannot follow
    return false;
  }
  std::vector<std::int64_t>& ids = **changed;
  stats_.updates += ids.size();
  if (rows_) {
    for (std::int64_t id : ids) {
      rows_->forget(id);
    }
  }
  auto updated = index_->update(database, std::move(ids));
  auto [retired, retiredSize] = index_->takeRetired();
  discard(std::move(retired), retiredSize);
  stats_.upkeepCpuMilliseconds += threadCpuMilliseconds() - start;
  if (!updated) {
    stats_.lastError = updated.error();
    requestBuild(stamp);
    return false;
  }
  mark_ = stamp;
  shared_->mark = mark_.change;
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
  Shared& n = *shared_;
  std::size_t freedSinceTrim = 0;
  while (true) {
    std::vector<std::shared_ptr<void>> garbage;
    bool build = false;
    {
      std::unique_lock lock(n.buildMutex);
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
    DataStamp stamp;
    if (database != nullptr) {
      // The tracks and the log's newest number in one read transaction.
      const auto readAll = [&]() -> std::expected<void, std::string> {
        if (auto begun = execSql(database, "BEGIN"); !begun) {
          return begun;
        }
        auto read = readDataStamp(database);
        if (!read) {
          return std::unexpected(read.error());
        }
        stamp = *read;
        auto intact = changeLogIntact(database);
        if (!intact) {
          return std::unexpected(intact.error());
        }
        if (!*intact) {
          return std::unexpected(std::string("the change log's triggers are missing or changed"));
        }
        index = std::make_unique<search::TrackIndex>(database);
        return index->build(database, &n.stopBuild);
      };
      auto built = readAll();
      if (inTransaction(database)) {
        (void)execSql(database, "COMMIT");
      }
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
      std::lock_guard lock(n.buildMutex);
      n.building = false;
      n.buildCpu += cpu;
      outdated = std::move(n.built);
      n.built = std::move(index);
      n.builtStamp = stamp;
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
