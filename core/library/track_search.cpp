#include "core/library/track_search.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>

#include "core/library/database.h"
#include "core/library/track_rows.h"

namespace vek::core::library {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::string_view matchCondition =
    "t.id IN (SELECT rowid FROM tracks_search WHERE tracks_search MATCH ?)";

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
      break;
  }
  return {"t.artist_key = '', t.artist_key", ", t.title_key"};  // artist, or a byte outside the enumeration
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

// The search proper, in a form SQLite answers quickly for every query the
// track list makes, with the same rows in the same order as the statement of
// buildSearch:
//
// 1. Each condition gives the set of track ids it holds for, read from a
//    narrow index (the full-text index for plain words, a key range for a
//    filter that starts with plain text, year ranges, the index of missing
//    tracks, the artist order's entries for wildcard words, looked through
//    for the word's plain bytes first). Each reading uses the condition's own
//    text, so the set is exact; the added ranges only narrow what is read.
//    A condition that turns out to hold for a large share of the library is
//    not read to its end but tested on the rows of the final statement.
// 2. The sets are intersected as bitmaps. Few matches: those rows are read by
//    id and sorted by SQLite. Many: the index of the sort order is read from
//    its start and each entry tested against the bitmap until the limit is
//    reached. Without conditions the sort order's index is read to the limit.
//
// Every final statement ends its order with the unique id, so the choice
// between them follows only the cost. Everything runs in one read
// transaction, so all the sets and the rows come from the same snapshot.

constexpr const char* idSetType = "vek-track-id-set";

// Ids up to this value are kept as a bitmap (16 MiB at most); a library
// whose ids go beyond it is searched with the plain statement.
constexpr std::int64_t largestMappedId = std::int64_t{1} << 27;

struct IdBits {
  std::vector<std::uint64_t> words;

  explicit IdBits(std::int64_t largest) : words(static_cast<std::size_t>(largest / 64 + 1), 0) {}
  void set(std::int64_t id) {
    if (id >= 0 && id / 64 < static_cast<std::int64_t>(words.size())) {
      words[static_cast<std::size_t>(id / 64)] |= std::uint64_t{1} << (id % 64);
    }
  }
  bool contains(std::int64_t id) const {
    return id >= 0 && id / 64 < static_cast<std::int64_t>(words.size()) &&
           ((words[static_cast<std::size_t>(id / 64)] >> (id % 64)) & 1U) != 0;
  }
  void intersect(const IdBits& other) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      words[i] &= i < other.words.size() ? other.words[i] : 0;
    }
  }
  std::uint64_t count() const {
    std::uint64_t n = 0;
    for (std::uint64_t w : words) {
      n += static_cast<std::uint64_t>(std::popcount(w));
    }
    return n;
  }
  // The ids as a JSON array, ascending.
  std::string json() const {
    std::string out = "[";
    for (std::size_t i = 0; i < words.size(); ++i) {
      for (std::uint64_t w = words[i]; w != 0; w &= w - 1) {
        if (out.size() > 1) {
          out.push_back(',');
        }
        out += std::to_string(static_cast<std::int64_t>(i * 64) + std::countr_zero(w));
      }
    }
    out.push_back(']');
    return out;
  }
};

// vek_in_ids(set, id): whether id is in the IdBits bound as a pointer.
void inIds(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto* ids = static_cast<const IdBits*>(sqlite3_value_pointer(arguments[0], idSetType));
  sqlite3_result_int(context, ids != nullptr && ids->contains(sqlite3_value_int64(arguments[1])) ? 1 : 0);
}

// vek_contains(text, bytes): whether the bytes stand in the text in a row.
void containsBytes(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto* text = static_cast<const char*>(sqlite3_value_blob(arguments[0]));
  const int textSize = sqlite3_value_bytes(arguments[0]);
  const auto* needle = static_cast<const char*>(sqlite3_value_blob(arguments[1]));
  const int needleSize = sqlite3_value_bytes(arguments[1]);
  const std::string_view haystack(text != nullptr ? text : "", text != nullptr ? static_cast<std::size_t>(textSize) : 0);
  const std::string_view bytes(needle != nullptr ? needle : "",
                               needle != nullptr ? static_cast<std::size_t>(needleSize) : 0);
  sqlite3_result_int(context, haystack.find(bytes) != std::string_view::npos ? 1 : 0);
}

using Parameter = std::variant<std::string, std::int64_t>;

// A statement whose first column is a track id, and the condition of the
// plain statement it stands for with that condition's parameter.
struct IdSource {
  std::string sql;
  std::vector<Parameter> parameters;
  std::string_view condition;
  std::optional<std::string> conditionParameter;
  bool complete = false;  // always read to its end (the full-text matches)
  // The range the reading is narrowed to, counted without testing the
  // pattern: "SELECT count(*) FROM (SELECT 1 ... LIMIT ?)", empty for none.
  std::string rangeCount;
  std::vector<Parameter> rangeParameters;
  // The key column the condition tests, when its reading has to look at
  // every entry of an index (no range to narrow it).
  std::string_view scannedColumn;
};

// The statement that counts the index entries in a range, up to a limit.
std::string rangeCountSql(std::string_view index, std::string_view range) {
  std::string sql = "SELECT count(*) FROM (SELECT 1 FROM tracks INDEXED BY ";
  sql += index;
  sql += " WHERE ";
  sql += range;
  sql += " LIMIT ?)";
  return sql;
}

// The bytes of a GLOB pattern before its first wildcard, as far as they are
// ASCII: a string the pattern matches starts with exactly these bytes (an
// ASCII character of a pattern matches only that byte, whatever else the
// string holds).
std::string_view literalPrefix(std::string_view pattern) {
  std::size_t n = 0;
  while (n < pattern.size() && static_cast<unsigned char>(pattern[n]) < 0x80 && pattern[n] != '*' &&
         pattern[n] != '?' && pattern[n] != '[') {
    ++n;
  }
  return pattern.substr(0, n);
}

// A filter on one key column: the GLOB itself, narrowed to the range of keys
// that start with the pattern's literal prefix.
IdSource keyFilter(std::string_view index, std::string_view column, const std::string& pattern) {
  IdSource source;
  source.sql = "SELECT id FROM tracks INDEXED BY ";
  source.sql += index;
  source.sql += " WHERE ";
  source.sql += column;
  source.sql += " GLOB ?";
  source.parameters.emplace_back(pattern);
  const std::string_view prefix = literalPrefix(pattern);
  if (!prefix.empty()) {
    std::string upper(prefix);
    upper.back() = static_cast<char>(upper.back() + 1);  // an ASCII byte: no carry
    std::string range(column);
    range += " >= ? AND ";
    range += column;
    range += " < ?";
    source.sql += " AND " + range;
    source.rangeCount = rangeCountSql(index, range);
    source.rangeParameters = {std::string(prefix), std::move(upper)};
    source.parameters.insert(source.parameters.end(), source.rangeParameters.begin(), source.rangeParameters.end());
  } else {
    source.scannedColumn = column;
  }
  return source;
}

// The year filter. The years are stored as integers (the upsert binds them
// so), and the decimal text of an integer starts with the digits d (no
// leading zero) exactly when the integer is d, or d followed by one to
// nineteen more digits: ranges of the year index that hold every match.
IdSource yearFilter(const std::string& pattern) {
  IdSource source;
  source.sql = "SELECT id FROM tracks INDEXED BY tracks_by_year WHERE year != 0 AND CAST(year AS TEXT) GLOB ?";
  source.parameters.emplace_back(pattern);
  const std::string_view prefix = literalPrefix(pattern);
  const bool digits = !prefix.empty() && prefix.size() <= 18 && prefix[0] != '0' &&
                      std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) {
    source.scannedColumn = "year";
    return source;
  }
  std::int64_t low = 0;
  for (char c : prefix) {
    low = low * 10 + (c - '0');
  }
  std::int64_t width = 1;  // 10 to the number of added digits
  std::string range = "(";
  for (bool first = true;; first = false) {
    if (!first) {
      range += " OR ";
    }
    range += "year BETWEEN ? AND ?";
    source.rangeParameters.emplace_back(low);
    source.rangeParameters.emplace_back(low + (width - 1));
    if (prefix.size() == pattern.size() || low > std::numeric_limits<std::int64_t>::max() / 10 ||
        width > std::numeric_limits<std::int64_t>::max() / 10) {
      break;
    }
    // The next length: low * 10 + (width * 10 - 1) must not overflow.
    const std::int64_t nextLow = low * 10;
    const std::int64_t nextWidth = width * 10;
    if (nextLow > std::numeric_limits<std::int64_t>::max() - (nextWidth - 1)) {
      range += " OR year >= ?";
      source.rangeParameters.emplace_back(nextLow);
      break;
    }
    low = nextLow;
    width = nextWidth;
  }
  range += ")";
  source.sql += " AND " + range;
  source.parameters.insert(source.parameters.end(), source.rangeParameters.begin(), source.rangeParameters.end());
  // Counted range by range (they do not overlap): one count over all of them
  // would collect the ids to drop doubles.
  const std::size_t limitIndex = source.rangeParameters.size() + 1;
  const std::string limit = " LIMIT ?" + std::to_string(limitIndex) + ")";
  source.rangeCount = "SELECT 0";
  for (std::size_t i = 0; i < source.rangeParameters.size(); i += 2) {
    source.rangeCount += " + (SELECT count(*) FROM (SELECT 1 FROM tracks INDEXED BY tracks_by_year WHERE year ";
    if (i + 1 < source.rangeParameters.size()) {
      source.rangeCount += "BETWEEN ?" + std::to_string(i + 1) + " AND ?" + std::to_string(i + 2);
    } else {
      source.rangeCount += ">= ?" + std::to_string(i + 1);
    }
    source.rangeCount += limit + ")";
  }
  return source;
}

// Whether the entries of the sort order's index hold the column.
bool orderCovers(api::TrackColumn sort, std::string_view column) {
  if (column == "artist_key" || column == "title_key") {
    return true;  // the artist order has both; every other order breaks ties by them
  }
  switch (sort) {
    case api::TrackColumn::title:
    case api::TrackColumn::time:
    case api::TrackColumn::bpm:
      return false;
    case api::TrackColumn::genre:
      return column == "genre_key";
    case api::TrackColumn::year:
      return column == "year";
    case api::TrackColumn::artist:
      break;
  }
  return column == "any_key";  // artist, or a byte outside the enumeration
}

std::string_view orderIndex(api::TrackColumn column, bool descending) {
  switch (column) {
    case api::TrackColumn::title:
      return descending ? "tracks_by_title_order_desc" : "tracks_by_title_order";
    case api::TrackColumn::genre:
      return descending ? "tracks_by_genre_order_desc" : "tracks_by_genre_order";
    case api::TrackColumn::year:
      return descending ? "tracks_by_year_order_desc" : "tracks_by_year_order";
    case api::TrackColumn::time:
      return descending ? "tracks_by_time_order_desc" : "tracks_by_time_order";
    case api::TrackColumn::bpm:
      return descending ? "tracks_by_bpm_order_desc" : "tracks_by_bpm_order";
    case api::TrackColumn::artist:
      break;
  }
  return descending ? "tracks_by_artist_order_desc" : "tracks_by_artist_order";  // artist, or outside the enumeration
}

// The longest run of ASCII bytes of a folded wildcard word without "*" and
// "?": every string the word's pattern matches holds these bytes in a row.
std::string longestLiteral(std::string_view folded) {
  std::string_view best;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= folded.size(); ++i) {
    const bool cut = i == folded.size() || folded[i] == '*' || folded[i] == '?' ||
                     static_cast<unsigned char>(folded[i]) >= 0x80;
    if (cut) {
      if (i - start > best.size()) {
        best = folded.substr(start, i - start);
      }
      start = i + 1;
    }
  }
  return std::string(best);
}

// The id sources of the query's conditions, in the order of buildSearch.
std::vector<IdSource> idSources(const api::LibraryQuery& query, const SearchStatement& plain) {
  std::vector<IdSource> sources;
  std::size_t next = 0;  // the plain statement's next parameter
  const auto withCondition = [&](IdSource source, std::string_view condition, bool hasParameter) {
    source.condition = condition;
    if (hasParameter) {
      source.conditionParameter = plain.parameters[next++];
    }
    sources.push_back(std::move(source));
  };
  if (plain.sql.find(matchCondition) != std::string::npos) {
    IdSource fullText;
    fullText.sql = "SELECT rowid FROM tracks_search WHERE tracks_search MATCH ?";
    fullText.parameters.emplace_back(plain.parameters[next]);
    fullText.complete = true;
    withCondition(std::move(fullText), matchCondition, true);
  }
  for (std::string_view word : splitWords(query.text)) {
    if (!isWildcardWord(word)) {
      continue;
    }
    // The bytes the pattern needs are looked for first: far cheaper than the
    // pattern itself, which then runs on the few entries that hold them.
    IdSource scan;
    scan.sql = "SELECT id FROM tracks INDEXED BY tracks_by_artist_order WHERE ";
    const std::string literal = longestLiteral(foldText(word));
    if (!literal.empty()) {
      scan.sql += "vek_contains(any_key, ?) AND ";
      scan.parameters.emplace_back(literal);
    }
    scan.sql += "any_key GLOB ?";
    scan.parameters.emplace_back(plain.parameters[next]);
    scan.scannedColumn = "any_key";
    withCondition(std::move(scan), "t.any_key GLOB ?", true);
  }
  if (!query.artist.empty()) {
    withCondition(keyFilter("tracks_by_artist_title", "artist_key", plain.parameters[next]), "t.artist_key GLOB ?",
                  true);
  }
  if (!query.title.empty()) {
    withCondition(keyFilter("tracks_by_title", "title_key", plain.parameters[next]), "t.title_key GLOB ?", true);
  }
  if (!query.genre.empty()) {
    withCondition(keyFilter("tracks_by_genre", "genre_key", plain.parameters[next]), "t.genre_key GLOB ?", true);
  }
  if (query.missingOnly) {
    IdSource missing;
    missing.sql = "SELECT id FROM tracks INDEXED BY tracks_missing WHERE missing = 1";
    withCondition(std::move(missing), "t.missing = 1", false);
  }
  if (!query.year.empty()) {
    withCondition(yearFilter(plain.parameters[next]), "t.year != 0 AND CAST(t.year AS TEXT) GLOB ?", true);
  }
  return sources;
}

void bindParameter(Statement& statement, int index, const Parameter& parameter) {
  if (const auto* text = std::get_if<std::string>(&parameter)) {
    statement.bindString(index, *text);
  } else {
    statement.bindInt64(index, std::get<std::int64_t>(parameter));
  }
}

// Reads the source's ids into the bits; gives false, leaving the bits
// incomplete, as soon as more than `cap` ids came.
std::expected<bool, std::string> readIds(sqlite3* database, const IdSource& source, IdBits& bits, std::uint64_t cap) {
  auto statement = prepareStatement(database, source.sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  for (std::size_t i = 0; i < source.parameters.size(); ++i) {
    bindParameter(*statement, static_cast<int>(i + 1), source.parameters[i]);
  }
  std::uint64_t count = 0;
  while (true) {
    auto row = stepQuery(*statement);
    if (!row) {
      statement->reset();
      return std::unexpected(row.error());
    }
    if (!*row) {
      break;
    }
    bits.set(sqlite3_column_int64(statement->handle(), 0));
    if (++count > cap && !source.complete) {
      statement->reset();
      return false;
    }
  }
  statement->reset();
  return true;
}

std::expected<std::uint64_t, std::string> countRange(sqlite3* database, const IdSource& source, std::uint64_t cap) {
  auto statement = prepareStatement(database, source.rangeCount);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  int index = 1;
  for (const Parameter& parameter : source.rangeParameters) {
    bindParameter(*statement, index++, parameter);
  }
  statement->bindInt64(index, static_cast<std::int64_t>(std::min<std::uint64_t>(cap, INT64_MAX - 1) + 1));
  auto counted = countRows(*statement);
  if (!counted) {
    return std::unexpected(counted.error());
  }
  return static_cast<std::uint64_t>(*counted);
}

std::expected<std::int64_t, std::string> largestTrackId(sqlite3* database) {
  auto statement = prepareStatement(database, "SELECT max(id) FROM tracks");
  if (!statement) {
    return std::unexpected(statement.error());
  }
  return countRows(*statement);
}

using Tracks = std::vector<api::LibraryTrack>;

// The plan of the header comment; nothing when the library's ids are too
// large for a bitmap.
std::expected<std::optional<Tracks>, std::string> plannedSearch(sqlite3* database, const api::LibraryQuery& query,
                                                                const SearchStatement& plain) {
  const std::size_t orderAt = plain.sql.find(" ORDER BY ");
  const std::string select = "SELECT " + std::string(trackColumns) + " FROM tracks t";
  const std::string order = plain.sql.substr(orderAt);
  const std::string indexed = " INDEXED BY " + std::string(orderIndex(query.sort, query.descending));
  const std::size_t reserve = static_cast<std::size_t>(std::min<std::uint64_t>(query.limit, 4096));

  const std::vector<IdSource> sources = idSources(query, plain);
  if (sources.empty()) {
    auto statement = prepareStatement(database, select + indexed + order);
    if (!statement) {
      return std::unexpected(statement.error());
    }
    return collectTracks(*statement, reserve);
  }

  auto largest = largestTrackId(database);
  if (!largest) {
    return std::unexpected(largest.error());
  }
  if (*largest > largestMappedId) {
    return std::optional<Tracks>{};
  }
  // A condition that holds for more than a quarter of the library is not
  // worth its set: it is tested on the rows the final statement reads
  // instead, which then stops after at most about four times the limit. A
  // range is counted first, which costs far less than testing the pattern.
  const std::uint64_t cap = static_cast<std::uint64_t>(*largest) / 4 + query.limit;
  std::optional<IdBits> matches;
  std::vector<const IdSource*> tested;
  for (const IdSource& source : sources) {
    // A condition that would look at every entry of some index anyway is
    // tested on the entries of the sort order's index when they hold its
    // column: that reading stops at the limit.
    if (!source.scannedColumn.empty() && orderCovers(query.sort, source.scannedColumn)) {
      tested.push_back(&source);
      continue;
    }
    if (!source.rangeCount.empty()) {
      auto inRange = countRange(database, source, cap);
      if (!inRange) {
        return std::unexpected(inRange.error());
      }
      if (*inRange > cap) {
        tested.push_back(&source);
        continue;
      }
    }
    IdBits bits(*largest);
    auto read = readIds(database, source, bits, cap);
    if (!read) {
      return std::unexpected(read.error());
    }
    if (!*read) {
      tested.push_back(&source);
      continue;
    }
    if (matches) {
      matches->intersect(bits);
    } else {
      matches.emplace(std::move(bits));
    }
    if (matches->count() == 0) {
      return std::optional<Tracks>{Tracks{}};
    }
  }
  std::string where;
  std::vector<const std::string*> parameters;
  for (const IdSource* source : tested) {
    where += " AND ";
    where += source->condition;
    if (source->conditionParameter) {
      parameters.push_back(&*source->conditionParameter);
    }
  }
  const auto bindTested = [&parameters](Statement& statement, int first) {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      statement.bindString(first + static_cast<int>(i), *parameters[i]);
    }
  };

  if (!matches) {
    // Every condition is common: the sort order's index is read, testing them.
    auto statement = prepareStatement(database, select + indexed + " WHERE 1" + where + order);
    if (!statement) {
      return std::unexpected(statement.error());
    }
    bindTested(*statement, 1);
    return collectTracks(*statement, reserve);
  }
  // Reading a match by id and sorting it costs about ten index entries read
  // in order; reading in order covers about largest * limit / count entries.
  const std::uint64_t count = matches->count();
  const double n = static_cast<double>(count);
  const bool walk = count > query.limit &&
                    n * n * 10.0 > static_cast<double>(*largest) * static_cast<double>(query.limit);
  if (walk) {
    auto statement = prepareStatement(database, select + indexed + " WHERE vek_in_ids(?, t.id)" + where + order);
    if (!statement) {
      return std::unexpected(statement.error());
    }
    sqlite3_bind_pointer(statement->handle(), 1, &*matches, idSetType, nullptr);
    bindTested(*statement, 2);
    return collectTracks(*statement, reserve);
  }
  auto statement = prepareStatement(
      database, select + " NOT INDEXED WHERE t.id IN (SELECT value FROM json_each(?))" + where + order);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  statement->bindString(1, matches->json());
  bindTested(*statement, 2);
  return collectTracks(*statement, reserve);
}

std::expected<Tracks, std::string> plainSearch(sqlite3* database, const SearchStatement& search,
                                               std::uint64_t limit) {
  auto statement = prepareStatement(database, search.sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  for (std::size_t i = 0; i < search.parameters.size(); ++i) {
    statement->bindString(static_cast<int>(i + 1), search.parameters[i]);
  }
  return collectTracks(*statement, static_cast<std::size_t>(std::min<std::uint64_t>(limit, 4096)));
}

// The rows of the ids, in their order; nothing when one is gone (the caller
// then asks SQLite). Read in ascending id order, which walks the table's
// tree front to back, then put in the ids' order.
std::expected<std::optional<Tracks>, std::string> tracksById(sqlite3* database, const std::vector<std::int64_t>& ids) {
  auto statement = prepareStatement(database, "SELECT " + std::string(trackColumns) + " FROM tracks t WHERE t.id = ?");
  if (!statement) {
    return std::unexpected(statement.error());
  }
  std::vector<std::uint32_t> byId(ids.size());
  for (std::uint32_t i = 0; i < byId.size(); ++i) {
    byId[i] = i;
  }
  std::sort(byId.begin(), byId.end(), [&ids](std::uint32_t a, std::uint32_t b) { return ids[a] < ids[b]; });
  Tracks tracks(ids.size());
  for (std::uint32_t at : byId) {
    statement->bindInt64(1, ids[at]);
    auto row = stepQuery(*statement);
    if (!row) {
      statement->reset();
      return std::unexpected(row.error());
    }
    if (!*row) {
      statement->reset();
      return std::optional<Tracks>{};
    }
    tracks[at] = readTrackRow(*statement);
    statement->reset();
  }
  return std::optional<Tracks>{std::move(tracks)};
}

// The search answered from the cache's snapshot, when it has one for the
// data this transaction sees and the snapshot answers the query exactly.
std::optional<Tracks> cachedSearch(sqlite3* database, const api::LibraryQuery& query, SearchCache& cache) {
  auto stamp = readDataStamp(database);
  if (!stamp) {
    return std::nullopt;
  }
  const std::shared_ptr<const SearchSnapshot> snapshot = cache.snapshotFor(*stamp);
  if (!snapshot) {
    return std::nullopt;
  }
  auto ids = findTrackIds(*snapshot, database, query);
  if (!ids) {
    return std::nullopt;
  }
  auto tracks = tracksById(database, *ids);
  if (!tracks || !*tracks) {
    return std::nullopt;
  }
  return std::move(**tracks);
}

}  // namespace

void registerSearchFunctions(sqlite3* database) {
  sqlite3_create_function_v2(database, "vek_in_ids", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, inIds, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(database, "vek_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                             nullptr, containsBytes, nullptr, nullptr, nullptr);
}

std::expected<std::vector<api::LibraryTrack>, std::string> searchTracks(sqlite3* database,
                                                                        const api::LibraryQuery& query,
                                                                        SearchCache* cache) {
  const SearchStatement plain = buildSearch(query);
  if (query.limit == 0) {
    return Tracks{};
  }
  // One snapshot for every statement of the search; inside a caller's
  // transaction that one already holds.
  const bool ownTransaction = !inTransaction(database) && execSql(database, "BEGIN");
  // Inside a caller's transaction the connection may hold changes of its own
  // that no snapshot has seen.
  if (cache != nullptr && ownTransaction) {
    if (auto cached = cachedSearch(database, query, *cache)) {
      (void)execSql(database, "COMMIT");
      return std::move(*cached);
    }
  }
  auto planned = plannedSearch(database, query, plain);
  std::expected<Tracks, std::string> result = Tracks{};
  if (planned && *planned) {
    result = std::move(**planned);
  } else {
    // A library this plan cannot map, or a failure of the plan (a missing
    // index, say): the plain statement answers, or gives the error.
    result = plainSearch(database, plain, query.limit);
  }
  if (ownTransaction) {
    (void)execSql(database, "COMMIT");
  }
  return result;
}

}  // namespace vek::core::library
