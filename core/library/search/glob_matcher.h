// Matching stored texts against a search's patterns without SQLite, with
// exactly GLOB's answers: a byte mask per text that rules most texts out at
// once, Needle for finding a byte string in many texts, and GlobMatcher,
// one pattern of the search (see globPattern) that tests the bytes a match
// must hold first and then either its runs between stars itself or hands
// the text to SQLite's own matcher.
//
// Any thread; a GlobMatcher keeps a scratch copy, so one thread at a time
// uses each. Nothing throws; no table, nothing real-time safe. The matching
// calls stand here, inline: a search calls them for every track it walks.
#pragma once

#include <sqlite3.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vek::core::library::search {

// One bit per byte value: letters and digits each their own, every other
// byte shared with a few; the top bit says the text holds a NUL. A text
// holding a byte before its first NUL has its bit set, so a text whose bits
// lack one of a pattern's cannot match it.
constexpr std::uint64_t nulBit = std::uint64_t{1} << 63;

int byteBit(unsigned char b);
std::uint64_t byteMask(std::string_view text);

// What GLOB sees of a stored text: it reads a C string.
inline std::string_view globView(std::string_view text, std::uint64_t mask) {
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

// A GLOB pattern: first the bytes a match must hold, then, for patterns of
// only "*" and ASCII bytes, the runs between the stars matched byte by byte
// (an ASCII byte is always a whole character to GLOB, so that is what GLOB
// does), else SQLite's own matcher. `folded` is the pattern before "[" was
// escaped: there every byte but "*" and "?" stands for itself.
class GlobMatcher {
 public:
  GlobMatcher(std::string_view folded, std::string pattern);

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

}  // namespace vek::core::library::search
