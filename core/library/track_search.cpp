#include "core/library/track_search.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/library/database.h"
#include "core/library/track_rows.h"

namespace vek::core::library {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::string_view matchCondition =
    "t.id IN (SELECT rowid FROM tracks_search WHERE tracks_search MATCH ?)";
constexpr std::string_view idSetCondition = "vek_in_ids(?, t.id)";

bool isWildcardWord(std::string_view word) { return word.find_first_of("*?") != std::string_view::npos; }

struct SortTerms {
  std::string_view sort;
  std::string_view tieBreak;
};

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
    default:
      return {"t.artist_key = '', t.artist_key", ", t.title_key"};
  }
}

}  // namespace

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
  for (std::string_view word : words) {
    if (isWildcardWord(word)) {
      conditions.emplace_back("t.any_key GLOB ?");
      out.parameters.push_back("*" + globPattern(word) + "*");
    }
  }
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
  sql += ", t.id LIMIT ";
  sql += std::to_string(limit);
  return out;
}

namespace {

constexpr const char* idSetType = "vek-track-id-set";

// The ids of the full-text matches as a bit per id; ids beyond the bits are
// looked up in the sorted list.
struct IdSet {
  std::vector<std::int64_t> sorted;
  std::vector<std::uint64_t> bits;

  explicit IdSet(std::vector<std::int64_t> ids) : sorted(std::move(ids)) {
    constexpr std::int64_t maxBits = std::int64_t{1} << 26;  // 8 MiB of bits at most
    const std::int64_t largest = sorted.empty() ? 0 : sorted.back();
    bits.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(largest, 0, maxBits) / 64 + 1), 0);
    for (std::int64_t id : sorted) {
      if (id >= 0 && id / 64 < static_cast<std::int64_t>(bits.size())) {
        bits[static_cast<std::size_t>(id / 64)] |= std::uint64_t{1} << (id % 64);
      }
    }
  }
  bool contains(std::int64_t id) const {
    if (id >= 0 && id / 64 < static_cast<std::int64_t>(bits.size())) {
      return (bits[static_cast<std::size_t>(id / 64)] >> (id % 64)) & 1U;
    }
    return std::binary_search(sorted.begin(), sorted.end(), id);
  }
};

// vek_in_ids(set, id): whether id is in the IdSet bound as a pointer.
void inIds(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto* ids = static_cast<const IdSet*>(sqlite3_value_pointer(arguments[0], idSetType));
  sqlite3_result_int(context, ids != nullptr && ids->contains(sqlite3_value_int64(arguments[1])) ? 1 : 0);
}

std::expected<std::vector<std::int64_t>, std::string> matchingIds(sqlite3* database, const std::string& match) {
  auto statement = prepareStatement(database, "SELECT rowid FROM tracks_search WHERE tracks_search MATCH ?");
  if (!statement) {
    return std::unexpected(statement.error());
  }
  statement->bindString(1, match);
  std::vector<std::int64_t> ids;
  auto read = forEachRow(*statement, [&ids](Statement& row) { ids.push_back(sqlite3_column_int64(row.handle(), 0)); });
  if (!read) {
    return std::unexpected(read.error());
  }
  if (!std::is_sorted(ids.begin(), ids.end())) {
    std::sort(ids.begin(), ids.end());
  }
  return ids;
}

// The largest track id: about the number of tracks, found without counting.
std::expected<std::int64_t, std::string> largestTrackId(sqlite3* database) {
  auto statement = prepareStatement(database, "SELECT max(id) FROM tracks");
  if (!statement) {
    return std::unexpected(statement.error());
  }
  return countRows(*statement);
}

}  // namespace

void registerSearchFunctions(sqlite3* database) {
  sqlite3_create_function_v2(database, "vek_in_ids", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, inIds, nullptr,
                             nullptr, nullptr);
}

std::expected<std::vector<api::LibraryTrack>, std::string> searchTracks(sqlite3* database,
                                                                        const api::LibraryQuery& query) {
  SearchStatement search = buildSearch(query);
  // A common word matches a large share of the library. Looking each match up
  // and sorting them all costs far more than reading the artist order's index
  // from its start until the limit is reached, testing each entry against the
  // list of matches; a rare word is the other way round. Both forms give the
  // same rows in the same order (the order ends with the unique id), so the
  // choice only follows the number of matches.
  std::optional<IdSet> ids;
  const bool hasMatch = search.sql.find(matchCondition) != std::string::npos;
  if (hasMatch && query.sort == api::TrackColumn::artist && query.limit > 0) {
    auto matched = matchingIds(database, search.parameters[0]);
    if (!matched) {
      return std::unexpected(matched.error());
    }
    const double n = static_cast<double>(matched->size());
    const double limit = static_cast<double>(query.limit);
    auto total = n > limit ? largestTrackId(database) : std::expected<std::int64_t, std::string>(0);
    if (!total) {
      return std::unexpected(total.error());
    }
    if (n > limit && n * n * 10.0 > static_cast<double>(*total) * limit) {
      ids.emplace(std::move(*matched));
      search.sql.replace(search.sql.find(matchCondition), matchCondition.size(), idSetCondition);
    }
  }
  auto statement = prepareStatement(database, search.sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  for (std::size_t i = 0; i < search.parameters.size(); ++i) {
    if (i == 0 && ids) {
      sqlite3_bind_pointer(statement->handle(), 1, &*ids, idSetType, nullptr);
    } else {
      statement->bindString(static_cast<int>(i + 1), search.parameters[i]);
    }
  }
  return collectTracks(*statement, static_cast<std::size_t>(std::min<std::uint64_t>(query.limit, 4096)));
}

}  // namespace vek::core::library
