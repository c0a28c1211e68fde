#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/library/database.h"
#include "core/library/search/search_index.h"
#include "core/library/track_rows.h"
#include "core/library/track_search.h"
#include "tests/core/library/library_service_fixture.h"
#include "tests/core/library/library_test_util.h"
#include "tests/support/deadline.h"

namespace vek::core::library {
namespace {

using api::LibraryQuery;
using api::TrackColumn;

// Two connections on a new library file and an index, as the service sets
// them up: a searches, b writes.
struct WatchedLibrary {
  test::TempDir dir;
  std::filesystem::path file = dir / "library.db";
  std::expected<Connection, std::string> a = Connection::open(file);
  std::expected<Connection, std::string> b = Connection::open(file);
  SearchIndex index{file};
};

// Brings the index up to date in a read transaction of `reader`, as a search
// does; true once its build has been handed over.
bool preparedOn(SearchIndex& index, sqlite3* reader) {
  EXPECT_TRUE(execSql(reader, "BEGIN"));
  index.prepare(reader);
  EXPECT_TRUE(execSql(reader, "COMMIT"));
  return index.stats().ready;
}


// Every row the index kept from an earlier answer equals the row as read
// now; a row it did not keep yet is kept.
void expectKeptAsRead(SearchIndex& index, const std::vector<api::LibraryTrack>& rows) {
  for (const api::LibraryTrack& row : rows) {
    if (api::LibraryTrack kept; index.keptRow(row.id, kept)) {
      EXPECT_EQ(kept, row) << "track " << row.id;
    } else {
      index.keepRow(row);
    }
  }
}

// A writer commits batches of new tracks, edits, analysis results and
// removals on its own thread and connection, as the library worker does,
// while the searching thread searches: the index answers every search,
// each answer equals the plain statement's in the same read transaction,
// so does every row it kept from an earlier answer, and no rebuild is
// needed.
TEST(SearchIndexConcurrency, AnswersStayExactWhileTheWriterCommits) {
  WatchedLibrary library;
  auto& [dir, file, a, b, index] = library;
  ASSERT_TRUE(a && b);
  TrackStatements& w = b->trackStatements;
  ASSERT_TRUE(execSql(b->db(), "BEGIN IMMEDIATE"));
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(upsertTrack(w, "/m/" + std::to_string(i) + ".mp3", {1, 1},
                            {.artist = i % 5 == 0 ? "" : "Artist " + std::to_string(i % 13),
                             .title = (i % 4 == 0 ? "Love " : "Song ") + std::to_string(i), .genre = "House",
                             .year = 1990 + i % 20, .duration = 100.0 + i % 7},
                            false));
  }
  ASSERT_TRUE(commitOrRollBack(b->db()));

  ASSERT_TRUE(test::waitFor([&] { return preparedOn(index, a->db()); }));
  const std::uint64_t builds = index.stats().builds;

  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; round < 60; ++round) {
      (void)execSql(b->db(), "BEGIN IMMEDIATE");
      for (int i = 0; i < 10; ++i) {
        const int n = 1000 + round * 10 + i;
        (void)upsertTrack(w, "/m/" + std::to_string(n) + ".mp3", {1, 1},
                          {.artist = "New " + std::to_string(n % 3), .title = "Love New " + std::to_string(n)}, false);
      }
      const std::int64_t id = 1 + round * 6;
      w.setAnalysis.bindDouble(1, 100.0 + round).bindInt64(2, id);
      (void)stepCommand(w.setAnalysis);
      w.setMissing.bindInt64(1, 1).bindInt64(2, id + 1);
      (void)stepCommand(w.setMissing);
      w.setCue.bindDouble(1, 1.0 + round).bindInt64(2, id + 2);
      (void)stepCommand(w.setCue);
      (void)commitOrRollBack(b->db());
      if (round % 10 == 9) {
        (void)stepCommand(w.deleteMissing);
      }
    }
    done = true;
  });
  const std::vector<LibraryQuery> queries{
      {.limit = 50},
      {.text = "love", .sort = TrackColumn::bpm, .descending = true, .limit = 30},
      {.text = "new*", .sort = TrackColumn::title, .limit = 1000},
      {.artist = "new*", .limit = 1000},
      {.missingOnly = true, .limit = 1000},
  };
  std::size_t answered = 0;
  std::size_t searches = 0;
  for (std::size_t n = 0; !done || n < queries.size(); ++n) {
    const LibraryQuery& q = queries[n % queries.size()];
    ASSERT_TRUE(execSql(a->db(), "BEGIN"));
    const auto found = index.find(a->db(), q);
    const std::vector<std::int64_t> plain = test::plainIds(a->db(), q);
    const SearchStatement search = buildSearch(q);
    auto statement = prepareStatement(a->db(), search.sql);
    ASSERT_TRUE(statement);
    for (std::size_t i = 0; i < search.parameters.size(); ++i) {
      statement->bindString(static_cast<int>(i + 1), search.parameters[i]);
    }
    const auto rows = collectTracks(*statement);
    ASSERT_TRUE(rows);
    expectKeptAsRead(index, *rows);
    ASSERT_TRUE(execSql(a->db(), "COMMIT"));
    ++searches;
    if (found) {
      EXPECT_EQ(*found, plain) << "query " << n % queries.size();
      ++answered;
    }
  }
  writer.join();
  EXPECT_EQ(answered, searches);
  EXPECT_EQ(index.stats().builds, builds);
  EXPECT_GT(index.stats().rowsKept, 0U);
}

// Commits of the writer that change no track (playlists, folders) move the
// data the searches see as well, but log nothing: no rebuild, and the index
// answers every search meanwhile.
TEST(SearchIndexConcurrency, CommitsWithoutTracksNeedNoRebuild) {
  WatchedLibrary library;
  auto& [dir, file, a, b, index] = library;
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(upsertTrack(b->trackStatements, "/m/1.mp3", {1, 1}, {.artist = "Artist", .title = "Love"}, false));
  ASSERT_TRUE(test::waitFor([&] { return preparedOn(index, a->db()); }));
  const std::uint64_t builds = index.stats().builds;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 1500; ++i) {
      (void)execSql(b->db(), "INSERT INTO playlists (name) VALUES ('List " + std::to_string(i) + "')");
    }
    done = true;
  });
  std::size_t answered = 0;
  std::size_t searches = 0;
  while (!done) {
    ASSERT_TRUE(execSql(a->db(), "BEGIN"));
    answered += index.find(a->db(), {.text = "love", .limit = 10}) ? 1 : 0;
    ASSERT_TRUE(execSql(a->db(), "COMMIT"));
    ++searches;
  }
  EXPECT_EQ(answered, searches);
  writer.join();
  EXPECT_TRUE(preparedOn(index, a->db()));
  ASSERT_TRUE(execSql(a->db(), "BEGIN"));
  EXPECT_TRUE(index.find(a->db(), {.text = "love", .limit = 10})) << index.stats().lastError;
  ASSERT_TRUE(execSql(a->db(), "COMMIT"));
  std::printf("answered %zu searches from the index while the writer committed\n", answered);
  EXPECT_EQ(index.stats().builds, builds);
}

// The watched writer edits, adds and removes tracks while a second
// connection (another program, or a second instance) flips missing marks
// and sets and clears tempos in the same file, and the searching thread
// searches: every answer the index gives equals the plain statement's in
// the same read transaction, whoever committed last, and the index
// answers every search without a rebuild.
TEST(SearchIndexConcurrency, AnswersStayExactWhileAnotherConnectionWritesBesideTheWriter) {
  WatchedLibrary library;
  auto& [dir, file, a, b, index] = library;
  ASSERT_TRUE(a && b);
  TrackStatements& w = b->trackStatements;
  ASSERT_TRUE(execSql(b->db(), "BEGIN IMMEDIATE"));
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(upsertTrack(w, "/m/" + std::to_string(i) + ".mp3", {1, 1},
                            {.artist = "Artist " + std::to_string(i % 11), .title = "Love " + std::to_string(i),
                             .genre = i % 2 ? "House" : "Techno", .year = 1990 + i % 20},
                            false));
  }
  ASSERT_TRUE(commitOrRollBack(b->db()));
  ASSERT_TRUE(test::waitFor([&] { return preparedOn(index, a->db()); }));
  const std::uint64_t builds = index.stats().builds;

  // The other connection commits right after most of the writer's commits,
  // and the searching thread searches after each pair: a search that meets
  // the two together must not take the other's commit for the writer's.
  constexpr int rounds = 120;
  std::atomic<int> writerRound{0};
  std::atomic<int> otherRound{0};
  std::atomic<std::size_t> searches{0};
  std::atomic<bool> writerDone{false};
  std::atomic<bool> searcherDone{false};
  std::thread writer([&] {
    for (int round = 0; round < rounds; ++round) {
      (void)execSql(b->db(), "BEGIN IMMEDIATE");
      const int n = 1000 + round;
      (void)upsertTrack(w, "/m/" + std::to_string(n) + ".mp3", {1, 1},
                        {.artist = "New", .title = "Love New " + std::to_string(n)}, false);
      (void)upsertTrack(w, "/m/" + std::to_string(round % 300) + ".mp3", {2, 2},
                        {.artist = "Edited " + std::to_string(round % 7), .title = "Love " + std::to_string(round)},
                        false);
      w.setMissing.bindInt64(1, round % 2).bindInt64(2, 1 + (round * 7) % 300);
      (void)stepCommand(w.setMissing);
      (void)commitOrRollBack(b->db());
      if (round % 25 == 24) {
        (void)stepCommand(w.deleteMissing);
      }
      writerRound = round + 1;
      (void)test::waitFor([&] { return otherRound.load() >= round + 1; });
      const std::size_t seen = searches.load();
      (void)test::waitFor([&] { return searches.load() >= seen + 3 || searcherDone.load(); });
    }
    writerDone = true;
  });
  std::thread other([&] {
    test::RawDb raw(file);
    for (int round = 1; round <= rounds; ++round) {
      if (!test::waitFor([&] { return writerRound.load() >= round; })) {
        break;
      }
      const std::string id = std::to_string(1 + (round * 13) % 300);
      switch (round % 4) {
        case 0: raw.exec("UPDATE tracks SET missing = 1 - missing WHERE id = " + id); break;
        case 1: raw.exec("UPDATE tracks SET bpm = " + std::to_string(200 + round) + " WHERE id = " + id); break;
        case 2: raw.exec("UPDATE tracks SET bpm = NULL, missing = 1 WHERE id % 9 = " + std::to_string(round % 9)); break;
        default: break;  // the writer's commit alone
      }
      otherRound = round;
    }
  });
  const std::vector<LibraryQuery> queries{
      {.missingOnly = true, .limit = 1000},
      {.sort = TrackColumn::bpm, .descending = true, .limit = 40},
      {.text = "love", .sort = TrackColumn::bpm, .limit = 25},
      {.artist = "edited*", .missingOnly = true, .limit = 1000},
      {.sort = TrackColumn::bpm, .limit = 7},
  };
  std::size_t checked = 0;
  std::size_t wrong = 0;
  for (std::size_t n = 0; !writerDone || n < 4 * queries.size(); ++n) {
    const LibraryQuery& q = queries[n % queries.size()];
    ASSERT_TRUE(execSql(a->db(), "BEGIN"));
    const auto found = index.find(a->db(), q);
    const std::vector<std::int64_t> plain = test::plainIds(a->db(), q);
    ASSERT_TRUE(execSql(a->db(), "COMMIT"));
    if (found) {
      ++checked;
      if (*found != plain) {
        ++wrong;
        ADD_FAILURE() << "query " << n % queries.size() << " after writer round " << writerRound.load()
                      << ": the index answered otherwise than the plain statement";
      }
    }
    ++searches;
  }
  searcherDone = true;
  writer.join();
  other.join();
  std::printf("checked %zu answers of the index against the plain statement, %zu wrong\n", checked, wrong);
  EXPECT_EQ(wrong, 0U);
  EXPECT_EQ(checked, searches.load());
  EXPECT_EQ(index.stats().builds, builds);
}

// Random searches from a thread with an index and a connection of its own,
// each checked against the plain statement in the same read transaction,
// while the library service's own worker scans, rescans new files, stores
// analysis results, cue points and tag edits and removes missing tracks,
// and another connection flips missing marks and sets and clears tempos:
// every search is answered by the index, exactly, without a rebuild.
class ServiceWrites : public test::LibraryServiceTest {};

TEST_F(ServiceWrites, RandomSearchesStayExactWhileTheWorkerScansAndAnalysesAndAnotherConnectionWrites) {
  makeFiles(music(), 200, "love");
  makeFiles(music() / "b", 200, "song");
  start();
  ASSERT_TRUE(service->addFolder(music()));
  ASSERT_TRUE(idle());
  auto a = Connection::open(database());
  ASSERT_TRUE(a) << a.error();
  SearchIndex index(database());
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  std::atomic<std::size_t> searches{0};
  std::size_t answered = 0;
  std::size_t wrong = 0;
  std::uint64_t builds = 0;
  std::uint64_t buildsAfter = 0;
  std::thread searcher([&] {
    if (!test::waitFor([&] { return preparedOn(index, a->db()); })) {
      ADD_FAILURE() << "no index: " << index.stats().lastError;
      ready = true;
      return;
    }
    builds = index.stats().builds;
    ready = true;
    std::mt19937 rng(5);
    const auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const std::vector<std::string> texts{"", "", "love", "song", "new", "lo*", "artist", "1*", "love 1", "s?ng*"};
    const std::vector<std::string> patterns{"", "", "", "love*", "*1*", "artist", "new*", "*7"};
    const std::vector<std::uint64_t> limits{5, 50, 1000};
    for (std::size_t n = 0; !done || n < 50; ++n) {
      const LibraryQuery q{.text = texts[pick(texts.size())],
                           .artist = pick(4) == 0 ? "art*" : "",
                           .title = patterns[pick(patterns.size())],
                           .missingOnly = pick(5) == 0,
                           .sort = static_cast<TrackColumn>(pick(7)),
                           .descending = pick(2) == 0,
                           .limit = limits[pick(limits.size())]};
      ASSERT_TRUE(execSql(a->db(), "BEGIN"));
      const auto found = index.find(a->db(), q);
      const std::vector<std::int64_t> plain = test::plainIds(a->db(), q);
      if (found && *found != plain) {
        ++wrong;
        ADD_FAILURE() << "search " << n << " text '" << q.text << "' title '" << q.title << "' sort "
                      << static_cast<int>(q.sort) << ": the index answered otherwise than the plain statement";
      }
      if (found) {
        auto rows = prepareStatement(a->db(), "SELECT " + std::string(trackColumns) +
                                                  " FROM tracks t WHERE t.id IN (SELECT value FROM json_each(?1))");
        ASSERT_TRUE(rows);
        rows->bindString(1, jsonIdArray(*found));
        auto tracks = collectTracks(*rows);
        ASSERT_TRUE(tracks);
        expectKeptAsRead(index, *tracks);
      }
      ASSERT_TRUE(execSql(a->db(), "COMMIT"));
      answered += found ? 1 : 0;
      ++searches;
    }
    buildsAfter = index.stats().builds;
  });
  std::thread other([&] {
    test::RawDb raw(database());
    std::mt19937 rng(6);
    for (int n = 0; !done; ++n) {
      const std::string id = std::to_string(1 + rng() % 700);
      raw.exec(n % 2 == 0 ? "UPDATE tracks SET missing = 1 - missing WHERE id = " + id
                          : "UPDATE tracks SET bpm = CASE WHEN bpm IS NULL THEN 124.5 END WHERE id = " + id);
      const std::size_t seen = searches.load();
      (void)test::waitFor([&] { return searches.load() >= seen + 2 || done.load(); });
    }
  });
  ASSERT_TRUE(test::waitFor([&] { return ready.load(); }));
  makeFiles(music() / "c", 300, "new");
  service->requestScan();
  service->analyzeAll();
  // Cue points, tag edits and removals go on until the searcher has made a
  // good number of searches beside them (fewer where everything runs
  // slower), a few queued at a time.
  const auto searchGoal = static_cast<std::size_t>(1500 / VEK_TEST_BUILD_TIME_SCALE);
  for (std::int64_t n = 1; n <= 120 || searches.load() < searchGoal; ++n) {
    ASSERT_TRUE(test::waitFor([&] { return status().pendingJobs <= 8; }, std::chrono::milliseconds(120000)));
    const std::size_t seen = searches.load();
    const std::int64_t id = 1 + n % 700;
    service->setCuePoint(id, 0.5 * static_cast<double>(n));
    if (n % 10 == 0) {
      service->updateTags(id, {.title = std::string(n % 20 == 0 ? "Love" : "Song") + " Edited " + std::to_string(n)});
    }
    if (n % 40 == 0) {
      service->removeMissing();
    }
    // One change per search: the searcher meets each job's commit (a
    // searcher that stopped ends the writing too).
    if (!test::waitFor([&] { return searches.load() > seen; })) break;
  }
  const bool settled = test::waitFor(
      [&] {
        const auto s = status();
        return !s.busy && s.pendingJobs == 0 && s.pendingAnalyses == 0;
      },
      std::chrono::milliseconds(120000));
  done = true;
  searcher.join();
  other.join();
  ASSERT_TRUE(settled);
  std::printf("checked %zu answers of %zu searches against the plain statement, %zu wrong\n", answered,
              searches.load(), wrong);
  EXPECT_EQ(wrong, 0U);
  EXPECT_EQ(answered, searches.load());
  EXPECT_EQ(buildsAfter, builds);
  EXPECT_GT(status().trackCount, 400);
}

}  // namespace
}  // namespace vek::core::library
