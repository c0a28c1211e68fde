/*
 * Translates a LibraryQuery into one SQL statement and runs it, or answers from a SearchIndex
 * where possible. buildSearch collects conditions and their parameters in step, then adds the
 * order and the limit. searchTracks asks the index for ids, lets tracksById turn them into rows,
 * and falls back to plainSearch whenever either gives no complete answer. The index path and its
 * fallback share one transaction, so ids and rows come from the same state of the database.
 */
#include "core/library/track_search.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <ranges>

#include "core/library/database.h"
#include "core/library/track_rows.h"

namespace vek::core::library {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::string_view matchCondition =
    "t.id IN (SELECT rowid FROM tracks_search WHERE tracks_search MATCH ?)";

// Such words take the GLOB path in buildSearch, because inside a quoted full-text phrase these
// characters would not act as wildcards.
bool isWildcardWord(std::string_view word) { return word.find_first_of("*?") != std::string_view::npos; }

struct SortTerms {
  std::string_view sort;
  std::string_view tieBreak;
};

// Each sort begins with a test that is 0 for a present value and 1 for an empty one, so tracks
// lacking the value come last. buildSearch appends DESC after the whole term, where it binds only
// to the value itself: empties stay last in descending order too, and the tie-breaks stay
// ascending.
SortTerms sortTerms(api::TrackColumn column) {
  switch (column) {
    case api::TrackColumn::title:
      return {"t.title_key = '', t.title_key", ", t.artist_key"};
    case api::TrackColumn::genre:
      return {"t.genre_key = '', t.genre_key", ", t.artist_key, t.title_key"};
    case api::TrackColumn::year:
      return {"t.year = 0, t.year", ", t.artist_key, t.title_key"};
    case api::TrackColumn::time:
      return {"t.duration = 0, t.duration", ", t.artist_key, t.title_key"};
    case api::TrackColumn::bpm:
      return {"t.bpm IS NULL, t.bpm", ", t.artist_key, t.title_key"};
    case api::TrackColumn::artist:
      break;
  }
  return {"t.artist_key = '', t.artist_key", ", t.title_key"};  // artist, or a byte outside the enumeration
}

}  // namespace

// The words are views into the given text, which must outlive them.
std::vector<std::string_view> splitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSeparator(text[i])) {
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && !isSeparator(text[i])) {
      ++i;
    }
    if (i > start) {
      words.push_back(text.substr(start, i - start));
    }
  }
  return words;
}

// GLOB is case-sensitive and the stored keys are folded, so the text is folded first. A "[" would
// open a character class; "[[]" is a class holding just that character, so "A[b" becomes "a[[]b".
std::string globPattern(std::string_view text) {
  const std::string folded = foldText(text);
  std::string pattern;
  pattern.reserve(folded.size());
  for (char c : folded) {
    if (c == '[') {
      pattern += "[[]";
    } else {
      pattern.push_back(c);
    }
  }
  return pattern;
}

SearchStatement buildSearch(const api::LibraryQuery& query) {
  std::vector<std::string> conditions;
  SearchStatement out;
  const std::vector<std::string_view> words = splitWords(query.text);

  std::string match;
  // Each plain word becomes a quoted prefix term with inner quotes doubled, so query operators
  // typed by the user stay plain text. The words dj and sha"d give "dj"* "sha""d"*, and the space
  // between terms means both must match.
  for (std::string_view word : words) {
    if (isWildcardWord(word)) {
      continue;
    }
    if (!match.empty()) {
      match.push_back(' ');
    }
    match.push_back('"');
    for (char c : word) {
      if (c == '"') {
        match.push_back('"');
      }
      match.push_back(c);
    }
    match += "\"*";
  }
  if (!match.empty()) {
    conditions.emplace_back(matchCondition);
    out.parameters.push_back(std::move(match));
  }
  // Every condition with a "?" placeholder must be added together with its parameter, since
  // plainSearch binds by position alone. The added stars let the word match anywhere in the key:
  // a?c is bound as *a?c*.
  for (std::string_view word : words) {
    if (isWildcardWord(word)) {
      conditions.emplace_back("t.any_key GLOB ?");
      out.parameters.push_back("*" + globPattern(word) + "*");
    }
  }
  // No stars are added here, so a filter must match the whole key unless the user types wildcards.
  // An empty value sets no condition.
  const auto filter = [&](const std::string& value, std::string_view condition) {
    if (!value.empty()) {
      conditions.emplace_back(condition);
      out.parameters.push_back(globPattern(value));
    }
  };
  filter(query.artist, "t.artist_key GLOB ?");
  filter(query.title, "t.title_key GLOB ?");
  filter(query.genre, "t.genre_key GLOB ?");
  if (query.missingOnly) {
    conditions.emplace_back("t.missing = 1");
  }
  // Year 0 stands for no year and is excluded, or a filter of "*" would match it. As text, "199?"
  // finds 1990 to 1999.
  filter(query.year, "t.year != 0 AND CAST(t.year AS TEXT) GLOB ?");

  std::string& sql = out.sql;
  sql = "SELECT ";
  sql += trackColumns;
  sql += " FROM tracks t";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    sql += i == 0 ? " WHERE " : " AND ";
    sql += conditions[i];
  }
  const SortTerms terms = sortTerms(query.sort);
  sql += " ORDER BY ";
  sql += terms.sort;
  if (query.descending) {
    sql += " DESC";
  }
  sql += terms.tieBreak;
  // SQLite reads a LIMIT beyond the signed 64-bit range as a real and refuses
  // it; such a limit means "all rows" anyway.
  const std::uint64_t limit =
      std::min<std::uint64_t>(query.limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  // The id as last sort term makes the order total, so equal keys cannot change which rows the
  // limit cuts off.
  sql += ", t.id LIMIT ";
  sql += std::to_string(limit);
  return out;
}

namespace {

using Tracks = std::vector<api::LibraryTrack>;

std::expected<Tracks, std::string> plainSearch(sqlite3* database, const SearchStatement& search,
                                               std::uint64_t limit) {
  auto statement = prepareStatement(database, search.sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  for (std::size_t i = 0; i < search.parameters.size(); ++i) {
    statement->bindString(static_cast<int>(i + 1), search.parameters[i]);
  }
  // The limit can be as large as the query likes, so the space reserved up front is capped at 4096
  // rows; longer results still grow as needed.
  return collectTracks(*statement, static_cast<std::size_t>(std::min<std::uint64_t>(limit, 4096)));
}

// The rows of the ids, in their order; nothing when one is gone (the caller
// then asks SQLite). Rows the index kept from earlier answers are taken
// from it; one statement reads the others, in ascending id order (the
// table's own, so each page is read once): the ids go in as one JSON array.
std::expected<std::optional<Tracks>, std::string> tracksById(sqlite3* database, const std::vector<std::int64_t>& ids,
                                                             SearchIndex& index) {
  Tracks tracks(ids.size());
  std::vector<std::uint32_t> unread;  // places in ids
  for (std::uint32_t i = 0; i < ids.size(); ++i) {
    if (!index.keptRow(ids[i], tracks[i])) {
      unread.push_back(i);
    }
  }
  if (unread.empty()) {
    return std::optional<Tracks>{std::move(tracks)};
  }
  auto statement = prepareStatement(database, "SELECT " + std::string(trackColumns) +
                                                  " FROM tracks t WHERE t.id IN (SELECT value FROM json_each(?1))");
  if (!statement) {
    return std::unexpected(statement.error());
  }
  // Sorting the places by id allows the binary search below while tracks keeps the order of ids.
  // With ids 7, 3, 9 and 9 already kept, unread goes from 0, 1 to 1, 0, and the row with id 3
  // lands in tracks[1].
  std::sort(unread.begin(), unread.end(), [&ids](std::uint32_t a, std::uint32_t b) { return ids[a] < ids[b]; });
  statement->bindString(1, jsonIdArray(unread | std::views::transform([&ids](std::uint32_t at) { return ids[at]; })));
  std::size_t found = 0;
  auto read = forEachRow(*statement, [&](Statement& row) {
    const std::int64_t id = sqlite3_column_int64(row.handle(), 0);
    const auto at = std::lower_bound(unread.begin(), unread.end(), id,
                                     [&ids](std::uint32_t i, std::int64_t value) { return ids[i] < value; });
    if (at != unread.end() && ids[*at] == id) {
      tracks[*at] = readTrackRow(row);
      index.keepRow(tracks[*at]);
      ++found;
    }
  });
  if (!read) {
    return std::unexpected(read.error());
  }
  // Fewer rows than places means some slot in tracks is still blank, so no partial list is
  // returned. An id listed twice among the unread ends here too, as its row fills only one place.
  if (found != unread.size()) {
    return std::optional<Tracks>{};
  }
  return std::optional<Tracks>{std::move(tracks)};
}

}  // namespace

std::expected<std::vector<api::LibraryTrack>, std::string> searchTracks(sqlite3* database,
                                                                        const api::LibraryQuery& query,
                                                                        SearchIndex* index) {
  const SearchStatement plain = buildSearch(query);
  if (query.limit == 0) {
    return Tracks{};
  }
  // Inside a caller's transaction the connection may hold changes of its own
  // that may still be rolled back, and the index holds committed rows only:
  // the plain statement answers there.
  if (index != nullptr && !inTransaction(database) && execSql(database, "BEGIN")) {
    std::optional<Tracks> found;
    // An error from tracksById and a missing row are treated alike: found stays empty and the
    // plain statement decides the result, including any error reported.
    if (auto ids = index->find(database, query)) {
      if (auto tracks = tracksById(database, *ids, *index); tracks && *tracks) {
        found = std::move(**tracks);
      }
    }
    // The fallback runs before COMMIT, and the rows are fully copied by then, so nothing is still
    // being read when the transaction ends. No path returns between BEGIN and COMMIT; an early
    // return added there would leave the connection in a transaction.
    std::expected<Tracks, std::string> result =
        found ? std::expected<Tracks, std::string>(std::move(*found)) : plainSearch(database, plain, query.limit);
    (void)execSql(database, "COMMIT");
    return result;
  }
  return plainSearch(database, plain, query.limit);
}

}  // namespace vek::core::library
