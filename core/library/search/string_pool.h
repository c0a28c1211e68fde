// The distinct texts of the search index's columns. StringPool keeps each
// distinct value of a column with few of them (artist, genre, year text)
// once, with a NUL after it and its byte mask, numbered in the order first
// seen; a std::unordered_map finds a value's number. Vocabulary keeps the
// distinct full-text tokens, numbered the same way, and a byte-ordered list
// of their numbers for prefix queries.
//
// Vocabulary's table is open-addressed with linear probing: each entry is a
// word's number + 1, 0 for a free one, at the slot the word's hash picks or
// the next free one after it. It doubles (at least 1024 entries) before a
// word would make it more than half full, so the load factor stays at most
// 0.5. Words are never deleted (one no track holds stays until the index is
// rebuilt), so a probe ends at the first free entry.
//
// One thread at a time; nothing throws; nothing real-time safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vek::core::library::search {

// The distinct values of a column with few of them (artist, genre, year
// text), each kept once with a NUL after it; values no track holds any more
// stay until the next build.
class StringPool {
 public:
  std::uint32_t intern(std::string_view value);
  std::size_t size() const { return starts_.size(); }
  std::string_view view(std::uint32_t v) const { return std::string_view(arena_).substr(starts_[v], sizes_[v]); }
  const char* text(std::uint32_t v) const { return arena_.data() + starts_[v]; }
  std::uint64_t mask(std::uint32_t v) const { return masks_[v]; }
  std::size_t bytes() const;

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
  std::uint32_t add(std::string_view word);
  std::optional<std::uint32_t> find(std::string_view word) const;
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
    return text_.capacity() + (starts_.capacity() + table_.capacity() + sorted_.capacity() + unsorted_.capacity()) * 4;
  }
  // Merges the words added since into the byte order (done by a build, so
  // that the first prefix query after it does not sort every word).
  void settle();

 private:
  void place(std::uint32_t id);
  void grow();

  std::string text_;
  std::vector<std::uint32_t> starts_{0};  // one more than words: the end
  std::vector<std::uint32_t> table_;      // open addressing: id + 1, 0 = free
  std::vector<std::uint32_t> sorted_;
  std::vector<std::uint32_t> unsorted_;
};

}  // namespace vek::core::library::search
