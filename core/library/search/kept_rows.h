// The rows of earlier answers of the search index, kept so that a search
// whose answer holds them reads no page for them: at most maxBytes (2.25
// MiB, store and table together), a row packed as small as its values
// allow.
//
// The table that finds a row by its id is open-addressed with linear
// probing from the slot the id's multiplicative hash picks; an entry holds
// where the row starts in the store and eight bits of the hash, or is free
// or forgotten. Before an entry would make more than two thirds of it taken
// (rows in use and forgotten ones), it is made anew without the forgotten
// entries, at the current size or larger, so that the rows in use fill at
// most a third of it: the load factor stays at most 2/3. Deleting a row
// (forget) turns its entry into a forgotten one, which a probe passes over
// and a new entry may take again; the row's bytes stay until the store is
// replaced.
//
// One thread (the searching thread); nothing throws; nothing real-time
// safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/api/library_track.h"

namespace vek::core::library::search {

// Rows of earlier answers, packed one after another, each as small as its
// values allow: the id, a flag byte, the year, the duration, the cue and
// tempo only when present, the text sizes, then the texts. A path mostly
// holds its track's artist, title or album (a folder per artist or album, a
// file named after the title); those parts are not kept twice but named by
// where they stand. A row a write touched is forgotten (its bytes stay
// until the store is replaced); a full store is replaced by an empty one.
class KeptRows {
 public:
  // The store and its table together: about 22,000 rows of a typical
  // library, the rows a view shows and those of a few dozen searches before.
  static constexpr std::size_t maxBytes = std::size_t{9} << 18;

  KeptRows();

  bool find(std::int64_t id, api::LibraryTrack& row) const;

  // False when the store has no room for the row.
  bool keep(const api::LibraryTrack& row);

  void forget(std::int64_t id);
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
  const std::uint32_t* lookUp(std::int64_t id) const;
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
  void place(std::int64_t id, std::uint32_t at);
  // Puts an entry of an id the table lacks.
  void put(std::int64_t id, std::uint32_t entry);

  std::string bytes_;
  std::string scratch_;  // the row being packed
  int tableBits_ = 12;
  std::vector<std::uint32_t> table_;
  std::size_t taken_ = 0;  // entries not free: in use or forgotten
  std::size_t held_ = 0;   // entries in use
};

}  // namespace vek::core::library::search
