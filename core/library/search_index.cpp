#include "core/library/search_index.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/api/freed_memory.h"
#include "core/api/thread_name.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <atomic>
#include <cstring>
#include <ctime>
#include <expected>
#include <functional>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>

#include "core/library/database.h"
#include "core/library/track_rows.h"
#include "core/library/track_search.h"

namespace vek::core::library {

namespace {

// The full-text index keeps at most this many bytes of a token, of a query's
// token too.
constexpr int maxTokenBytes = 32768;
// Ends a column in a track's token list.
constexpr std::uint32_t columnEnd = std::numeric_limits<std::uint32_t>::max();
// SQLite's own automatic checkpoint size, kept by the writer's hook.
constexpr int checkpointFrames = 1000;

double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One bit per byte value: letters and digits each their own, every other
// byte shared with a few; the top bit says the text holds a NUL. A text
// holding a byte before its first NUL has its bit set, so a text whose bits
// lack one of a pattern's cannot match it.
constexpr std::uint64_t nulBit = std::uint64_t{1} << 63;

int byteBit(unsigned char b) {
  if (b >= 'a' && b <= 'z') {
    return b - 'a';
  }
  if (b >= '0' && b <= '9') {
    return 26 + (b - '0');
  }
  return 36 + b % 27;
}

std::uint64_t byteMask(std::string_view text) {
  std::uint64_t mask = 0;
  for (char c : text) {
    if (c == '\0') {
      return mask | nulBit;
    }
    mask |= std::uint64_t{1} << byteBit(static_cast<unsigned char>(c));
  }
  return mask;
}

// What GLOB sees of a stored text: it reads a C string.
std::string_view globView(std::string_view text, std::uint64_t mask) {
  return (mask & nulBit) != 0 ? text.substr(0, text.find('\0')) : text;
}

// A byte string to look for in many texts.
class Needle {
 public:
  Needle() = default;
  explicit Needle(std::string_view text) : text_(text) {}
  const std::string& text() const { return text_; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

  std::size_t find(std::string_view haystack, std::size_t from) const {
    if (from > haystack.size() || haystack.size() - from < text_.size()) {
      return std::string_view::npos;
    }
    if (text_.empty()) {
      return from;
    }
#if defined(__SSE2__)
    if (text_.size() >= 2 && text_.size() <= shortNeedle) {
      return findShort(haystack, from);
    }
#endif
    const void* at = memmem(haystack.data() + from, haystack.size() - from, text_.data(), text_.size());
    return at == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(at) - haystack.data());
  }

 private:
#if defined(__SSE2__)
  static constexpr std::size_t shortNeedle = 16;
  // Most texts are a few dozen bytes, fewer than glibc's memmem spends
  // setting up a table for each call: sixteen places at a time, those where
  // the needle's first and last bytes stand are compared.
  std::size_t findShort(std::string_view haystack, std::size_t from) const {
    const char* base = haystack.data() + from;
    const std::size_t n = haystack.size() - from;
    const std::size_t m = text_.size();
    const __m128i first = _mm_set1_epi8(text_.front());
    const __m128i last = _mm_set1_epi8(text_.back());
    std::size_t i = 0;
    for (; i + 16 + m - 1 <= n; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + m - 1));
      const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last));
      auto places = static_cast<unsigned>(_mm_movemask_epi8(both));
      while (places != 0) {
        const auto k = static_cast<std::size_t>(std::countr_zero(places));
        if (std::memcmp(base + i + k + 1, text_.data() + 1, m - 2) == 0) {
          return from + i + k;
        }
        places &= places - 1;
      }
    }
    for (; i + m <= n; ++i) {
      if (base[i] == text_.front() && std::memcmp(base + i + 1, text_.data() + 1, m - 1) == 0) {
        return from + i;
      }
    }
    return std::string_view::npos;
  }
#endif

  std::string text_;
};

// The distinct values of a column with few of them (artist, genre, year
// text), each kept once with a NUL after it; values no track holds any more
// stay until the next build.
class Pool {
 public:
  std::uint32_t intern(std::string_view value) {
    auto [at, added] = index_.try_emplace(std::string(value), static_cast<std::uint32_t>(starts_.size()));
    if (added) {
      starts_.push_back(static_cast<std::uint32_t>(arena_.size()));
      sizes_.push_back(static_cast<std::uint32_t>(value.size()));
      masks_.push_back(byteMask(value));
      arena_ += value;
      arena_.push_back('\0');
    }
    return at->second;
  }
  std::size_t size() const { return starts_.size(); }
  std::string_view view(std::uint32_t v) const { return std::string_view(arena_).substr(starts_[v], sizes_[v]); }
  const char* text(std::uint32_t v) const { return arena_.data() + starts_[v]; }
  std::uint64_t mask(std::uint32_t v) const { return masks_[v]; }
  std::size_t bytes() const {
    std::size_t nodes = 0;
    for (const auto& [key, value] : index_) {
      nodes += 48 + key.capacity();
    }
    return arena_.capacity() + (starts_.capacity() + sizes_.capacity()) * 4 + masks_.capacity() * 8 + nodes +
           index_.bucket_count() * 8;
  }

 private:
  std::string arena_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> sizes_;
  std::vector<std::uint64_t> masks_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

// The distinct full-text tokens: a word's id is its place in the arena's
// list; `sorted` holds the ids in byte order (for prefixes), with the words
// added since the last query still to be merged in.
class Vocabulary {
 public:
  std::uint32_t add(std::string_view word) {
    if (const auto found = find(word)) {
      return *found;
    }
    if ((size() + 1) * 2 > table_.size()) {
      grow();
    }
    const auto id = static_cast<std::uint32_t>(size());
    text_ += word;
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
    place(id);
    unsorted_.push_back(id);
    return id;
  }
  std::optional<std::uint32_t> find(std::string_view word) const {
    if (table_.empty()) {
      return std::nullopt;
    }
    const std::size_t mask = table_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(word) & mask;; at = (at + 1) & mask) {
      const std::uint32_t entry = table_[at];
      if (entry == 0) {
        return std::nullopt;
      }
      if (this->word(entry - 1) == word) {
        return entry - 1;
      }
    }
  }
  std::string_view word(std::uint32_t id) const {
    return std::string_view(text_).substr(starts_[id], starts_[id + 1] - starts_[id]);
  }
  std::size_t size() const { return starts_.size() - 1; }

  // Calls onWord with every word that starts with the prefix.
  template <typename OnWord>
  void forEachWithPrefix(std::string_view prefix, OnWord&& onWord) {
    settle();
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), prefix,
                               [this](std::uint32_t id, std::string_view p) { return word(id) < p; });
    for (; at != sorted_.end() && word(*at).starts_with(prefix); ++at) {
      onWord(*at);
    }
  }
  std::size_t bytes() const {
    return text_.capacity() + (starts_.capacity() + table_.capacity() + sorted_.capacity() +
                               unsorted_.capacity()) *
                                  4;
  }
  // Merges the words added since into the byte order (done by a build, so
  // that the first prefix query after it does not sort every word).
  void settle() {
    if (unsorted_.empty()) {
      return;
    }
    const auto less = [this](std::uint32_t a, std::uint32_t b) { return word(a) < word(b); };
    std::sort(unsorted_.begin(), unsorted_.end(), less);
    const std::size_t middle = sorted_.size();
    sorted_.insert(sorted_.end(), unsorted_.begin(), unsorted_.end());
    std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(middle), sorted_.end(), less);
    unsorted_.clear();
    unsorted_.shrink_to_fit();
  }

 private:
  void place(std::uint32_t id) {
    const std::size_t mask = table_.size() - 1;
    std::size_t at = std::hash<std::string_view>{}(word(id)) & mask;
    while (table_[at] != 0) {
      at = (at + 1) & mask;
    }
    table_[at] = id + 1;
  }
  void grow() {
    table_.assign(std::max<std::size_t>(1024, table_.size() * 2), 0);
    for (std::uint32_t id = 0; id < size(); ++id) {
      place(id);
    }
  }

  std::string text_;
  std::vector<std::uint32_t> starts_{0};  // one more than words: the end
  std::vector<std::uint32_t> table_;  // open addressing: id + 1, 0 = free
  std::vector<std::uint32_t> sorted_;
  std::vector<std::uint32_t> unsorted_;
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

  // Calls onToken with every token of the text; false when the tokenizer
  // failed.
  bool tokenize(std::string_view text, int flags, const std::function<void(std::string_view)>& onToken) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      return false;
    }
    const auto call = [](void* context, int, const char* token, int size, int, int) -> int {
      (*static_cast<const std::function<void(std::string_view)>*>(context))(
          std::string_view(token, static_cast<std::size_t>(std::min(size, maxTokenBytes))));
      return SQLITE_OK;
    };
    auto* context = const_cast<std::function<void(std::string_view)>*>(&onToken);
    return module_.xTokenize(instance_, context, flags, text.data(), static_cast<int>(text.size()), call) ==
           SQLITE_OK;
  }

 private:
  fts5_tokenizer module_{};
  Fts5Tokenizer* instance_ = nullptr;
};

// Where a per-track text or token list stands in its arena.
struct Span {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};

// The sort columns; each has one stored order, ascending, read backwards by
// groups of equal values for the descending direction.
constexpr std::size_t orderCount = 6;
// Tracks an order may lack before an update puts them in.
constexpr std::size_t maxUnplaced = 512;
// Rows an update may keep the full-text columns of (see lastRead_).
constexpr std::size_t maxKeptReads = 4096;

std::size_t orderOf(api::TrackColumn column) {
  const auto n = static_cast<std::size_t>(column);
  return n < orderCount ? n : 0;  // any other value sorts like artist
}

// The columns a row is read with, and whether the index models its values
// exactly as SQLite compares them.
constexpr std::string_view rowColumns =
    "SELECT id, artist_key, title_key, genre_key, any_key, year, year != 0, CAST(year AS TEXT), duration,"
    " duration = 0, bpm, bpm IS NULL, missing = 1, artist, title, album, genre, file_name,"
    " typeof(artist_key) = 'text' AND typeof(title_key) = 'text' AND typeof(genre_key) = 'text'"
    " AND typeof(any_key) = 'text' AND typeof(artist) = 'text' AND typeof(title) = 'text'"
    " AND typeof(album) = 'text' AND typeof(genre) = 'text' AND typeof(file_name) = 'text'"
    " AND typeof(year) = 'integer'"
    " AND (typeof(duration) = 'real' OR (typeof(duration) = 'integer' AND abs(duration) < 9007199254740992))"
    " AND (typeof(bpm) IN ('null', 'real') OR (typeof(bpm) = 'integer' AND abs(bpm) < 9007199254740992))"
    " FROM tracks";

}  // namespace

namespace {

// A plain word of the free text as FTS5 reads it: its tokens in a row in one
// column, the last one as a prefix.
struct Phrase {
  std::vector<std::uint32_t> exact;  // the tokens before the last, as word ids
  std::vector<std::uint64_t> last;   // bitmap over word ids
  std::vector<std::uint32_t> lastWords;  // the same as a list
  bool impossible = false;
};

bool hasBit(const std::vector<std::uint64_t>& bits, std::uint32_t n) {
  return ((bits[n / 64] >> (n % 64)) & 1U) != 0;
}

bool phraseIn(const Phrase& phrase, std::span<const std::uint32_t> tokens) {
  const std::size_t n = phrase.exact.size() + 1;
  if (tokens.size() < n) {
    return false;
  }
  for (std::size_t i = 0; i + n <= tokens.size(); ++i) {
    bool all = true;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      if (tokens[i + k] != phrase.exact[k]) {
        all = false;
        break;
      }
    }
    const std::uint32_t last = tokens[i + n - 1];
    if (all && last != columnEnd && hasBit(phrase.last, last)) {
      return true;
    }
  }
  return false;
}

// Freed bytes worth handing back to the system: a build or a large change
// frees megabytes of buffers malloc would otherwise keep.
constexpr std::size_t freedWorthGivingBack = std::size_t{1} << 20;
// Buffers an update replaces that are large enough to be freed on the
// thread "vek-search" rather than in the search.
constexpr std::size_t retiredBytes = std::size_t{64} << 10;

}  // namespace

namespace {

// The full-text source columns of a row, each as its size and its bytes.
std::string fullTextColumns(sqlite3_stmt* h) {
  std::string out;
  for (int column = 13; column <= 17; ++column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(h, column));
    const auto size = static_cast<std::uint32_t>(sqlite3_column_bytes(h, column));
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    if (bytes != nullptr) {
      out.append(bytes, size);
    }
  }
  return out;
}

}  // namespace

// The entries of every track and the sort orders (searching thread only).
class TrackIndex {
 public:
  explicit TrackIndex(sqlite3* database) : tokenizer_(std::make_unique<Tokenizer>(database)) {}

  // The tokenizer of the connection the index is used with from now on.
  void useTokenizerOf(sqlite3* database) { tokenizer_ = std::make_unique<Tokenizer>(database); }

  // Every track, in one read transaction of the connection (its own when
  // none is open). `stop`, when set, ends the build early with an error.
  std::expected<void, std::string> build(sqlite3* database, const std::atomic<bool>* stop);
  // Reads the rows of the ids again (gone ones are removed) and moves their
  // entries in the orders.
  std::expected<void, std::string> update(sqlite3* database, std::vector<std::int64_t> ids);
  std::optional<std::vector<std::int64_t>> find(sqlite3* database, const api::LibraryQuery& query);

  std::size_t tracks() const { return live_; }
  // Thread CPU spent in searches putting orders right since the last call.
  double takeLateUpkeep() { return std::exchange(lateUpkeep_, 0.0); }
  std::size_t bytes() const;
  // Large buffers replaced since the last call, to be freed elsewhere, and
  // their bytes.
  std::pair<std::vector<std::shared_ptr<void>>, std::size_t> takeRetired() {
    return {std::exchange(retired_, {}), std::exchange(retiredSize_, 0)};
  }

 private:
  struct Row;
  std::expected<std::optional<std::uint32_t>, std::string> slotFor(std::int64_t id, bool create);
  std::expected<void, std::string> store(Statement& row, std::uint32_t slot);
  void kill(std::uint32_t slot);
  // Whether the row holds exactly what the slot's entry holds.
  bool unchanged(Statement& row, std::uint32_t slot);
  bool orderLess(std::size_t order, std::uint32_t a, std::uint32_t b) const;
  int primary(std::size_t order, std::uint32_t a, std::uint32_t b) const;
  bool empty(std::size_t order, std::uint32_t slot) const;
  // Puts the order's unplaced tracks where their values now belong.
  void placeAll(std::size_t order);
  bool artistRangeAgrees(std::string_view pattern) const;
  void compact();
  void markDirty(std::uint32_t slot);
  // The word lists of every track as postings: for each word the tracks
  // holding it.
  void buildPostings();
  // Sets the bit of every live slot whose tokens hold the phrase.
  void phraseSlots(const Phrase& phrase, std::vector<std::uint64_t>& bits) const;
  template <typename OnSlot>
  void forEachPosted(std::uint32_t word, OnSlot&& onSlot) const;
  std::size_t postedBytes(std::uint32_t word) const {
    return word + 1 < postStart_.size() ? postStart_[word + 1] - postStart_[word] : 0;
  }
  std::int64_t yearOf(std::uint32_t s) const { return yearValue_[yearText_[s]]; }

  std::string_view titleOf(std::uint32_t s) const { return std::string_view(texts_).substr(title_[s].at, title_[s].size); }
  std::string_view anyOf(std::uint32_t s) const { return std::string_view(texts_).substr(any_[s].at, any_[s].size); }
  std::span<const std::uint32_t> tokensOf(std::uint32_t s) const {
    return std::span<const std::uint32_t>(tokens_).subspan(tokenSpan_[s].at, tokenSpan_[s].size);
  }


  std::unique_ptr<Tokenizer> tokenizer_;
  Pool artists_;
  Pool genres_;
  Pool years_;
  Vocabulary words_;
  std::vector<std::int64_t> yearValue_;  // per year text
  // Any keys, each followed by a NUL, and the titles that do not stand
  // inside their any key (a title is mostly the any key's second line).
  std::string texts_;
  std::vector<std::uint32_t> tokens_;
  std::size_t garbageText_ = 0;
  std::size_t garbageTokens_ = 0;
  // A removed track's slot stays (dead) until a track with its id comes
  // back; a new id gets a new slot. New ids mostly come after every other,
  // so the slots are in id order while byId_ is empty; from the first that
  // does not, byId_ holds the slots by ascending id.
  std::vector<std::uint32_t> byId_;
  // Per slot.
  std::vector<std::int64_t> ids_;
  std::vector<std::uint8_t> alive_;
  std::vector<std::uint32_t> artist_;
  std::vector<std::uint32_t> genre_;
  std::vector<std::uint32_t> yearText_;
  std::vector<double> duration_;
  std::vector<double> bpm_;
  std::vector<std::uint8_t> flags_;  // hasYear, noDuration, noBpm, missing
  std::vector<Span> title_;
  std::vector<Span> any_;
  std::vector<std::uint64_t> anyMask_;
  std::vector<Span> tokenSpan_;
  std::array<std::vector<std::uint32_t>, orderCount> orders_;
  // Per order the tracks stored since it was last walked, which it does
  // not hold; per slot a bit for each order it waits for.
  std::array<std::vector<std::uint32_t>, orderCount> unplaced_;
  std::vector<std::uint8_t> unplacedIn_;
  std::vector<std::uint8_t> placeMarks_;  // all zero between updates
  double lateUpkeep_ = 0;
  // The full-text columns, as read, of the rows the last update stored: a
  // row read again because its commit might not have ended when first read
  // is compared by them instead of being tokenised again.
  std::unordered_map<std::uint32_t, std::string> lastRead_;
  std::size_t live_ = 0;
  // Per word known at the last posting build, the slots whose tokens hold
  // it, ascending, each written as the gap to the one before (the first as
  // its slot + 1) in 7 bits a byte.
  std::vector<std::uint32_t> postStart_;
  std::vector<std::uint8_t> postings_;
  bool posted_ = false;
  // Slots stored or removed since that build: their postings may be stale,
  // so their token lists are read instead.
  std::vector<std::uint64_t> dirtyBits_;
  std::vector<std::uint32_t> dirty_;
  std::vector<std::shared_ptr<void>> retired_;
  std::size_t retiredSize_ = 0;

  // Keeps a large replaced buffer for takeRetired; a small one is freed.
  template <typename Buffer>
  void retire(Buffer&& old) {
    const std::size_t size = old.capacity() * sizeof(typename std::remove_cvref_t<Buffer>::value_type);
    if (size >= retiredBytes) {
      retired_.push_back(std::make_shared<std::remove_cvref_t<Buffer>>(std::forward<Buffer>(old)));
      retiredSize_ += size;
    }
  }
  // Room added when a per-track array must grow: an eighth, not double, so
  // that memory stays near what is used and a copy stays short.
  template <typename Vector>
  void makeRoom(Vector& v, std::size_t more) {
    if (v.capacity() - v.size() >= more) {
      return;
    }
    Vector bigger;
    bigger.reserve(v.size() + more + v.size() / 8 + 64);
    bigger.insert(bigger.end(), v.begin(), v.end());
    std::swap(v, bigger);
    retire(std::move(bigger));
  }
};

namespace {

constexpr std::uint8_t hasYearFlag = 1;
constexpr std::uint8_t noDurationFlag = 2;
constexpr std::uint8_t noBpmFlag = 4;
constexpr std::uint8_t missingFlag = 8;
constexpr std::uint8_t titleNulFlag = 16;
constexpr std::uint8_t titleInAnyFlag = 32;
// Titles keep no byte mask (they are tested by their bytes at once); only
// whether GLOB sees all of one.
constexpr std::uint64_t anyByte = ~nulBit;

int compareText(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <typename T>
int compareNumber(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

bool TrackIndex::empty(std::size_t order, std::uint32_t s) const {
  switch (order) {
    case 1:
      return title_[s].size == 0;
    case 2:
      return genres_.view(genre_[s]).empty();
    case 3:
      return (flags_[s] & hasYearFlag) == 0;
    case 4:
      return (flags_[s] & noDurationFlag) != 0;
    case 5:
      return (flags_[s] & noBpmFlag) != 0;
    default:
      return artists_.view(artist_[s]).empty();
  }
}

// The comparison of the sort column alone (both values present).
int TrackIndex::primary(std::size_t order, std::uint32_t a, std::uint32_t b) const {
  switch (order) {
    case 1:
      return compareText(titleOf(a), titleOf(b));
    case 2:
      return genre_[a] == genre_[b] ? 0 : compareText(genres_.view(genre_[a]), genres_.view(genre_[b]));
    case 3:
      return compareNumber(yearOf(a), yearOf(b));
    case 4:
      return compareNumber(duration_[a], duration_[b]);
    case 5:
      return compareNumber(bpm_[a], bpm_[b]);
    default:
      return artist_[a] == artist_[b] ? 0 : compareText(artists_.view(artist_[a]), artists_.view(artist_[b]));
  }
}

// The ascending order of the plain statement: empty values last, the
// column, the tie-breaks, the id.
bool TrackIndex::orderLess(std::size_t order, std::uint32_t a, std::uint32_t b) const {
  const bool emptyA = empty(order, a);
  const bool emptyB = empty(order, b);
  if (emptyA != emptyB) {
    return emptyB;
  }
  if (!emptyA) {
    if (const int c = primary(order, a, b); c != 0) {
      return c < 0;
    }
  }
  const auto artist = [&] {
    return artist_[a] == artist_[b] ? 0 : compareText(artists_.view(artist_[a]), artists_.view(artist_[b]));
  };
  int c = 0;
  if (order == 0) {
    c = compareText(titleOf(a), titleOf(b));
  } else if (order == 1) {
    c = artist();
  } else {
    c = artist();
    if (c == 0) {
      c = compareText(titleOf(a), titleOf(b));
    }
  }
  if (c != 0) {
    return c < 0;
  }
  return ids_[a] < ids_[b];
}

std::expected<std::optional<std::uint32_t>, std::string> TrackIndex::slotFor(std::int64_t id, bool create) {
  std::size_t place = 0;  // in byId_
  const bool slotsInIdOrder = byId_.empty();
  if (slotsInIdOrder) {
    const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (at != ids_.end() && *at == id) {
      return static_cast<std::uint32_t>(at - ids_.begin());
    }
    place = static_cast<std::size_t>(at - ids_.begin());
  } else {
    const auto at = std::lower_bound(byId_.begin(), byId_.end(), id,
                                     [this](std::uint32_t slot, std::int64_t value) { return ids_[slot] < value; });
    if (at != byId_.end() && ids_[*at] == id) {
      return *at;
    }
    place = static_cast<std::size_t>(at - byId_.begin());
  }
  if (!create) {
    return std::optional<std::uint32_t>{};
  }
  if (ids_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    return std::unexpected(std::string("the library is too large for the search index"));
  }
  if (slotsInIdOrder && place < ids_.size()) {
    byId_.reserve(ids_.size() + ids_.size() / 16 + 64);
    for (std::uint32_t s = 0; s < ids_.size(); ++s) {
      byId_.push_back(s);
    }
  }
  if (!byId_.empty()) {
    makeRoom(byId_, 1);
    byId_.insert(byId_.begin() + static_cast<std::ptrdiff_t>(place), static_cast<std::uint32_t>(ids_.size()));
  }
  makeRoom(ids_, 1);
  makeRoom(alive_, 1);
  makeRoom(artist_, 1);
  makeRoom(genre_, 1);
  makeRoom(yearText_, 1);
  makeRoom(duration_, 1);
  makeRoom(bpm_, 1);
  makeRoom(flags_, 1);
  makeRoom(title_, 1);
  makeRoom(any_, 1);
  makeRoom(anyMask_, 1);
  makeRoom(tokenSpan_, 1);
  ids_.push_back(id);
  alive_.push_back(0);
  artist_.push_back(0);
  genre_.push_back(0);
  yearText_.push_back(0);
  duration_.push_back(0);
  bpm_.push_back(0);
  flags_.push_back(0);
  title_.emplace_back();
  any_.emplace_back();
  anyMask_.push_back(0);
  tokenSpan_.emplace_back();
  return static_cast<std::uint32_t>(ids_.size() - 1);
}

void TrackIndex::markDirty(std::uint32_t s) {
  if (!posted_) {
    return;
  }
  if (dirtyBits_.size() * 64 <= s) {
    dirtyBits_.resize(s / 64 + 1 + dirtyBits_.size() / 8, 0);
  }
  if (!hasBit(dirtyBits_, s)) {
    dirtyBits_[s / 64] |= std::uint64_t{1} << (s % 64);
    dirty_.push_back(s);
  }
}

void TrackIndex::kill(std::uint32_t s) {
  if (alive_[s] != 0) {
    markDirty(s);
    garbageText_ += any_[s].size + 1 + ((flags_[s] & titleInAnyFlag) != 0 ? 0 : title_[s].size + 1);
    garbageTokens_ += tokenSpan_[s].size;
    alive_[s] = 0;
    --live_;
  }
}

bool TrackIndex::unchanged(Statement& row, std::uint32_t s) {
  sqlite3_stmt* h = row.handle();
  const auto text = [h](int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(h, column));
    return std::string_view(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(h, column)));
  };
  std::uint8_t flags = flags_[s] & (titleNulFlag | titleInAnyFlag);
  flags |= sqlite3_column_int(h, 6) != 0 ? hasYearFlag : 0;
  flags |= sqlite3_column_int(h, 9) != 0 ? noDurationFlag : 0;
  flags |= sqlite3_column_int(h, 11) != 0 ? noBpmFlag : 0;
  flags |= sqlite3_column_int(h, 12) != 0 ? missingFlag : 0;
  if (sqlite3_column_int(h, 18) == 0 || flags != flags_[s] || sqlite3_column_int64(h, 5) != yearOf(s) ||
      std::bit_cast<std::uint64_t>(sqlite3_column_double(h, 8)) != std::bit_cast<std::uint64_t>(duration_[s]) ||
      std::bit_cast<std::uint64_t>(sqlite3_column_double(h, 10)) != std::bit_cast<std::uint64_t>(bpm_[s]) ||
      text(1) != artists_.view(artist_[s]) || text(2) != titleOf(s) || text(3) != genres_.view(genre_[s]) ||
      text(4) != anyOf(s) || text(7) != years_.view(yearText_[s])) {
    return false;
  }
  if (const auto kept = lastRead_.find(s); kept != lastRead_.end()) {
    return kept->second == fullTextColumns(h);
  }
  const auto own = tokensOf(s);
  std::size_t at = 0;
  bool same = true;
  const std::function<void(std::string_view)> onToken = [&](std::string_view token) {
    const auto id = words_.find(token);
    same = same && id && at < own.size() && own[at] == *id;
    ++at;
  };
  for (int column = 13; column <= 17 && same; ++column) {
    if (!tokenizer_->tokenize(text(column), FTS5_TOKENIZE_DOCUMENT, onToken)) {
      return false;
    }
    if (column < 17) {
      same = same && at < own.size() && own[at] == columnEnd;
      ++at;
    }
  }
  return same && at == own.size();
}

std::expected<void, std::string> TrackIndex::store(Statement& row, std::uint32_t s) {
  sqlite3_stmt* h = row.handle();
  if (sqlite3_column_int(h, 18) == 0) {
    return std::unexpected(std::string("the search index does not model a stored value of track ") +
                           std::to_string(ids_[s]));
  }
  kill(s);
  markDirty(s);
  const auto text = [h](int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(h, column));
    return std::string_view(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(h, column)));
  };
  const auto keep = [this](std::string_view value) {
    const Span span{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(value.size())};
    texts_ += value;
    texts_.push_back('\0');
    return span;
  };
  const std::string_view artist = text(1);
  artist_[s] = artists_.intern(artist);
  const std::string_view title = text(2);
  genre_[s] = genres_.intern(text(3));
  const std::string_view any = text(4);
  makeRoom(texts_, any.size() + title.size() + 2);
  any_[s] = keep(any);
  anyMask_[s] = byteMask(any);
  // The title key is the any key's second line, unless another writer
  // stored keys that disagree or the artist holds a line feed.
  const bool titleInAny = any.size() > artist.size() && any.substr(artist.size() + 1).starts_with(title);
  title_[s] = titleInAny ? Span{static_cast<std::uint32_t>(any_[s].at + artist.size() + 1),
                                static_cast<std::uint32_t>(title.size())}
                         : keep(title);
  const std::uint32_t yearText = years_.intern(text(7));
  if (yearText == yearValue_.size()) {
    yearValue_.push_back(sqlite3_column_int64(h, 5));  // the text of an integer gives back that integer
  }
  yearText_[s] = yearText;
  duration_[s] = sqlite3_column_double(h, 8);
  bpm_[s] = sqlite3_column_double(h, 10);
  std::uint8_t flags = 0;
  flags |= sqlite3_column_int(h, 6) != 0 ? hasYearFlag : 0;
  flags |= sqlite3_column_int(h, 9) != 0 ? noDurationFlag : 0;
  flags |= sqlite3_column_int(h, 11) != 0 ? noBpmFlag : 0;
  flags |= sqlite3_column_int(h, 12) != 0 ? missingFlag : 0;
  flags |= title.find('\0') != std::string_view::npos ? titleNulFlag : 0;
  flags |= titleInAny ? titleInAnyFlag : 0;
  flags_[s] = flags;
  makeRoom(tokens_, 64);
  const auto tokenStart = static_cast<std::uint32_t>(tokens_.size());
  const std::function<void(std::string_view)> onToken = [this](std::string_view token) {
    tokens_.push_back(words_.add(token));
  };
  for (int column = 13; column <= 17; ++column) {
    if (!tokenizer_->tokenize(text(column), FTS5_TOKENIZE_DOCUMENT, onToken)) {
      tokens_.resize(tokenStart);
      return std::unexpected(std::string("the search index could not tokenize track ") + std::to_string(ids_[s]));
    }
    if (column < 17) {
      tokens_.push_back(columnEnd);
    }
  }
  tokenSpan_[s] = Span{tokenStart, static_cast<std::uint32_t>(tokens_.size() - tokenStart)};
  if (texts_.size() > std::numeric_limits<std::uint32_t>::max() ||
      tokens_.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string("the library is too large for the search index"));
  }
  alive_[s] = 1;
  ++live_;
  return {};
}

std::expected<void, std::string> TrackIndex::build(sqlite3* database, const std::atomic<bool>* stop) {
  if (!*tokenizer_) {
    return std::unexpected(std::string("the full-text tokenizer is missing"));
  }
  const bool ownTransaction = !inTransaction(database);
  if (ownTransaction) {
    if (auto begun = execSql(database, "BEGIN"); !begun) {
      return std::unexpected(begun.error());
    }
  }
  std::expected<void, std::string> outcome;
  {
    std::size_t expected = 0;  // only sizes the buffers
    if (auto counting = prepareStatement(database, "SELECT count(*) FROM tracks")) {
      expected = static_cast<std::size_t>(countRows(*counting).value_or(0));
    }
    // Every per-track array sized once: grown an eighth at a time they
    // would leave dozens of freed buffers behind.
    const auto reserveAll = [expected](auto&... v) { (v.reserve(expected), ...); };
    reserveAll(ids_, alive_, artist_, genre_, yearText_, duration_, bpm_, flags_, title_, any_, anyMask_,
               tokenSpan_);
    texts_.reserve(expected * 110);
    tokens_.reserve(expected * 14);
    auto rows = prepareStatement(database, std::string(rowColumns) + " ORDER BY id");
    if (!rows) {
      outcome = std::unexpected(rows.error());
    } else {
      auto read = forEachRow(*rows, [&](Statement& row) {
        if (!outcome || (ids_.size() % 4096 == 0 && stop != nullptr && stop->load(std::memory_order_relaxed))) {
          if (outcome) {
            outcome = std::unexpected(std::string("stopped"));
          }
          return;
        }
        auto slot = slotFor(sqlite3_column_int64(row.handle(), 0), true);
        if (!slot) {
          outcome = std::unexpected(slot.error());
          return;
        }
        if (auto stored = store(row, **slot); !stored) {
          outcome = std::unexpected(stored.error());
        }
      });
      if (outcome && !read) {
        outcome = std::unexpected(read.error());
      }
    }
  }
  if (ownTransaction) {
    (void)execSql(database, "COMMIT");
  }
  if (!outcome) {
    return outcome;
  }
  for (std::size_t order = 0; order < orderCount; ++order) {
    std::vector<std::uint32_t>& list = orders_[order];
    list.resize(ids_.size());
    for (std::uint32_t s = 0; s < list.size(); ++s) {
      list[s] = s;
    }
    std::sort(list.begin(), list.end(), [this, order](std::uint32_t a, std::uint32_t b) { return orderLess(order, a, b); });
  }
  // Room for a sixteenth more tracks, made here on the building thread so
  // that the first changes do not copy the arrays in a search. Each array
  // gets a little more than the one before, so that when they fill up they
  // do not all grow in the same search.
  std::size_t extra = ids_.size() / 16 + 64;
  const auto roomFor = [&extra](auto& v, std::size_t per) {
    std::remove_reference_t<decltype(v)> copy;
    copy.reserve(v.size() + extra * per);
    copy.insert(copy.end(), v.begin(), v.end());
    v = std::move(copy);
    extra += extra / 32;
  };
  roomFor(texts_, texts_.size() / std::max<std::size_t>(ids_.size(), 1) + 1);
  roomFor(tokens_, tokens_.size() / std::max<std::size_t>(ids_.size(), 1) + 1);
  roomFor(ids_, 1);
  roomFor(alive_, 1);
  roomFor(artist_, 1);
  roomFor(genre_, 1);
  roomFor(yearText_, 1);
  roomFor(duration_, 1);
  roomFor(bpm_, 1);
  roomFor(flags_, 1);
  roomFor(title_, 1);
  roomFor(any_, 1);
  roomFor(anyMask_, 1);
  roomFor(tokenSpan_, 1);
  for (auto& order : orders_) {
    roomFor(order, 1);
  }
  words_.settle();
  buildPostings();
  retired_.clear();  // the building thread frees its own
  retiredSize_ = 0;
  return {};
}

void TrackIndex::buildPostings() {
  const std::size_t words = words_.size();
  const auto gapBytes = [](std::uint32_t gap) -> std::uint32_t {
    std::uint32_t n = 1;
    for (; gap >= 0x80; gap >>= 7) {
      ++n;
    }
    return n;
  };
  std::vector<std::uint32_t> last(words, 0);  // slot + 1 of the word's last track
  std::vector<std::size_t> sizes(words, 0);
  for (std::uint32_t s = 0; s < ids_.size(); ++s) {
    if (alive_[s] == 0) {
      continue;
    }
    for (std::uint32_t t : tokensOf(s)) {
      if (t != columnEnd && last[t] != s + 1) {
        sizes[t] += gapBytes(s + 1 - last[t]);
        last[t] = s + 1;
      }
    }
  }
  std::size_t total = 0;
  for (std::size_t size : sizes) {
    total += size;
  }
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    posted_ = false;  // too large for the postings: token lists are read
    postStart_ = {};
    postings_ = {};
    return;
  }
  postStart_.assign(words + 1, 0);
  for (std::size_t w = 0; w < words; ++w) {
    postStart_[w + 1] = static_cast<std::uint32_t>(postStart_[w] + sizes[w]);
  }
  retire(std::exchange(postings_, std::vector<std::uint8_t>(total)));
  std::fill(last.begin(), last.end(), 0);
  for (std::size_t w = 0; w < words; ++w) {
    sizes[w] = postStart_[w];  // now where the next byte goes
  }
  for (std::uint32_t s = 0; s < ids_.size(); ++s) {
    if (alive_[s] == 0) {
      continue;
    }
    for (std::uint32_t t : tokensOf(s)) {
      if (t == columnEnd || last[t] == s + 1) {
        continue;
      }
      std::uint32_t gap = s + 1 - last[t];
      last[t] = s + 1;
      std::size_t& at = sizes[t];
      for (; gap >= 0x80; gap >>= 7) {
        postings_[at++] = static_cast<std::uint8_t>(gap | 0x80);
      }
      postings_[at++] = static_cast<std::uint8_t>(gap);
    }
  }
  retire(std::exchange(dirty_, {}));
  retire(std::exchange(dirtyBits_, std::vector<std::uint64_t>((ids_.size() + 63) / 64, 0)));
  posted_ = true;
}

template <typename OnSlot>
void TrackIndex::forEachPosted(std::uint32_t word, OnSlot&& onSlot) const {
  if (word + 1 >= postStart_.size()) {
    return;  // a word that came after the postings: only changed tracks hold it
  }
  const std::uint8_t* at = postings_.data() + postStart_[word];
  const std::uint8_t* end = postings_.data() + postStart_[word + 1];
  std::uint32_t slotPlusOne = 0;
  while (at != end) {
    std::uint32_t gap = 0;
    for (int shift = 0;; shift += 7) {
      const std::uint8_t b = *at++;
      gap |= static_cast<std::uint32_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        break;
      }
    }
    slotPlusOne += gap;
    const std::uint32_t s = slotPlusOne - 1;
    if (!hasBit(dirtyBits_, s)) {
      onSlot(s);
    }
  }
}

void TrackIndex::phraseSlots(const Phrase& phrase, std::vector<std::uint64_t>& bits) const {
  const auto holds = [&phrase](std::span<const std::uint32_t> own) {
    if (phrase.exact.empty()) {
      return std::any_of(own.begin(), own.end(),
                         [&phrase](std::uint32_t t) { return t != columnEnd && hasBit(phrase.last, t); });
    }
    return phraseIn(phrase, own);
  };
  const auto set = [&bits](std::uint32_t s) { bits[s / 64] |= std::uint64_t{1} << (s % 64); };
  // The postings of the words the phrase needs, unless they are about as
  // long as every token list together (a short prefix).
  std::size_t posted = 0;
  if (phrase.exact.empty()) {
    for (std::uint32_t w : phrase.lastWords) {
      posted += postedBytes(w);
    }
  } else {
    posted = postedBytes(phrase.exact.front());
  }
  if (!posted_ || posted * 2 > tokens_.size()) {
    for (std::uint32_t s = 0; s < ids_.size(); ++s) {
      if (alive_[s] != 0 && holds(tokensOf(s))) {
        set(s);
      }
    }
    return;
  }
  if (phrase.exact.empty()) {
    for (std::uint32_t w : phrase.lastWords) {
      forEachPosted(w, set);
    }
  } else {
    forEachPosted(phrase.exact.front(), [&](std::uint32_t s) {
      if (phraseIn(phrase, tokensOf(s))) {
        set(s);
      }
    });
  }
  for (std::uint32_t s : dirty_) {
    if (alive_[s] != 0 && holds(tokensOf(s))) {
      set(s);
    }
  }
}

std::expected<void, std::string> TrackIndex::update(sqlite3* database, std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto statement = prepareStatement(database, std::string(rowColumns) + " WHERE id = ?");
  if (!statement) {
    return std::unexpected(statement.error());
  }
  // Rows read again that did not change (a commit read once more because it
  // might not have ended when first read) stay where they are.
  std::vector<std::uint32_t> listed;  // changed tracks the orders may hold
  placeMarks_.resize(ids_.size(), 0);
  unplacedIn_.resize(ids_.size(), 0);
  std::erase_if(ids, [&](std::int64_t id) {
    auto slot = slotFor(id, false);
    if (!slot || !*slot || alive_[**slot] == 0) {
      return false;
    }
    statement->bindInt64(1, id);
    auto row = stepQuery(*statement);
    const bool same = row && *row && unchanged(*statement, **slot);
    statement->reset();
    if (!same) {
      listed.push_back(**slot);
      placeMarks_[**slot] = 1;
    }
    return same;
  });
  // The changed tracks leave each order that holds them, found while their
  // old values still stand: a few from their places, many by one pass.
  for (std::size_t order = 0; order < orderCount; ++order) {
    const auto bit = static_cast<std::uint8_t>(1U << order);
    const auto less = [this, order](std::uint32_t a, std::uint32_t b) { return orderLess(order, a, b); };
    std::vector<std::uint32_t>& list = orders_[order];
    std::vector<std::size_t> places;
    bool many = false;
    for (std::uint32_t s : listed) {
      if ((unplacedIn_[s] & bit) != 0) {
        continue;
      }
      if (places.size() == 16) {
        many = true;
        break;
      }
      const auto at = std::lower_bound(list.begin(), list.end(), s, less);
      if (at == list.end() || *at != s) {
        return std::unexpected(std::string("the search index lost a track from its order"));
      }
      places.push_back(static_cast<std::size_t>(at - list.begin()));
    }
    if (many) {
      std::erase_if(list, [this](std::uint32_t s) { return placeMarks_[s] != 0; });
    } else {
      std::sort(places.begin(), places.end(), std::greater<>());
      for (std::size_t at : places) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
  for (std::uint32_t s : listed) {
    placeMarks_[s] = 0;
  }
  std::vector<std::uint32_t> touched;
  std::unordered_map<std::uint32_t, std::string> read;
  for (std::int64_t id : ids) {
    statement->bindInt64(1, id);
    auto row = stepQuery(*statement);
    if (!row) {
      statement->reset();
      return std::unexpected(row.error());
    }
    auto slot = slotFor(id, *row);
    if (!slot) {
      statement->reset();
      return std::unexpected(slot.error());
    }
    if (*slot) {
      const std::uint32_t s = **slot;
      if (*row) {
        if (auto stored = store(*statement, s); !stored) {
          statement->reset();
          return stored;
        }
        if (ids.size() <= maxKeptReads) {
          read.emplace(s, fullTextColumns(statement->handle()));
        }
      } else {
        kill(s);
      }
      touched.push_back(s);
    }
    statement->reset();
  }
  if (lastRead_.size() >= 256) {
    retired_.push_back(std::make_shared<decltype(lastRead_)>(std::exchange(lastRead_, std::move(read))));
  } else {
    lastRead_ = std::move(read);
  }
  if (touched.empty()) {
    return {};
  }
  // They come back into an order when a search walks it: a scan's
  // commits then cost nothing in the orders no search uses, and an order
  // walked after several commits takes them in at once. Past a bound they
  // are put in here, so that no one search sorts a scan's worth of tracks.
  unplacedIn_.resize(ids_.size(), 0);
  for (std::size_t order = 0; order < orderCount; ++order) {
    const auto bit = static_cast<std::uint8_t>(1U << order);
    std::vector<std::uint32_t>& pending = unplaced_[order];
    for (std::uint32_t s : touched) {
      if (alive_[s] != 0 && (unplacedIn_[s] & bit) == 0) {
        unplacedIn_[s] |= bit;
        pending.push_back(s);
      }
    }
    if (pending.size() > maxUnplaced) {
      placeAll(order);
    }
  }
  compact();
  // Changed tracks are read by their token lists; once they are many the
  // postings are made again.
  if (posted_ && dirty_.size() > std::max<std::size_t>(4096, live_ / 4)) {
    buildPostings();
  }
  return {};
}

void TrackIndex::placeAll(std::size_t order) {
  std::vector<std::uint32_t>& pending = unplaced_[order];
  if (pending.empty()) {
    return;
  }
  std::vector<std::uint32_t>& list = orders_[order];
  const auto bit = static_cast<std::uint8_t>(1U << order);
  for (std::uint32_t s : pending) {
    unplacedIn_[s] &= static_cast<std::uint8_t>(~bit);
  }
  // Those removed since they were noted stay out.
  std::erase_if(pending, [this](std::uint32_t s) { return alive_[s] == 0; });
  const auto less = [this, order](std::uint32_t a, std::uint32_t b) { return orderLess(order, a, b); };
  std::sort(pending.begin(), pending.end(), less);
  // From the back: each one's place by a binary search in what is left of
  // the old list, which moves up once.
  std::size_t old = list.size();
  std::size_t write = old + pending.size();
  makeRoom(list, pending.size());
  list.resize(write);
  for (std::size_t i = pending.size(); i-- > 0;) {
    const auto at = static_cast<std::size_t>(
        std::lower_bound(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(old), pending[i], less) -
        list.begin());
    std::move_backward(list.begin() + static_cast<std::ptrdiff_t>(at), list.begin() + static_cast<std::ptrdiff_t>(old),
                       list.begin() + static_cast<std::ptrdiff_t>(write));
    write -= old - at;
    list[--write] = pending[i];
    old = at;
  }
  pending.clear();
}

// Drops the bytes of replaced texts once they are as many as the live ones.
void TrackIndex::compact() {
  if (garbageText_ > (1U << 20) && garbageText_ * 2 > texts_.size()) {
    std::string texts;
    texts.reserve(texts_.size() - garbageText_ + 1024);
    for (std::uint32_t s = 0; s < ids_.size(); ++s) {
      if (alive_[s] == 0) {
        title_[s] = any_[s] = Span{};
        continue;
      }
      const std::uint32_t oldAny = any_[s].at;
      any_[s].at = static_cast<std::uint32_t>(texts.size());
      texts += std::string_view(texts_).substr(oldAny, any_[s].size);
      texts.push_back('\0');
      if ((flags_[s] & titleInAnyFlag) != 0) {
        title_[s].at = any_[s].at + (title_[s].at - oldAny);
      } else {
        const std::uint32_t oldTitle = title_[s].at;
        title_[s].at = static_cast<std::uint32_t>(texts.size());
        texts += std::string_view(texts_).substr(oldTitle, title_[s].size);
        texts.push_back('\0');
      }
    }
    retire(std::exchange(texts_, std::move(texts)));
    garbageText_ = 0;
  }
  if (garbageTokens_ > (1U << 18) && garbageTokens_ * 2 > tokens_.size()) {
    std::vector<std::uint32_t> tokens;
    tokens.reserve(tokens_.size() - garbageTokens_ + 1024);
    for (std::uint32_t s = 0; s < ids_.size(); ++s) {
      if (alive_[s] == 0) {
        tokenSpan_[s] = Span{};
        continue;
      }
      const auto own = tokensOf(s);
      tokenSpan_[s].at = static_cast<std::uint32_t>(tokens.size());
      tokens.insert(tokens.end(), own.begin(), own.end());
    }
    retire(std::exchange(tokens_, std::move(tokens)));
    garbageTokens_ = 0;
  }
}

std::size_t TrackIndex::bytes() const {
  std::size_t bytes = sizeof(TrackIndex) + texts_.capacity() + tokens_.capacity() * 4 + artists_.bytes() +
                      genres_.bytes() + years_.bytes() + words_.bytes();
  bytes += byId_.capacity() * 4 + ids_.capacity() * 8 + alive_.capacity() + flags_.capacity() +
           (artist_.capacity() + genre_.capacity() + yearText_.capacity()) * 4 +
           (yearValue_.capacity() + duration_.capacity() + bpm_.capacity()) * 8 +
           postStart_.capacity() * 4 + postings_.capacity() + dirtyBits_.capacity() * 8 + dirty_.capacity() * 4 +
           (title_.capacity() + any_.capacity() + tokenSpan_.capacity()) * sizeof(Span) +
           anyMask_.capacity() * 8;
  for (const auto& order : orders_) {
    bytes += order.capacity() * 4;
  }
  for (const auto& pending : unplaced_) {
    bytes += pending.capacity() * 4;
  }
  for (const auto& [slot, columns] : lastRead_) {
    bytes += columns.capacity() + 64;
  }
  return bytes + placeMarks_.capacity() + unplacedIn_.capacity();
}

namespace {

// A GLOB pattern: first the bytes a match must hold, then, for patterns of
// only "*" and ASCII bytes, the runs between the stars matched byte by byte
// (an ASCII byte is always a whole character to GLOB, so that is what GLOB
// does), else SQLite's own matcher. `folded` is the pattern before "[" was
// escaped: there every byte but "*" and "?" stands for itself.
class Pattern {
 public:
  Pattern(std::string_view folded, std::string pattern) : pattern_(std::move(pattern)) {
    folded = folded.substr(0, folded.find('\0'));  // GLOB reads the pattern as a C string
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

  // `text` is `view` as a C string, or null when `view` is not followed by
  // a NUL (then a copy is made where SQLite's matcher needs one).
  bool matches(const char* text, std::string_view view, std::uint64_t mask) const {
    if ((mask & need_) != need_) {
      return false;
    }
    view = globView(view, mask);
    if (simple_) {
      return simpleMatch(view);
    }
    if (!literal_.empty() && literal_.find(view, 0) == std::string_view::npos) {
      return false;
    }
    if (text == nullptr) {
      scratch_.assign(view);
      text = scratch_.c_str();
    }
    return sqlite3_strglob(pattern_.c_str(), text) == 0;
  }

 private:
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

  std::string pattern_;
  mutable std::string scratch_;
  Needle literal_;
  std::uint64_t need_ = 0;
  bool simple_ = false;
  std::vector<Needle> segments_;
};

// A pattern over a pooled column, each value tested at most once a search.
class PoolTest {
 public:
  PoolTest(const Pool& pool, Pattern pattern) : pool_(pool), pattern_(std::move(pattern)), memo_(pool.size(), -1) {}
  bool matches(std::uint32_t v) {
    std::int8_t& known = memo_[v];
    if (known < 0) {
      known = pattern_.matches(pool_.text(v), pool_.view(v), pool_.mask(v)) ? 1 : 0;
    }
    return known == 1;
  }

 private:
  const Pool& pool_;
  Pattern pattern_;
  std::vector<std::int8_t> memo_;
};

}  // namespace

// The artist key has an index of the schema, and for a pattern that is a
// plain prefix and one closing star SQLite may answer the filter by that
// index's range of keys starting with the prefix's bytes, without GLOB. The
// two agree unless a key or the prefix is not valid UTF-8; where they differ
// for a stored key, the plain statement answers.
bool TrackIndex::artistRangeAgrees(std::string_view pattern) const {
  pattern = pattern.substr(0, pattern.find('\0'));
  const std::size_t wildcard = pattern.find_first_of("*?[");
  if (wildcard == std::string_view::npos || wildcard == 0 || wildcard + 1 != pattern.size() ||
      pattern[wildcard] != '*' || static_cast<unsigned char>(pattern[wildcard - 1]) == 0xFF) {
    return true;
  }
  const std::string_view prefix = pattern.substr(0, wildcard);
  const std::string text(pattern);
  for (std::uint32_t v = 0; v < artists_.size(); ++v) {
    const bool inRange = artists_.view(v).starts_with(prefix);
    if (inRange != (sqlite3_strglob(text.c_str(), artists_.text(v)) == 0)) {
      return false;
    }
  }
  return true;
}

std::optional<std::vector<std::int64_t>> TrackIndex::find(sqlite3* database, const api::LibraryQuery& query) {
  std::vector<std::int64_t> out;
  if (query.limit == 0) {
    return out;
  }
  // A pattern SQLite's GLOB refuses as too long makes the plain statement
  // fail; that failure is SQLite's to report.
  const auto patternLimit = static_cast<std::size_t>(sqlite3_limit(database, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
  std::vector<Pattern> anyTests;
  std::vector<Phrase> phrases;
  bool nothing = false;
  for (std::string_view word : splitWords(query.text)) {
    if (word.find_first_of("*?") != std::string_view::npos) {
      std::string pattern = "*" + globPattern(word) + "*";
      if (pattern.size() > patternLimit) {
        return std::nullopt;
      }
      anyTests.emplace_back("*" + foldText(word) + "*", std::move(pattern));
      continue;
    }
    if (word.find('\0') != std::string_view::npos) {
      return std::nullopt;  // the full-text query parser reads up to a NUL
    }
    std::vector<std::string> tokens;
    if (!tokenizer_->tokenize(word, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX,
                             [&tokens](std::string_view token) { tokens.emplace_back(token); }) ||
        tokens.empty()) {
      return std::nullopt;  // a word without tokens: left to the full-text index
    }
    Phrase phrase;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      const auto id = words_.find(tokens[i]);
      if (!id) {
        phrase.impossible = true;
        break;
      }
      phrase.exact.push_back(*id);
    }
    phrase.last.assign((words_.size() + 63) / 64, 0);
    bool any = false;
    words_.forEachWithPrefix(tokens.back(), [&](std::uint32_t id) {
      phrase.last[id / 64] |= std::uint64_t{1} << (id % 64);
      phrase.lastWords.push_back(id);
      any = true;
    });
    nothing = nothing || phrase.impossible || !any;
    phrases.push_back(std::move(phrase));
  }
  const auto filter = [&](const std::string& text) -> std::optional<std::optional<Pattern>> {
    if (text.empty()) {
      return std::optional<Pattern>{};
    }
    std::string pattern = globPattern(text);
    if (pattern.size() > patternLimit) {
      return std::nullopt;
    }
    return std::optional<Pattern>{Pattern(foldText(text), std::move(pattern))};
  };
  auto artist = filter(query.artist);
  auto title = filter(query.title);
  auto genre = filter(query.genre);
  auto year = filter(query.year);
  if (!artist || !title || !genre || !year) {
    return std::nullopt;
  }
  if (nothing) {
    return out;
  }
  std::optional<PoolTest> artistTest;
  std::optional<PoolTest> genreTest;
  std::optional<PoolTest> yearTest;
  if (*artist) {
    artistTest.emplace(artists_, std::move(**artist));
    if (!artistRangeAgrees(globPattern(query.artist))) {
      return std::nullopt;
    }
  }
  if (*genre) {
    genreTest.emplace(genres_, std::move(**genre));
  }
  if (*year) {
    yearTest.emplace(years_, std::move(**year));
  }
  // The plain words first: a bitmap of the tracks holding all of them,
  // which the walk in list order then reads.
  std::vector<std::uint64_t> textBits;
  if (!phrases.empty()) {
    std::vector<std::uint64_t> bits;
    for (const Phrase& phrase : phrases) {
      bits.assign((ids_.size() + 63) / 64, 0);
      phraseSlots(phrase, bits);
      if (textBits.empty()) {
        textBits.swap(bits);
      } else {
        for (std::size_t i = 0; i < textBits.size(); ++i) {
          textBits[i] &= bits[i];
        }
      }
    }
    const bool anyTrack = std::any_of(textBits.begin(), textBits.end(), [](std::uint64_t w) { return w != 0; });
    if (!anyTrack) {
      return out;
    }
  }
  // The tests that read no text first; a track passing them has its
  // texts read, which stand anywhere in memory.
  const auto cheap = [&](std::uint32_t s) {
    if (!textBits.empty() && !hasBit(textBits, s)) {
      return false;
    }
    const std::uint8_t flags = flags_[s];
    if (query.missingOnly && (flags & missingFlag) == 0) {
      return false;
    }
    if (yearTest && ((flags & hasYearFlag) == 0 || !yearTest->matches(yearText_[s]))) {
      return false;
    }
    if (genreTest && !genreTest->matches(genre_[s])) {
      return false;
    }
    return !artistTest || artistTest->matches(artist_[s]);
  };
  const bool readsText = *title || !anyTests.empty();
  const bool cheapTests = !textBits.empty() || query.missingOnly || yearTest || genreTest || artistTest;
  const auto matchesText = [&](std::uint32_t s) {
    const std::uint8_t flags = flags_[s];
    if (*title) {
      // A title inside a NUL-free any key holds none of the bytes the key
      // lacks: the key's mask rules out most titles without reading them.
      const bool inAny = (flags & titleInAnyFlag) != 0;
      const std::uint64_t mask = inAny && (anyMask_[s] & nulBit) == 0 ? anyMask_[s]
                                 : (flags & titleNulFlag) != 0        ? nulBit | anyByte
                                                                      : anyByte;
      if (!(*title)->matches(inAny ? nullptr : texts_.data() + title_[s].at, titleOf(s), mask)) {
        return false;
      }
    }
    const char* anyText = texts_.data() + any_[s].at;
    const std::string_view any = anyOf(s);
    return std::all_of(anyTests.begin(), anyTests.end(),
                       [&](const Pattern& test) { return test.matches(anyText, any, anyMask_[s]); });
  };
  const auto matches = [&](std::uint32_t s) { return cheap(s) && (!readsText || matchesText(s)); };
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(query.limit, live_));
  if (limit == 0) {
    return out;
  }
  out.reserve(std::min<std::size_t>(limit, 4096));
  // With conditions the walk in list order tests the entries where it
  // meets them; when the first few thousand show that matches are too rare
  // to fill the list soon, every entry is then tested in the order they are
  // stored (memory read front to back) into a bitmap the rest of the walk
  // reads.
  const bool conditions = cheapTests || readsText;
  // Looked at after these many steps: first early, for matches so rare
  // that a few hundred steps show it, then once more.
  constexpr std::size_t firstLook = 1024;
  constexpr std::size_t directSteps = 8192;
  std::size_t steps = 0;
  bool direct = true;
  std::vector<std::uint64_t> found;
  const auto take = [&](std::uint32_t s) {
    if (!conditions) {
      out.push_back(ids_[s]);
      return out.size() < limit;
    }
    if (direct && (steps == firstLook || steps == directSteps)) {
      // Go on in list order while the rest of the list is likely filled
      // within a quarter of the tracks' steps (a step there costs about
      // four of the front-to-back pass).
      const std::size_t missing = limit - out.size();
      direct = !out.empty() && missing * steps / out.size() * 4 < live_;
    }
    ++steps;
    if (direct) {
      if (matches(s)) {
        out.push_back(ids_[s]);
      }
    } else {
      if (found.empty()) {
        // Sixty-four tracks at a time: the tests without text into a word
        // of bits, then the texts of only the tracks it holds.
        found.assign((ids_.size() + 63) / 64, 0);
        for (std::size_t w = 0; w < found.size(); ++w) {
          if (!textBits.empty() && textBits[w] == 0) {
            continue;
          }
          const std::uint32_t first = static_cast<std::uint32_t>(w * 64);
          const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(ids_.size(), first + 64));
          std::uint64_t bits = 0;
          if (!cheapTests) {
            // Only texts to test: one loop, as a second would cost more.
            for (std::uint32_t t = first; t < end; ++t) {
              bits |= static_cast<std::uint64_t>(alive_[t] != 0 && matchesText(t)) << (t - first);
            }
            found[w] = bits;
            continue;
          }
          for (std::uint32_t t = first; t < end; ++t) {
            bits |= static_cast<std::uint64_t>(alive_[t] != 0 && cheap(t)) << (t - first);
          }
          if (readsText) {
            for (std::uint64_t rest = bits; rest != 0; rest &= rest - 1) {
              const std::uint32_t t = first + static_cast<std::uint32_t>(std::countr_zero(rest));
              if (!matchesText(t)) {
                bits &= ~(std::uint64_t{1} << (t - first));
              }
            }
          }
          found[w] = bits;
        }
      }
      if (hasBit(found, s)) {
        out.push_back(ids_[s]);
      }
    }
    return out.size() < limit;
  };
  const std::size_t order = orderOf(query.sort);
  if (!unplaced_[order].empty()) {
    const double start = threadCpuMilliseconds();
    placeAll(order);
    lateUpkeep_ += threadCpuMilliseconds() - start;
  }
  const std::vector<std::uint32_t>& list = orders_[order];
  if (!query.descending) {
    for (std::uint32_t s : list) {
      if (!take(s)) {
        break;
      }
    }
    return out;
  }
  // Descending turns only the sort column: the part with values is read
  // backwards by groups of equal values, each group forwards, then the
  // empty part as it stands.
  const auto firstEmpty = std::partition_point(list.begin(), list.end(),
                                               [this, order](std::uint32_t s) { return !empty(order, s); });
  auto end = firstEmpty;
  while (end != list.begin()) {
    auto start = end - 1;
    while (start != list.begin() && primary(order, *(start - 1), *start) == 0) {
      --start;
    }
    for (auto at = start; at != end; ++at) {
      if (!take(*at)) {
        return out;
      }
    }
    end = start;
  }
  for (auto at = firstEmpty; at != list.end(); ++at) {
    if (!take(*at)) {
      break;
    }
  }
  return out;
}

// ---- notes of the writer ----

struct SearchIndex::Notes {
  std::mutex noteMutex;
  std::condition_variable wake;
  // Under noteMutex.
  std::vector<std::int64_t> committed;  // ids of committed changes not yet taken
  std::vector<std::int64_t> pending;    // ids of the transaction now committing
  bool hasPending = false;
  std::uint64_t commits = 0;  // commits since the searcher last took the notes
  bool foreign = false;       // the writer saw another connection's commit
  bool stop = false;
  std::atomic<bool> stopBuild{false};  // also read by a running build
  bool buildWanted = false;
  bool building = false;
  std::unique_ptr<TrackIndex> built;
  std::string buildError;
  bool buildFailed = false;
  double buildCpu = 0;
  // Memory the searching thread has done with, and about how many bytes.
  std::vector<std::shared_ptr<void>> discarded;
  std::size_t discardedBytes = 0;
  // The writer's looks for other connections' commits: begun and ended in
  // turn on the writer's thread; a look ended after it was begun covers
  // every commit up to its beginning (see the header).
  std::uint64_t looksBegun = 0;
  std::uint64_t looksDone = 0;
  std::atomic<bool> lookAsked{false};
  std::function<void()> askForLook;  // set before the writer is in use
  // The writer's thread only.
  sqlite3* writer = nullptr;
  std::vector<std::int64_t> transaction;
  unsigned int lastVersion = 0;  // the writer's pager version at its last look
  bool commitSinceLook = false;  // ... and whether a commit of its own came after
  WriteTurns* journal = nullptr;  // told the journal's length, when set
};

// Rows of earlier answers, packed one after another, each as small as its
// values allow: the id, a flag byte, the year, the duration, the cue and
// tempo only when present, the text sizes, then the texts. A path mostly
// holds its track's artist, title or album (a folder per artist or album, a
// file named after the title); those parts are not kept twice but named by
// where they stand. A row a write touched is forgotten (its bytes stay
// until the store is replaced); a full store is replaced by an empty one.
class SearchIndex::KeptRows {
 public:
  // The store and its table together: about 22,000 rows of a typical
  // library, the rows a view shows and those of a few dozen searches before.
  static constexpr std::size_t maxBytes = std::size_t{9} << 18;

  KeptRows() {
    // Sized once, so that no search copies it; untouched pages cost nothing.
    bytes_.reserve(maxBytes);
    table_.resize(std::size_t{1} << tableBits_);
  }

  bool find(std::int64_t id, api::LibraryTrack& row) const {
    const std::uint32_t* found = lookUp(id);
    if (found == nullptr) {
      return false;
    }
    const char* at = bytes_.data() + startOf(*found);
    (void)readNumber(at);  // the id
    const auto flags = static_cast<std::uint8_t>(*at++);
    row.id = id;
    row.year = static_cast<std::int32_t>(unzigzag(readNumber(at)));
    row.duration = readDouble(at);
    row.cue = (flags & cueBit) != 0 ? std::optional<double>(readDouble(at)) : std::nullopt;
    row.bpm = (flags & bpmBit) != 0 ? std::optional<double>(readDouble(at)) : std::nullopt;
    row.missing = (flags & missingBit) != 0;
    row.analyzed = (flags & analyzedBit) != 0;
    std::array<std::size_t, textCount> sizes{};
    for (std::size_t& size : sizes) {
      size = static_cast<std::size_t>(readNumber(at));
    }
    const std::size_t parts = flags >> partShift;
    std::array<PathPart, maxParts> part{};
    for (std::size_t i = 0; i < parts; ++i) {
      part[i].field = static_cast<std::uint8_t>(*at++);
      part[i].at = static_cast<std::size_t>(readNumber(at));
    }
    std::array<std::string_view, textCount> texts;
    for (std::size_t i = 0; i < textCount; ++i) {
      texts[i] = std::string_view(at, sizes[i]);
      at += sizes[i];
    }
    row.artist = texts[0];
    row.title = texts[1];
    row.album = texts[2];
    row.genre = texts[3];
    std::string path;
    std::string_view literal = texts[4];
    std::size_t whole = literal.size();
    for (std::size_t i = 0; i < parts; ++i) {
      whole += texts[part[i].field].size();
    }
    path.reserve(whole);
    for (std::size_t i = 0; i < parts; ++i) {
      const std::size_t before = part[i].at - path.size();
      path += literal.substr(0, before);
      literal.remove_prefix(before);
      path += texts[part[i].field];
    }
    path += literal;
    row.path = std::filesystem::path(std::move(path));
    return true;
  }

  // False when the store has no room for the row.
  bool keep(const api::LibraryTrack& row) {
    const std::string& path = row.path.native();
    const std::array<std::string_view, 3> named{row.artist, row.title, row.album};
    // The longest first, each where it does not cross one taken before.
    std::array<PathPart, maxParts> part{};
    std::size_t parts = 0;
    std::array<std::uint8_t, 3> byLength{0, 1, 2};
    std::sort(byLength.begin(), byLength.end(),
              [&named](std::uint8_t a, std::uint8_t b) { return named[a].size() > named[b].size(); });
    for (std::uint8_t field : byLength) {
      const std::string_view text = named[field];
      if (text.size() < minPartBytes) {
        continue;
      }
      for (std::size_t from = path.find(text); from != std::string::npos; from = path.find(text, from + 1)) {
        const bool crosses = std::any_of(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(parts),
                                         [&](const PathPart& p) {
                                           return from < p.at + named[p.field].size() && p.at < from + text.size();
                                         });
        if (!crosses) {
          part[parts++] = PathPart{.field = field, .at = from};
          break;
        }
      }
    }
    std::sort(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(parts),
              [](const PathPart& a, const PathPart& b) { return a.at < b.at; });
    std::string literal;
    std::size_t from = 0;
    for (std::size_t i = 0; i < parts; ++i) {
      literal.append(path, from, part[i].at - from);
      from = part[i].at + named[part[i].field].size();
    }
    literal.append(path, from);

    const auto flags = static_cast<std::uint8_t>(
        (row.missing ? missingBit : 0U) | (row.cue ? cueBit : 0U) | (row.bpm ? bpmBit : 0U) |
        (row.analyzed ? analyzedBit : 0U) | (parts << partShift));
    const std::array<std::string_view, textCount> texts{row.artist, row.title, row.album, row.genre, literal};
    std::string& out = scratch_;
    out.clear();
    writeNumber(out, zigzag(row.id));
    out.push_back(static_cast<char>(flags));
    writeNumber(out, zigzag(row.year));
    writeDouble(out, row.duration);
    if (row.cue) {
      writeDouble(out, *row.cue);
    }
    if (row.bpm) {
      writeDouble(out, *row.bpm);
    }
    for (std::string_view text : texts) {
      writeNumber(out, text.size());
    }
    for (std::size_t i = 0; i < parts; ++i) {
      out.push_back(static_cast<char>(part[i].field));
      writeNumber(out, part[i].at);
    }
    for (std::string_view text : texts) {
      out += text;
    }
    if (bytes_.size() + out.size() + tableBytesNext() > maxBytes) {
      return false;
    }
    place(row.id, static_cast<std::uint32_t>(bytes_.size()));
    bytes_ += out;
    return true;
  }

  void forget(std::int64_t id) {
    if (std::uint32_t* found = const_cast<std::uint32_t*>(lookUp(id))) {
      *found = forgotten;
      --held_;
    }
  }
  bool empty() const { return bytes_.empty(); }
  std::size_t rows() const { return held_; }
  // What it has touched: the store's pages past its end are not in use.
  std::size_t bytes() const { return bytes_.size() + table_.size() * sizeof(std::uint32_t); }

 private:
  static constexpr std::uint8_t missingBit = 1;
  static constexpr std::uint8_t cueBit = 2;
  static constexpr std::uint8_t bpmBit = 4;
  static constexpr std::uint8_t analyzedBit = 8;
  static constexpr int partShift = 4;  // the flag byte's top bits: the path's parts named
  static constexpr std::size_t maxParts = 3;
  static constexpr std::size_t textCount = 5;  // artist, title, album, genre, the rest of the path
  // Shorter texts cost more to name than to keep.
  static constexpr std::size_t minPartBytes = 4;
  struct PathPart {
    std::uint8_t field = 0;  // artist, title, album
    std::size_t at = 0;      // where it starts in the path
  };

  static std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
  }
  static std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
  }
  // Seven bits a byte, the low ones first.
  static void writeNumber(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
  }
  static std::uint64_t readNumber(const char*& at) {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<unsigned char>(*at++);
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) {
        return v;
      }
    }
  }
  static void writeDouble(std::string& out, double v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
  static double readDouble(const char*& at) {
    double v = 0;
    std::memcpy(&v, at, sizeof v);
    at += sizeof v;
    return v;
  }

  // Where each kept row starts, by id: open addressing, one probe mostly.
  // An entry is 0 (free), `forgotten`, or the row's start + 1 above eight
  // bits of its id's hash, so that a probe mostly reads no row that is not
  // the one looked for.
  static constexpr std::uint32_t freeEntry = 0;
  static constexpr std::uint32_t forgotten = 1;
  static_assert(maxBytes < (std::size_t{1} << 24) - 1);
  static std::size_t startOf(std::uint32_t entry) { return (entry >> 8) - 1; }
  std::uint64_t hash(std::int64_t id) const { return static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ULL; }
  std::size_t home(std::uint64_t h) const { return static_cast<std::size_t>(h >> (64 - tableBits_)); }
  static std::uint32_t tag(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 16) & 0xFF; }
  std::int64_t idAt(std::uint32_t entry) const {
    const char* at = bytes_.data() + startOf(entry);
    return unzigzag(readNumber(at));
  }
  const std::uint32_t* lookUp(std::int64_t id) const {
    const std::uint64_t h = hash(id);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = home(h);; i = (i + 1) & mask) {
      const std::uint32_t entry = table_[i];
      if (entry == freeEntry) {
        return nullptr;
      }
      if (entry != forgotten && (entry & 0xFF) == tag(h) && idAt(entry) == id) {
        return &table_[i];
      }
    }
  }
  bool tableFull() const { return (taken_ + 1) * 3 > table_.size() * 2; }
  // The table's size in bits once a full table is made anew for one row
  // more: the rows in use fill at most a third of it.
  int grownBits() const {
    int bits = tableBits_;
    while ((held_ + 1) * 3 > (std::size_t{1} << bits)) {
      ++bits;
    }
    return bits;
  }
  // The table's size once it has one row more.
  std::size_t tableBytesNext() const {
    return (std::size_t{1} << (tableFull() ? grownBits() : tableBits_)) * sizeof(std::uint32_t);
  }
  // `at` is where the row will start; rows already kept are in the store.
  void place(std::int64_t id, std::uint32_t at) {
    if (tableFull()) {
      // Entries of forgotten rows are dropped; the table grows until the
      // rows in use fill at most a third of it.
      std::vector<std::uint32_t> old = std::exchange(table_, {});
      tableBits_ = grownBits();
      table_.resize(std::size_t{1} << tableBits_);
      taken_ = 0;
      held_ = 0;
      for (std::uint32_t entry : old) {
        if (entry != freeEntry && entry != forgotten) {
          put(idAt(entry), entry);
        }
      }
    }
    const std::uint64_t h = hash(id);
    const std::uint32_t entry = ((at + 1) << 8) | tag(h);
    if (std::uint32_t* same = const_cast<std::uint32_t*>(lookUp(id))) {
      *same = entry;  // kept again: the newer row stands
      return;
    }
    put(id, entry);
  }
  // Puts an entry of an id the table lacks.
  void put(std::int64_t id, std::uint32_t entry) {
    const std::size_t mask = table_.size() - 1;
    std::uint32_t* reuse = nullptr;
    for (std::size_t i = home(hash(id));; i = (i + 1) & mask) {
      std::uint32_t& slot = table_[i];
      if (slot == forgotten && reuse == nullptr) {
        reuse = &slot;
      }
      if (slot == freeEntry) {
        if (reuse == nullptr) {
          reuse = &slot;
          ++taken_;
        }
        *reuse = entry;
        ++held_;
        return;
      }
    }
  }

  std::string bytes_;
  std::string scratch_;  // the row being packed
  int tableBits_ = 12;
  std::vector<std::uint32_t> table_;
  std::size_t taken_ = 0;  // entries not free: in use or forgotten
  std::size_t held_ = 0;   // entries in use
};

struct SearchIndex::Taken {
  std::vector<std::int64_t> certain;
  std::vector<std::int64_t> uncertain;
  std::vector<std::int64_t> ids;  // everything to read again
  bool pending = false;
  std::uint64_t commits = 0;
  bool foreign = false;
  std::uint64_t looksBegun = 0;
  std::uint64_t looksDone = 0;
};

namespace {

unsigned int pagerVersion(sqlite3* database) {
  unsigned int version = 0;
  sqlite3_file_control(database, "main", SQLITE_FCNTL_DATA_VERSION, &version);
  return version;
}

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

}  // namespace

SearchIndex::SearchIndex(std::filesystem::path file) : file_(std::move(file)), notes_(std::make_shared<Notes>()) {
  if (!file_.empty()) {
    thread_ = std::thread([this] {
      api::nameThisThread("vek-search");
      buildLoop();
    });
  }
}

SearchIndex::~SearchIndex() {
  if (writer_ != nullptr) {
    sqlite3_update_hook(writer_, nullptr, nullptr);
    sqlite3_commit_hook(writer_, nullptr, nullptr);
    sqlite3_rollback_hook(writer_, nullptr, nullptr);
    sqlite3_wal_autocheckpoint(writer_, checkpointFrames);
  }
  {
    std::lock_guard lock(notes_->noteMutex);
    notes_->stop = true;
  }
  notes_->stopBuild = true;
  notes_->wake.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

namespace {

// Whether the writer's pager moved otherwise than by its own commit since
// its last look: the pager's version moves once at each of the connection's
// commits and once whenever it begins reading and finds the file changed by
// another connection. Anything unexpected counts as another's commit.
bool movedByAnother(unsigned int version, unsigned int lastVersion, bool commitSinceLook) {
  return version - lastVersion != (commitSinceLook ? 1U : 0U);
}

}  // namespace

void SearchIndex::watchWrites(sqlite3* writer, WriteTurns* journal, std::function<void()> askForLook) {
  writer_ = writer;
  Notes* notes = notes_.get();
  notes->journal = journal;
  notes->writer = writer;
  notes->askForLook = std::move(askForLook);
  notes->lastVersion = pagerVersion(writer);
  notes->commitSinceLook = false;
  sqlite3_update_hook(
      writer,
      [](void* context, int, const char* database, const char* table, sqlite3_int64 id) {
        if (std::strcmp(table, "tracks") == 0 && std::strcmp(database, "main") == 0) {
          static_cast<Notes*>(context)->transaction.push_back(id);
        }
      },
      notes);
  // Runs just before the commit, holding the write lock since the
  // transaction began reading: a look that sees every other commit before
  // this one, told in the same breath as this commit's ids. The ids wait
  // there until the commit has happened.
  sqlite3_commit_hook(
      writer,
      [](void* context) -> int {
        auto* n = static_cast<Notes*>(context);
        const unsigned int version = pagerVersion(n->writer);
        {
          std::lock_guard lock(n->noteMutex);
          n->looksDone = ++n->looksBegun;
          if (movedByAnother(version, n->lastVersion, n->commitSinceLook)) {
            n->foreign = true;
          }
          n->committed.insert(n->committed.end(), n->pending.begin(), n->pending.end());
          n->pending = std::move(n->transaction);
          n->hasPending = true;
          ++n->commits;
        }
        n->transaction.clear();
        n->lastVersion = version;
        n->commitSinceLook = true;
        return 0;
      },
      notes);
  sqlite3_rollback_hook(
      writer,
      [](void* context) {
        auto* n = static_cast<Notes*>(context);
        n->transaction.clear();
      },
      notes);
  // Runs after a commit that wrote pages: its ids are in the file now.
  sqlite3_wal_hook(
      writer,
      [](void* context, sqlite3* database, const char* name, int frames) -> int {
        auto* n = static_cast<Notes*>(context);
        {
          std::lock_guard lock(n->noteMutex);
          n->committed.insert(n->committed.end(), n->pending.begin(), n->pending.end());
          n->pending.clear();
          n->hasPending = false;
        }
        if (n->journal != nullptr) {
          n->journal->noteJournalFrames(frames);
        } else if (frames >= checkpointFrames) {
          (void)sqlite3_wal_checkpoint_v2(database, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        return SQLITE_OK;
      },
      notes);
}

bool SearchIndex::lookAsked() const { return notes_->lookAsked.load(); }

void SearchIndex::lookIfAsked(sqlite3* writer) {
  Notes& n = *notes_;
  if (writer != n.writer || !n.lookAsked.load() || inTransaction(writer)) {
    return;
  }
  n.lookAsked = false;
  std::uint64_t look = 0;
  {
    std::lock_guard lock(n.noteMutex);
    look = ++n.looksBegun;
  }
  // Begins a read, which is where the pager finds another's commit.
  auto statement = prepareStatement(writer, "PRAGMA data_version");
  if (!statement || !countRows(*statement)) {
    n.lookAsked = true;  // looked again at the next chance
    return;
  }
  const unsigned int version = pagerVersion(writer);
  {
    std::lock_guard lock(n.noteMutex);
    if (movedByAnother(version, n.lastVersion, n.commitSinceLook)) {
      n.foreign = true;
    }
    n.looksDone = look;
  }
  n.lastVersion = version;
  n.commitSinceLook = false;
}

void SearchIndex::discard(std::vector<std::shared_ptr<void>> garbage, std::size_t bytes) {
  if (garbage.empty()) {
    return;
  }
  if (file_.empty()) {
    return;  // no thread of its own: freed here
  }
  {
    std::lock_guard lock(notes_->noteMutex);
    auto& discarded = notes_->discarded;
    discarded.insert(discarded.end(), std::make_move_iterator(garbage.begin()),
                     std::make_move_iterator(garbage.end()));
    notes_->discardedBytes += bytes;
  }
  notes_->wake.notify_one();
}

void SearchIndex::dropRows() {
  if (rows_ && !rows_->empty()) {
    const std::size_t bytes = rows_->bytes();
    discard({std::shared_ptr<void>(std::move(rows_))}, bytes);
  }
  rows_.reset();
}

bool SearchIndex::keptRow(std::int64_t id, api::LibraryTrack& row) {
  if (!index_ || !answering_ || !rows_ || !rows_->find(id, row)) {
    return false;
  }
  ++stats_.rowsKept;
  return true;
}

void SearchIndex::keepRow(const api::LibraryTrack& row) {
  if (!index_ || !answering_) {
    return;
  }
  ++stats_.rowsRead;
  if (!rows_) {
    rows_ = std::make_unique<KeptRows>();
  }
  if (!rows_->keep(row) && !rows_->empty()) {
    dropRows();  // full: the rows of the answers from now on are kept anew
    rows_ = std::make_unique<KeptRows>();
    (void)rows_->keep(row);
  }
}

void SearchIndex::requestBuild(const DataStamp& stamp, std::vector<std::int64_t> replay) {
  dropRows();
  if (index_) {
    const std::size_t bytes = index_->bytes();
    discard({std::shared_ptr<void>(std::move(index_))}, bytes);
  }
  if (file_.empty() || failedStamp_ == stamp) {
    return;  // nothing to build from, or the data a build failed on
  }
  buildAsked_ = true;
  askedStamp_ = stamp;
  waitExplained_ = !carried_.empty() || commitCarried_;
  waitForeign_ = false;
  replay_ = std::move(replay);
  {
    std::lock_guard lock(notes_->noteMutex);
    notes_->buildWanted = true;
    notes_->built.reset();
    notes_->buildFailed = false;
  }
  notes_->wake.notify_one();
}

std::optional<std::vector<std::int64_t>> SearchIndex::find(sqlite3* database, const api::LibraryQuery& query) {
  if (!sync(database)) {
    ++stats_.declined;
    return std::nullopt;
  }
  auto found = index_->find(database, query);
  stats_.upkeepCpuMilliseconds += index_->takeLateUpkeep();
  ++(found ? stats_.answered : stats_.declined);
  return found;
}

void SearchIndex::prepare(sqlite3* database) { (void)sync(database); }

// What the writer noted since the last look. `certain` are the ids of
// commits that had ended when taken; the others' commits may still end.
SearchIndex::Taken SearchIndex::takeNotes(bool certainIfCommitted) {
  Taken taken;
  std::lock_guard lock(notes_->noteMutex);
  (certainIfCommitted ? taken.certain : taken.uncertain) = std::move(notes_->committed);
  notes_->committed.clear();
  if (notes_->hasPending) {
    taken.uncertain.insert(taken.uncertain.end(), notes_->pending.begin(), notes_->pending.end());
    taken.pending = true;
  }
  taken.commits = std::exchange(notes_->commits, 0);
  taken.foreign = std::exchange(notes_->foreign, false);
  taken.looksBegun = notes_->looksBegun;
  taken.looksDone = notes_->looksDone;
  return taken;
}

bool SearchIndex::sync(sqlite3* database) {
  answering_ = syncAnswerable(database);
  return answering_;
}

bool SearchIndex::syncAnswerable(sqlite3* database) {
  std::unique_ptr<TrackIndex> built;
  bool buildFailed = false;
  std::string buildError;
  {
    std::lock_guard lock(notes_->noteMutex);
    if (!notes_->building && !notes_->buildWanted) {
      built = std::move(notes_->built);
      buildFailed = std::exchange(notes_->buildFailed, false);
      buildError = notes_->buildError;
      stats_.buildCpuMilliseconds = notes_->buildCpu;
    }
  }
  // Commits that ended before the read transaction began are in it; of the
  // ones noted while it began or after, that is not known: their rows are
  // read now and once more at the next look, when they have surely ended.
  Taken before = takeNotes(true);
  auto stampRead = readDataStamp(database);
  if (!stampRead) {
    return false;
  }
  const DataStamp stamp = *stampRead;
  Taken after = takeNotes(false);
  Taken taken;
  taken.certain = std::move(before.certain);
  taken.uncertain = std::move(before.uncertain);
  taken.uncertain.insert(taken.uncertain.end(), after.uncertain.begin(), after.uncertain.end());
  taken.foreign = before.foreign || after.foreign;
  // A move of the stamp is explained by the writer's commits seen now or
  // not known to have ended at the last look.
  const bool explained = before.commits > 0 || after.commits > 0 || before.pending || after.pending ||
                         !carried_.empty() || commitCarried_;
  // A commit noted while this transaction began or after it may show only
  // at a later look; it explains that look's move even when it changed no
  // track, and no id is carried for it.
  commitCarried_ = before.pending || after.pending || after.commits > 0 ||
                   (commitCarried_ && stamp.dataVersion == synced_.dataVersion);
  std::vector<std::int64_t> ids = std::move(carried_);
  ids.insert(ids.end(), taken.certain.begin(), taken.certain.end());
  ids.insert(ids.end(), taken.uncertain.begin(), taken.uncertain.end());
  std::sort(taken.uncertain.begin(), taken.uncertain.end());
  taken.uncertain.erase(std::unique(taken.uncertain.begin(), taken.uncertain.end()), taken.uncertain.end());
  carried_ = std::move(taken.uncertain);
  taken.ids = std::move(ids);
  const bool unknownWrite = taken.foreign || stamp.ownChanges != synced_.ownChanges ||
                            (stamp.dataVersion != synced_.dataVersion && !explained);
  // The connection sees the data of the last look: no noted row changed in
  // it yet (a commit still going on is not in it).
  const bool sameView = index_ && !unknownWrite && stamp == synced_;

  bool handedOver = false;
  if (!index_ && buildAsked_) {
    replay_.insert(replay_.end(), taken.ids.begin(), taken.ids.end());
    waitExplained_ = waitExplained_ || explained;
    waitForeign_ = waitForeign_ || taken.foreign;
    if (built) {
      buildAsked_ = false;
      // The build read the data after it was asked for: it holds for now
      // when only the writer's noted commits came since, which are read
      // again.
      const bool clean = !waitForeign_ && stamp.ownChanges == askedStamp_.ownChanges &&
                         (stamp.dataVersion == askedStamp_.dataVersion || waitExplained_);
      if (clean) {
        built->useTokenizerOf(database);
        index_ = std::move(built);
        handedOver = true;
        ++stats_.builds;
        taken.ids = std::move(replay_);
        replay_.clear();
      } else {
        requestBuild(stamp, std::move(taken.ids));
      }
    } else if (buildFailed) {
      buildAsked_ = false;
      failedStamp_ = askedStamp_;
      stats_.lastError = buildError;
      if (stamp != askedStamp_) {
        requestBuild(stamp, std::move(taken.ids));
      }
    }
  } else if (index_ && unknownWrite) {
    requestBuild(stamp, std::move(taken.ids));
  } else if (!index_ && !buildAsked_) {
    requestBuild(stamp, std::move(taken.ids));
  }
  if (!index_) {
    return false;
  }
  if (sameView && !taken.ids.empty()) {
    // Read at the first look that sees the data move, once.
    carried_.insert(carried_.end(), taken.ids.begin(), taken.ids.end());
    std::sort(carried_.begin(), carried_.end());
    carried_.erase(std::unique(carried_.begin(), carried_.end()), carried_.end());
    taken.ids.clear();
  }
  if (!taken.ids.empty()) {
    const double start = threadCpuMilliseconds();
    stats_.updates += taken.ids.size();
    if (rows_) {
      for (std::int64_t id : taken.ids) {
        rows_->forget(id);
      }
    }
    auto updated = index_->update(database, std::move(taken.ids));
    auto [retired, retiredSize] = index_->takeRetired();
    discard(std::move(retired), retiredSize);
    stats_.upkeepCpuMilliseconds += threadCpuMilliseconds() - start;
    if (!updated) {
      stats_.lastError = updated.error();
      requestBuild(stamp, {});
      return false;
    }
  }
  // Whatever moved the data may also hold another's commit after the
  // writer's last look: the index answers once a look begun after this one
  // has ended without finding any.
  if (handedOver || stamp.dataVersion != synced_.dataVersion) {
    verifyingLook_ = after.looksBegun + 1;
  }
  synced_ = stamp;
  if (after.looksDone < verifyingLook_) {
    if (lookAskedFor_ != verifyingLook_) {
      lookAskedFor_ = verifyingLook_;
      notes_->lookAsked = true;
      if (notes_->askForLook) {
        notes_->askForLook();
      }
    }
    return false;
  }
  return true;
}

SearchIndex::Stats SearchIndex::stats() {
  Stats out = stats_;
  out.ready = index_ != nullptr;
  out.tracks = index_ ? index_->tracks() : 0;
  out.bytes = index_ ? index_->bytes() : 0;
  out.rowBytes = rows_ ? rows_->bytes() : 0;
  out.rowsHeld = rows_ ? rows_->rows() : 0;
  return out;
}

void SearchIndex::buildLoop() {
  sqlite3* database = nullptr;
  Notes& n = *notes_;
  std::size_t freedSinceTrim = 0;
  while (true) {
    std::vector<std::shared_ptr<void>> garbage;
    bool build = false;
    {
      std::unique_lock lock(n.noteMutex);
      n.wake.wait(lock, [&n] { return n.stop || n.buildWanted || !n.discarded.empty(); });
      if (n.stop) {
        break;
      }
      garbage = std::exchange(n.discarded, {});
      freedSinceTrim += std::exchange(n.discardedBytes, 0);
      build = std::exchange(n.buildWanted, false);
      n.building = build;
    }
    garbage.clear();
    if (!build) {
      if (freedSinceTrim >= freedWorthGivingBack) {
        api::giveBackFreedMemory();
        freedSinceTrim = 0;
      }
      continue;
    }
    const double cpuStart = threadCpuMilliseconds();
    std::string error;
    std::unique_ptr<TrackIndex> index;
    if (database == nullptr) {
      // Only read: the searching side's own connection stays with its thread.
      if (sqlite3_open_v2(file_.c_str(), &database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK) {
        error = sqliteError(database, "cannot build the search index");
        sqlite3_close(database);
        database = nullptr;
      } else {
        sqlite3_busy_timeout(database, lockWaitMilliseconds);
      }
    }
    if (database != nullptr) {
      index = std::make_unique<TrackIndex>(database);
      auto built = index->build(database, &n.stopBuild);
      if (!built) {
        error = "cannot build the search index: " + built.error();
        index.reset();
      }
    }
    if (database != nullptr) {
      (void)sqlite3_db_release_memory(database);  // the page cache is not read again until the next build
    }
    const double cpu = threadCpuMilliseconds() - cpuStart;
    std::unique_ptr<TrackIndex> outdated;  // freed after the lock is released
    {
      std::lock_guard lock(n.noteMutex);
      n.building = false;
      n.buildCpu += cpu;
      outdated = std::move(n.built);
      n.built = std::move(index);
      n.buildFailed = !n.built;
      n.buildError = error;
    }
    outdated.reset();
    // The build's own buffers (the arrays before they were sized, the
    // postings' counts) and any outdated index were freed on this thread.
    api::giveBackFreedMemory();
    freedSinceTrim = 0;
  }
  sqlite3_close(database);
}

}  // namespace vek::core::library
