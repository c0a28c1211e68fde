#include "core/library/library_service.h"

#include <cmath>
#include <utility>

#include "core/api/kept_copy.h"
#include "core/api/temporary_files.h"
#include "core/api/thread_name.h"
#include "core/library/library_files.h"
#include "core/library/track_search.h"

namespace vek::core::library {

std::expected<void, std::string> rescanFile(Connection& connection, const std::filesystem::path& file,
                                            const TagReader& tagReader, bool keep) {
  auto facts = readFileFacts(file);
  if (!facts) {
    return std::unexpected(facts.error());
  }
  const auto tags = tagReader(file);
  if (!tags) {
    return std::unexpected(tags.error());
  }
  return upsertTrack(connection.trackStatements, file, *facts, *tags, keep);
}

namespace {

// The file of a rescanned or re-tagged track was just read, so it is there:
// a mark left by an earlier missing-file pass no longer holds.
std::expected<void, std::string> markPresent(Connection& connection, std::int64_t trackId) {
  Statement& setMissing = connection.trackStatements.setMissing;
  setMissing.bindInt64(1, 0).bindInt64(2, trackId);
  return stepCommand(setMissing);
}

// The file behind the connection; empty for a database without one.
std::filesystem::path databaseFile(sqlite3* database) {
  const char* name = database != nullptr ? sqlite3_db_filename(database, "main") : nullptr;
  return name != nullptr ? std::filesystem::path(name) : std::filesystem::path{};
}

}  // namespace

LibraryService::LibraryService(Connection a, Connection b, TagReader reader, TagWriter writer,
                               TempoTrackerSource tracker)
    : connectionA(std::move(a)),
      connectionB(std::move(b)),
      tagReader(std::move(reader)),
      tagWriter(std::move(writer)),
      tempoTracker(std::move(tracker)),
      searchIndex(databaseFile(connectionA.db())) {
  // The worker folds the journal back into the file between its writes
  // (foldJournalIfDue); a fold by the main thread would make a folder insert
  // wait on the disk.
  sqlite3_wal_autocheckpoint(connectionA.db(), 0);
  // The folder insert takes its turn between two rows of a worker's batch.
  if (!connectionA.writeTurns) {
    connectionA.writeTurns = std::make_shared<WriteTurns>();
  }
  connectionB.writeTurns = connectionA.writeTurns;
  trackCount = countRows(connectionA.trackStatements.countTracks).value_or(0);
  missingCount = countRows(connectionA.trackStatements.countMissing).value_or(0);
  // Connection B reports its journal's length after each commit, for the
  // worker's fold (foldJournalIfDue).
  watchJournal(connectionB.db(), connectionB.writeTurns.get());
  // A tag edit written in place keeps the file's bytes beside the database
  // until the new ones are on disk; what a killed run left the program's
  // start puts back before anything reads the files.
  if (const std::filesystem::path database = databaseFile(connectionA.db()); !database.empty()) {
    fileBackups = database.parent_path() / api::backupFolderName;
    api::setBackupFolder(fileBackups);
  }
  // The search index starts building now, so that it is ready soon after
  // the first searches (the plain statement answers those).
  if (execSql(connectionA.db(), "BEGIN")) {
    searchIndex.prepare(connectionA.db());
    (void)execSql(connectionA.db(), "COMMIT");
  }
  workerThread = std::thread([this] { workerLoop(); });
  analysisThread = std::thread([this] { analysisLoop(); });
}

LibraryService::~LibraryService() {
  stop.exchange(true);
  {
    std::lock_guard lock(jobMutex);
    scanRequested = false;
  }
  jobCondition.notify_all();
  { std::lock_guard lock(analysisMutex); }
  analysisCondition.notify_all();
  if (analysisThread.joinable()) {
    analysisThread.join();
  }
  if (workerThread.joinable()) {
    workerThread.join();
  }
  if (!fileBackups.empty() && api::backupFolder() == fileBackups) api::setBackupFolder({});
}

// ---- job queue and status ----

void LibraryService::post(Job job, api::LibraryChange change) {
  {
    std::lock_guard lock(jobMutex);
    jobs.push_back({std::move(job), change});
  }
  jobCondition.notify_all();
}

// ---- what moved the change counter ----

void LibraryService::countChange(api::LibraryChange change) {
  change.counter = ++changeCounter;
  changeRecord[change.counter % changesKept] = change;
}

std::optional<std::vector<api::LibraryChange>> LibraryService::changesSince(std::uint64_t counter) {
  std::lock_guard lock(jobMutex);
  if (counter > changeCounter || changeCounter - counter > changesKept) return std::nullopt;
  std::vector<api::LibraryChange> changes;
  changes.reserve(changeCounter - counter);
  for (std::uint64_t step = counter + 1; step <= changeCounter; ++step) {
    const api::LibraryChange& change = changeRecord[step % changesKept];
    changes.push_back(change);
  }
  return changes;
}

void LibraryService::wakeWorker() {
  {
    std::lock_guard lock(jobMutex);
    scanRequested = true;
  }
  jobCondition.notify_all();
}

void LibraryService::runJobs() {
  while (true) {
    QueuedJob queued;
    {
      std::lock_guard lock(jobMutex);
      if (jobs.empty()) {
        return;
      }
      queued = std::move(jobs.front());
      jobs.pop_front();
      runningJobs = 1;
    }
    auto result = queued.job();
    // Jobs end their own transactions; one left open would take every later
    // statement of this connection into it.
    if (inTransaction(connectionB.db())) {
      (void)execSql(connectionB.db(), "ROLLBACK");
      if (result) {
        result = std::unexpected(std::string("a library change left its transaction open and was rolled back"));
      }
    }
    if (result) {
      refreshCounts();
    }
    foldJournalIfDue(connectionB.db(), connectionB.writeTurns.get());
    searchIndex.trimChangeLog(connectionB.db());
    {
      std::lock_guard lock(jobMutex);
      runningJobs = 0;
      if (result) {
        lastError.clear();
        countChange(queued.change);
      } else {
        lastError = result.error();
      }
    }
  }
}

void LibraryService::refreshCounts() {
  auto tracks = countRows(connectionB.trackStatements.countTracks);
  auto missing = countRows(connectionB.trackStatements.countMissing);
  std::lock_guard lock(jobMutex);
  if (tracks) {
    trackCount = *tracks;
  }
  if (missing) {
    missingCount = *missing;
  }
}

api::LibraryStatus LibraryService::status() {
  api::LibraryStatus snapshot;
  std::lock_guard lock(jobMutex);
  snapshot.busy = scanning || scanRequested;
  snapshot.filesSeen = filesSeen.load();
  snapshot.filesRead = filesRead.load();
  snapshot.trackCount = trackCount;
  snapshot.missingCount = missingCount;
  snapshot.pendingJobs = jobs.size() + runningJobs;
  {
    std::lock_guard analysisLock(analysisMutex);
    snapshot.pendingAnalyses = analysisQueue.size() + (analyzingId != 0 ? 1 : 0);
  }
  snapshot.changeCounter = changeCounter;
  snapshot.scanMessage = scanMessage;
  snapshot.lastError = lastError;
  snapshot.lastImport = lastImport;
  return snapshot;
}

// ---- worker thread and folder scan ----

void LibraryService::workerLoop() {
  api::nameThisThread("vek-library");
  while (true) {
    bool scanNow = false;
    {
      std::unique_lock lock(jobMutex);
      jobCondition.wait(lock, [this] {
        return scanRequested || !jobs.empty() || stop.load();
      });
      if (scanRequested && !stop.load()) {
        scanRequested = false;
        scanning = true;
        scanMessage.clear();
        scanNow = true;
      } else {
        scanRequested = false;
      }
    }
    runJobs();
    if (stop.load()) {
      return;
    }
    if (scanNow) {
      scan();
    }
  }
}

bool LibraryService::jobsWaiting() {
  std::lock_guard lock(jobMutex);
  return !jobs.empty();
}

void LibraryService::scan() {
  filesSeen.exchange(0);
  filesRead.exchange(0);
  std::string message;
  const auto note = [&message](const std::string& problem) {
    if (message.empty()) {
      message = problem;
    }
  };
  sqlite3* db = connectionB.db();
  TrackStatements& s = connectionB.trackStatements;

  // Files are examined and their tags read outside any transaction; what
  // changed is written in one short transaction per batch of at most
  // storeBatchFiles files handled, so the write lock is held only while rows are written and
  // the user interface's own writes never wait on a file being read.
  std::vector<ReadFile> batch;
  std::vector<StoredFile> outcomes;
  std::size_t handled = 0;
  // The lookups of one batch share one read transaction, which blocks no
  // writer; one per lookup would make the connection drop its page cache at
  // each of them after any write of the other connection.
  const auto endReading = [&] {
    if (inTransaction(db)) {
      (void)commitOrRollBack(db);
    }
  };
  const auto store = [&] {
    endReading();
    handled = 0;
    if (batch.empty()) {
      return;
    }
    const auto written = storeReadFiles(connectionB, batch, false, false, outcomes);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (outcomes[i].stored) {
        filesRead.fetch_add(1);
        outdateAnalysisOf(batch[i].path);
      } else if (!outcomes[i].problem.empty()) {
        note(outcomes[i].problem);
      }
    }
    if (!written) {
      note(written.error());
    }
    batch.clear();
    searchIndex.trimChangeLog(db);
  };

  auto folderList = readFolderPaths(s.selectFolders);
  if (!folderList) {
    note(folderList.error());
  } else {
    namespace fs = std::filesystem;
    for (const fs::path& folder : *folderList) {
      if (stop.load()) {
        break;
      }
      std::error_code error;
      fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
      if (error) {
        note("cannot read folder " + folder.string() + ": " + error.message());
        continue;
      }
      for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (stop.load()) {
          break;
        }
        const fs::directory_entry& entry = *walk;
        std::error_code typeError;
        if (!entry.is_regular_file(typeError)) {
          continue;
        }
        if (!isAudioFile(entry.path())) {
          // A copy that a killed tag write or export left behind.
          api::removeIfStaleTemporary(entry.path());
          continue;
        }
        if (handled >= storeBatchFiles) {
          store();
        }
        ++handled;
        filesSeen.fetch_add(1);

        const fs::path& file = entry.path();
        std::string problem;
        if (auto facts = readFileFacts(file); !facts) {
          problem = facts.error();
        } else {
          if (!inTransaction(db)) {
            (void)execSql(db, "BEGIN");
          }
          s.selectFileFacts.bindString(1, file.string());
          auto row = stepQuery(s.selectFileFacts);
          bool unchanged = false;
          if (!row) {
            problem = row.error();
          } else if (*row) {
            unchanged = sqlite3_column_int64(s.selectFileFacts.handle(), 0) == facts->modified &&
                        static_cast<std::uint64_t>(sqlite3_column_int64(s.selectFileFacts.handle(), 1)) ==
                            facts->size;
          }
          s.selectFileFacts.reset();
          if (row && !unchanged) {
            if (auto tags = tagReader(file)) {
              batch.push_back({file, *facts, std::move(*tags)});
            } else {
              // The file stays as stored (or unknown), so a later scan reads
              // it again. Every new or changed file fails alike, so this
              // reason stands above a single file's problem.
              message = tags.error();
            }
          }
        }
        if (!problem.empty()) {
          note(problem);
        }
        // Jobs posted meanwhile run now, after what was read so far is stored.
        if (jobsWaiting()) {
          store();
          runJobs();
        }
      }
      if (error) {
        note("cannot read folder " + folder.string() + ": " + error.message());
      }
    }
  }
  store();
  if (std::string missing = checkMissing(connectionB, stop); !missing.empty()) {
    note(missing);
  }
  refreshCounts();
  std::lock_guard lock(jobMutex);
  scanning = false;
  scanMessage = message;
  countChange({.kind = api::LibraryChange::Kind::scan});
}

// ---- folders and track jobs ----

std::expected<void, std::string> LibraryService::addFolder(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  if (error || !std::filesystem::is_directory(canonical, error)) {
    return std::unexpected("not a folder: " + folder.string());
  }
  Statement& insert = connectionA.trackStatements.insertFolder;
  insert.bindString(1, canonical.string());
  {
    const WriteTurns::Announcement turn(connectionA.writeTurns.get());
    if (auto inserted = stepCommand(insert); !inserted) {
      return inserted;
    }
  }
  wakeWorker();
  return {};
}

void LibraryService::requestScan() { wakeWorker(); }

std::expected<std::filesystem::path, std::string> LibraryService::jobTrackPath(Connection& connection,
                                                                              std::int64_t trackId,
                                                                              std::string_view jobName) {
  auto path = readTrackPath(connection.trackStatements, trackId);
  if (!path) {
    return std::unexpected(path.error());
  }
  if (!*path) {
    return std::unexpected("cannot " + std::string(jobName) + ": track " + std::to_string(trackId) +
                           " is no longer in the library");
  }
  return std::move(**path);
}

void LibraryService::updateTags(std::int64_t trackId, api::LibraryTagChange change) {
  post([this, trackId, change = std::move(change)]() -> std::expected<void, std::string> {
    auto path = jobTrackPath(connectionB, trackId, "write tags");
    if (!path) {
      return std::unexpected(path.error());
    }
    if (auto written = tagWriter(*path, change); !written) {
      return written;
    }
    if (auto stored = rescanFile(connectionB, *path, tagReader, true); !stored) {
      return stored;
    }
    return markPresent(connectionB, trackId);
  }, {.kind = api::LibraryChange::Kind::tags, .trackId = trackId});
}

void LibraryService::setCuePoint(std::int64_t trackId, std::optional<double> seconds) {
  post([this, trackId, seconds]() -> std::expected<void, std::string> {
    Statement& setCue = connectionB.trackStatements.setCue;
    if (seconds && !std::isnan(*seconds)) {
      setCue.bindDouble(1, *seconds);
    } else {
      setCue.bindNull(1);
    }
    setCue.bindInt64(2, trackId);
    return stepCommand(setCue);
  }, {.kind = api::LibraryChange::Kind::cue, .trackId = trackId});
}

void LibraryService::rescanTrack(std::int64_t trackId) {
  post([this, trackId]() -> std::expected<void, std::string> {
    auto path = jobTrackPath(connectionB, trackId, "scan again");
    if (!path) {
      return std::unexpected(path.error());
    }
    if (auto stored = rescanFile(connectionB, *path, tagReader, false); !stored) {
      return stored;
    }
    if (auto present = markPresent(connectionB, trackId); !present) {
      return present;
    }
    enqueueRescanned({trackId, *path});
    return {};
  }, {.kind = api::LibraryChange::Kind::tags, .trackId = trackId});
}

void LibraryService::removeMissing() {
  post([this]() { return stepCommand(connectionB.trackStatements.deleteMissing); });
}

// ---- reads on connection A ----

std::optional<api::LibraryTrack> LibraryService::track(std::int64_t trackId) {
  auto statement =
      prepareStatement(connectionA.db(), "SELECT " + std::string(trackColumns) + " FROM tracks t WHERE t.id = ?");
  if (!statement) {
    return std::nullopt;
  }
  statement->bindInt64(1, trackId);
  auto rows = library::collectTracks(*statement);
  if (!rows || rows->empty()) {
    return std::nullopt;
  }
  return std::move(rows->front());
}

std::vector<std::uint8_t> LibraryService::waveform(std::int64_t trackId) {
  Statement& select = connectionA.trackStatements.selectWaveform;
  select.bindInt64(1, trackId);
  std::vector<std::uint8_t> bytes;
  if (auto row = stepQuery(select); row && *row) {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(select.handle(), 0));
    const int count = sqlite3_column_bytes(select.handle(), 0);
    if (data != nullptr && count > 0) {
      bytes.assign(data, data + count);
    }
  }
  select.reset();
  return bytes;
}

std::vector<std::filesystem::path> LibraryService::folders() {
  return readFolderPaths(connectionA.trackStatements.selectFolders).value_or(std::vector<std::filesystem::path>{});
}

std::expected<std::vector<api::LibraryTrack>, std::string> LibraryService::search(const api::LibraryQuery& query) {
  return searchTracks(connectionA.db(), query, &searchIndex);
}

}  // namespace vek::core::library
