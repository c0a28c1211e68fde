/*
 * Packs track rows into one growing byte string and finds them again through a hash table of start
 * offsets. Packing a row goes through a scratch buffer first, so its exact size is known before
 * the budget check; only then is its offset entered in the table and its bytes appended. Reading
 * follows an entry back to those bytes and decodes them in the same field order, so the packing
 * and the unpacking must change together.
 */
#include "core/library/search/kept_rows.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

namespace vek::core::library::search {

KeptRows::KeptRows() {
  // Sized once, so that no search copies it; untouched pages cost nothing.
  bytes_.reserve(maxBytes);
  // The size must be a power of two, since probes wrap with size - 1 as a mask. The new entries
  // are zero, which is freeEntry.
  table_.resize(std::size_t{1} << tableBits_);
}

// On a miss the row is left untouched.
bool KeptRows::find(std::int64_t id, api::LibraryTrack& row) const {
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
  // All sizes come before the first text, so the views are cut by walking on from here; they point
  // into the store.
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
    // A part's position counts in the whole path, so what is rebuilt so far is subtracted. For
    // /m/Abba/Gold.mp3 with parts at 3 and 8 the literal is /m//.mp3: 3 bytes, Abba, then 8 - 7 =
    // 1 byte, Gold, and the rest. Parts must ascend without overlap, or the subtraction wraps.
    const std::size_t before = part[i].at - path.size();
    path += literal.substr(0, before);
    literal.remove_prefix(before);
    path += texts[part[i].field];
  }
  path += literal;
  row.path = std::filesystem::path(std::move(path));
  return true;
}

bool KeptRows::keep(const api::LibraryTrack& row) {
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
    // When a place is taken, the next occurrence is tried: in /Blur/Blur/x an artist and an album
    // both named Blur get 1 and 6.
    for (std::size_t from = path.find(text); from != std::string::npos; from = path.find(text, from + 1)) {
      const bool crosses = std::any_of(
          part.begin(), part.begin() + static_cast<std::ptrdiff_t>(parts),
          [&](const PathPart& p) { return from < p.at + named[p.field].size() && p.at < from + text.size(); });
      if (!crosses) {
        part[parts++] = PathPart{.field = field, .at = from};
        break;
      }
    }
  }
  // Cutting the literal here and rebuilding the path in find both run from left to right.
  std::sort(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(parts),
            [](const PathPart& a, const PathPart& b) { return a.at < b.at; });
  std::string literal;
  std::size_t from = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    literal.append(path, from, part[i].at - from);
    from = part[i].at + named[part[i].field].size();
  }
  literal.append(path, from);

  const auto flags =
      static_cast<std::uint8_t>((row.missing ? missingBit : 0U) | (row.cue ? cueBit : 0U) | (row.bpm ? bpmBit : 0U) |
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
  // Counts the table at the size place may grow it to. A refusal leaves store and table as they
  // were.
  if (bytes_.size() + out.size() + tableBytesNext() > maxBytes) {
    return false;
  }
  // Must precede the append, as the row's start is the store's present end.
  place(row.id, static_cast<std::uint32_t>(bytes_.size()));
  bytes_ += out;
  return true;
}

// An unknown id changes nothing. The entry is not set free, because that would end the probe for
// ids placed beyond it.
void KeptRows::forget(std::int64_t id) {
  if (std::uint32_t* found = const_cast<std::uint32_t*>(lookUp(id))) {
    *found = forgotten;
    --held_;
  }
}

const std::uint32_t* KeptRows::lookUp(std::int64_t id) const {
  const std::uint64_t h = hash(id);
  const std::size_t mask = table_.size() - 1;
  // Ends because place keeps some entries free.
  for (std::size_t i = home(h);; i = (i + 1) & mask) {
    const std::uint32_t entry = table_[i];
    if (entry == freeEntry) {
      return nullptr;
    }
    // The tag is compared before the store is read; the id decides, since different ids can share
    // a tag.
    if (entry != forgotten && (entry & 0xFF) == tag(h) && idAt(entry) == id) {
      return &table_[i];
    }
  }
}

void KeptRows::place(std::int64_t id, std::uint32_t at) {
  if (tableFull()) {
    // Entries of forgotten rows are dropped; the table grows until the
    // rows in use fill at most a third of it.
    std::vector<std::uint32_t> old = std::exchange(table_, {});
    // Needs held_ before it is reset below, and put needs the new bits to pick slots. Of 4096
    // entries with 2730 taken, 1000 held keep the size, while 2730 held lead to 16384.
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
  // The + 1 keeps a row at offset 0 apart from the special entries: with tag 1 it gives 257, not
  // 1.
  const std::uint32_t entry = ((at + 1) << 8) | tag(h);
  if (std::uint32_t* same = const_cast<std::uint32_t*>(lookUp(id))) {
    *same = entry;  // kept again: the newer row stands
    return;
  }
  put(id, entry);
}

void KeptRows::put(std::int64_t id, std::uint32_t entry) {
  const std::size_t mask = table_.size() - 1;
  std::uint32_t* reuse = nullptr;
  for (std::size_t i = home(hash(id));; i = (i + 1) & mask) {
    std::uint32_t& slot = table_[i];
    if (slot == forgotten && reuse == nullptr) {
      reuse = &slot;
    }
    if (slot == freeEntry) {
      // A reused forgotten entry is already counted in taken_, so only a free one raises it.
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

}  // namespace vek::core::library::search
