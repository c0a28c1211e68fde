// TrackIndex::find and its steps: the query's conditions read into tests
// (free-text words, column filters, the missing switch), then a walk of the
// sort order that tests each track it meets.
#include <algorithm>
#include <bit>

#include "core/library/search/track_index.h"
#include "core/library/track_rows.h"
#include "core/library/track_search.h"

namespace vek::core::library::search {

namespace {

// One pattern's answer for each value of a pooled column (artist, genre,
// year text), worked out at most once a search: many tracks share a value.
class PooledValueMatches {
 public:
  PooledValueMatches(const StringPool& pool, GlobMatcher pattern)
      : pool_(pool), pattern_(std::move(pattern)), memo_(pool.size(), -1) {}
  bool matches(std::uint32_t v) {
    std::int8_t& known = memo_[v];
    if (known < 0) {
      known = pattern_.matches(pool_.text(v), pool_.view(v), pool_.mask(v)) ? 1 : 0;
    }
    return known == 1;
  }

 private:
  const StringPool& pool_;
  GlobMatcher pattern_;
  std::vector<std::int8_t> memo_;
};

}  // namespace

// A query's conditions as the walk tests them.
struct TrackIndex::Conditions {
  std::vector<GlobMatcher> anyWords;  // the wildcard words, over the any key
  std::vector<Phrase> phrases;        // the plain words
  std::optional<GlobMatcher> title;
  std::optional<GlobMatcher> artistPattern;
  std::optional<GlobMatcher> genrePattern;
  std::optional<GlobMatcher> yearPattern;
  std::optional<PooledValueMatches> artist;
  std::optional<PooledValueMatches> genre;
  std::optional<PooledValueMatches> year;
  bool missingOnly = false;
  // The tracks holding every plain word; empty without plain words.
  std::vector<std::uint64_t> textBits;

  bool readsText() const { return title || !anyWords.empty(); }
  bool cheapTests() const { return !textBits.empty() || missingOnly || year || genre || artist; }
};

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

TrackIndex::Reading TrackIndex::readWords(std::string_view text, std::size_t patternLimit, Conditions& c) {
  bool nothing = false;
  for (std::string_view word : splitWords(text)) {
    if (word.find_first_of("*?") != std::string_view::npos) {
      std::string pattern = "*" + globPattern(word) + "*";
      if (pattern.size() > patternLimit) {
        return Reading::decline;
      }
      c.anyWords.emplace_back("*" + foldText(word) + "*", std::move(pattern));
      continue;
    }
    if (word.find('\0') != std::string_view::npos) {
      return Reading::decline;  // the full-text query parser reads up to a NUL
    }
    std::vector<std::string> tokens;
    if (!tokenizer_->tokenize(word, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX,
                              [&tokens](std::string_view token) { tokens.emplace_back(token); }) ||
        tokens.empty()) {
      return Reading::decline;  // a word without tokens: left to the full-text index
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
    c.phrases.push_back(std::move(phrase));
  }
  return nothing ? Reading::nothing : Reading::ready;
}

bool TrackIndex::readFilters(const api::LibraryQuery& query, std::size_t patternLimit, Conditions& c) const {
  const auto filter = [patternLimit](const std::string& text, std::optional<GlobMatcher>& into) {
    if (text.empty()) {
      return true;
    }
    std::string pattern = globPattern(text);
    if (pattern.size() > patternLimit) {
      return false;
    }
    into.emplace(foldText(text), std::move(pattern));
    return true;
  };
  const bool artist = filter(query.artist, c.artistPattern);
  const bool title = filter(query.title, c.title);
  const bool genre = filter(query.genre, c.genrePattern);
  const bool year = filter(query.year, c.yearPattern);
  c.missingOnly = query.missingOnly;
  return artist && title && genre && year;
}

bool TrackIndex::readPooledFilters(const api::LibraryQuery& query, Conditions& c) const {
  if (c.artistPattern) {
    c.artist.emplace(artists_, std::move(*c.artistPattern));
    if (!artistRangeAgrees(globPattern(query.artist))) {
      return false;
    }
  }
  if (c.genrePattern) {
    c.genre.emplace(genres_, std::move(*c.genrePattern));
  }
  if (c.yearPattern) {
    c.year.emplace(years_, std::move(*c.yearPattern));
  }
  return true;
}

bool TrackIndex::markTextTracks(Conditions& c) const {
  std::vector<std::uint64_t> bits;
  for (const Phrase& phrase : c.phrases) {
    bits.assign((ids_.size() + 63) / 64, 0);
    phraseSlots(phrase, bits);
    if (c.textBits.empty()) {
      c.textBits.swap(bits);
    } else {
      for (std::size_t i = 0; i < c.textBits.size(); ++i) {
        c.textBits[i] &= bits[i];
      }
    }
  }
  return std::any_of(c.textBits.begin(), c.textBits.end(), [](std::uint64_t w) { return w != 0; });
}

// The tests that read no text: a track passing them has its texts read,
// which stand anywhere in memory.
bool TrackIndex::passesCheap(Conditions& c, std::uint32_t s) const {
  if (!c.textBits.empty() && !hasBit(c.textBits, s)) {
    return false;
  }
  const std::uint8_t flags = flags_[s];
  if (c.missingOnly && (flags & missingFlag) == 0) {
    return false;
  }
  if (c.year && ((flags & hasYearFlag) == 0 || !c.year->matches(yearText_[s]))) {
    return false;
  }
  if (c.genre && !c.genre->matches(genre_[s])) {
    return false;
  }
  return !c.artist || c.artist->matches(artist_[s]);
}

bool TrackIndex::passesText(const Conditions& c, std::uint32_t s) const {
  const std::uint8_t flags = flags_[s];
  if (c.title) {
    // A title inside a NUL-free any key holds none of the bytes the key
    // lacks: the key's mask rules out most titles without reading them.
    const bool inAny = (flags & titleInAnyFlag) != 0;
    const std::uint64_t mask = inAny && (anyMask_[s] & nulBit) == 0 ? anyMask_[s]
                               : (flags & titleNulFlag) != 0        ? nulBit | anyByte
                                                                    : anyByte;
    if (!c.title->matches(inAny ? nullptr : texts_.data() + title_[s].at, titleOf(s), mask)) {
      return false;
    }
  }
  const char* anyText = texts_.data() + any_[s].at;
  const std::string_view any = anyOf(s);
  return std::all_of(c.anyWords.begin(), c.anyWords.end(),
                     [&](const GlobMatcher& test) { return test.matches(anyText, any, anyMask_[s]); });
}

// Every track tested in storage order (memory read front to back), sixty-
// four at a time: the tests without text into a word of bits, then the
// texts of only the tracks it holds.
void TrackIndex::testEveryTrack(Conditions& c, std::vector<std::uint64_t>& found) const {
  const bool readsText = c.readsText();
  const bool cheapTests = c.cheapTests();
  found.assign((ids_.size() + 63) / 64, 0);
  for (std::size_t w = 0; w < found.size(); ++w) {
    if (!c.textBits.empty() && c.textBits[w] == 0) {
      continue;
    }
    const std::uint32_t first = static_cast<std::uint32_t>(w * 64);
    const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(ids_.size(), first + 64));
    std::uint64_t bits = 0;
    if (!cheapTests) {
      // Only texts to test: one loop, as a second would cost more.
      for (std::uint32_t t = first; t < end; ++t) {
        bits |= static_cast<std::uint64_t>(alive_[t] != 0 && passesText(c, t)) << (t - first);
      }
      found[w] = bits;
      continue;
    }
    for (std::uint32_t t = first; t < end; ++t) {
      bits |= static_cast<std::uint64_t>(alive_[t] != 0 && passesCheap(c, t)) << (t - first);
    }
    if (readsText) {
      for (std::uint64_t rest = bits; rest != 0; rest &= rest - 1) {
        const std::uint32_t t = first + static_cast<std::uint32_t>(std::countr_zero(rest));
        if (!passesText(c, t)) {
          bits &= ~(std::uint64_t{1} << (t - first));
        }
      }
    }
    found[w] = bits;
  }
}

// Hands the order's tracks to take(slot) until it returns false.
// Descending turns only the sort column: the part with values is read
// backwards by groups of equal values, each group forwards, then the empty
// part as it stands.
template <typename Take>
void TrackIndex::walkOrder(std::size_t order, bool descending, Take&& take) const {
  const std::vector<std::uint32_t>& list = orders_[order];
  if (!descending) {
    for (std::uint32_t s : list) {
      if (!take(s)) {
        return;
      }
    }
    return;
  }
  const auto firstEmpty =
      std::partition_point(list.begin(), list.end(), [this, order](std::uint32_t s) { return !empty(order, s); });
  auto end = firstEmpty;
  while (end != list.begin()) {
    auto start = end - 1;
    while (start != list.begin() && primary(order, *(start - 1), *start) == 0) {
      --start;
    }
    for (auto at = start; at != end; ++at) {
      if (!take(*at)) {
        return;
      }
    }
    end = start;
  }
  for (auto at = firstEmpty; at != list.end(); ++at) {
    if (!take(*at)) {
      return;
    }
  }
}

// With conditions the walk in list order tests the entries where it meets
// them; when the first few thousand show that matches are too rare to fill
// the list soon, every entry is then tested in storage order into a bitmap
// the rest of the walk reads.
void TrackIndex::collect(Conditions& c, std::size_t order, bool descending, std::size_t limit,
                         std::vector<std::int64_t>& out) {
  const bool readsText = c.readsText();
  const bool conditions = c.cheapTests() || readsText;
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
      if (passesCheap(c, s) && (!readsText || passesText(c, s))) {
        out.push_back(ids_[s]);
      }
    } else {
      if (found.empty()) {
        testEveryTrack(c, found);
      }
      if (hasBit(found, s)) {
        out.push_back(ids_[s]);
      }
    }
    return out.size() < limit;
  };
  if (!unplaced_[order].empty()) {
    const double start = threadCpuMilliseconds();
    placeAll(order);
    lateUpkeep_ += threadCpuMilliseconds() - start;
  }
  walkOrder(order, descending, take);
}

std::optional<std::vector<std::int64_t>> TrackIndex::find(sqlite3* database, const api::LibraryQuery& query) {
  std::vector<std::int64_t> out;
  if (query.limit == 0) {
    return out;
  }
  // A pattern SQLite's GLOB refuses as too long makes the plain statement
  // fail; that failure is SQLite's to report.
  const auto patternLimit = static_cast<std::size_t>(sqlite3_limit(database, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
  Conditions c;
  const Reading words = readWords(query.text, patternLimit, c);
  if (words == Reading::decline || !readFilters(query, patternLimit, c)) {
    return std::nullopt;
  }
  if (words == Reading::nothing) {
    return out;
  }
  if (!readPooledFilters(query, c)) {
    return std::nullopt;
  }
  // The plain words first: a bitmap of the tracks holding all of them,
  // which the walk in list order then reads.
  if (!c.phrases.empty() && !markTextTracks(c)) {
    return out;
  }
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(query.limit, live_));
  if (limit == 0) {
    return out;
  }
  out.reserve(std::min<std::size_t>(limit, 4096));
  collect(c, orderOf(query.sort), query.descending, limit, out);
  return out;
}

}  // namespace vek::core::library::search
