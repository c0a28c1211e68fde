/*
 * Turns a file's facts and tags into one row of the track table, and result rows back into
 * LibraryTrack values. On the way in, foldText derives lower-case, unaccented keys that are bound
 * beside the original texts; the search folds its GLOB patterns with the same function, so a
 * change to it makes keys already stored disagree with new patterns. On the way out, columnText
 * and readTrackRow copy a row while it is current, and collectTracks does so for a whole result.
 */
#include "core/library/track_rows.h"

#include <array>

#include "core/api/text_utils.h"

namespace vek::core::library {

namespace {

// An inclusive run of code points sharing one replacement. No replacement exceeds two bytes, the
// UTF-8 length of every code point in the table, which is why folding never lengthens a text.
struct FoldRange {
  char32_t first;
  char32_t last;
  const char* replacement;
};

// Latin-1 letters and Latin Extended-A, U+00C0 to U+017F; U+00D7 and U+00F7
// (multiplication and division signs) have no entry and are kept.
constexpr FoldRange foldRanges[] = {
    {0xC0, 0xC5, "a"},   {0xE0, 0xE5, "a"},   {0x100, 0x105, "a"}, {0xC6, 0xC6, "ae"},  {0xE6, 0xE6, "ae"},
    {0xC7, 0xC7, "c"},   {0xE7, 0xE7, "c"},   {0x106, 0x10D, "c"}, {0xD0, 0xD0, "d"},   {0xF0, 0xF0, "d"},
    {0x10E, 0x111, "d"}, {0xC8, 0xCB, "e"},   {0xE8, 0xEB, "e"},   {0x112, 0x11B, "e"}, {0x11C, 0x123, "g"},
    {0x124, 0x127, "h"}, {0xCC, 0xCF, "i"},   {0xEC, 0xEF, "i"},   {0x128, 0x131, "i"}, {0x132, 0x133, "ij"},
    {0x134, 0x135, "j"}, {0x136, 0x138, "k"}, {0x139, 0x142, "l"}, {0xD1, 0xD1, "n"},   {0xF1, 0xF1, "n"},
    {0x143, 0x14B, "n"}, {0xD2, 0xD6, "o"},   {0xD8, 0xD8, "o"},   {0xF2, 0xF6, "o"},   {0xF8, 0xF8, "o"},
    {0x14C, 0x151, "o"}, {0x152, 0x153, "oe"}, {0x154, 0x159, "r"}, {0x15A, 0x161, "s"}, {0x17F, 0x17F, "s"},
    {0xDF, 0xDF, "ss"},  {0x162, 0x167, "t"}, {0xDE, 0xDE, "th"},  {0xFE, 0xFE, "th"},  {0xD9, 0xDC, "u"},
    {0xF9, 0xFC, "u"},   {0x168, 0x173, "u"}, {0x174, 0x175, "w"}, {0xDD, 0xDD, "y"},   {0xFD, 0xFD, "y"},
    {0xFF, 0xFF, "y"},   {0x176, 0x178, "y"}, {0x179, 0x17E, "z"},
};

constexpr char32_t foldFirst = 0xC0;
constexpr char32_t foldLast = 0x17F;

// Spreads the ranges into one slot per code point, so a lookup is a single index. Slots outside
// the ranges stay null, which foldText takes as "keep the character". It runs at compile time, so
// a range reaching beyond foldFirst to foldLast stops the build.
constexpr std::array<const char*, foldLast - foldFirst + 1> makeFoldTable() {
  std::array<const char*, foldLast - foldFirst + 1> table{};
  for (const FoldRange& range : foldRanges) {
    for (char32_t c = range.first; c <= range.last; ++c) {
      table[c - foldFirst] = range.replacement;
    }
  }
  return table;
}

constexpr auto foldTable = makeFoldTable();

}  // namespace

std::string foldText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : static_cast<char>(byte));
      ++i;
      continue;
    }
    // A two-byte UTF-8 sequence: C3 84 gives (3 << 6) | 4 = 0xC4, slot 4 of the table, "a". The
    // length check keeps text[i + 1] inside the view.
    if (byte >= 0xC0 && byte <= 0xDF && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (core::api::isUtf8Continuation(text[i + 1])) {
        const char32_t code = (static_cast<char32_t>(byte & 0x1F) << 6) | (next & 0x3F);
        const char* replacement = code >= foldFirst && code <= foldLast ? foldTable[code - foldFirst] : nullptr;
        if (replacement != nullptr) {
          out += replacement;
        } else {
          out.push_back(text[i]);
          out.push_back(text[i + 1]);
        }
        i += 2;
        continue;
      }
    }
    // Longer sequences, stray continuation bytes and a lead byte without its partner pass through
    // one byte at a time, so invalid UTF-8 neither stalls the loop nor loses bytes.
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::expected<void, std::string> upsertTrack(TrackStatements& statements, const std::filesystem::path& file,
                                             const FileFacts& facts, const TrackTags& tags, bool keepAnalysis) {
  const std::string pathText = file.string();
  const std::string fileName = file.filename().string();
  const std::string artistKey = foldText(tags.artist);
  const std::string titleKey = foldText(tags.title);
  const std::string genreKey = foldText(tags.genre);
  // The line feed keeps fields apart: splitWords cuts at it, so the literal text of a search word
  // cannot match across the end of one field and the start of the next.
  const std::string anyKey =
      foldText(tags.artist + "\n" + tags.title + "\n" + tags.album + "\n" + tags.genre + "\n" + fileName);

  // The delete and the upsert are separate statements, so only the caller's transaction can take
  // the delete back when the upsert fails.
  if (!keepAnalysis) {
    statements.deleteWaveformByPath.bindString(1, pathText);
    if (auto deleted = stepCommand(statements.deleteWaveformByPath); !deleted) {
      return deleted;
    }
  }
  Statement& upsert = statements.upsert;
  upsert.bindString(1, pathText)
      .bindString(2, fileName)
      .bindInt64(3, facts.modified)
      .bindInt64(4, static_cast<std::int64_t>(facts.size))
      .bindString(5, tags.artist)
      .bindString(6, tags.title)
      .bindString(7, tags.album)
      .bindString(8, tags.genre)
      .bindInt64(9, tags.year)
      .bindDouble(10, tags.duration)
      .bindString(11, artistKey)
      .bindString(12, titleKey)
      .bindString(13, genreKey)
      .bindString(14, anyKey)
      .bindInt64(15, keepAnalysis ? 1 : 0);
  return stepCommand(upsert);
}

std::string columnText(const Statement& statement, int column) {
  // The pointer is fetched before the length, the order SQLite advises. Taking the length from
  // SQLite keeps embedded zero bytes, and the copy is needed because the pointer is valid only
  // until the statement moves on.
  const void* bytes = sqlite3_column_blob(statement.handle(), column);
  const int count = sqlite3_column_bytes(statement.handle(), column);
  if (bytes == nullptr || count <= 0) {
    return {};
  }
  return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(count));
}

api::LibraryTrack readTrackRow(const Statement& statement) {
  sqlite3_stmt* s = statement.handle();
  api::LibraryTrack track;
  // The numbers are positions in trackColumns; reordering that list means changing them here too.
  track.id = sqlite3_column_int64(s, 0);
  track.path = std::filesystem::path(columnText(statement, 1));
  track.artist = columnText(statement, 2);
  track.title = columnText(statement, 3);
  track.album = columnText(statement, 4);
  track.genre = columnText(statement, 5);
  track.year = sqlite3_column_int(s, 6);
  track.duration = sqlite3_column_double(s, 7);
  track.missing = sqlite3_column_int64(s, 8) != 0;
  // SQLite reads NULL as 0.0, so the type is checked first to tell "no cue" from a cue at the very
  // start.
  if (sqlite3_column_type(s, 9) != SQLITE_NULL) {
    track.cue = sqlite3_column_double(s, 9);
  }
  if (sqlite3_column_type(s, 10) != SQLITE_NULL) {
    track.bpm = sqlite3_column_double(s, 10);
  }
  track.analyzed = sqlite3_column_int64(s, 11) != 0;
  return track;
}

std::expected<std::vector<api::LibraryTrack>, std::string> collectTracks(Statement& statement,
                                                                         std::size_t expectedRows) {
  std::vector<api::LibraryTrack> tracks;
  tracks.reserve(expectedRows);
  // Rows gathered before a failed step are dropped: the caller gets the whole result or the error.
  auto read = forEachRow(statement, [&tracks](Statement& row) { tracks.push_back(readTrackRow(row)); });
  if (!read) {
    return std::unexpected(read.error());
  }
  return tracks;
}

std::expected<std::optional<std::filesystem::path>, std::string> readTrackPath(TrackStatements& statements,
                                                                               std::int64_t trackId) {
  Statement& select = statements.selectPath;
  select.bindInt64(1, trackId);
  return firstRow(select, [](Statement& row) { return std::filesystem::path(columnText(row, 0)); });
}

}  // namespace vek::core::library
