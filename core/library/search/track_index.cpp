/*
 * Keeps the rows of the tracks table in memory as parallel arrays indexed by slot, with sorted
 * orders and per-word track lists beside them. A build reads the rows by ascending id, sorts the
 * orders and writes the postings. An update takes changed tracks out of the orders by their old
 * values, stores the new rows and notes them in unplaced_ for placeAll to merge in. Replaced texts
 * and tokens stay as counted garbage until compact copies the live ones. Postings are not edited
 * in place: a changed slot is marked dirty, and phraseSlots reads its token list instead.
 */
#include "core/library/search/track_index.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace vek::core::library::search {

namespace {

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

// A match is the exact words in a row, followed by one word whose bit is set in phrase.last. Two
// exact words make n 3, so a list of 5 tokens is tried at starts 0, 1 and 2; a list shorter than n
// cannot match.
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
    // columnEnd is a separator, not a word's number, so it is ruled out before the bit set is
    // asked.
    if (all && last != columnEnd && hasBit(phrase.last, last)) {
      return true;
    }
  }
  return false;
}

// The full-text source columns of a row, each as its size and its bytes.
std::string fullTextColumns(sqlite3_stmt* h) {
  // The size in front of each column keeps the borders apart: without it, "ab" then "c" would give
  // the same bytes as "a" then "bc".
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

// Finds the slot of a track id, dead slots included, or adds one at the end when create is set;
// otherwise a missing id gives an empty optional. While byId_ is empty, slot order is id order and
// ids_ itself is searched. A new slot starts dead and with zeroed values, and stays so until store
// fills it.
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
  // The bound also keeps slot + 1 within 32 bits, which the postings count in.
  if (ids_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    return std::unexpected(std::string("the library is too large for the search index"));
  }
  // The first id that falls between older ones ends the slot-is-id-order state, so the list is
  // written out before the insert. With ids 10, 20, 30 and a new 15, place is 1 and byId_ becomes
  // 0, 3, 1, 2. An id past the end needs no list.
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
  // The per-track arrays grow together here, so that one slot number is valid in each of them.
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

// Notes that the postings no longer describe this slot. The bit lets forEachPosted skip it and
// keeps it from entering dirty_ twice. Without postings there is nothing to outdate, so nothing is
// noted.
void TrackIndex::markDirty(std::uint32_t s) {
  if (!posted_) {
    return;
  }
  if (dirtyBits_.size() * 64 <= s) {
    // The bit array grows by an eighth more than needed: with 16 words, slot 1024 makes it 16 + 1
    // + 2 = 19 words.
    dirtyBits_.resize(s / 64 + 1 + dirtyBits_.size() / 8, 0);
  }
  if (!hasBit(dirtyBits_, s)) {
    dirtyBits_[s / 64] |= std::uint64_t{1} << (s % 64);
    dirty_.push_back(s);
  }
}

// Must run while the slot still has its old spans and flags, since the garbage is counted from
// them. Killing a dead slot does nothing, so its bytes are not counted twice.
void TrackIndex::kill(std::uint32_t s) {
  if (alive_[s] != 0) {
    markDirty(s);
    // The + 1 is the NUL after each text. A title inside the any key has no bytes of its own: an
    // any key of 20 bytes with a title of 7 counts 21, or 29 when the title is stored apart.
    garbageText_ += any_[s].size + 1 + ((flags_[s] & titleInAnyFlag) != 0 ? 0 : title_[s].size + 1);
    garbageTokens_ += tokenSpan_[s].size;
    alive_[s] = 0;
    --live_;
  }
}

// Compares the statement's current row with what a living slot holds, cheapest checks first. The
// full-text columns are compared as bytes if lastRead_ kept them, and otherwise by tokenizing them
// again.
bool TrackIndex::unchanged(Statement& row, std::uint32_t s) {
  sqlite3_stmt* h = row.handle();
  const auto text = [h](int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(h, column));
    return std::string_view(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(h, column)));
  };
  // These two flags follow from the key texts, which are compared below, so they are carried over
  // rather than worked out from the row.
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
    // Looks the token up without adding it, so that a comparison leaves the vocabulary as it was.
    // A word not found there cannot be in the slot's list.
    const auto id = words_.find(token);
    same = same && id && at < own.size() && own[at] == *id;
    ++at;
  };
  for (int column = 13; column <= 17 && same; ++column) {
    if (!tokenizer_->tokenize(text(column), FTS5_TOKENIZE_DOCUMENT, onToken)) {
      return false;
    }
    // Walks the same layout store writes: a columnEnd between columns and none after the last.
    if (column < 17) {
      same = same && at < own.size() && own[at] == columnEnd;
      ++at;
    }
  }
  // The length check catches a row whose tokens are only the beginning of the stored list.
  return same && at == own.size();
}

// Fills a slot from the statement's current row. The slot is dead from the kill until the last
// lines, so a failure in between leaves it dead, not half new. Texts and tokens are appended; the
// old ones become garbage.
std::expected<void, std::string> TrackIndex::store(Statement& row, std::uint32_t s) {
  sqlite3_stmt* h = row.handle();
  // Column 18 is the type check at the end of rowColumns. It is tested before the kill, so a
  // refused row leaves the slot's old values standing. Whole numbers pass as durations or tempos
  // only below 2^53, where a double holds them exactly.
  if (sqlite3_column_int(h, 18) == 0) {
    return std::unexpected(std::string("the search index does not model a stored value of track ") +
                           std::to_string(ids_[s]));
  }
  // The kill comes first because it reads the spans overwritten below. markDirty follows for a
  // slot that was already dead, which kill passes over: a new one has no postings yet.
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
  // yearValue_ runs in step with the numbers of years_: only a text seen for the first time gets a
  // number equal to the current size.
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
      // Takes back the tokens of the columns already read, so that no partial list stays at the
      // end of tokens_.
      tokens_.resize(tokenStart);
      return std::unexpected(std::string("the search index could not tokenize track ") + std::to_string(ids_[s]));
    }
    if (column < 17) {
      // The separator keeps a phrase from matching across two columns. A row with five empty
      // columns still has four entries.
      tokens_.push_back(columnEnd);
    }
  }
  tokenSpan_[s] = Span{tokenStart, static_cast<std::uint32_t>(tokens_.size() - tokenStart)};
  // Spans hold 32-bit offsets, so a buffer past that range is refused before the slot comes alive.
  if (texts_.size() > std::numeric_limits<std::uint32_t>::max() ||
      tokens_.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string("the library is too large for the search index"));
  }
  alive_[s] = 1;
  ++live_;
  return {};
}

// Reads the whole table and then makes the derived structures in turn: orders, spare room, byte
// order of the words, postings. Stops with an error at the first row that cannot be stored.
std::expected<void, std::string> TrackIndex::build(sqlite3* database, const std::atomic<bool>* stop) {
  if (!*tokenizer_) {
    return std::unexpected(std::string("the full-text tokenizer is missing"));
  }
  // One transaction makes the count and the rows come from the same state of the database. A
  // transaction the caller has open is used and left open.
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
    reserveAll(ids_, alive_, artist_, genre_, yearText_, duration_, bpm_, flags_, title_, any_, anyMask_, tokenSpan_);
    texts_.reserve(expected * 110);
    tokens_.reserve(expected * 14);
    // Ascending ids let slotFor append each slot without having to write out byId_.
    auto rows = prepareStatement(database, std::string(rowColumns) + " ORDER BY id");
    if (!rows) {
      outcome = std::unexpected(rows.error());
    } else {
      auto read = forEachRow(*rows, [&](Statement& row) {
        // Once outcome holds an error, later rows are passed over. The stop flag is read at every
        // 4096th slot, the first row included; relaxed order is enough because no other data is
        // read on the strength of it.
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
      // An error from storing a row came first and is kept over one from the reading.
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
    // leaveOrders finds a slot again by binary search and takes another slot at that place for an
    // error, so orderLess must tell any two slots apart.
    std::sort(list.begin(), list.end(),
              [this, order](std::uint32_t a, std::uint32_t b) { return orderLess(order, a, b); });
  }
  // Room for a sixteenth more tracks, made here on the building thread so
  // that the first changes do not copy the arrays in a search. Each array
  // gets a little more than the one before, so that when they fill up they
  // do not all grow in the same search.
  std::size_t extra = ids_.size() / 16 + 64;
  const auto roomFor = [&extra](auto& v, std::size_t per) {
    // A fresh copy has exactly the room asked for; the old buffer is freed by the move.
    std::remove_reference_t<decltype(v)> copy;
    copy.reserve(v.size() + extra * per);
    copy.insert(copy.end(), v.begin(), v.end());
    v = std::move(copy);
    extra += extra / 32;
  };
  // Texts and tokens have many entries to a track, so the average, rounded up, stands for one:
  // 1600000 bytes over 16000 tracks give 101 bytes for each extra track.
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

// Writes, for each word, the living slots that hold it, in rising order, as gaps between slot + 1
// values in 7-bit groups. A first pass only measures, so that the second can write every list into
// one buffer of the exact size.
void TrackIndex::buildPostings() {
  const std::size_t words = words_.size();
  // Has to count just as the writing loop below does, or one word's list would run into the next.
  // A gap of 127 takes 1 byte, 128 takes 2 and 16384 takes 3.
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
      // A word that occurs several times in a track is counted once. Since last starts at 0 and
      // holds slot + 1, a gap is at least 1, even for slot 0.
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
    // With posted_ off, markDirty notes nothing and phraseSlots reads every living token list.
    posted_ = false;  // too large for the postings: token lists are read
    postStart_ = {};
    postings_ = {};
    return;
  }
  // Word w owns the bytes from postStart_[w] up to postStart_[w + 1]. Sizes 3, 0 and 2 give 0, 3,
  // 3, 5, so an unused word has an empty range.
  postStart_.assign(words + 1, 0);
  for (std::size_t w = 0; w < words; ++w) {
    postStart_[w + 1] = static_cast<std::uint32_t>(postStart_[w] + sizes[w]);
  }
  retire(std::exchange(postings_, std::vector<std::uint8_t>(total)));
  // The second pass has to see the same gaps as the first, so it starts from the same zeros.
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
      // Low bits go first, and the high bit says that more follow. A gap of 300 is written as
      // 0xAC, 0x02: 300 & 0x7F is 44, with 0x80 added, and 300 >> 7 is 2.
      for (; gap >= 0x80; gap >>= 7) {
        postings_[at++] = static_cast<std::uint8_t>(gap | 0x80);
      }
      postings_[at++] = static_cast<std::uint8_t>(gap);
    }
  }
  // The new postings hold the current tokens of each living slot, so no slot is dirty any more.
  // The bit array is rounded up to whole words: 130 slots take 3.
  retire(std::exchange(dirty_, {}));
  retire(std::exchange(dirtyBits_, std::vector<std::uint64_t>((ids_.size() + 63) / 64, 0)));
  posted_ = true;
}

// Decodes one word's list and calls onSlot with its slots in rising order, leaving out dirty ones.
// It does not look at alive_: a slot killed since the postings were made is dirty and so skipped.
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
      // Undoes the 7-bit groups: 0xAC, 0x02 gives 44 | 2 << 7, which is 300. As the first gap of a
      // list that means slot 299.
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

// Sets the bit of each living track that holds the phrase and clears none, so bits must already
// have a word for every slot. The postings narrow the work where they can; dirty slots are checked
// apart.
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
  // With 1000000 tokens, postings that add up to more than 500000 lose to reading every list.
  if (!posted_ || posted * 2 > tokens_.size()) {
    for (std::uint32_t s = 0; s < ids_.size(); ++s) {
      if (alive_[s] != 0 && holds(tokensOf(s))) {
        set(s);
      }
    }
    return;
  }
  // For a phrase of one word, being in the postings is proof enough. For a longer one the first
  // exact word only gives candidates, and phraseIn checks the order of the words in the token
  // list.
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
  // forEachPosted left these out because their postings may be out of date; their present tokens
  // decide.
  for (std::uint32_t s : dirty_) {
    if (alive_[s] != 0 && holds(tokensOf(s))) {
      set(s);
    }
  }
}

// Rows read again that did not change (a commit read once more because it
// might not have ended when first read) stay where they are: their ids are
// dropped. Gives the slots of the changed tracks the orders may hold, each
// marked in placeMarks_.
std::vector<std::uint32_t> TrackIndex::dropUnchanged(Statement& statement, std::vector<std::int64_t>& ids) {
  std::vector<std::uint32_t> listed;
  placeMarks_.resize(ids_.size(), 0);
  unplacedIn_.resize(ids_.size(), 0);
  // The predicate also collects: it runs once for each id, and those that stay because their row
  // changed are put in listed.
  std::erase_if(ids, [&](std::int64_t id) {
    auto slot = slotFor(id, false);
    // An id with no slot, or a dead one, stays to be stored but is not listed, since it has no
    // place in an order to give up.
    if (!slot || !*slot || alive_[**slot] == 0) {
      return false;
    }
    statement.bindInt64(1, id);
    auto row = stepQuery(statement);
    // A failed read or a row that is gone counts as changed, so storeRows reads it again and
    // returns the error or kills the slot.
    const bool same = row && *row && unchanged(statement, **slot);
    statement.reset();
    if (!same) {
      listed.push_back(**slot);
      placeMarks_[**slot] = 1;
    }
    return same;
  });
  return listed;
}

// The changed tracks leave each order that holds them, found while their
// old values still stand: a few from their places, many by one pass.
std::expected<void, std::string> TrackIndex::leaveOrders(const std::vector<std::uint32_t>& listed) {
  // Runs before storeRows, because the binary search compares by the stored values: with new ones
  // it would look in the wrong place.
  for (std::size_t order = 0; order < orderCount; ++order) {
    const auto bit = static_cast<std::uint8_t>(1U << order);
    const auto less = [this, order](std::uint32_t a, std::uint32_t b) { return orderLess(order, a, b); };
    std::vector<std::uint32_t>& list = orders_[order];
    std::vector<std::size_t> places;
    bool many = false;
    for (std::uint32_t s : listed) {
      // A slot still waiting in unplaced_ is not in this list, and searching for it would end in
      // the error below.
      if ((unplacedIn_[s] & bit) != 0) {
        continue;
      }
      // Up to 16 places are erased one by one; a 17th makes a single pass over the list the way,
      // and the places found so far are not used.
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
      // Erasing from the back keeps the other places right. With places 3 and 8, erasing 3 first
      // would move the second track to 7.
      std::sort(places.begin(), places.end(), std::greater<>());
      for (std::size_t at : places) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
  // The marks serve the passes of all the orders, so they are cleared only after the last one.
  for (std::uint32_t s : listed) {
    placeMarks_[s] = 0;
  }
  return {};
}

// Stores the rows of the ids (a gone one's slot dies) and keeps their
// full-text columns as read; gives the slots touched.
std::expected<std::vector<std::uint32_t>, std::string> TrackIndex::storeRows(Statement& statement,
                                                                              const std::vector<std::int64_t>& ids) {
  std::vector<std::uint32_t> touched;
  std::unordered_map<std::uint32_t, std::string> read;
  for (std::int64_t id : ids) {
    statement.bindInt64(1, id);
    auto row = stepQuery(statement);
    if (!row) {
      statement.reset();
      return std::unexpected(row.error());
    }
    // A slot is made only if the row exists. An id that has neither row nor slot gives an empty
    // optional and is passed over.
    auto slot = slotFor(id, *row);
    if (!slot) {
      statement.reset();
      return std::unexpected(slot.error());
    }
    if (*slot) {
      const std::uint32_t s = **slot;
      if (*row) {
        if (auto stored = store(statement, s); !stored) {
          statement.reset();
          return std::unexpected(stored.error());
        }
        // Only a small batch keeps its columns. For other slots, unchanged falls back to
        // tokenizing.
        if (ids.size() <= maxKeptReads) {
          read.emplace(s, fullTextColumns(statement.handle()));
        }
      } else {
        kill(s);
      }
      touched.push_back(s);
    }
    statement.reset();
  }
  // A completed call replaces the whole map, so only the latest batch has kept columns. A large
  // old map is moved to retired_ instead of being freed here.
  if (lastRead_.size() >= 256) {
    retired_.push_back(std::make_shared<decltype(lastRead_)>(std::exchange(lastRead_, std::move(read))));
  } else {
    lastRead_ = std::move(read);
  }
  return touched;
}

// They come back into an order when a search walks it: a scan's commits
// then cost nothing in the orders no search uses, and an order walked after
// several commits takes them in at once. Past a bound they are put in here,
// so that no one search sorts a scan's worth of tracks.
void TrackIndex::awaitPlacing(const std::vector<std::uint32_t>& touched) {
  // storeRows may have added slots since dropUnchanged sized this array.
  unplacedIn_.resize(ids_.size(), 0);
  for (std::size_t order = 0; order < orderCount; ++order) {
    const auto bit = static_cast<std::uint8_t>(1U << order);
    std::vector<std::uint32_t>& pending = unplaced_[order];
    for (std::uint32_t s : touched) {
      // The bit keeps a slot from waiting twice in one order. A waiting slot may change its values
      // again without harm, because placeAll sorts only when it runs.
      if (alive_[s] != 0 && (unplacedIn_[s] & bit) == 0) {
        unplacedIn_[s] |= bit;
        pending.push_back(s);
      }
    }
    if (pending.size() > maxUnplaced) {
      placeAll(order);
    }
  }
}

// Brings the index in line with the database for the given ids. The order of steps is fixed:
// unchanged rows drop out, changed ones leave the orders by their old values, the new values are
// stored, and only then are the slots noted for placing.
std::expected<void, std::string> TrackIndex::update(sqlite3* database, std::vector<std::int64_t> ids) {
  // Duplicates must go: an id listed twice would give leaveOrders the same place twice, and the
  // second erase would take out a neighbour.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto statement = prepareStatement(database, std::string(rowColumns) + " WHERE id = ?");
  if (!statement) {
    return std::unexpected(statement.error());
  }
  const std::vector<std::uint32_t> listed = dropUnchanged(*statement, ids);
  if (auto left = leaveOrders(listed); !left) {
    return left;
  }
  auto touched = storeRows(*statement, ids);
  if (!touched) {
    return std::unexpected(touched.error());
  }
  if (touched->empty()) {
    return {};
  }
  awaitPlacing(*touched);
  compact();
  // Changed tracks are read by their token lists; once they are many the
  // postings are made again.
  if (posted_ && dirty_.size() > std::max<std::size_t>(4096, live_ / 4)) {
    // With 40000 living tracks this happens past 10000 dirty ones; below 16384 living tracks the
    // floor of 4096 decides.
    buildPostings();
  }
  return {};
}

// Merges the slots waiting for one order into its sorted list, in place. It has to run before a
// walk that is to show every living track.
void TrackIndex::placeAll(std::size_t order) {
  std::vector<std::uint32_t>& pending = unplaced_[order];
  if (pending.empty()) {
    return;
  }
  std::vector<std::uint32_t>& list = orders_[order];
  const auto bit = static_cast<std::uint8_t>(1U << order);
  // The bits are cleared for dead slots too, so that one which comes back to life can be noted
  // again.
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
  // On entry to each round, write - old is the number of slots still to place. With 5 old entries
  // and two new ones for places 4 and 1, entry 4 moves to 6 and the new one goes to 5; then
  // entries 1 to 3 move to 2 to 4 and the other goes to 1. Entry 0 never moves.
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
  // Both bounds must be passed, more than 1 MiB of garbage and more than half the buffer, so a
  // small index is not copied over and over.
  if (garbageText_ > (1U << 20) && garbageText_ * 2 > texts_.size()) {
    std::string texts;
    texts.reserve(texts_.size() - garbageText_ + 1024);
    for (std::uint32_t s = 0; s < ids_.size(); ++s) {
      if (alive_[s] == 0) {
        // A dead slot's texts are not copied, so its spans are emptied rather than left pointing
        // into the old buffer.
        title_[s] = any_[s] = Span{};
        continue;
      }
      // The old start is needed after any_ has moved, because a shared title keeps its distance
      // from it: an any key going from 500 to 200 takes its title from 505 to 205.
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
      // Only the start changes; the list is copied whole, separators included.
      tokenSpan_[s].at = static_cast<std::uint32_t>(tokens.size());
      tokens.insert(tokens.end(), own.begin(), own.end());
    }
    retire(std::exchange(tokens_, std::move(tokens)));
    garbageTokens_ = 0;
  }
}

// An estimate from the capacities, so reserved room counts as well. The 64 for each kept read
// stands for the map's own cost, and buffers in retired_ are not added.
std::size_t TrackIndex::bytes() const {
  std::size_t bytes = sizeof(TrackIndex) + texts_.capacity() + tokens_.capacity() * 4 + artists_.bytes() +
                      genres_.bytes() + years_.bytes() + words_.bytes();
  bytes += byId_.capacity() * 4 + ids_.capacity() * 8 + alive_.capacity() + flags_.capacity() +
           (artist_.capacity() + genre_.capacity() + yearText_.capacity()) * 4 +
           (yearValue_.capacity() + duration_.capacity() + bpm_.capacity()) * 8 + postStart_.capacity() * 4 +
           postings_.capacity() + dirtyBits_.capacity() * 8 + dirty_.capacity() * 4 +
           (title_.capacity() + any_.capacity() + tokenSpan_.capacity()) * sizeof(Span) + anyMask_.capacity() * 8;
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

}  // namespace vek::core::library::search
