#include "core/library/search_cache.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/library/database.h"
#include "core/library/track_rows.h"
#include "core/library/track_search.h"

namespace vek::core::library {

namespace {

// In the token text of a track, every token starts with tokenMark and every
// column with columnMark; the tokenizer never puts either byte in a token.
constexpr char tokenMark = '\x01';
constexpr char columnMark = '\x02';
// The full-text index keeps at most this many bytes of a token, of a query's
// token too.
constexpr int maxTokenBytes = 32768;

// A byte string to look for in many texts, with its skip table made once
// (Horspool): a search steps through a text by up to the needle's length.
class Needle {
 public:
  Needle() = default;
  explicit Needle(std::string_view text) : text_(text) {
    skip_.fill(text_.size());
    for (std::size_t i = 0; i + 1 < text_.size(); ++i) {
      skip_[static_cast<unsigned char>(text_[i])] = text_.size() - 1 - i;
    }
  }
  const std::string& text() const { return text_; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

  // Where the needle first stands in the text from `from` on.
  std::size_t find(std::string_view haystack, std::size_t from) const {
    const std::size_t n = text_.size();
    if (from > haystack.size() || haystack.size() - from < n) {
      return std::string_view::npos;
    }
    if (n == 0) {
      return from;
    }
    const char last = text_[n - 1];
    for (std::size_t i = from + n - 1; i < haystack.size(); i += skip_[static_cast<unsigned char>(haystack[i])]) {
      if (haystack[i] == last && std::memcmp(haystack.data() + i - (n - 1), text_.data(), n - 1) == 0) {
        return i - (n - 1);
      }
    }
    return std::string_view::npos;
  }

 private:
  std::string text_;
  std::array<std::size_t, 256> skip_{};
};

// One bit per byte value: letters and digits each their own, every other
// byte shared with a few. A text holding a byte has its bit set, so a text
// whose bits lack one of a pattern's cannot hold the pattern's bytes.
int byteBit(unsigned char b) {
  if (b >= 'a' && b <= 'z') {
    return b - 'a';
  }
  if (b >= '0' && b <= '9') {
    return 26 + (b - '0');
  }
  return 36 + b % 28;
}

std::uint64_t byteMask(std::string_view text) {
  std::uint64_t mask = 0;
  for (char c : text) {
    if (c != tokenMark && c != columnMark) {
      mask |= std::uint64_t{1} << byteBit(static_cast<unsigned char>(c));
    }
  }
  return mask;
}

// The distinct values of one key column, each stored once and followed by a
// NUL (so that it reads as the C string SQLite's GLOB sees), and each
// track's value.
struct Values {
  std::string arena;
  std::vector<std::uint32_t> starts;  // one more than values: the end
  std::vector<std::uint64_t> masks;
  std::vector<std::uint32_t> ofTrack;

  std::size_t size() const { return masks.size(); }
  const char* text(std::uint32_t v) const { return arena.data() + starts[v]; }
  std::string_view view(std::uint32_t v) const {
    return std::string_view(arena).substr(starts[v], starts[v + 1] - starts[v] - 1);
  }
  std::size_t bytes() const {
    return arena.capacity() + starts.capacity() * sizeof(std::uint32_t) + masks.capacity() * sizeof(std::uint64_t) +
           ofTrack.capacity() * sizeof(std::uint32_t);
  }
};

// Fills a Values. `distinct` false keeps one value per track without looking
// for equal ones: for columns where nearly every track has its own.
class Interner {
 public:
  Interner(Values& values, bool distinct, std::size_t tracks) : values_(values), distinct_(distinct) {
    values_.starts.reserve(distinct ? 64 : tracks + 1);
    values_.starts.push_back(0);
    values_.ofTrack.reserve(tracks);
    values_.masks.reserve(distinct ? 64 : tracks);
  }
  // GLOB reads a value as a C string: what follows a NUL is never looked at.
  void add(std::string_view value) {
    value = value.substr(0, value.find('\0'));
    if (!distinct_) {
      values_.ofTrack.push_back(static_cast<std::uint32_t>(values_.size()));
      append(value);
      return;
    }
    auto [at, added] = index_.try_emplace(std::string(value), static_cast<std::uint32_t>(values_.size()));
    if (added) {
      append(value);
    }
    values_.ofTrack.push_back(at->second);
  }
  void append(std::string_view value) {
    values_.arena += value;
    values_.arena.push_back('\0');
    values_.starts.push_back(static_cast<std::uint32_t>(values_.arena.size()));
    values_.masks.push_back(byteMask(value));
  }
  void finish() {
    values_.arena.shrink_to_fit();
    values_.starts.shrink_to_fit();
    values_.masks.shrink_to_fit();
    values_.ofTrack.shrink_to_fit();
  }

 private:
  Values& values_;
  bool distinct_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

// The full-text index's own tokenizer, as its table declares it.
class Tokenizer {
 public:
  explicit Tokenizer(sqlite3* database) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      return;
    }
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    void* user = nullptr;
    if (api == nullptr || api->xFindTokenizer(api, "unicode61", &user, &module_) != SQLITE_OK) {
      return;
    }
    const char* arguments[] = {"remove_diacritics", "2"};
    if (module_.xCreate(user, arguments, 2, &instance_) != SQLITE_OK) {
      instance_ = nullptr;
    }
  }
  ~Tokenizer() {
    if (instance_ != nullptr) {
      module_.xDelete(instance_);
    }
  }
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  explicit operator bool() const { return instance_ != nullptr; }

  // Appends tokenMark and the token for every token of the text.
  bool tokenize(std::string_view text, int flags, std::string& out) {
    const auto onToken = [](void* context, int, const char* token, int size, int, int) -> int {
      auto* target = static_cast<std::string*>(context);
      target->push_back(tokenMark);
      target->append(token, static_cast<std::size_t>(std::min(size, maxTokenBytes)));
      return SQLITE_OK;
    };
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      return false;
    }
    return module_.xTokenize(instance_, &out, flags, text.data(), static_cast<int>(text.size()), onToken) ==
           SQLITE_OK;
  }

 private:
  fts5_tokenizer module_{};
  Fts5Tokenizer* instance_ = nullptr;
};

constexpr std::size_t orderCount = 12;

double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::size_t orderSlot(api::TrackColumn column, bool descending) {
  auto n = static_cast<std::size_t>(column);
  if (n > 5) {
    n = 0;  // any other value sorts like artist
  }
  return n * 2 + (descending ? 1 : 0);
}

}  // namespace

class SearchSnapshot {
 public:
  std::vector<std::int64_t> ids;  // ascending; a track's index is its place here
  Values artist;
  Values title;
  Values genre;
  Values any;
  Values yearText;
  std::vector<std::uint8_t> hasYear;
  std::vector<std::uint8_t> missing;
  std::string tokens;
  std::vector<std::uint32_t> tokenStarts;  // one more than tracks: the end
  // The distinct tokens in byte order, each with the tracks holding it
  // (ascending): a prefix is a run of neighbouring words.
  std::string vocabulary;
  std::vector<std::uint32_t> wordStarts;     // one more than words
  std::vector<std::uint32_t> postingStarts;  // one more than words
  std::vector<std::uint32_t> postings;
  std::array<std::vector<std::uint32_t>, orderCount> orders;
};

namespace {

// Calls onToken with every token of a token text (marks left out).
template <typename OnToken>
void forEachToken(std::string_view marked, OnToken&& onToken) {
  std::size_t i = 0;
  while (i < marked.size()) {
    if (marked[i] != tokenMark) {
      ++i;
      continue;
    }
    const std::size_t start = ++i;
    while (i < marked.size() && marked[i] != tokenMark && marked[i] != columnMark) {
      ++i;
    }
    onToken(marked.substr(start, i - start));
  }
}

// A GLOB pattern tested on the distinct values of a column, each at most once
// per search: first the bytes it needs, then its longest plain run, then the
// pattern itself. `folded` is the pattern before "[" was escaped: there
// every byte but "*" and "?" stands for itself.
class GlobTest {
 public:
  GlobTest(const Values& values, std::string_view folded, std::string pattern)
      : values_(values), pattern_(std::move(pattern)), memo_(values.size(), -1) {
    // What GLOB sees ends at a NUL; of the rest only ASCII bytes match
    // themselves and nothing else, so only they narrow the values.
    folded = folded.substr(0, folded.find('\0'));
    simple_ = true;
    std::size_t start = 0;
    std::string_view literal;
    for (std::size_t i = 0; i <= folded.size(); ++i) {
      const bool cut = i == folded.size() || folded[i] == '*' || folded[i] == '?' ||
                       static_cast<unsigned char>(folded[i]) >= 0x80;
      if (cut) {
        if (i - start > literal.size()) {
          literal = folded.substr(start, i - start);
        }
        start = i + 1;
        simple_ = simple_ && (i == folded.size() || folded[i] == '*');
      } else {
        need_ |= std::uint64_t{1} << byteBit(static_cast<unsigned char>(folded[i]));
      }
    }
    literal_ = Needle(literal);
    // Only "*" and ASCII bytes: an ASCII byte of a string is always a whole
    // character there, so matching the runs between stars byte by byte is
    // what GLOB does.
    if (simple_) {
      std::size_t from = 0;
      while (true) {
        const std::size_t star = folded.find('*', from);
        segments_.emplace_back(folded.substr(from, star == std::string_view::npos ? star : star - from));
        if (star == std::string_view::npos) {
          break;
        }
        from = star + 1;
      }
    }
  }

  bool matchesTrack(std::uint32_t track) { return matches(values_.ofTrack[track]); }
  bool matches(std::uint32_t value) {
    std::int8_t& known = memo_[value];
    if (known < 0) {
      known = test(value) ? 1 : 0;
    }
    return known == 1;
  }

 private:
  bool test(std::uint32_t value) const {
    if ((values_.masks[value] & need_) != need_) {
      return false;
    }
    const std::string_view text = values_.view(value);
    if (simple_) {
      return simpleMatch(text);
    }
    if (!literal_.empty() && literal_.find(text, 0) == std::string_view::npos) {
      return false;
    }
    return sqlite3_strglob(pattern_.c_str(), values_.text(value)) == 0;
  }

  bool simpleMatch(std::string_view text) const {
    if (segments_.size() == 1) {
      return text == segments_.front().text();
    }
    const std::string& first = segments_.front().text();
    const std::string& last = segments_.back().text();
    if (text.size() < first.size() + last.size() || !text.starts_with(first) || !text.ends_with(last)) {
      return false;
    }
    const std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
    std::size_t at = 0;
    for (std::size_t i = 1; i + 1 < segments_.size(); ++i) {
      const std::size_t found = segments_[i].find(middle, at);
      if (found == std::string_view::npos) {
        return false;
      }
      at = found + segments_[i].size();
    }
    return true;
  }

  const Values& values_;
  std::string pattern_;
  Needle literal_;
  std::uint64_t need_ = 0;
  bool simple_ = false;
  std::vector<Needle> segments_;
  std::vector<std::int8_t> memo_;
};

using Bits = std::vector<std::uint64_t>;

bool hasBit(const Bits& bits, std::uint32_t n) { return ((bits[n / 64] >> (n % 64)) & 1U) != 0; }

// The word's index in the vocabulary, or where it would stand.
std::size_t lowerWord(const SearchSnapshot& snapshot, std::string_view word);

// The tracks holding every token of a plain word of the free text, the last
// one as a prefix; for a word of several tokens still to be checked for them
// standing in a row within one column.
struct Phrase {
  std::string marked;  // tokenMark before every token
  bool single = true;
  Needle needle;
};

Bits phraseHolders(const SearchSnapshot& snapshot, const std::string& marked) {
  std::vector<std::string_view> tokens;
  forEachToken(marked, [&tokens](std::string_view token) { tokens.push_back(token); });
  const std::size_t wordsCount = snapshot.wordStarts.size() - 1;
  const auto word = [&snapshot](std::size_t i) {
    return std::string_view(snapshot.vocabulary).substr(snapshot.wordStarts[i], snapshot.wordStarts[i + 1] - snapshot.wordStarts[i]);
  };
  const std::size_t words = (snapshot.ids.size() + 63) / 64;
  Bits result;
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    Bits bits(words, 0);
    const bool prefix = t + 1 == tokens.size();
    for (std::size_t i = lowerWord(snapshot, tokens[t]); i < wordsCount; ++i) {
      const std::string_view candidate = word(i);
      if (prefix ? !candidate.starts_with(tokens[t]) : candidate != tokens[t]) {
        break;
      }
      for (std::uint32_t p = snapshot.postingStarts[i]; p < snapshot.postingStarts[i + 1]; ++p) {
        const std::uint32_t track = snapshot.postings[p];
        bits[track / 64] |= std::uint64_t{1} << (track % 64);
      }
    }
    if (t == 0) {
      result = std::move(bits);
    } else {
      for (std::size_t i = 0; i < words; ++i) {
        result[i] &= bits[i];
      }
    }
  }
  return result;
}

std::size_t lowerWord(const SearchSnapshot& snapshot, std::string_view word) {
  std::size_t low = 0;
  std::size_t high = snapshot.wordStarts.size() - 1;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::string_view at = std::string_view(snapshot.vocabulary)
                                    .substr(snapshot.wordStarts[mid], snapshot.wordStarts[mid + 1] - snapshot.wordStarts[mid]);
    if (at < word) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

}  // namespace

std::expected<DataStamp, std::string> readDataStamp(sqlite3* database) {
  auto statement = prepareStatement(database, "PRAGMA data_version");
  if (!statement) {
    return std::unexpected(statement.error());
  }
  auto version = countRows(*statement);
  if (!version) {
    return std::unexpected(version.error());
  }
  return DataStamp{.dataVersion = *version, .ownChanges = sqlite3_total_changes64(database)};
}

namespace {

std::expected<std::shared_ptr<const SearchSnapshot>, std::string> readSnapshot(sqlite3* database,
                                                                               const std::atomic<bool>* stop) {
  const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  Tokenizer tokenizer(database);
  if (!tokenizer) {
    return std::unexpected("cannot build the search cache: the full-text tokenizer is missing");
  }
  auto snapshot = std::make_shared<SearchSnapshot>();
  std::size_t expected = 0;  // only sizes the buffers up front
  if (auto counting = prepareStatement(database, "SELECT count(*) FROM tracks")) {
    expected = static_cast<std::size_t>(countRows(*counting).value_or(0));
  }
  snapshot->ids.reserve(expected);
  snapshot->hasYear.reserve(expected);
  snapshot->missing.reserve(expected);
  snapshot->tokenStarts.reserve(expected + 1);
  snapshot->tokens.reserve(expected * 96);
  snapshot->title.arena.reserve(expected * 24);
  snapshot->any.arena.reserve(expected * 96);
  auto rows = prepareStatement(
      database,
      "SELECT id, artist_key, title_key, genre_key, any_key, year != 0, CAST(year AS TEXT), missing = 1,"
      " artist, title, album, genre, file_name,"
      " typeof(artist_key) = 'text' AND typeof(title_key) = 'text' AND typeof(genre_key) = 'text'"
      " AND typeof(any_key) = 'text' AND typeof(artist) = 'text' AND typeof(title) = 'text'"
      " AND typeof(album) = 'text' AND typeof(genre) = 'text' AND typeof(file_name) = 'text'"
      " FROM tracks ORDER BY id");
  if (!rows) {
    return std::unexpected(rows.error());
  }
  Interner artist(snapshot->artist, true, expected);
  Interner title(snapshot->title, false, expected);
  Interner genre(snapshot->genre, true, expected);
  Interner any(snapshot->any, false, expected);
  Interner yearText(snapshot->yearText, true, expected);
  bool allText = true;
  std::string tokenFailure;
  std::unordered_map<std::string, std::vector<std::uint32_t>> words;
  words.reserve(expected / 2 + 16);
  auto read = forEachRow(*rows, [&](Statement& row) {
    if (!allText || !tokenFailure.empty() || (snapshot->ids.size() % 4096 == 0 && stopped())) {
      return;
    }
    sqlite3_stmt* s = row.handle();
    if (sqlite3_column_int(s, 13) == 0) {
      allText = false;
      return;
    }
    snapshot->ids.push_back(sqlite3_column_int64(s, 0));
    artist.add(columnText(row, 1));
    title.add(columnText(row, 2));
    genre.add(columnText(row, 3));
    any.add(columnText(row, 4));
    snapshot->hasYear.push_back(sqlite3_column_int(s, 5) != 0 ? 1 : 0);
    yearText.add(columnText(row, 6));
    snapshot->missing.push_back(sqlite3_column_int(s, 7) != 0 ? 1 : 0);
    snapshot->tokenStarts.push_back(static_cast<std::uint32_t>(snapshot->tokens.size()));
    for (int column = 8; column <= 12; ++column) {
      snapshot->tokens.push_back(columnMark);
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
      if (!tokenizer.tokenize(std::string_view(text != nullptr ? text : "", size), FTS5_TOKENIZE_DOCUMENT,
                              snapshot->tokens)) {
        tokenFailure = "cannot build the search cache: a track's text could not be tokenized";
        return;
      }
    }
    snapshot->tokens.push_back(columnMark);
    const auto track = static_cast<std::uint32_t>(snapshot->ids.size() - 1);
    const std::string_view own = std::string_view(snapshot->tokens).substr(snapshot->tokenStarts.back());
    forEachToken(own, [&](std::string_view token) {
      std::vector<std::uint32_t>& holders = words[std::string(token)];
      if (holders.empty() || holders.back() != track) {
        holders.push_back(track);
      }
    });
  });
  if (!read) {
    return std::unexpected(read.error());
  }
  if (stopped()) {
    return std::unexpected("cannot build the search cache: stopped");
  }
  if (!allText) {
    return std::unexpected("cannot build the search cache: a searched column holds a value that is not text");
  }
  if (!tokenFailure.empty()) {
    return std::unexpected(tokenFailure);
  }
  if (snapshot->tokens.size() > std::numeric_limits<std::uint32_t>::max() ||
      snapshot->any.arena.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected("cannot build the search cache: the library is too large");
  }
  snapshot->tokenStarts.push_back(static_cast<std::uint32_t>(snapshot->tokens.size()));
  for (Interner* interner : {&artist, &title, &genre, &any, &yearText}) {
    interner->finish();
  }
  snapshot->tokens.shrink_to_fit();
  {
    std::vector<std::pair<std::string_view, const std::vector<std::uint32_t>*>> sorted;
    sorted.reserve(words.size());
    std::size_t postingCount = 0;
    for (const auto& [word, holders] : words) {
      sorted.emplace_back(word, &holders);
      postingCount += holders.size();
    }
    std::sort(sorted.begin(), sorted.end());
    snapshot->wordStarts.reserve(sorted.size() + 1);
    snapshot->postingStarts.reserve(sorted.size() + 1);
    snapshot->postings.reserve(postingCount);
    for (const auto& [word, holders] : sorted) {
      snapshot->wordStarts.push_back(static_cast<std::uint32_t>(snapshot->vocabulary.size()));
      snapshot->postingStarts.push_back(static_cast<std::uint32_t>(snapshot->postings.size()));
      snapshot->vocabulary += word;
      snapshot->postings.insert(snapshot->postings.end(), holders->begin(), holders->end());
    }
    snapshot->wordStarts.push_back(static_cast<std::uint32_t>(snapshot->vocabulary.size()));
    snapshot->postingStarts.push_back(static_cast<std::uint32_t>(snapshot->postings.size()));
    snapshot->vocabulary.shrink_to_fit();
    words.clear();
  }

  // A track's index by its id: a table when the ids are dense, as they are
  // in a library that grew by scans; else a binary search.
  std::vector<std::uint32_t> byId;
  const std::int64_t first = snapshot->ids.empty() ? 0 : snapshot->ids.front();
  const std::int64_t span = snapshot->ids.empty() ? 0 : snapshot->ids.back() - first + 1;
  if (span > 0 && span <= static_cast<std::int64_t>(snapshot->ids.size()) * 4 + 1024) {
    byId.assign(static_cast<std::size_t>(span), std::numeric_limits<std::uint32_t>::max());
    for (std::size_t i = 0; i < snapshot->ids.size(); ++i) {
      byId[static_cast<std::size_t>(snapshot->ids[i] - first)] = static_cast<std::uint32_t>(i);
    }
  }
  const auto indexOf = [&](std::int64_t id) -> std::optional<std::uint32_t> {
    if (!byId.empty()) {
      if (id < first || id - first >= span || byId[static_cast<std::size_t>(id - first)] == std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
      }
      return byId[static_cast<std::size_t>(id - first)];
    }
    const auto at = std::lower_bound(snapshot->ids.begin(), snapshot->ids.end(), id);
    if (at == snapshot->ids.end() || *at != id) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(at - snapshot->ids.begin());
  };
  // Each order exactly as the plain statement sorts, read from SQLite.
  for (std::size_t slot = 0; slot < orderCount; ++slot) {
    const std::string plain = buildSearch(api::LibraryQuery{.sort = static_cast<api::TrackColumn>(slot / 2),
                                                            .descending = slot % 2 == 1,
                                                            .limit = std::numeric_limits<std::uint64_t>::max()})
                                  .sql;
    const std::size_t orderAt = plain.find(" ORDER BY ");
    const std::size_t limitAt = plain.rfind(" LIMIT ");
    auto statement =
        prepareStatement(database, "SELECT t.id FROM tracks t" + plain.substr(orderAt, limitAt - orderAt));
    if (!statement) {
      return std::unexpected(statement.error());
    }
    std::vector<std::uint32_t>& order = snapshot->orders[slot];
    order.reserve(snapshot->ids.size());
    bool known = true;
    auto listed = forEachRow(*statement, [&](Statement& row) {
      const std::int64_t id = sqlite3_column_int64(row.handle(), 0);
      const std::optional<std::uint32_t> track = indexOf(id);
      if (!track) {
        known = false;
        return;
      }
      order.push_back(*track);
    });
    if (!listed) {
      return std::unexpected(listed.error());
    }
    if (!known || order.size() != snapshot->ids.size()) {
      return std::unexpected("cannot build the search cache: the orders do not list every track once");
    }
    if (stopped()) {
      return std::unexpected("cannot build the search cache: stopped");
    }
  }
  return std::shared_ptr<const SearchSnapshot>(std::move(snapshot));
}

}  // namespace

std::expected<std::shared_ptr<const SearchSnapshot>, std::string> buildSearchSnapshot(
    sqlite3* database, const std::atomic<bool>* stop) {
  // One snapshot of the data for the whole build.
  const bool ownTransaction = !inTransaction(database);
  if (ownTransaction) {
    if (auto begun = execSql(database, "BEGIN"); !begun) {
      return std::unexpected(begun.error());
    }
  }
  auto built = readSnapshot(database, stop);
  if (ownTransaction) {
    (void)execSql(database, "COMMIT");
  }
  return built;
}

std::optional<std::vector<std::int64_t>> findTrackIds(const SearchSnapshot& snapshot, sqlite3* database,
                                                      const api::LibraryQuery& query) {
  std::vector<std::int64_t> out;
  if (query.limit == 0) {
    return out;
  }
  // A pattern SQLite's GLOB refuses as too long makes the plain statement
  // fail; that failure is SQLite's to report.
  const auto patternLimit = static_cast<std::size_t>(sqlite3_limit(database, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
  std::vector<GlobTest> keyTests;  // tested first: few distinct values
  std::vector<GlobTest> wideTests;
  std::vector<Phrase> phrases;
  std::optional<Tokenizer> tokenizer;
  for (std::string_view word : splitWords(query.text)) {
    if (word.find_first_of("*?") != std::string_view::npos) {
      std::string pattern = "*" + globPattern(word) + "*";
      if (pattern.size() > patternLimit) {
        return std::nullopt;
      }
      wideTests.emplace_back(snapshot.any, "*" + foldText(word) + "*", std::move(pattern));
      continue;
    }
    if (!tokenizer) {
      tokenizer.emplace(database);
      if (!*tokenizer) {
        return std::nullopt;
      }
    }
    Phrase phrase;
    if (!tokenizer->tokenize(word, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, phrase.marked) ||
        phrase.marked.empty()) {
      return std::nullopt;  // a word without tokens: left to the full-text index
    }
    phrase.single = phrase.marked.find(tokenMark, 1) == std::string::npos;
    phrase.needle = Needle(phrase.marked);
    phrases.push_back(std::move(phrase));
  }
  // Every plain word's holders, intersected: the free text's candidates.
  std::optional<Bits> textHolders;
  for (const Phrase& phrase : phrases) {
    Bits holders = phraseHolders(snapshot, phrase.marked);
    if (!textHolders) {
      textHolders = std::move(holders);
    } else {
      for (std::size_t i = 0; i < holders.size(); ++i) {
        (*textHolders)[i] &= holders[i];
      }
    }
  }
  if (textHolders && std::all_of(textHolders->begin(), textHolders->end(), [](std::uint64_t w) { return w == 0; })) {
    return out;
  }
  std::erase_if(phrases, [](const Phrase& phrase) { return phrase.single; });
  const auto filter = [&](std::vector<GlobTest>& tests, const Values& values, const std::string& text) {
    if (text.empty()) {
      return true;
    }
    std::string pattern = globPattern(text);
    if (pattern.size() > patternLimit) {
      return false;
    }
    tests.emplace_back(values, foldText(text), std::move(pattern));
    return true;
  };
  if (!filter(keyTests, snapshot.genre, query.genre) || !filter(keyTests, snapshot.artist, query.artist) ||
      !filter(wideTests, snapshot.title, query.title)) {
    return std::nullopt;
  }
  std::optional<GlobTest> yearTest;
  if (!query.year.empty()) {
    std::string pattern = globPattern(query.year);
    if (pattern.size() > patternLimit) {
      return std::nullopt;
    }
    yearTest.emplace(snapshot.yearText, foldText(query.year), std::move(pattern));
  }

  const std::string_view tokens = snapshot.tokens;
  // The conditions on a column of few distinct values, the flags and the
  // full-text candidates: each costs a look-up.
  const auto cheap = [&](std::uint32_t track) {
    if (textHolders && !hasBit(*textHolders, track)) {
      return false;
    }
    if (query.missingOnly && snapshot.missing[track] == 0) {
      return false;
    }
    if (yearTest && (snapshot.hasYear[track] == 0 || !yearTest->matchesTrack(track))) {
      return false;
    }
    return std::all_of(keyTests.begin(), keyTests.end(), [track](GlobTest& test) { return test.matchesTrack(track); });
  };
  // The patterns on nearly unique values and the words of several tokens:
  // each reads the track's own text.
  const auto wide = [&](std::uint32_t track) {
    if (!std::all_of(wideTests.begin(), wideTests.end(),
                     [track](GlobTest& test) { return test.matchesTrack(track); })) {
      return false;
    }
    const std::string_view own = tokens.substr(snapshot.tokenStarts[track],
                                               snapshot.tokenStarts[track + 1] - snapshot.tokenStarts[track]);
    return std::all_of(phrases.begin(), phrases.end(),
                       [own](const Phrase& phrase) { return phrase.needle.find(own, 0) != std::string_view::npos; });
  };
  const auto trackCount = static_cast<std::uint32_t>(snapshot.ids.size());
  const bool hasWide = !wideTests.empty() || !phrases.empty();
  const bool hasCheap = textHolders || query.missingOnly || yearTest || !keyTests.empty();
  // The cheap conditions pick the candidates first, in the order the values
  // are stored, into a bitmap the walk in list order then reads instead of
  // the values all over the place; when few remain, the wide ones are
  // tested on them in storage order too.
  std::optional<Bits> candidates;
  bool wideDone = false;
  if (hasCheap && (hasWide || !keyTests.empty() || yearTest)) {
    Bits bits((trackCount + 63) / 64, 0);
    std::uint32_t count = 0;
    for (std::uint32_t track = 0; track < trackCount; ++track) {
      if (cheap(track)) {
        bits[track / 64] |= std::uint64_t{1} << (track % 64);
        ++count;
      }
    }
    if (count == 0) {
      return out;
    }
    if (count <= trackCount / 4) {
      for (std::size_t i = 0; i < bits.size(); ++i) {
        for (std::uint64_t w = bits[i]; w != 0; w &= w - 1) {
          const auto track = static_cast<std::uint32_t>(i * 64 + static_cast<std::size_t>(std::countr_zero(w)));
          if (!wide(track)) {
            bits[i] &= ~(std::uint64_t{1} << (track % 64));
          }
        }
      }
      wideDone = true;
    }
    candidates = std::move(bits);
  }
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(query.limit, snapshot.ids.size()));
  out.reserve(std::min<std::size_t>(limit, 4096));
  for (std::uint32_t track : snapshot.orders[orderSlot(query.sort, query.descending)]) {
    if (candidates) {
      if (!hasBit(*candidates, track) || (!wideDone && !wide(track))) {
        continue;
      }
    } else if (!cheap(track) || !wide(track)) {
      continue;
    }
    out.push_back(snapshot.ids[track]);
    if (out.size() >= limit) {
      break;
    }
  }
  return out;
}

std::size_t snapshotTracks(const SearchSnapshot& snapshot) { return snapshot.ids.size(); }

std::size_t snapshotBytes(const SearchSnapshot& snapshot) {
  std::size_t bytes = sizeof(SearchSnapshot) + snapshot.ids.capacity() * sizeof(std::int64_t) +
                      snapshot.hasYear.capacity() + snapshot.missing.capacity() + snapshot.tokens.capacity() +
                      snapshot.tokenStarts.capacity() * sizeof(std::uint32_t) + snapshot.vocabulary.capacity() +
                      (snapshot.wordStarts.capacity() + snapshot.postingStarts.capacity() +
                       snapshot.postings.capacity()) *
                          sizeof(std::uint32_t);
  for (const Values* values : {&snapshot.artist, &snapshot.title, &snapshot.genre, &snapshot.any, &snapshot.yearText}) {
    bytes += values->bytes();
  }
  for (const auto& order : snapshot.orders) {
    bytes += order.capacity() * sizeof(std::uint32_t);
  }
  return bytes;
}

SearchCache::SearchCache(std::filesystem::path file) : file_(std::move(file)) {
  if (!file_.empty()) {
    thread_ = std::thread([this] { buildLoop(); });
  }
}

SearchCache::~SearchCache() {
  {
    std::lock_guard lock(handoffMutex);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::shared_ptr<const SearchSnapshot> SearchCache::snapshotFor(const DataStamp& stamp) {
  if (current_ && currentStamp_ == stamp) {
    return current_;
  }
  current_.reset();
  if (file_.empty()) {
    return nullptr;
  }
  std::shared_ptr<const SearchSnapshot> outdated;  // freed after the lock is released
  std::lock_guard lock(handoffMutex);
  if (built_) {
    if (builtStamp_ == stamp) {
      current_ = std::move(built_);
      currentStamp_ = stamp;
      return current_;
    }
    outdated = std::move(built_);
  }
  // One build at a time, and none again for a stamp whose build failed.
  if (!running_ && !pending_ && asked_ != stamp) {
    pending_ = stamp;
    asked_ = stamp;
    wake_.notify_one();
  }
  return nullptr;
}

bool SearchCache::building() {
  std::lock_guard lock(handoffMutex);
  return running_ || pending_.has_value() || built_ != nullptr;
}

std::string SearchCache::lastError() {
  std::lock_guard lock(handoffMutex);
  return error_;
}

double SearchCache::lastBuildMilliseconds() {
  std::lock_guard lock(handoffMutex);
  return buildMilliseconds_;
}

double SearchCache::lastBuildCpuMilliseconds() {
  std::lock_guard lock(handoffMutex);
  return buildCpuMilliseconds_;
}

void SearchCache::buildLoop() {
  sqlite3* database = nullptr;
  while (true) {
    DataStamp stamp;
    {
      std::unique_lock lock(handoffMutex);
      wake_.wait(lock, [this] { return stop_.load() || pending_.has_value(); });
      if (stop_) {
        break;
      }
      stamp = *pending_;
      pending_.reset();
      running_ = true;
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuMilliseconds();
    std::expected<std::shared_ptr<const SearchSnapshot>, std::string> built =
        std::unexpected(std::string("cannot build the search cache: cannot open the library database"));
    if (database == nullptr) {
      // Only read: the searching side's own connection stays with its thread.
      if (sqlite3_open_v2(file_.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK) {
        built = std::unexpected(sqliteError(database, "cannot build the search cache"));
        sqlite3_close(database);
        database = nullptr;
      } else {
        sqlite3_busy_timeout(database, 5000);
        (void)execSql(database, "PRAGMA query_only = 1");
      }
    }
    if (database != nullptr) {
      built = buildSearchSnapshot(database, &stop_);
    }
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::shared_ptr<const SearchSnapshot> outdated;  // freed after the lock is released
    std::lock_guard lock(handoffMutex);
    running_ = false;
    buildMilliseconds_ = milliseconds;
    buildCpuMilliseconds_ = threadCpuMilliseconds() - cpuStart;
    if (built) {
      outdated = std::move(built_);
      built_ = std::move(*built);
      builtStamp_ = stamp;
      error_.clear();
    } else {
      error_ = built.error();
    }
  }
  sqlite3_close(database);
}

}  // namespace vek::core::library
