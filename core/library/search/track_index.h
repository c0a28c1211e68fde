// The search index's entries: per track what a search tests and sorts by,
// the tracks in each sort order, and per full-text word the tracks holding
// it. build reads every track; update reads the rows of changed ids again and
// moves their entries; find answers a LibraryQuery with the ids the plain
// statement gives, or declines. How the entries stand is described at each
// member.
//
// One thread at a time: built on the thread "vek-search", then owned by
// the searching thread. Nothing throws; nothing real-time safe.
#pragma once

#include <sqlite3.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/api/library_types.h"
#include "core/library/database.h"
#include "core/library/search/full_text_tokenizer.h"
#include "core/library/search/glob_matcher.h"
#include "core/library/search/string_pool.h"

namespace vek::core::library::search {

inline double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Ends a column in a track's token list.
constexpr std::uint32_t columnEnd = std::numeric_limits<std::uint32_t>::max();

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

inline std::size_t orderOf(api::TrackColumn column) {
  const auto n = static_cast<std::size_t>(column);
  return n < orderCount ? n : 0;  // any other value sorts like artist
}

// A plain word of the free text as FTS5 reads it: its tokens in a row in one
// column, the last one as a prefix.
struct Phrase {
  std::vector<std::uint32_t> exact;      // the tokens before the last, as word ids
  std::vector<std::uint64_t> last;       // bitmap over word ids
  std::vector<std::uint32_t> lastWords;  // the same as a list
  bool impossible = false;
};

inline bool hasBit(const std::vector<std::uint64_t>& bits, std::uint32_t n) {
  return ((bits[n / 64] >> (n % 64)) & 1U) != 0;
}

// Buffers an update replaces that are large enough to be freed on the
// thread "vek-search" rather than in the search.
constexpr std::size_t retiredBytes = std::size_t{64} << 10;

// The entries of every track and the sort orders (searching thread only).
class TrackIndex {
 public:
  explicit TrackIndex(sqlite3* database) : tokenizer_(std::make_unique<FullTextTokenizer>(database)) {}

  // The tokenizer of the connection the index is used with from now on.
  void useTokenizerOf(sqlite3* database) { tokenizer_ = std::make_unique<FullTextTokenizer>(database); }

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
  // The steps of update.
  std::vector<std::uint32_t> dropUnchanged(Statement& statement, std::vector<std::int64_t>& ids);
  std::expected<void, std::string> leaveOrders(const std::vector<std::uint32_t>& listed);
  std::expected<std::vector<std::uint32_t>, std::string> storeRows(Statement& statement,
                                                                   const std::vector<std::int64_t>& ids);
  void awaitPlacing(const std::vector<std::uint32_t>& touched);
  // Puts the order's unplaced tracks where their values now belong.
  void placeAll(std::size_t order);
  bool artistRangeAgrees(std::string_view pattern) const;
  // The steps of find (track_index_find.cpp): a query's conditions read
  // into tests, then the sort order walked.
  struct Conditions;
  enum class Reading { ready, decline, nothing };
  Reading readWords(std::string_view text, std::size_t patternLimit, Conditions& c);
  bool readFilters(const api::LibraryQuery& query, std::size_t patternLimit, Conditions& c) const;
  bool readPooledFilters(const api::LibraryQuery& query, Conditions& c) const;
  bool markTextTracks(Conditions& c) const;
  bool passesCheap(Conditions& c, std::uint32_t slot) const;
  bool passesText(const Conditions& c, std::uint32_t slot) const;
  void testEveryTrack(Conditions& c, std::vector<std::uint64_t>& found) const;
  template <typename Take>
  void walkOrder(std::size_t order, bool descending, Take&& take) const;
  void collect(Conditions& c, std::size_t order, bool descending, std::size_t limit, std::vector<std::int64_t>& out);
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

  std::string_view titleOf(std::uint32_t s) const {
    return std::string_view(texts_).substr(title_[s].at, title_[s].size);
  }
  std::string_view anyOf(std::uint32_t s) const { return std::string_view(texts_).substr(any_[s].at, any_[s].size); }
  std::span<const std::uint32_t> tokensOf(std::uint32_t s) const {
    return std::span<const std::uint32_t>(tokens_).subspan(tokenSpan_[s].at, tokenSpan_[s].size);
  }

  std::unique_ptr<FullTextTokenizer> tokenizer_;
  StringPool artists_;
  StringPool genres_;
  StringPool years_;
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

constexpr std::uint8_t hasYearFlag = 1;
constexpr std::uint8_t noDurationFlag = 2;
constexpr std::uint8_t noBpmFlag = 4;
constexpr std::uint8_t missingFlag = 8;
constexpr std::uint8_t titleNulFlag = 16;
constexpr std::uint8_t titleInAnyFlag = 32;
// Titles keep no byte mask (they are tested by their bytes at once); only
// whether GLOB sees all of one.
constexpr std::uint64_t anyByte = ~nulBit;

inline int compareText(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <typename T>
int compareNumber(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

inline bool TrackIndex::empty(std::size_t order, std::uint32_t s) const {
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
inline int TrackIndex::primary(std::size_t order, std::uint32_t a, std::uint32_t b) const {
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
inline bool TrackIndex::orderLess(std::size_t order, std::uint32_t a, std::uint32_t b) const {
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

}  // namespace vek::core::library::search
