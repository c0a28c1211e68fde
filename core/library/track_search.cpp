#include "core/library/track_search.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/library/database.h"
#include "core/library/track_rows.h"

namespace vek::core::library {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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
    conditions.emplace_back("t.id IN (SELECT rowid FROM tracks_search WHERE tracks_search MATCH ?)");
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

std::expected<std::vector<api::LibraryTrack>, std::string> searchTracks(sqlite3* database,
                                                                        const api::LibraryQuery& query) {
  const SearchStatement search = buildSearch(query);
  auto statement = prepareStatement(database, search.sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  for (std::size_t i = 0; i < search.parameters.size(); ++i) {
    statement->bindString(static_cast<int>(i + 1), search.parameters[i]);
  }
  return collectTracks(*statement);
}

}  // namespace vek::core::library
