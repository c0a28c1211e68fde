#include "core/library/track_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/library/database.h"
#include "core/library/search_cache.h"
#include "core/library/track_rows.h"
#include "tests/core/library/library_test_util.h"

namespace vek::core::library {
namespace {

using api::LibraryQuery;
using api::TrackColumn;

TEST(SearchWords, SplitsAtTheFourSeparatorsOnly) {
  const auto words = splitWords(" a\tb\n\nc\rd\x01" "e  ");
  ASSERT_EQ(words.size(), 4U);
  EXPECT_EQ(words[0], "a");
  EXPECT_EQ(words[1], "b");
  EXPECT_EQ(words[2], "c");
  EXPECT_EQ(words[3], "d\x01" "e");
  EXPECT_TRUE(splitWords(" \t\r\n ").empty());
}

TEST(SearchWords, GlobPatternFoldsAndEscapesOpeningBrackets) {
  EXPECT_EQ(globPattern("Á[B]*?"), "a[[]b]*?");
}

TEST(SearchStatementText, EmptyQueryHasNoConditionsAndTheArtistOrder) {
  const SearchStatement s = buildSearch(LibraryQuery{});
  EXPECT_EQ(s.sql, "SELECT " + std::string(trackColumns) +
                       " FROM tracks t ORDER BY t.artist_key = '', t.artist_key, t.title_key, t.id LIMIT 1000");
  EXPECT_TRUE(s.parameters.empty());
  EXPECT_EQ(buildSearch(LibraryQuery{.text = " \t\n\r "}).sql, s.sql);
}

TEST(SearchStatementText, EveryUserTextIsAParameter) {
  LibraryQuery q{.text = "beat it' x*\"y", .artist = "nova'", .title = "t", .genre = "g", .year = "19*",
                 .missingOnly = true, .sort = TrackColumn::bpm, .descending = true, .limit = 5};
  const SearchStatement s = buildSearch(q);
  EXPECT_EQ(s.sql, "SELECT " + std::string(trackColumns) +
                       " FROM tracks t WHERE t.id IN (SELECT rowid FROM tracks_search WHERE tracks_search MATCH ?)"
                       " AND t.any_key GLOB ? AND t.artist_key GLOB ? AND t.title_key GLOB ? AND t.genre_key GLOB ?"
                       " AND t.missing = 1 AND t.year != 0 AND CAST(t.year AS TEXT) GLOB ?"
                       " ORDER BY t.bpm IS NULL, t.bpm DESC, t.artist_key, t.title_key, t.id LIMIT 5");
  const std::vector<std::string> expected{"\"beat\"* \"it'\"*", "*x*\"y*", "nova'", "t", "g", "19*"};
  EXPECT_EQ(s.parameters, expected);
}

TEST(SearchStatementText, ALimitBeyondTheSignedRangeIsClamped) {
  EXPECT_TRUE(buildSearch(LibraryQuery{.limit = std::numeric_limits<std::uint64_t>::max()})
                  .sql.ends_with(" LIMIT 9223372036854775807"));
}

class TrackSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir / "library.db");
    ASSERT_TRUE(opened) << opened.error();
    connection = std::move(*opened);
  }

  std::int64_t add(const std::string& file, TrackTags tags) {
    EXPECT_TRUE(upsertTrack(connection.trackStatements, "/m/" + file, {1, 1}, tags, false));
    test::RawDb raw(dir / "library.db");
    return raw.integer("SELECT id FROM tracks WHERE path = '/m/" + file + "'");
  }

  std::vector<std::int64_t> ids(const LibraryQuery& q) {
    auto found = searchTracks(connection.db(), q);
    EXPECT_TRUE(found) << found.error();
    std::vector<std::int64_t> out;
    for (const auto& t : found.value_or(std::vector<api::LibraryTrack>{})) {
      out.push_back(t.id);
    }
    return out;
  }

  test::TempDir dir;
  Connection connection;
};

using Ids = std::vector<std::int64_t>;

TEST_F(TrackSearch, PlainWordsArePrefixesIgnoringCaseAndAccents) {
  const auto cafe = add("1.mp3", {.artist = "Café Society", .title = "Beatbox Italia"});
  const auto other = add("2.mp3", {.artist = "Beaters", .title = "Lonely"});
  for (const char* text : {"cafe", "CAFE", "café", "Caf"}) {
    EXPECT_EQ(ids({.text = text}), Ids{cafe}) << text;
  }
  EXPECT_EQ(ids({.text = "beat it"}), Ids{cafe});
  EXPECT_EQ(ids({.text = "beat"}), (Ids{other, cafe}));
  EXPECT_EQ(ids({.text = "2.mp3"}), Ids{other});  // the file name is indexed too
}

TEST_F(TrackSearch, TypedQuotesAndOperatorsAreSearchedAsText) {
  const auto quoted = add("1.mp3", {.artist = "Say\"Hi", .title = "Orange"});
  const auto near = add("2.mp3", {.artist = "Nearly", .title = "artist x"});
  const auto plain = add("3.mp3", {.artist = "Artist", .title = "Zed"});
  EXPECT_EQ(ids({.text = "say\"hi"}), Ids{quoted});
  EXPECT_EQ(ids({.text = "OR"}), Ids{quoted});
  EXPECT_EQ(ids({.text = "NEAR("}), Ids{near});
  EXPECT_EQ(ids({.text = "artist:x"}), Ids{near});  // a phrase, not a column filter
  EXPECT_EQ(ids({.text = "\"artist\""}), (Ids{plain, near}));
  EXPECT_EQ(ids({.text = "'); DROP TABLE tracks; --"}), Ids{});
  EXPECT_EQ(ids({}), (Ids{plain, near, quoted}));
}

TEST_F(TrackSearch, WildcardWordsMatchAnywhereInTheFoldedKeys) {
  const auto strasse = add("1.mp3", {.artist = "Straße", .title = "One"});
  const auto bracket = add("2.mp3", {.artist = "X", .title = "A[B] side"});
  const auto ab = add("3.mp3", {.artist = "Y", .title = "AB side", .album = "Records"});
  EXPECT_EQ(ids({.text = "stra*e"}), Ids{strasse});
  EXPECT_EQ(ids({.text = "a[b]*"}), Ids{bracket});
  EXPECT_EQ(ids({.text = "*cord?"}), Ids{ab});  // a leading star next to the added one
  EXPECT_EQ(ids({.text = "side rec*"}), Ids{ab});
  EXPECT_EQ(ids({.text = "3.mp?"}), Ids{ab});
}

TEST_F(TrackSearch, ColumnFiltersMatchTheWholeFoldedValue) {
  const auto nova = add("1.mp3", {.artist = "Nova", .title = "a", .genre = "House"});
  const auto upper = add("2.mp3", {.artist = "NOVA", .title = "b", .genre = "Deep House"});
  const auto band = add("3.mp3", {.artist = "Nova Band", .title = "c", .genre = "house"});
  EXPECT_EQ(ids({.artist = "nova"}), (Ids{nova, upper}));
  EXPECT_EQ(ids({.artist = "nova*"}), (Ids{nova, upper, band}));
  EXPECT_EQ(ids({.genre = "house"}), (Ids{nova, band}));
  EXPECT_EQ(ids({.title = "?"}), (Ids{nova, upper, band}));
  EXPECT_EQ(ids({.artist = "nova", .title = "b"}), Ids{upper});
}

TEST_F(TrackSearch, YearFilterNeverMatchesTracksWithoutAYear) {
  const auto y1990 = add("1.mp3", {.artist = "a", .year = 1990});
  const auto y1999 = add("2.mp3", {.artist = "b", .year = 1999});
  add("3.mp3", {.artist = "c", .year = 2000});
  const auto none = add("4.mp3", {.artist = "d", .year = 0});
  EXPECT_EQ(ids({.year = "199?"}), (Ids{y1990, y1999}));
  EXPECT_EQ(ids({.year = "*"}).size(), 3U);
  EXPECT_EQ(ids({.year = "0"}), Ids{});
  EXPECT_EQ(ids({}).size(), 4U);
  (void)none;
}

TEST_F(TrackSearch, SortsWithEmptyValuesLastInBothDirections) {
  const auto slow = add("1.mp3", {.artist = "b", .title = "x"});
  const auto fastB = add("2.mp3", {.artist = "b", .title = "y"});
  const auto fastA = add("3.mp3", {.artist = "a", .title = "z"});
  const auto fastA2 = add("4.mp3", {.artist = "a", .title = "z"});
  const auto none = add("5.mp3", {.artist = "", .title = "w"});
  test::RawDb raw(dir / "library.db");
  raw.exec("UPDATE tracks SET bpm = 90 WHERE id = " + std::to_string(slow));
  raw.exec("UPDATE tracks SET bpm = 128 WHERE id IN (" + std::to_string(fastB) + "," + std::to_string(fastA) + "," +
           std::to_string(fastA2) + ")");
  EXPECT_EQ(ids({.sort = TrackColumn::bpm, .descending = true}), (Ids{fastA, fastA2, fastB, slow, none}));
  EXPECT_EQ(ids({.sort = TrackColumn::bpm}), (Ids{slow, fastA, fastA2, fastB, none}));
  EXPECT_EQ(ids({}), (Ids{fastA, fastA2, slow, fastB, none}));
  EXPECT_EQ(ids({.descending = true}), (Ids{slow, fastB, fastA, fastA2, none}));
  EXPECT_EQ(ids({.sort = static_cast<TrackColumn>(9)}), ids({}));
  EXPECT_EQ(ids({.sort = TrackColumn::title}), (Ids{none, slow, fastB, fastA, fastA2}));
}

TEST_F(TrackSearch, LimitsMissingOnlyAndTheUnsignedMaximum) {
  const auto a = add("1.mp3", {.artist = "a"});
  const auto b = add("2.mp3", {.artist = "b"});
  test::RawDb raw(dir / "library.db");
  raw.exec("UPDATE tracks SET missing = 1 WHERE id = " + std::to_string(b));
  EXPECT_EQ(ids({.limit = 0}), Ids{});
  EXPECT_EQ(ids({.limit = 1}), Ids{a});
  EXPECT_EQ(ids({.limit = std::numeric_limits<std::uint64_t>::max()}), (Ids{a, b}));
  EXPECT_EQ(ids({.missingOnly = true}), Ids{b});
}

TEST_F(TrackSearch, ADirectSortOrderTermMatchesTheIndexedOrder) {
  // The search reads its default order from an index; the rows must be the
  // ones a plain sort gives.
  for (int i = 0; i < 60; ++i) {
    add(std::to_string(i) + ".mp3", {.artist = i % 7 == 0 ? "" : std::string(1, static_cast<char>('a' + i % 5)),
                                     .title = std::string(1, static_cast<char>('a' + i % 3))});
  }
  test::RawDb raw(dir / "library.db");
  for (bool descending : {false, true}) {
    std::string order = descending ? "DESC" : "";
    Ids expected;
    for (auto& row : raw.rows("SELECT id FROM tracks NOT INDEXED ORDER BY artist_key = '', artist_key " + order +
                              ", title_key, id LIMIT 50")) {
      expected.push_back(std::stoll(row[0]));
    }
    EXPECT_EQ(ids({.descending = descending, .limit = 50}), expected);
  }
}

TEST_F(TrackSearch, CommonAndRareWordsGiveTheRowsOfAPlainSort) {
  // A word in most tracks is answered by reading the artist order from its
  // index, a rare one by looking its matches up; both must equal a plain sort.
  for (int i = 0; i < 200; ++i) {
    std::string title = i % 4 == 0 ? "quiet" : "common beat";
    if (i % 50 == 0) {
      title += " rare";
    }
    add(std::to_string(i) + ".mp3", {.artist = i % 9 == 0 ? "" : std::string(1, static_cast<char>('a' + i % 6)),
                                     .title = title});
  }
  test::RawDb raw(dir / "library.db");
  for (const char* word : {"common", "rare", "beat"}) {
    for (bool descending : {false, true}) {
      for (std::uint64_t limit : {5, 20, 1000}) {
        const std::string order = descending ? " DESC" : "";
        Ids expected;
        for (auto& row : raw.rows(std::string("SELECT id FROM tracks NOT INDEXED WHERE id IN (SELECT rowid FROM "
                                              "tracks_search WHERE tracks_search MATCH '") +
                                  word + "*') ORDER BY artist_key = '', artist_key" + order + ", title_key, id LIMIT " +
                                  std::to_string(limit))) {
          expected.push_back(std::stoll(row[0]));
        }
        EXPECT_EQ(ids({.text = word, .descending = descending, .limit = limit}), expected)
            << word << " " << descending << " " << limit;
      }
    }
  }
  EXPECT_EQ(ids({.text = "common quiet"}), Ids{});
  EXPECT_EQ(ids({.text = "common", .artist = "a", .limit = 3}).size(), 3U);
}

// A library where every plan and every cache path has work: empty values,
// accents, brackets, words in several columns, years of odd lengths.
void addVariedTracks(const std::function<void(const std::string&, TrackTags)>& add, int count, int seed) {
  const std::vector<std::string> artists{"", "Alpha", "alpha", "Ärger", "Beta Band", "beta", "Gamma", "[x] Crew"};
  const std::vector<std::string> genres{"", "House", "Deep House", "Techno", "Dub"};
  for (int n = 0; n < count; ++n) {
    const int i = n + seed;
    TrackTags tags;
    tags.artist = artists[static_cast<std::size_t>(i * 7 % 8)];
    tags.title = std::string(i % 5 == 0 ? "Love " : "") + "Song " + std::to_string(i % 37) + (i % 60 == 0 ? " Zyx" : "") +
                 (i % 17 == 0 ? " Beat-It" : "");
    tags.album = i % 3 == 0 ? "Café" : "Blue";
    tags.genre = genres[static_cast<std::size_t>(i % 5)];
    tags.year = i % 6 == 0 ? 0 : (i % 11 == 0 ? 19 : 1960 + i % 45);
    tags.duration = i % 13 == 0 ? 0 : 100 + i % 17;
    add(std::to_string(i) + ".mp3", tags);
  }
}

const std::vector<LibraryQuery>& variedQueries() {
  static const std::vector<LibraryQuery> queries{
      {},
      {.text = "love"},
      {.text = "song"},
      {.text = "zyx"},
      {.text = "love cafe"},
      {.text = "CAFÉ"},
      {.text = "arger"},
      {.text = "beat-it"},
      {.text = "beat-i song"},
      {.text = "it-beat"},
      {.text = "*ove*"},
      {.text = "*on?*"},
      {.text = "zy*"},
      {.text = "*[x]*"},
      {.text = "so* *e"},
      {.text = "*é*"},
      {.artist = "alpha"},
      {.artist = "a*"},
      {.artist = "*a*"},
      {.artist = "[x]*"},
      {.artist = "ärger"},
      {.artist = "nobody"},
      {.title = "love*"},
      {.title = "*7"},
      {.title = "*song*1?"},
      {.genre = "house"},
      {.genre = "*house"},
      {.genre = "dub"},
      {.year = "19"},
      {.year = "19*"},
      {.year = "197?"},
      {.year = "*5"},
      {.year = "0*"},
      {.missingOnly = true},
      {.text = "song", .genre = "techno", .year = "19*"},
      {.text = "*o*", .artist = "*a*", .title = "*", .genre = "*", .missingOnly = true},
      {.text = "love", .artist = "beta"},
  };
  return queries;
}

// The ids of the plain statement, straight from SQLite.
Ids plainIds(sqlite3* database, const LibraryQuery& q) {
  const SearchStatement plain = buildSearch(q);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(database, plain.sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
  for (std::size_t i = 0; i < plain.parameters.size(); ++i) {
    sqlite3_bind_text(statement, static_cast<int>(i + 1), plain.parameters[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  Ids expected;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    expected.push_back(sqlite3_column_int64(statement, 0));
  }
  sqlite3_finalize(statement);
  return expected;
}

// Every query of the list in every order, direction and a few limits.
template <typename Check>
void forEveryVariant(Check&& check) {
  for (const LibraryQuery& base : variedQueries()) {
    for (int sort = 0; sort <= 6; ++sort) {
      for (bool descending : {false, true}) {
        for (std::uint64_t limit : {3, 40, 1000}) {
          LibraryQuery q = base;
          q.sort = static_cast<TrackColumn>(sort);
          q.descending = descending;
          q.limit = limit;
          check(q, ::testing::Message() << "text '" << q.text << "' artist '" << q.artist << "' title '" << q.title
                                        << "' genre '" << q.genre << "' year '" << q.year << "' missing "
                                        << q.missingOnly << " sort " << sort << " descending " << descending
                                        << " limit " << limit);
        }
      }
    }
  }
}

// The search answers each query by one of several plans (sets read from
// narrow indexes, the sort order's index read to the limit, matches looked
// up and sorted, conditions tested row by row), chosen by how many rows
// match. Whatever the plan, the rows and their order must be those of the
// plain statement buildSearch makes.
TEST_F(TrackSearch, EveryPlanGivesTheRowsOfThePlainStatement) {
  addVariedTracks([this](const std::string& file, TrackTags tags) { add(file, std::move(tags)); }, 300, 0);
  test::RawDb raw(dir / "library.db");
  raw.exec("UPDATE tracks SET bpm = 90 + id % 23 WHERE id % 4 != 0");
  raw.exec("UPDATE tracks SET missing = 1 WHERE id % 29 = 0");
  forEveryVariant([&](const LibraryQuery& q, const ::testing::Message& what) {
    EXPECT_EQ(ids(q), plainIds(raw.get(), q)) << what;
  });
}

// The cache's snapshot answers from memory what the plain statement answers
// from the tables: every query, before and after rows change.
TEST_F(TrackSearch, TheSearchSnapshotGivesTheRowsOfThePlainStatement) {
  addVariedTracks([this](const std::string& file, TrackTags tags) { add(file, std::move(tags)); }, 300, 0);
  test::RawDb raw(dir / "library.db");
  raw.exec("UPDATE tracks SET bpm = 90 + id % 23 WHERE id % 4 != 0");
  raw.exec("UPDATE tracks SET missing = 1 WHERE id % 29 = 0");
  const auto compare = [&] {
    auto snapshot = buildSearchSnapshot(connection.db());
    ASSERT_TRUE(snapshot) << snapshot.error();
    forEveryVariant([&](const LibraryQuery& q, const ::testing::Message& what) {
      const auto found = findTrackIds(**snapshot, connection.db(), q);
      ASSERT_TRUE(found) << what;
      EXPECT_EQ(*found, plainIds(raw.get(), q)) << what;
    });
  };
  compare();
  // Edits, analysis results, removals and new files.
  raw.exec("UPDATE tracks SET title = 'Zyx Love', title_key = 'zyx love', any_key = 'zyx love' WHERE id % 7 = 0");
  raw.exec("UPDATE tracks SET bpm = NULL, year = 1999 WHERE id % 5 = 1");
  raw.exec("UPDATE tracks SET missing = 1 - missing WHERE id % 3 = 0");
  raw.exec("DELETE FROM tracks WHERE id % 11 = 2");
  addVariedTracks([this](const std::string& file, TrackTags tags) { add(file, std::move(tags)); }, 40, 1000);
  compare();
}

TEST_F(TrackSearch, TheSnapshotLeavesWordsWithoutTokensAndOverlongPatternsToSqlite) {
  add("1.mp3", {.artist = "a"});
  auto snapshot = buildSearchSnapshot(connection.db());
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_FALSE(findTrackIds(**snapshot, connection.db(), {.text = "a --"}));
  sqlite3_limit(connection.db(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 10);
  EXPECT_FALSE(findTrackIds(**snapshot, connection.db(), {.artist = std::string(11, 'a')}));
  EXPECT_TRUE(findTrackIds(**snapshot, connection.db(), {.artist = std::string(10, 'a')}));
}

TEST_F(TrackSearch, ASnapshotOfKeysStoredAsBlobsIsRefused) {
  add("1.mp3", {.artist = "a"});
  test::RawDb raw(dir / "library.db");
  raw.exec("UPDATE tracks SET artist_key = CAST('a' AS BLOB)");
  EXPECT_FALSE(buildSearchSnapshot(connection.db()));
}

// Through the cache: built on its own thread, used once ready, and never
// used for data it has not seen, whoever changed it.
TEST_F(TrackSearch, TheCacheAnswersOnlyForTheDataItWasBuiltFrom) {
  addVariedTracks([this](const std::string& file, TrackTags tags) { add(file, std::move(tags)); }, 200, 0);
  test::RawDb raw(dir / "library.db");
  SearchCache cache(dir / "library.db");
  sqlite3* db = connection.db();
  const auto ready = [&] {
    EXPECT_TRUE(execSql(db, "BEGIN"));
    auto stamp = readDataStamp(db);
    const bool has = stamp && cache.snapshotFor(*stamp) != nullptr;
    EXPECT_TRUE(execSql(db, "COMMIT"));
    return has;
  };
  const auto searched = [&](const LibraryQuery& q) {
    auto found = searchTracks(db, q, &cache);
    EXPECT_TRUE(found) << found.error();
    Ids out;
    for (const auto& t : found.value_or(std::vector<api::LibraryTrack>{})) {
      out.push_back(t.id);
    }
    return out;
  };
  const LibraryQuery love{.text = "love", .sort = TrackColumn::bpm};
  ASSERT_TRUE(test::waitUntil(ready, std::chrono::seconds(30))) << cache.lastError();
  EXPECT_EQ(searched(love), plainIds(raw.get(), love));
  EXPECT_GT(cache.lastBuildMilliseconds(), 0.0);

  // Another connection's write: the next search sees it at once.
  raw.exec("UPDATE tracks SET title = 'Love Now', bpm = 70 WHERE id = 3");
  EXPECT_FALSE(ready());
  EXPECT_EQ(searched(love), plainIds(raw.get(), love));
  ASSERT_TRUE(test::waitUntil(ready, std::chrono::seconds(30))) << cache.lastError();
  EXPECT_EQ(searched(love), plainIds(raw.get(), love));

  // The searching connection's own write.
  add("new.mp3", {.artist = "Zed", .title = "Love Again"});
  EXPECT_FALSE(ready());
  EXPECT_EQ(searched(love), plainIds(raw.get(), love));
  ASSERT_TRUE(test::waitUntil(ready, std::chrono::seconds(30))) << cache.lastError();
  forEveryVariant([&](const LibraryQuery& q, const ::testing::Message& what) {
    EXPECT_EQ(searched(q), plainIds(raw.get(), q)) << what;
  });
}

}  // namespace
}  // namespace vek::core::library
