/*
 * Tag reading, tag writing and the audio probe are exercised on small files built inside temporary
 * folders. Most tests follow one path: a helper builds the bytes, writeTags may edit them, and
 * readTags reports what a later reader would see, with the file name filling in a missing artist
 * or title. The last test also runs mayHoldAudio, whose answer decides whether stored tags are
 * read at all and whether a write is refused. Each test owns its folder, so none depends on
 * another's files.
 */
#include "core/library/track_tags.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/library/library_test_util.h"
#include "tests/support/tag_fixtures.h"

namespace vek::core::library {
namespace {

using test::TempDir;

// Underscores count as spaces before the search, so "Artist_-_Title" splits like "Artist - Title".
// The dash needs a space on both sides: "x -y" and "x- y" stay whole and become the title with no
// artist. Only the first match splits, leaving "b - c" as a title. A stem of just " - " gives two
// empty texts rather than the stem itself.
TEST(TagFileNameFallback, SplitsTheStemAtTheFirstSpacedDash) {
  struct Case {
    const char* name;
    const char* artist;
    const char* title;
  };
  const Case cases[] = {
      {"Some_Artist - Some_Title.mp3", "Some Artist", "Some Title"},
      {"Artist_-_Title.mp3", "Artist", "Title"},
      {"a - b - c.flac", "a", "b - c"},
      {"Intro_Mix.wav", "", "Intro Mix"},
      {"x -y.ogg", "", "x -y"},
      {"x- y.ogg", "", "x- y"},
      {" - .mp3", "", ""},
      {"noext", "", "noext"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // Files TagLib cannot read: empty, so only the name speaks.
    test::writeFile(dir / c.name, "");
    // An unreadable file is still a successful read: value() would throw on an error, and album,
    // year and duration keep their empty or zero defaults.
    const TrackTags tags = readTags(dir / c.name).value();
    EXPECT_EQ(tags.artist, c.artist) << c.name;
    EXPECT_EQ(tags.title, c.title) << c.name;
    EXPECT_EQ(tags.album, "");
    EXPECT_EQ(tags.year, 0);
    EXPECT_EQ(tags.duration, 0.0);
  }
}

// Artist and title are filled independently: a set title does not stop an empty artist from being
// taken from the name.
TEST(TagFileNameFallback, NeverReplacesATagThatIsSet) {
  TrackTags titleOnly{.title = "Real Title"};
  applyFileNameFallback("/m/DJ - Track.mp3", titleOnly);
  EXPECT_EQ(titleOnly.artist, "DJ");
  EXPECT_EQ(titleOnly.title, "Real Title");
  TrackTags both{.artist = "A", .title = "T"};
  applyFileNameFallback("/m/DJ - Track.mp3", both);
  EXPECT_EQ(both.artist, "A");
  EXPECT_EQ(both.title, "T");
}

// The file name offers "DJ" and "Name" while the tag holds the title "Song" and an empty artist,
// so a result shows which source it came from.
class Id3v1Mp3 : public ::testing::Test {
 protected:
  std::filesystem::path make(const std::string& comment) {
    const auto file = dir / "DJ - Name.mp3";
    test::writeSilentMp3(file);
    test::appendId3v1(file, {.title = "Song", .artist = "", .album = "Alb", .year = "1997", .comment = comment,
                             .genre = 17});
    return file;
  }
  TempDir dir;
};

TEST_F(Id3v1Mp3, TheCommentStandsInForTheGenreOfAnId3v1OnlyFile) {
  const TrackTags tags = readTags(make("  Deep House  ")).value();
  EXPECT_EQ(tags.genre, "Deep House");
  EXPECT_EQ(tags.title, "Song");
  EXPECT_EQ(tags.artist, "DJ");  // empty artist tag: from the name
  EXPECT_EQ(tags.album, "Alb");
  EXPECT_EQ(tags.year, 1997);
  // 200 silent frames last about 5.2 s, so this length corresponds to roughly 1000 frames.
  EXPECT_NEAR(tags.duration, 26.1, 0.2);
  // A comment of spaces alone is blank once trimmed, so the numeric genre 17 is reported by its
  // name instead.
  EXPECT_EQ(readTags(make("   ")).value().genre, "Rock");
}

TEST_F(Id3v1Mp3, AnId3v2TagTakesThePrecedence) {
  const auto file = make("Deep House");
  ASSERT_TRUE(writeTags(file, {.genre = std::string("Techno")}));
  EXPECT_EQ(readTags(file).value().genre, "Techno");
}

TEST_F(Id3v1Mp3, EditingAnotherTagKeepsTheGenreTheUserSees) {
  const auto file = make("Deep House");
  // The comment stands in for the genre only while ID3v1 is the sole tag. An edit that names just
  // the title must therefore carry the visible genre over, or the user would see it change to
  // "Rock".
  ASSERT_TRUE(writeTags(file, {.title = std::string("New Title")}));
  const TrackTags tags = readTags(file).value();
  EXPECT_EQ(tags.title, "New Title");
  EXPECT_EQ(tags.genre, "Deep House");
  EXPECT_EQ(tags.album, "Alb");
  // A blank comment: the ID3v1 genre carries over as it is.
  const auto blank = make("");
  ASSERT_TRUE(writeTags(blank, {.album = std::string("Other")}));
  EXPECT_EQ(readTags(blank).value().genre, "Rock");
}

TEST(TagWriter, WritesPresentFieldsOnlyAndClearsWithEmptyTexts) {
  TempDir dir;
  const auto file = dir / "x.wav";
  test::writeWav(file, 8000);
  ASSERT_TRUE(writeTags(file, {.artist = std::string("Ärtist"), .title = std::string("Τίτλος"),
                               .album = std::string("Alb"), .genre = std::string("House"), .year = 2001}));
  TrackTags tags = readTags(file).value();
  EXPECT_EQ(tags.artist, "Ärtist");
  EXPECT_EQ(tags.title, "Τίτλος");
  EXPECT_EQ(tags.album, "Alb");
  EXPECT_EQ(tags.genre, "House");
  EXPECT_EQ(tags.year, 2001);
  EXPECT_DOUBLE_EQ(tags.duration, 1.0);

  // An absent field leaves the stored value alone, while a present but empty text clears it. A
  // negative year clears too: -5 reads back as 0.
  ASSERT_TRUE(writeTags(file, {.album = std::string(""), .year = -5}));
  tags = readTags(file).value();
  EXPECT_EQ(tags.artist, "Ärtist");
  EXPECT_EQ(tags.album, "");
  EXPECT_EQ(tags.year, 0);
  ASSERT_TRUE(writeTags(file, {}));  // nothing present still saves
}

TEST(TagWriter, KeepsTheFilesPermissionsAndLeavesNoCopy) {
  TempDir dir;
  const auto file = dir / "x.wav";
  test::writeWav(file, 8000);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The long artist makes the file grow, so the tag cannot simply fit into the space it had.
  ASSERT_TRUE(writeTags(file, {.artist = std::string(10'000, 'a')}));
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(readTags(file).value().artist, std::string(10'000, 'a'));
  // One entry means only x.wav is there; a leftover working copy would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(TagReader, DurationComesFromTheAudioProperties) {
  TempDir dir;
  const auto file = dir / "long.wav";
  test::writeWav(file, 215500 * 8);  // 215.5 s at 8000 Hz
  EXPECT_DOUBLE_EQ(readTags(file).value().duration, 215.5);
}

TEST(TagWriter, RefusesFilesItCannotRead) {
  TempDir dir;
  const auto empty = dir / "empty.mp3";
  test::writeFile(empty, "");
  const auto silent = dir / "zero.wav";
  // A WAV file with zero frames has a header but no audio, and is refused just like an empty file.
  test::writeWav(silent, 0);
  const std::pair<std::filesystem::path, std::string> refused[] = {
      {empty, "not a readable audio file"},
      {silent, "not a readable audio file"},
      {dir / "absent.mp3", "No such file or directory"},
      {dir.path(), "Is a directory"},
  };
  for (const auto& [file, reason] : refused) {
    auto written = writeTags(file, {.title = std::string("x")});
    ASSERT_FALSE(written) << file;
    EXPECT_EQ(written.error(), "cannot write tags of " + file.string() + ": " + reason);
  }
  // A refusal must leave the content untouched, and the two entries counted next are empty.mp3 and
  // zero.wav: the failed write did not create absent.mp3.
  EXPECT_EQ(test::readFile(empty), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "a copy was left behind";
}

// ---- files that hold no audio where it should begin ----

// `zeros` bytes of zeros (a hole, so the disk stays free), then `tail`.
void writeSparse(const std::filesystem::path& file, std::uint64_t zeros, const std::string& tail = "") {
  // The file must exist before resize_file can extend it. Append mode then puts the tail behind
  // the zeros, and the temporary stream closes at the end of its statement, so the bytes are on
  // file when the caller reads.
  test::writeFile(file, "");
  std::filesystem::resize_file(file, zeros);
  std::ofstream(file, std::ios::binary | std::ios::app) << tail;
}

// An ID3v2.3 tag with a title frame and `padding` bytes of padding.
std::string id3v2(const std::string& title, std::uint32_t padding) {
  std::string frame = "TIT2";
  // The extra byte is the text encoding, which counts towards the frame's size; the frame's own
  // ten-byte header does not. "Tag Title" gives 9 + 1 = 10.
  const std::uint32_t frameSize = static_cast<std::uint32_t>(title.size() + 1);
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((frameSize >> shift) & 0xFF);
  // The explicit length keeps the NUL bytes, which would otherwise end the literal at once.
  frame += std::string("\0\0\0", 3) + title;  // flags, then ISO-8859-1 text
  const std::uint32_t size = static_cast<std::uint32_t>(frame.size()) + padding;
  std::string tag = "ID3";
  tag += std::string("\x03\x00\x00", 3);
  // Unlike the frame size above, the tag size uses seven bits per byte. With "Tag Title" the frame
  // is 20 bytes; 6 MiB of padding makes 6291476, stored as 03 00 00 14.
  for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((size >> shift) & 0x7F);
  return tag + frame + std::string(padding, '\0');
}

std::string silentFrames(int frames) {
  TempDir dir;
  test::writeSilentMp3(dir / "f.mp3", frames);
  return test::readFile(dir / "f.mp3");
}

TEST(TagReader, GivesUpOnFilesWithoutAudioNearTheirStart) {
  const std::string frames = silentFrames(200);  // about 5.2 s
  struct Case {
    const char* name;
    std::uint64_t zeros;  // before the tail
    std::string tail;
    bool audio;  // what mayHoldAudio says
    const char* title;
    // True only where whole MP3 frames can be reached. A bare "fLaC" or "OggS" marker satisfies
    // the probe but carries no length.
    bool hasDuration;
  };
  const std::uint64_t large = std::uint64_t{300} << 20;
  // The Straddle offsets cut a marker in two: the MP3 header starts at 4094, two bytes before the
  // 4 KB boundary; "fLaC" has one byte before 68 KB (4 + 64); "OggS" has three before 132 KB (4 +
  // 128). A probe that searched each block separately would miss them.
  const Case cases[] = {
      // A pre-allocated download: nothing but zeros, hundreds of megabytes.
      {"Zeros.mp3", large, "", false, "Zeros", false},
      {"Upper.MP3", large, "", false, "Upper", false},
      // Frames far behind the zeros are not looked for.
      {"Far.mp3", audioSearchBytes + 1024, frames, false, "Far", false},
      {"Tiny.mp3", 10, "", false, "Tiny", false},
      {"Empty.mp3", 0, "", false, "Empty", false},
      // Junk in front of the first frame within the first megabytes is fine.
      {"Near.mp3", 1 << 20, frames, true, "Near", true},
      {"Plain.mp3", 0, frames, true, "Plain", true},
      // Headers across the probe's read boundaries (4 KB, then 64 KB on).
      {"Straddle.mp3", 4 * 1024 - 2, frames, true, "Straddle", true},
      {"Straddle.flac", 68 * 1024 - 1, "fLaC", true, "Straddle", false},
      {"Straddle.ogg", 132 * 1024 - 3, "OggS", true, "Straddle", false},
      // A large leading tag (cover art) does not count against the search.
      {"Tagged.mp3", 0, id3v2("Tag Title", 6 << 20) + frames, true, "Tag Title", true},
      {"TagOnly.mp3", 0, id3v2("Tag Title", 100), false, "TagOnly", false},
      // FLAC and Ogg files must show their marker as early.
      {"Zeros.flac", large, "", false, "Zeros", false},
      {"Zeros.ogg", large, "", false, "Zeros", false},
      {"Late.flac", audioSearchBytes + 1024, "fLaC", false, "Late", false},
      {"Marked.flac", 0, id3v2("x", 6 << 20) + "fLaC", true, "Marked", false},
      {"Marked.ogg", 1000, "OggS", true, "Marked", false},
      // A WAV file's header is read at its start alone: not probed.
      {"Zeros.wav", large, "", true, "Zeros", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto file = dir / c.name;
    writeSparse(file, c.zeros, c.tail);
    EXPECT_EQ(mayHoldAudio(file), c.audio) << c.name;
    const TrackTags tags = readTags(file).value();
    // TagOnly.mp3 shows that a file failing the probe gets its title from the name, although its
    // tag says "Tag Title".
    EXPECT_EQ(tags.title, c.title) << c.name;
    // The threshold of 4 s lies safely between zero and the 5.2 s of the appended frames.
    EXPECT_EQ(tags.duration > 4.0, c.hasDuration) << c.name << " " << tags.duration;
    // error() may be read only on a failed write, so this check is limited to files the probe
    // rejects.
    if (!c.audio) {
      EXPECT_EQ(writeTags(file, {.title = std::string("x")}).error(),
                "cannot write tags of " + file.string() + ": not a readable audio file");
    }
    std::filesystem::remove(file);
  }
  // What is no regular file is left to its reader.
  EXPECT_TRUE(mayHoldAudio(dir / "absent.mp3"));
  std::filesystem::create_directory(dir / "folder.mp3");
  EXPECT_TRUE(mayHoldAudio(dir / "folder.mp3"));
}

}  // namespace
}  // namespace vek::core::library
