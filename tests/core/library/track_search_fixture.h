// The track search tests' library: a fresh library file and the search on
// its connection, and a library and queries where every path of the search
// and of its index has work.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/library/database.h"
#include "core/library/track_rows.h"
#include "core/library/track_search.h"
#include "tests/core/library/library_test_util.h"

namespace vek::core::library {

using api::LibraryQuery;
using api::TrackColumn;

// Each test runs on a library file of its own, so ids and rows never carry over from one test to
// the next. Rows go in through add and come back through ids, and a test may also change the file
// through a second, raw connection.
class TrackSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir / "library.db");
    ASSERT_TRUE(opened) << opened.error();
    connection = std::move(*opened);
  }

  // Stores the track through the connection's own statements, then reads its id over a separate
  // connection, which works only because the write is committed by then. The name is pasted into
  // the SQL as it is, so it must hold no single quote.
  std::int64_t add(const std::string& file, TrackTags tags) {
    EXPECT_TRUE(upsertTrack(connection.trackStatements, "/m/" + file, {1, 1}, tags, false));
    test::RawDb raw(dir / "library.db");
    return raw.integer("SELECT id FROM tracks WHERE path = '/m/" + file + "'");
  }

  // Keeps the order of the search, so comparing with a list checks sorting as well as membership.
  // A failed search is reported and gives an empty list.
  std::vector<std::int64_t> ids(const LibraryQuery& q) {
    auto found = searchTracks(connection.db(), q);
    EXPECT_TRUE(found) << found.error();
    std::vector<std::int64_t> out;
    for (const auto& t : found.value_or(std::vector<api::LibraryTrack>{})) {
      out.push_back(t.id);
    }
    return out;
  }

  // Declared before the connection so that it is destroyed after it: the database closes while its
  // folder still exists.
  test::TempDir dir;
  Connection connection;
};

using Ids = std::vector<std::int64_t>;

// A library where every plan and every cache path has work: empty values,
// accents, brackets, words in several columns, years of odd lengths.
inline void addVariedTracks(const std::function<void(const std::string&, TrackTags)>& add, int count, int seed) {
  // 7 and 8 share no factor, so eight tracks in a row take each artist once: i = 1 gives "[x]
  // Crew", i = 2 gives "Gamma". A negative i would index out of range.
  const std::vector<std::string> artists{"", "Alpha", "alpha", "Ärger", "Beta Band", "beta", "Gamma", "[x] Crew"};
  const std::vector<std::string> genres{"", "House", "Deep House", "Techno", "Dub"};
  for (int n = 0; n < count; ++n) {
    const int i = n + seed;
    TrackTags tags;
    tags.artist = artists[static_cast<std::size_t>(i * 7 % 8)];
    // i = 60 gives "Love Song 23 Zyx" and i = 85 gives "Love Song 11 Beat-It". The "Love" titles
    // are the ones with an empty genre, as both follow i % 5.
    tags.title = std::string(i % 5 == 0 ? "Love " : "") + "Song " + std::to_string(i % 37) + (i % 60 == 0 ? " Zyx" : "") +
                 (i % 17 == 0 ? " Beat-It" : "");
    tags.album = i % 3 == 0 ? "Café" : "Blue";
    tags.genre = genres[static_cast<std::size_t>(i % 5)];
    // The year 19 is matched by both "19" and "19*", while 1960 to 1999 match only the second.
    tags.year = i % 6 == 0 ? 0 : (i % 11 == 0 ? 19 : 1960 + i % 45);
    tags.duration = i % 13 == 0 ? 0 : 100 + i % 17;
    add(std::to_string(i) + ".mp3", tags);
  }
}

inline const std::vector<LibraryQuery>& variedQueries() {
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

using test::plainIds;

// Every query of the list in every order, direction and a few limits.
template <typename Check>
void forEveryVariant(Check&& check) {
  // Each query runs 42 times: 7 sorts, 2 directions, 3 limits.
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

}  // namespace vek::core::library
