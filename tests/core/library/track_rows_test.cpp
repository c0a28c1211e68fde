/*
 * Checks how a track is folded for searching, written to the library and read back. foldText is
 * tried alone over its whole letter table; the database tests then write with upsertTrack through
 * one Connection. They inspect or alter the stored rows through a second, raw connection to the
 * same file, so they see what was really committed. Reading goes through prepareStatement and
 * collectTracks or columnText.
 */
#include "core/library/track_rows.h"

#include <gtest/gtest.h>

#include "tests/core/library/library_test_util.h"

namespace vek::core::library {
namespace {

using test::RawDb;
using test::TempDir;

// Encodes one or two bytes, which is enough below 0x800; the tests here end at 0x17F. For example
// 0x100 becomes C4 80.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

TEST(FoldText, MapsEveryLatinLetterOfTheTable) {
  struct Row {
    const char* replacement;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  // Both ends of a range are included. A replacement may have two letters, so folded text can have
  // another number of characters than its source.
  const std::vector<Row> table{
      {"a", {{0xC0, 0xC5}, {0xE0, 0xE5}, {0x100, 0x105}}},
      {"ae", {{0xC6, 0xC6}, {0xE6, 0xE6}}},
      {"c", {{0xC7, 0xC7}, {0xE7, 0xE7}, {0x106, 0x10D}}},
      {"d", {{0xD0, 0xD0}, {0xF0, 0xF0}, {0x10E, 0x111}}},
      {"e", {{0xC8, 0xCB}, {0xE8, 0xEB}, {0x112, 0x11B}}},
      {"g", {{0x11C, 0x123}}},
      {"h", {{0x124, 0x127}}},
      {"i", {{0xCC, 0xCF}, {0xEC, 0xEF}, {0x128, 0x131}}},
      {"ij", {{0x132, 0x133}}},
      {"j", {{0x134, 0x135}}},
      {"k", {{0x136, 0x138}}},
      {"l", {{0x139, 0x142}}},
      {"n", {{0xD1, 0xD1}, {0xF1, 0xF1}, {0x143, 0x14B}}},
      {"o", {{0xD2, 0xD6}, {0xD8, 0xD8}, {0xF2, 0xF6}, {0xF8, 0xF8}, {0x14C, 0x151}}},
      {"oe", {{0x152, 0x153}}},
      {"r", {{0x154, 0x159}}},
      {"s", {{0x15A, 0x161}, {0x17F, 0x17F}}},
      {"ss", {{0xDF, 0xDF}}},
      {"t", {{0x162, 0x167}}},
      {"th", {{0xDE, 0xDE}, {0xFE, 0xFE}}},
      {"u", {{0xD9, 0xDC}, {0xF9, 0xFC}, {0x168, 0x173}}},
      {"w", {{0x174, 0x175}}},
      {"y", {{0xDD, 0xDD}, {0xFD, 0xFD}, {0xFF, 0xFF}, {0x176, 0x178}}},
      {"z", {{0x179, 0x17E}}},
  };
  // One counter for each code point from 0xC0 to 0x17F, 192 in all.
  std::vector<int> seen(0x180 - 0xC0, 0);
  for (const Row& row : table) {
    for (auto [first, last] : row.ranges) {
      for (char32_t c = first; c <= last; ++c) {
        EXPECT_EQ(foldText(utf8(c)), row.replacement) << std::hex << static_cast<unsigned>(c);
        ++seen[c - 0xC0];
      }
    }
  }
  // The multiplication and division signs lie among the letters but are not letters, so they stay
  // as they are.
  for (char32_t kept : {0xD7U, 0xF7U}) {
    EXPECT_EQ(foldText(utf8(kept)), utf8(kept));
    ++seen[kept - 0xC0];
  }
  // A count of 0 is a gap in the table above and 2 an overlap, so the table is checked for
  // completeness along with foldText.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], 1) << "code point " << std::hex << (i + 0xC0) << " must be in exactly one row";
  }
}

TEST(FoldText, ExamplesAndBytesOutsideTheTable) {
  EXPECT_EQ(foldText("Ärger Über Straße"), "arger uber strasse");
  EXPECT_EQ(foldText("ÆØÅ"), "aeoa");
  EXPECT_EQ(foldText("Þór"), "thor");
  EXPECT_EQ(foldText("2×3÷4"), "2×3÷4");
  EXPECT_EQ(foldText("ÀB\n\tC-1"), "ab\n\tc-1");
  // Greek and Cyrillic keep their bytes and their case.
  EXPECT_EQ(foldText("Ωμέγα"), "Ωμέγα");
  EXPECT_NE(foldText("Д"), foldText("д"));
  // A cut sequence and invalid bytes are copied byte for byte.
  EXPECT_EQ(foldText("ab\xC3"), "ab\xC3");
  // The literal is split because the A would otherwise be read as a further hex digit. A lead byte
  // without its continuation is copied alone, and the letter after it is still folded.
  EXPECT_EQ(foldText("\xC3" "A"), "\xC3" "a");
  EXPECT_EQ(foldText("\x80\xFF\xE2\x82\xAC"), "\x80\xFF\xE2\x82\xAC");
  // The explicit length keeps the NUL in the string; folding has to go on behind it.
  EXPECT_EQ(foldText(std::string("a\0B", 3)), std::string("a\0b", 3));
}

class TrackRows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir / "library.db");
    ASSERT_TRUE(opened) << opened.error();
    connection = std::move(*opened);
  }
  // Members are destroyed in reverse order, so the connection is closed before the folder object
  // goes; keep dir declared first.
  TempDir dir;
  Connection connection;
};

TEST_F(TrackRows, StoresFactsTagsAndFoldedKeys) {
  TrackTags tags{.artist = "A", .title = "B", .album = "C", .genre = "D", .year = -3, .duration = 1.5};
  // The negative modification time and year show that signed values are stored unchanged.
  ASSERT_TRUE(upsertTrack(connection.trackStatements, "/music/E.mp3", {-7, 12345}, tags, false));
  RawDb raw(dir / "library.db");
  auto rows = raw.rows(
      "SELECT id, path, file_name, modified, size, artist, year, duration, artist_key, title_key, genre_key, "
      "any_key, missing, cue, bpm, analyzed FROM tracks");
  ASSERT_EQ(rows.size(), 1U);
  // any_key joins the folded artist, title, album, genre and file name with line breaks, so E.mp3
  // appears there as e.mp3.
  const std::vector<std::string> expected{"1", "/music/E.mp3", "E.mp3", "-7", "12345", "A", "-3", "1.5",
                                          "a", "b",            "d",     "a\nb\nc\nd\ne.mp3", "0", "NULL", "NULL", "0"};
  EXPECT_EQ(rows[0], expected);
}

TEST_F(TrackRows, UpsertKeepsOrDropsTheAnalysisButAlwaysCueMissingAndId) {
  TrackStatements& s = connection.trackStatements;
  TrackTags tags{.artist = "Old", .title = "T"};
  // A first upsert with keepAnalysis true still starts unanalysed.
  ASSERT_TRUE(upsertTrack(s, "/m/a.mp3", {1, 1}, tags, true));
  RawDb raw(dir / "library.db");
  EXPECT_EQ(raw.rows("SELECT bpm, analyzed FROM tracks")[0], (std::vector<std::string>{"NULL", "0"}));
  // Sets by hand what the later upserts must keep or drop: analysis, cue, missing mark and a
  // waveform for track 1.
  raw.exec("UPDATE tracks SET bpm = 128, analyzed = 1, cue = 4.5, missing = 1; INSERT INTO waveforms VALUES (1, x'01')");

  tags.artist = "New";
  ASSERT_TRUE(upsertTrack(s, "/m/a.mp3", {2, 2}, tags, true));
  EXPECT_EQ(raw.rows("SELECT id, artist, modified, bpm, analyzed, cue, missing FROM tracks")[0],
            (std::vector<std::string>{"1", "New", "2", "128.0", "1", "4.5", "1"}));
  EXPECT_EQ(raw.integer("SELECT count(*) FROM waveforms"), 1);

  tags.artist = "Newer";
  // Without keepAnalysis the tempo, the analyzed mark and the waveform go together, while id, cue
  // and missing survive.
  ASSERT_TRUE(upsertTrack(s, "/m/a.mp3", {3, 3}, tags, false));
  EXPECT_EQ(raw.rows("SELECT id, artist, modified, bpm, analyzed, cue, missing FROM tracks")[0],
            (std::vector<std::string>{"1", "Newer", "3", "NULL", "0", "4.5", "1"}));
  EXPECT_EQ(raw.integer("SELECT count(*) FROM waveforms"), 0);
  // The full-text index has to follow the changed artist under the same row id.
  EXPECT_EQ(raw.text("SELECT rowid FROM tracks_search WHERE tracks_search MATCH 'newer'"), "1");
  // This special insert stores nothing: it makes SQLite check the full-text index and report an
  // error if it is inconsistent.
  raw.exec("INSERT INTO tracks_search (tracks_search) VALUES ('integrity-check')");
}

TEST_F(TrackRows, ReadsRowsBackWithOptionalCueAndTempo) {
  TrackStatements& s = connection.trackStatements;
  ASSERT_TRUE(upsertTrack(s, "/m/a.mp3", {1, 1}, {.artist = "X", .year = 2001, .duration = 3.25}, false));
  ASSERT_TRUE(upsertTrack(s, "/m/b.mp3", {1, 1}, {.title = "Y"}, false));
  RawDb raw(dir / "library.db");
  // A cue at 0.0 is a real position and must not be read back as no cue.
  raw.exec("UPDATE tracks SET cue = 0.0, bpm = 99.5, analyzed = 1 WHERE id = 2");

  auto statement = prepareStatement(connection.db(), "SELECT " + std::string(trackColumns) + " FROM tracks t ORDER BY t.id");
  ASSERT_TRUE(statement);
  auto tracks = collectTracks(*statement);
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 2U);
  const api::LibraryTrack& a = (*tracks)[0];
  EXPECT_EQ(a.id, 1);
  EXPECT_EQ(a.path, "/m/a.mp3");
  EXPECT_EQ(a.artist, "X");
  EXPECT_EQ(a.year, 2001);
  EXPECT_DOUBLE_EQ(a.duration, 3.25);
  EXPECT_FALSE(a.cue);
  EXPECT_FALSE(a.bpm);
  EXPECT_FALSE(a.analyzed);
  const api::LibraryTrack& b = (*tracks)[1];
  ASSERT_TRUE(b.cue);
  EXPECT_EQ(*b.cue, 0.0);
  EXPECT_EQ(b.bpm, 99.5);
  EXPECT_TRUE(b.analyzed);

  auto none = prepareStatement(connection.db(), "SELECT " + std::string(trackColumns) + " FROM tracks t WHERE t.id = 9");
  ASSERT_TRUE(none);
  auto empty = collectTracks(*none);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Collecting has to leave the statement finished or reset even without rows, since a busy one
  // would keep its read transaction open.
  EXPECT_EQ(sqlite3_stmt_busy(none->handle()), 0);
}

TEST_F(TrackRows, ColumnTextKeepsEmbeddedNulBytes) {
  auto statement = prepareStatement(connection.db(), "SELECT ?, NULL, 42");
  ASSERT_TRUE(statement);
  // Parameters count from 1, the columns read below from 0.
  statement->bindString(1, std::string_view("a\0b", 3));
  // value_or makes a failed step and a missing row fail the test alike.
  ASSERT_TRUE(stepQuery(*statement).value_or(false));
  EXPECT_EQ(columnText(*statement, 0), std::string("a\0b", 3));
  EXPECT_EQ(columnText(*statement, 1), "");
  EXPECT_EQ(columnText(*statement, 2), "42");
  // One row was fetched but the end was not reached, so the statement is still active until it is
  // reset.
  statement->reset();
}

}  // namespace
}  // namespace vek::core::library
