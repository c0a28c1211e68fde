// The library's worker thread against the main thread: jobs between the
// files of a scan, the folder insert during a scan, shutdown during a scan,
// job order across posting threads, and status reads while it all runs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "core/library/library_service.h"
#include "tests/core/library/library_service_fixture.h"
#include "tests/support/deadline.h"

namespace vek::core::library {
namespace {

namespace fs = std::filesystem;
using test::RawDb;

struct HeldRows;

class ServiceConcurrency : public test::LibraryServiceTest {
 protected:
  // Starts the service with `rows` installed, runs `write` (the long write
  // that reaches the held row), adds the folder "more" while the row is held
  // and waits until the service is idle again.
  void addAFolderWhileARowIsHeld(const std::shared_ptr<HeldRows>& rows, const std::function<void()>& write);
  void slowReads(int milliseconds) {
    tags->setOnRead([milliseconds](const fs::path&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    });
  }
  bool seen(std::uint64_t files) {
    return test::waitFor([&] { return status().filesSeen >= files; });
  }
};

TEST_F(ServiceConcurrency, AFolderAddedDuringAScanWaitsForTheBatchInsteadOfBreakingIt) {
  // The folder insert lands while the scan reads the tags of the first file
  // of a batch: the batch must hold the write lock already, or its first
  // write finds the database changed under its read and fails at once.
  makeFiles(music(), 150);
  makeFiles(dir / "more", 3, "more");
  start();
  auto reads = std::make_shared<std::atomic<int>>(0);
  tags->setOnRead([reads](const fs::path&) {
    if (reads->fetch_add(1) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(test::waitFor([&] { return reads->load() > 0; }));
  auto added = service->addFolder(dir / "more");
  ASSERT_TRUE(added) << added.error();
  ASSERT_TRUE(idle());
  const auto s = status();
  EXPECT_EQ(s.scanMessage, "");
  EXPECT_EQ(s.lastError, "");
  EXPECT_EQ(s.trackCount, 153);
  // Every file was stored by the first scan that read it: the second scan
  // (asked for by the new folder) read only the new folder's files.
  EXPECT_EQ(reads->load(), 153);
}

// A trigger on the worker's connection alone holds the worker's heldRow-th
// new track row until a write has announced itself on the turns, then
// records how many folders each of the next 50 rows sees.
struct HeldRows {
  explicit HeldRows(int row) : heldRow(row) {}
  const int heldRow;
  std::shared_ptr<WriteTurns> turns = std::make_shared<WriteTurns>();
  std::mutex mutex;
  std::condition_variable changed;
  int written = 0;
  bool held = false;
  bool announcedInTime = false;
  std::vector<std::int64_t> foldersSeen;

  static void install(const std::shared_ptr<HeldRows>& rows, Connection& a, Connection& b) {
    a.writeTurns = rows->turns;
    ASSERT_TRUE(test::onEachInsertedRow(b.db(), "tracks", [rows](sqlite3* database) {
      HeldRows* r = rows.get();
      std::unique_lock lock(r->mutex);
      ++r->written;
      if (r->written == r->heldRow) {
        r->held = true;
        r->changed.notify_all();
        // Polled: the announcement is an atomic of the service's.
        const auto deadline = test::deadlineAfter(std::chrono::seconds(30));
        while (!r->turns->announced() && std::chrono::steady_clock::now() < deadline) {
          r->changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        r->announcedInTime = r->turns->announced();
      } else if (r->written > r->heldRow && r->written <= r->heldRow + 50) {
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(database, "SELECT count(*) FROM folders", -1, &count, nullptr);
        r->foldersSeen.push_back(sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1);
        sqlite3_finalize(count);
      }
    }));
  }
  // The write announced itself while the row was held, and each of the 50
  // rows after it saw `folders` folders: the write waited for one row only.
  void expectTheWriteGotIn(std::int64_t folders) {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(announcedInTime);
    ASSERT_EQ(foldersSeen.size(), 50U);
    EXPECT_EQ(foldersSeen.front(), folders);
    EXPECT_EQ(foldersSeen.back(), folders);
  }
  bool waitUntilHeld() {
    std::unique_lock lock(mutex);
    return changed.wait_until(lock, test::deadlineAfter(std::chrono::seconds(30)), [&] { return held; });
  }
};

void ServiceConcurrency::addAFolderWhileARowIsHeld(const std::shared_ptr<HeldRows>& rows,
                                                   const std::function<void()>& write) {
  const fs::path more = dir / "more";
  fs::create_directories(more);
  start([rows](Connection& a, Connection& b) { HeldRows::install(rows, a, b); });
  write();
  ASSERT_TRUE(rows->waitUntilHeld());
  auto added = service->addFolder(more);
  ASSERT_TRUE(added) << added.error();
  ASSERT_TRUE(idle());
}

TEST_F(ServiceConcurrency, AFolderAddedDuringABatchGetsInBetweenTwoOfItsRows) {
  auto rows = std::make_shared<HeldRows>(50);
  makeFiles(music(), 150);
  ASSERT_NO_FATAL_FAILURE(addAFolderWhileARowIsHeld(rows, [&] { ASSERT_TRUE(service->addFolder(music())); }));
  // The rows after the 50th were written after the folder's commit, in the
  // same batch: the insert waited for one row, not for the batch.
  rows->expectTheWriteGotIn(2);
  const auto s = status();
  EXPECT_EQ(s.scanMessage, "");
  EXPECT_EQ(s.lastError, "");
  EXPECT_EQ(s.trackCount, 150);
  EXPECT_EQ(tags->readCount(), 150U);
}

TEST_F(ServiceConcurrency, AFolderAddedWhileAnImportWritesTracksGetsInBetweenTwoOfThem) {
  // The import's 150th new track is held until the folder insert has
  // announced itself; the next rows must see the folder committed, and the
  // playlist still comes out whole.
  constexpr int kFiles = 250;
  auto rows = std::make_shared<HeldRows>(150);
  makeFiles(dir / "new", kFiles);
  std::string list;
  for (int i = 0; i < kFiles; ++i) {
    list += "../new/track" + std::to_string(i) + ".mp3\n";
  }
  test::writeFile(dir / "lists" / "set.m3u", list);
  ASSERT_NO_FATAL_FAILURE(
      addAFolderWhileARowIsHeld(rows, [&] { service->playlists().importM3u(dir / "lists" / "set.m3u"); }));
  rows->expectTheWriteGotIn(1);
  const auto s = status();
  EXPECT_EQ(s.lastError, "");
  ASSERT_TRUE(s.lastImport);
  EXPECT_EQ(*s.lastImport, (api::ImportReport{"set", kFiles, 0}));
  RawDb raw(database());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM tracks"), kFiles);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM playlist_entries"), kFiles);
}

// Tries once, without waiting for any lock, to add a folder row from a
// connection of the test's own; the error text, empty on success.
std::string insertWithoutWaiting(RawDb& raw, const std::string& path) {
  char* message = nullptr;
  const int rc = sqlite3_exec(raw.get(), ("INSERT INTO folders (path) VALUES ('" + path + "')").c_str(), nullptr,
                              nullptr, &message);
  std::string error = rc == SQLITE_OK ? "" : (message != nullptr ? message : "error");
  sqlite3_free(message);
  return error;
}

TEST_F(ServiceConcurrency, ARescanOfUnchangedFilesNeverHoldsTheWriteLock) {
  makeFiles(music(), 2500);
  start();
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(idle());
  RawDb raw(database());
  sqlite3_busy_timeout(raw.get(), 0);
  std::vector<std::string> inserted;
  std::vector<std::string> failures;
  int added = 0;
  // Writes of this thread interleaved with the rescan: rows that take no
  // lock wait at all, and folders added through the service. None may meet
  // a lock, whatever moment of the scan it lands in.
  // Each folder added asks for one scan more: the loop ends with the scan it
  // started (whose end moves the change counter), the rest run in idle().
  for (int round = 0; round < 3; ++round) {
    const std::uint64_t before = status().changeCounter;
    service->requestScan();
    while (status().changeCounter == before) {
      const std::string path = (dir / ("raw-" + std::to_string(inserted.size()))).string();
      fs::create_directories(path);
      if (std::string error = insertWithoutWaiting(raw, path); error.empty()) {
        inserted.push_back(path);
      } else {
        failures.push_back(error);
      }
      const fs::path folder = dir / ("added-" + std::to_string(added));
      fs::create_directories(folder);
      auto stored = service->addFolder(folder);
      ASSERT_TRUE(stored) << stored.error();
      ++added;
    }
    ASSERT_TRUE(idle());
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  const auto s = status();
  EXPECT_EQ(s.scanMessage, "");
  EXPECT_EQ(s.lastError, "");
  EXPECT_EQ(s.trackCount, 2500);
  EXPECT_EQ(tags->readCount(), 2500U);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM folders"), static_cast<std::int64_t>(1 + inserted.size() + added));
}

TEST_F(ServiceConcurrency, WritesOfBothSidesInterleavedLoseNothing) {
  // The scan stores batches while this thread reads and then writes in
  // deferred transactions of its own, which the scan's commits keep making
  // stale (busy snapshots on this side, retried), and adds folders.
  makeFiles(music(), 1500);
  start();
  RawDb raw(database());
  std::vector<std::string> mine;
  int snapshots = 0;
  for (int round = 0; round < 3; ++round) {
    // As above, the loop ends with the scan it started.
    const std::uint64_t before = status().changeCounter;
    if (round == 0) {
      ASSERT_TRUE(service->addFolder(music()));
    } else {
      // Every file changed: the whole library is written again.
      for (const auto& entry : fs::directory_iterator(music())) {
        fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) + std::chrono::seconds(round));
      }
      service->requestScan();
    }
    while (status().changeCounter == before) {
      const std::string path = (dir / ("mine-" + std::to_string(mine.size()))).string();
      fs::create_directories(path);
      while (true) {
        raw.exec("BEGIN");
        (void)raw.integer("SELECT count(*) FROM tracks");
        char* message = nullptr;
        const int rc = sqlite3_exec(raw.get(), ("INSERT INTO folders (path) VALUES ('" + path + "')").c_str(),
                                    nullptr, nullptr, &message);
        sqlite3_free(message);
        if (rc == SQLITE_OK) {
          raw.exec("COMMIT");
          break;
        }
        // A deferred transaction that has read cannot wait for the lock: it
        // finds it taken (busy) or the database changed since its read
        // (busy snapshot), and starts again.
        const int code = sqlite3_extended_errcode(raw.get());
        ASSERT_TRUE(code == SQLITE_BUSY || code == SQLITE_BUSY_SNAPSHOT) << sqlite3_errmsg(raw.get());
        snapshots += code == SQLITE_BUSY_SNAPSHOT ? 1 : 0;
        raw.exec("ROLLBACK");
      }
      mine.push_back(path);
      const fs::path folder = dir / ("added-" + std::to_string(mine.size()));
      fs::create_directories(folder);
      auto stored = service->addFolder(folder);
      ASSERT_TRUE(stored) << stored.error();
    }
    ASSERT_TRUE(idle());
    const auto s = status();
    EXPECT_EQ(s.scanMessage, "");
    EXPECT_EQ(s.lastError, "");
    EXPECT_EQ(s.trackCount, 1500);
  }
  EXPECT_EQ(tags->readCount(), 4500U);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM folders"), static_cast<std::int64_t>(1 + 2 * mine.size()));
  RecordProperty("busy_snapshots", snapshots);
}

TEST_F(ServiceConcurrency, AJobPostedDuringAScanRunsBetweenTwoFilesAndCommitsAtOnce) {
  makeFiles(dir / "early", 1, "early");
  makeFiles(music(), 200);
  start();
  ASSERT_TRUE(service->addFolder(dir / "early"));
  ASSERT_TRUE(idle());
  const std::int64_t early = idOf(dir / "early" / "early0.mp3");
  // Two holds on the scan's tag reads. The eleventh read waits until the job
  // is posted (holdFrom is set), so the job arrives mid-scan. From the read
  // numbered holdFrom on, the scan stops in the second read after
  // that, when the job has run (at most one read starts before the next gap
  // between files), so the scan is still under way when the test looks,
  // however slow the test's own thread is.
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto holdFrom = std::make_shared<std::atomic<int>>(std::numeric_limits<int>::max());
  auto released = std::make_shared<std::atomic<bool>>(false);
  tags->setOnRead([reads, holdFrom, released](const fs::path&) {
    const int read = reads->fetch_add(1);
    if (read == 10) {
      test::waitFor([&] { return holdFrom->load() != std::numeric_limits<int>::max(); }, std::chrono::seconds(30));
    }
    if (read >= holdFrom->load()) {
      test::waitFor([&] { return released->load(); }, std::chrono::seconds(30));
    }
  });
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(seen(10));
  const std::uint64_t counter = status().changeCounter;
  service->setCuePoint(early, 5.0);
  holdFrom->store(reads->load() + 1);
  RawDb raw(database());
  // The worker moves the counter just after the job's commit: both are
  // waited for, or a status read between the two sees the old counter.
  const bool ran = test::waitFor([&] {
    return raw.text("SELECT cue FROM tracks WHERE id = " + std::to_string(early)) == "5.0" &&
           status().changeCounter > counter;
  });
  const auto during = status();
  released->store(true);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(during.busy);
  EXPECT_LT(during.filesSeen, 200U);
  EXPECT_EQ(during.changeCounter, counter + 1);
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().trackCount, 201);
  EXPECT_EQ(status().scanMessage, "");
}

TEST_F(ServiceConcurrency, DestroyingTheServiceDuringAScanRunsQueuedJobsAndCommitsTheBatch) {
  makeFiles(music(), 400);
  start();
  slowReads(2);
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(seen(20));
  auto ran = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 3; ++i) {
    service->post([ran]() -> std::expected<void, std::string> {
      ran->fetch_add(1);
      return {};
    });
  }
  service.reset();
  EXPECT_EQ(ran->load(), 3);
  const std::size_t reads = tags->readCount();
  EXPECT_LT(reads, 400U);
  RawDb raw(database());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM tracks"), static_cast<std::int64_t>(reads));
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
}

TEST_F(ServiceConcurrency, JobsRunInTheOrderTheyWerePostedFromAnyThread) {
  start();
  std::mutex order;
  std::vector<int> posted;
  auto ran = std::make_shared<std::vector<int>>();  // worker thread only
  const auto poster = [&](int base) {
    for (int i = 0; i < 300; ++i) {
      std::lock_guard lock(order);
      posted.push_back(base + i);
      service->post([ran, value = base + i]() -> std::expected<void, std::string> {
        ran->push_back(value);
        return {};
      });
    }
  };
  std::thread other(poster, 1000);
  poster(0);
  other.join();
  ASSERT_TRUE(idle());
  EXPECT_EQ(*ran, posted);
  EXPECT_EQ(status().changeCounter, 600U);
}

TEST_F(ServiceConcurrency, AFolderAddedWhileAnImportReadsTagsDoesNotWaitForTheImport) {
  // A list of many files the library does not know: the import reads their
  // tags before it writes anything, so the folder insert meanwhile neither
  // waits out the lock timeout nor fails with "database is locked".
  constexpr int kFiles = 40;
  makeFiles(dir / "new", kFiles);
  std::string list = "#EXTM3U\n";
  for (int i = 0; i < kFiles; ++i) {
    list += "../new/track" + std::to_string(i) + ".mp3\n";
  }
  list += "../new/track0.mp3\n../new/absent.mp3\n";
  test::writeFile(dir / "lists" / "set.m3u", list);
  fs::create_directories(dir / "more");
  fs::create_directories(dir / "other");
  start();

  // The tag read of the list's middle file waits until the test lets it go
  // (the hang guard only ends the wait when the test failed before that).
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  const fs::path held = dir / "new" / ("track" + std::to_string(kFiles / 2) + ".mp3");
  tags->setOnRead([gate, held](const fs::path& file) {
    if (file != held) {
      return;
    }
    std::unique_lock lock(gate->mutex);
    gate->reached = true;
    gate->changed.notify_all();
    gate->changed.wait_until(lock, test::deadlineAfter(std::chrono::seconds(60)), [&] { return gate->open; });
  });
  const auto release = [gate] {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  };
  struct ReleaseAtExit {
    std::function<void()> release;
    ~ReleaseAtExit() { release(); }
  } releaseAtExit{release};

  service->playlists().importM3u(dir / "lists" / "set.m3u");
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_until(lock, test::deadlineAfter(std::chrono::seconds(30)),
                                         [&] { return gate->reached; }));
  }
  RawDb raw(database());
  EXPECT_EQ(insertWithoutWaiting(raw, (dir / "other").string()), "");
  auto added = service->addFolder(dir / "more");
  EXPECT_TRUE(added) << added.error();
  release();

  ASSERT_TRUE(idle());
  const auto s = status();
  EXPECT_EQ(s.lastError, "");
  ASSERT_TRUE(s.lastImport);
  EXPECT_EQ(*s.lastImport, (api::ImportReport{"set", kFiles + 1, 1}));
  EXPECT_EQ(s.trackCount, kFiles);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM folders WHERE path = '" + (dir / "more").string() + "'"), 1);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM playlist_entries"), kFiles + 1);
  // Each new file's tags were read once, though the list names one twice.
  EXPECT_EQ(tags->readCount(), static_cast<std::size_t>(kFiles));
}

TEST_F(ServiceConcurrency, ReadsAndRequestsOnTheMainThreadWhileTheWorkerWrites) {
  makeFiles(music(), 120);
  start();
  slowReads(1);
  ASSERT_TRUE(service->addFolder(music()));
  service->playlists().create("p");
  std::uint64_t lastCounter = 0;
  int rounds = 0;
  // Each round's jobs rewrite a growing playlist and slow the scan down, so
  // requests come in the first 50 rounds only; reads go on while the scan
  // runs, and idle() drains what is left. Waiting for an empty queue while
  // still posting never ended on a loaded machine.
  while (status().busy || rounds < 50) {
    const auto s = status();
    EXPECT_GE(s.changeCounter, lastCounter);
    lastCounter = s.changeCounter;
    auto found = service->search({.text = "track"});
    ASSERT_TRUE(found) << found.error();
    auto lists = service->playlists().list();
    ASSERT_TRUE(lists) << lists.error();
    if (!found->empty() && rounds < 50) {
      const std::int64_t id = found->front().id;
      service->requestAnalysis(id);
      service->rescanTrack(id);
      if (!lists->empty()) {
        service->playlists().add(lists->front().id, {id});
      }
    }
    if (rounds < 50) {
      service->analyzeAll();
    }
    ++rounds;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "");
  EXPECT_EQ(status().trackCount, 120);
}

}  // namespace
}  // namespace vek::core::library
