// A scan killed at random points must leave a database that opens, passes
// its integrity checks and lets the next scan finish; an import killed while
// it writes leaves its playlist whole or absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>

#include "core/library/library_service.h"
#include "tests/core/library/library_test_util.h"
#include "tests/core/library/reporting_child.h"
#include "tests/support/deadline.h"

namespace vek::core::library {
namespace {

namespace fs = std::filesystem;

TrackTags slowTags(const fs::path& file) {
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  return TrackTags{.artist = "Artist " + file.stem().string().substr(0, 2), .title = file.stem().string()};
}

std::expected<void, std::string> noWrites(const fs::path&, const api::LibraryTagChange&) { return {}; }

// A child's end: it blocks until the parent's signal ends it.
[[noreturn]] void waitToBeKilled() {
  for (;;) pause();
}

// Writes a byte to `ready` once its folder is stored and the scan has begun.
[[noreturn]] void scanForever(const fs::path& database, const fs::path& music, int ready) {
  auto a = Connection::open(database);
  auto b = Connection::open(database);
  if (!a || !b) {
    _exit(3);
  }
  LibraryService service(std::move(*a), std::move(*b), slowTags, noWrites);
  if (!service.addFolder(music)) {
    _exit(4);
  }
  if (write(ready, "r", 1) != 1) {
    _exit(5);
  }
  service.playlists().create("set");
  service.playlists().add(1, {1, 2, 3});
  waitToBeKilled();
}

void expectConsistent(const fs::path& database) {
  auto a = Connection::open(database);
  ASSERT_TRUE(a) << a.error();
  auto b = Connection::open(database);
  ASSERT_TRUE(b) << b.error();
  test::RawDb raw(database);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  raw.exec("INSERT INTO tracks_search (tracks_search) VALUES ('integrity-check')");
  EXPECT_EQ(raw.integer("SELECT count(*) FROM tracks"), raw.integer("SELECT count(DISTINCT path) FROM tracks"));
  EXPECT_EQ(raw.text("PRAGMA foreign_key_check"), "<none>");
}

TEST(LibraryCrashSafety, ScansKilledAtRandomPointsLeaveAConsistentDatabase) {
  test::TempDir dir;
  const fs::path music = dir / "music";
  const fs::path database = dir / "library.db";
  fs::create_directories(music);
  constexpr int fileCount = 3000;
  for (int i = 0; i < fileCount; ++i) {
    test::writeFile(music / ("f" + std::to_string(i % 97) + "-" + std::to_string(i) + ".mp3"), "");
  }
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<int> delay(30, 600);
  std::uniform_int_distribution<int> pick(0, fileCount - 1);
  for (int round = 0; round < 6; ++round) {
    auto child = test::ReportingChild::start([&](int ready) { scanForever(database, music, ready); });
    ASSERT_TRUE(child) << child.error();
    // The random delay counts from the start of the scan, so the kill lands
    // inside it however long the child took to open the database.
    ASSERT_TRUE(child->nextReport()) << "the scanning process did not start its scan";
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
    auto killed = child->kill();
    ASSERT_TRUE(killed) << killed.error();
    expectConsistent(database);
    // Changed files make the next scan update rows too.
    for (int i = 0; i < 50; ++i) {
      const int n = pick(rng);
      const fs::path file = music / ("f" + std::to_string(n % 97) + "-" + std::to_string(n) + ".mp3");
      fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(round + 1));
    }
  }
  auto a = Connection::open(database);
  auto b = Connection::open(database);
  ASSERT_TRUE(a && b);
  LibraryService service(std::move(*a), std::move(*b), slowTags, noWrites);
  service.requestScan();
  // A scan of 3000 files takes seconds; the guard only ends a scan that hangs.
  ASSERT_TRUE(test::waitFor([&] {
    const auto s = service.status();
    return !s.busy && s.pendingJobs == 0;
  }, std::chrono::minutes(2)));
  const auto s = service.status();
  EXPECT_EQ(s.scanMessage, "");
  EXPECT_EQ(s.trackCount, fileCount);
  EXPECT_EQ(s.missingCount, 0);
  expectConsistent(database);
}

// Imports a list of new files, reporting a byte to `ready` when the
// connection writes the `row`-th row (1-based) of `table`, then waits to be
// killed.
[[noreturn]] void importUntilKilled(const fs::path& database, const fs::path& list, const char* table, int row,
                                    int ready) {
  auto a = Connection::open(database);
  auto b = Connection::open(database);
  if (!a || !b) {
    _exit(3);
  }
  if (!test::onEachInsertedRow(b->db(), table, [row, ready, written = 0](sqlite3*) mutable {
        if (++written == row && write(ready, "r", 1) != 1) {
          _exit(5);
        }
      })) {
    _exit(4);
  }
  LibraryService service(std::move(*a), std::move(*b), slowTags, noWrites);
  service.playlists().importM3u(list);
  waitToBeKilled();
}

TEST(LibraryCrashSafety, AnImportKilledWhileItWritesLeavesItsPlaylistWholeOrAbsent) {
  test::TempDir dir;
  constexpr int fileCount = 600;
  std::string list;
  for (int i = 0; i < fileCount; ++i) {
    const std::string name = "f" + std::to_string(i) + ".mp3";
    test::writeFile(dir / "music" / name, "");
    list += "music/" + name + "\n";
  }
  test::writeFile(dir / "set.m3u", list);
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<int> pick(1, fileCount);
  // Kills near a row of the new tracks and near a row of the entries.
  const char* const tables[] = {"tracks", "playlist_entries"};
  for (int round = 0; round < 8; ++round) {
    const char* table = tables[round % 2];
    const int row = pick(rng);
    const fs::path database = dir / ("library" + std::to_string(round) + ".db");
    auto child = test::ReportingChild::start(
        [&](int ready) { importUntilKilled(database, dir / "set.m3u", table, row, ready); });
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->nextReport()) << "the import did not reach row " << row << " of " << table;
    auto killed = child->kill();
    ASSERT_TRUE(killed) << killed.error();
    SCOPED_TRACE(std::string(table) + " row " + std::to_string(row));
    expectConsistent(database);
    test::RawDb raw(database);
    const std::int64_t playlists = raw.integer("SELECT count(*) FROM playlists");
    ASSERT_LE(playlists, 1);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM playlist_entries"), playlists * fileCount);
    // The tracks are all stored before the playlist is written.
    if (std::string_view(table) == "playlist_entries") {
      EXPECT_EQ(raw.integer("SELECT count(*) FROM tracks"), fileCount);
    }
  }
}

}  // namespace
}  // namespace vek::core::library
