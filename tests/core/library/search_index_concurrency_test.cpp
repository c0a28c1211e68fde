#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/library/database.h"
#include "core/library/search_index.h"
#include "core/library/track_rows.h"
#include "core/library/track_search.h"
#include "tests/core/library/library_test_util.h"

namespace vek::core::library {
namespace {

using api::LibraryQuery;
using api::TrackColumn;

// Two connections on a new library file, the index watching the second
// one's writes, as the service sets them up.
struct WatchedLibrary {
  WatchedLibrary() {
    if (b) index.watchWrites(b->db());
  }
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

// A writer commits batches of new tracks, edits, analysis results and
// removals on its own thread and connection, as the library worker does,
// while the searching thread searches: every answer of the index equals
// the plain statement's in the same read transaction, so does every row it
// kept from an earlier answer, and none waits for a rebuild, since every
// write was the watched writer's.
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
    for (const api::LibraryTrack& row : *rows) {
      if (api::LibraryTrack kept; index.keptRow(row.id, kept)) {
        EXPECT_EQ(kept, row) << "track " << row.id;
      } else {
        index.keepRow(row);
      }
    }
    ASSERT_TRUE(execSql(a->db(), "COMMIT"));
    ASSERT_TRUE(found) << index.stats().lastError;
    EXPECT_EQ(*found, plain) << "query " << n % queries.size();
    ++answered;
  }
  writer.join();
  EXPECT_GT(answered, 0U);
  EXPECT_EQ(index.stats().builds, builds);
  EXPECT_GT(index.stats().rowsKept, 0U);
}

// Commits of the writer that change no track (playlists, folders) move the
// data the searches see as well; one a search meets while it is still going
// on is the writer's all the same, so no search waits for a rebuild.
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
  std::size_t declined = 0;
  while (!done) {
    ASSERT_TRUE(execSql(a->db(), "BEGIN"));
    declined += index.find(a->db(), {.text = "love", .limit = 10}) ? 0 : 1;
    ASSERT_TRUE(execSql(a->db(), "COMMIT"));
  }
  writer.join();
  EXPECT_EQ(declined, 0U) << index.stats().lastError;
  EXPECT_EQ(index.stats().builds, builds);
}

}  // namespace
}  // namespace vek::core::library
