/*
 * Checks the search at two levels: first the words, patterns and SQL text it builds, without a
 * database, then the rows it returns from a real library file. The row tests add tracks through
 * the TrackSearch fixture and compare ids in order, so a wrong tie-break fails as surely as a
 * wrong match. Values such as bpm and missing are set through a raw second connection before the
 * search runs. The last two tests take their expected rows from a plain SQL sort instead of a
 * written list.
 */
#include "core/library/track_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/library/database.h"
#include "core/library/track_rows.h"
#include "tests/core/library/library_test_util.h"
#include "tests/core/library/track_search_fixture.h"

namespace vek::core::library {
namespace {

using api::LibraryQuery;
using api::TrackColumn;

TEST(SearchWords, SplitsAtTheFourSeparatorsOnly) {
  // The literal is split after \x01 because the following e would otherwise be read as another hex
  // digit. The doubled newline must give no empty word, and the control character stays inside its
  // word.
  const auto words = splitWords(" a\tb\n\nc\rd\x01" "e  ");
  ASSERT_EQ(words.size(), 4U);
  EXPECT_EQ(words[0], "a");
  EXPECT_EQ(words[1], "b");
  EXPECT_EQ(words[2], "c");
  EXPECT_EQ(words[3], "d\x01" "e");
  EXPECT_TRUE(splitWords(" \t\r\n ").empty());
}

TEST(SearchWords, GlobPatternFoldsAndEscapesOpeningBrackets) {
  // An opening bracket becomes [[], a GLOB class holding only that bracket, so it matches itself.
  // The closing one then needs no escape, and * and ? keep their meaning as wildcards.
  EXPECT_EQ(globPattern("Á[B]*?"), "a[[]b]*?");
}

TEST(SearchStatementText, EmptyQueryHasNoConditionsAndTheArtistOrder) {
  const SearchStatement s = buildSearch(LibraryQuery{});
  // The term artist_key = '' is 0 for a named artist and 1 for an empty one, which puts the empty
  // ones last. The id at the end makes the order total, so equal artists and titles cannot swap
  // places between runs.
  EXPECT_EQ(s.sql, "SELECT " + std::string(trackColumns) +
                       " FROM tracks t ORDER BY t.artist_key = '', t.artist_key, t.title_key, t.id LIMIT 1000");
  EXPECT_TRUE(s.parameters.empty());
  EXPECT_EQ(buildSearch(LibraryQuery{.text = " \t\n\r "}).sql, s.sql);
}

TEST(SearchStatementText, EveryUserTextIsAParameter) {
  LibraryQuery q{.text = "beat it' x*\"y", .artist = "nova'", .title = "t", .genre = "g", .year = "19*",
                 .missingOnly = true, .sort = TrackColumn::bpm, .descending = true, .limit = 5};
  const SearchStatement s = buildSearch(q);
  // Only bpm takes DESC; the NULL test before it and the tie-breaks after it keep their direction.
  // The year != 0 condition is needed because GLOB works on text, where a pattern such as * would
  // also match "0".
  EXPECT_EQ(s.sql, "SELECT " + std::string(trackColumns) +
                       " FROM tracks t WHERE t.id IN (SELECT rowid FROM tracks_search WHERE tracks_search MATCH ?)"
                       " AND t.any_key GLOB ? AND t.artist_key GLOB ? AND t.title_key GLOB ? AND t.genre_key GLOB ?"
                       " AND t.missing = 1 AND t.year != 0 AND CAST(t.year AS TEXT) GLOB ?"
                       " ORDER BY t.bpm IS NULL, t.bpm DESC, t.artist_key, t.title_key, t.id LIMIT 5");
  // The parameters must follow the order of the question marks. The two plain words share one
  // MATCH text as quoted prefixes, while the word with a star goes to GLOB with a star added at
  // both ends. The artist, title, genre and year patterns get no added stars.
  const std::vector<std::string> expected{"\"beat\"* \"it'\"*", "*x*\"y*", "nova'", "t", "g", "19*"};
  EXPECT_EQ(s.parameters, expected);
}

TEST(SearchStatementText, ALimitBeyondTheSignedRangeIsClamped) {
  // SQLite integers are signed and a negative LIMIT means no limit, so the largest unsigned value
  // is cut to 2^63 - 1 rather than wrapped to -1.
  EXPECT_TRUE(buildSearch(LibraryQuery{.limit = std::numeric_limits<std::uint64_t>::max()})
                  .sql.ends_with(" LIMIT 9223372036854775807"));
}

TEST_F(TrackSearch, PlainWordsArePrefixesIgnoringCaseAndAccents) {
  const auto cafe = add("1.mp3", {.artist = "Café Society", .title = "Beatbox Italia"});
  const auto other = add("2.mp3", {.artist = "Beaters", .title = "Lonely"});
  for (const char* text : {"cafe", "CAFE", "café", "Caf"}) {
    EXPECT_EQ(ids({.text = text}), Ids{cafe}) << text;
  }
  // Both words must match, each as a prefix: "Beatbox Italia" has beat and it, "Beaters" only the
  // first.
  EXPECT_EQ(ids({.text = "beat it"}), Ids{cafe});
  EXPECT_EQ(ids({.text = "beat"}), (Ids{other, cafe}));
  EXPECT_EQ(ids({.text = "2.mp3"}), Ids{other});  // the file name is indexed too
}

TEST_F(TrackSearch, TypedQuotesAndOperatorsAreSearchedAsText) {
  const auto quoted = add("1.mp3", {.artist = "Say\"Hi", .title = "Orange"});
  const auto near = add("2.mp3", {.artist = "Nearly", .title = "artist x"});
  const auto plain = add("3.mp3", {.artist = "Artist", .title = "Zed"});
  EXPECT_EQ(ids({.text = "say\"hi"}), Ids{quoted});
  // Matches as a prefix of "Orange"; read as an operator it would have no operands.
  EXPECT_EQ(ids({.text = "OR"}), Ids{quoted});
  EXPECT_EQ(ids({.text = "NEAR("}), Ids{near});
  EXPECT_EQ(ids({.text = "artist:x"}), Ids{near});  // a phrase, not a column filter
  EXPECT_EQ(ids({.text = "\"artist\""}), (Ids{plain, near}));
  EXPECT_EQ(ids({.text = "'); DROP TABLE tracks; --"}), Ids{});
  // All three tracks are still there after the DROP TABLE text above was searched.
  EXPECT_EQ(ids({}), (Ids{plain, near, quoted}));
}

TEST_F(TrackSearch, WildcardWordsMatchAnywhereInTheFoldedKeys) {
  const auto strasse = add("1.mp3", {.artist = "Straße", .title = "One"});
  const auto bracket = add("2.mp3", {.artist = "X", .title = "A[B] side"});
  const auto ab = add("3.mp3", {.artist = "Y", .title = "AB side", .album = "Records"});
  EXPECT_EQ(ids({.text = "stra*e"}), Ids{strasse});
  // Read as a character class, [b] would find "AB side" instead of the title with real brackets.
  EXPECT_EQ(ids({.text = "a[b]*"}), Ids{bracket});
  EXPECT_EQ(ids({.text = "*cord?"}), Ids{ab});  // a leading star next to the added one
  // Mixes both ways of matching: side is a plain word, rec* a pattern. "A[B] side" has the first
  // but not the second.
  EXPECT_EQ(ids({.text = "side rec*"}), Ids{ab});
  EXPECT_EQ(ids({.text = "3.mp?"}), Ids{ab});
}

TEST_F(TrackSearch, ColumnFiltersMatchTheWholeFoldedValue) {
  const auto nova = add("1.mp3", {.artist = "Nova", .title = "a", .genre = "House"});
  const auto upper = add("2.mp3", {.artist = "NOVA", .title = "b", .genre = "Deep House"});
  const auto band = add("3.mp3", {.artist = "Nova Band", .title = "c", .genre = "house"});
  // "Nova Band" is left out because a filter without a star must equal the whole value. The two
  // that match share one folded artist, so their titles decide the order.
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
  // Year 0 stands for no year, so even a lone star finds three of the four tracks.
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
  // Three tracks tie at 128 and are ordered by artist, title and id, all ascending although bpm
  // descends. The track without a bpm comes last here and in the ascending case.
  EXPECT_EQ(ids({.sort = TrackColumn::bpm, .descending = true}), (Ids{fastA, fastA2, fastB, slow, none}));
  EXPECT_EQ(ids({.sort = TrackColumn::bpm}), (Ids{slow, fastA, fastA2, fastB, none}));
  EXPECT_EQ(ids({}), (Ids{fastA, fastA2, slow, fastB, none}));
  // Only the artist is reversed: within b, title x still comes before y, and the empty artist
  // stays last.
  EXPECT_EQ(ids({.descending = true}), (Ids{slow, fastB, fastA, fastA2, none}));
  // A sort value outside the known columns falls back to the artist order.
  EXPECT_EQ(ids({.sort = static_cast<TrackColumn>(9)}), ids({}));
  // The track with the empty artist comes first here, since only an empty value in the sorted
  // column itself goes last.
  EXPECT_EQ(ids({.sort = TrackColumn::title}), (Ids{none, slow, fastB, fastA, fastA2}));
}

TEST_F(TrackSearch, LimitsMissingOnlyAndTheUnsignedMaximum) {
  const auto a = add("1.mp3", {.artist = "a"});
  const auto b = add("2.mp3", {.artist = "b"});
  test::RawDb raw(dir / "library.db");
  raw.exec("UPDATE tracks SET missing = 1 WHERE id = " + std::to_string(b));
  // Zero means no rows, not an unlimited search.
  EXPECT_EQ(ids({.limit = 0}), Ids{});
  EXPECT_EQ(ids({.limit = 1}), Ids{a});
  EXPECT_EQ(ids({.limit = std::numeric_limits<std::uint64_t>::max()}), (Ids{a, b}));
  EXPECT_EQ(ids({.missingOnly = true}), Ids{b});
}

TEST_F(TrackSearch, ADirectSortOrderTermMatchesTheIndexedOrder) {
  // The search reads its default order from an index; the rows must be the
  // ones a plain sort gives.
  for (int i = 0; i < 60; ++i) {
    // Nine of the 60 tracks have no artist, so the 51 others fill the limit of 50 and an empty
    // artist in the result shows a wrong order. Artist and title repeat every 15 tracks, which
    // leaves many ties to the id.
    add(std::to_string(i) + ".mp3", {.artist = i % 7 == 0 ? "" : std::string(1, static_cast<char>('a' + i % 5)),
                                     .title = std::string(1, static_cast<char>('a' + i % 3))});
  }
  test::RawDb raw(dir / "library.db");
  for (bool descending : {false, true}) {
    std::string order = descending ? "DESC" : "";
    Ids expected;
    // NOT INDEXED keeps SQLite from using an index on tracks, so the expected rows come from a
    // real sort and not from the order under test.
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
    // Gives 150 tracks with "common beat" and 50 with "quiet". The word rare lands on tracks 0,
    // 50, 100 and 150, two of each kind.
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
      // The four rare matches stay below every limit, while the 150 common ones are cut at 5 and
      // 20 but not at 1000.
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
  // Both words exist, but no track has the two together, so this must be empty.
  EXPECT_EQ(ids({.text = "common quiet"}), Ids{});
  // Eleven tracks have the word and the artist a, so the limit must be filled although the filter
  // rejects most of the common matches.
  EXPECT_EQ(ids({.text = "common", .artist = "a", .limit = 3}).size(), 3U);
}

}  // namespace
}  // namespace vek::core::library
