/*
 * Checks how M3U playlist files are read and written, first on plain text and then through a
 * running library service. The text tests call resolveM3uLines and m3uText with no files involved.
 * The service tests queue imports and exports, wait for idle(), and then compare status(), the
 * playlist entries and sometimes the raw database rows; looking before idle() would race with the
 * queued work. Two tests also call writeM3u directly on a connection of their own, so that the
 * write runs on the test's thread and its result can be checked at once.
 */
#include "core/library/m3u_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "core/library/playlist_store.h"
#include "tests/core/library/library_service_fixture.h"

namespace vek::core::library {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;
using test::RawDb;

// Flattens the results into texts so that a whole list compares in one expectation. A line that
// yields no path stays visible as "<skipped>", while comments and blank lines leave no element at
// all.
std::vector<std::string> resolved(std::string_view content, const fs::path& folder = "/music/lists") {
  std::vector<std::string> out;
  for (const auto& path : resolveM3uLines(content, folder)) {
    out.push_back(path ? path->string() : "<skipped>");
  }
  return out;
}

TEST(M3uLines, ResolvesRelativePathsUrlsAndComments) {
  // Resolution is purely textual, as /music/lists need not exist: "../a/./b.flac" becomes
  // /music/a/b.flac and the doubled slashes of "//x//z.ogg" collapse.
  EXPECT_EQ(resolved("#EXTM3U\n#EXTINF:12,A - B\nsong.mp3\n../a/./b.flac\n/x/y.ogg\n//x//z.ogg\n\n   \n"),
            (std::vector<std::string>{"/music/lists/song.mp3", "/music/a/b.flac", "/x/y.ogg", "/x/z.ogg"}));
  // Percent escapes decode with digits of either case (%41 gives A, %6a gives j). An incomplete or
  // non-hex escape such as "%2" or "%zz" is kept as written instead of spoiling the line.
  EXPECT_EQ(resolved("file:///music/My%20Song.mp3\nfile://localhost/music/My%20Song.mp3\nfile:///a%2\n"
                     "file:///b%zz%41%6a\n"),
            (std::vector<std::string>{"/music/My Song.mp3", "/music/My Song.mp3", "/a%2", "/b%zzAj"}));
  // Other hosts and NUL bytes name nothing local, in URLs and plain lines.
  EXPECT_EQ(resolved("file://server/x.mp3\nfile:///a%00b.mp3\nfile://localhost\n"),
            (std::vector<std::string>{"<skipped>", "<skipped>", "<skipped>"}));
  // The length of 44 is spelled out because a string_view made from the bare literal would end at
  // its first NUL. It has to be recounted when the text changes. The last line shows that reading
  // goes on after the skipped ones.
  EXPECT_EQ(resolved(std::string_view("/a.mp3\0x.mp3\nb\0.mp3\n\0\nfile:///c\0.mp3\n/d.mp3\n", 44)),
            (std::vector<std::string>{"<skipped>", "<skipped>", "<skipped>", "<skipped>", "/d.mp3"}));
  // Only the exact lower-case scheme is a URL.
  EXPECT_EQ(resolved("FILE:///x.mp3\n"), (std::vector<std::string>{"/music/lists/FILE:/x.mp3"}));
}

TEST(M3uLines, ByteOrderMarkCarriageReturnsAndBlanksAreDropped) {
  const auto plain = resolved("a.mp3\n\t b.mp3 \t\n#c.mp3\n");
  // The literal is split after the byte order mark because a hex escape takes in as many hex
  // digits as follow, and the "a" of "a.mp3" is one.
  EXPECT_EQ(resolved("\xEF\xBB\xBF" "a.mp3\r\n\t b.mp3 \t\r\n#c.mp3\r\n"), plain);
  EXPECT_EQ(plain, (std::vector<std::string>{"/music/lists/a.mp3", "/music/lists/b.mp3"}));
  EXPECT_EQ(resolved("a.mp3"), (std::vector<std::string>{"/music/lists/a.mp3"}));  // no final line feed
  EXPECT_TRUE(resolved("").empty());
}

TEST(M3uText, WritesExtendedM3uWithRoundedLengthsAndDisplayTexts) {
  std::vector<api::LibraryTrack> tracks(6);
  // The lengths sit on both sides of a half: 215.5 gives 216 and 215.49 gives 215, while -2.5
  // gives -3, so halves round away from zero.
  tracks[0] = {.path = "/m/1.mp3", .artist = "Foo", .title = "Bar", .duration = 215.5};
  tracks[1] = {.path = "/m/2.mp3", .artist = "", .title = "Bar", .duration = 215.49};
  tracks[2] = {.path = "/m/3.mp3", .artist = "Foo", .title = "", .duration = 0};
  // The carriage return and the line feed turn into one space apiece, hence the two spaces
  // expected in "line  break". Left in, they would split the #EXTINF line and its rest would be
  // read as a path.
  tracks[3] = {.path = "/m/4.mp3", .artist = "A,B", .title = "line\r\nbreak", .duration = -2.5};
  // A path with a line break cannot stand on one plain line, so it is written as a URL. Its "%"
  // must then be escaped too, as %25, or reading would decode it as the start of an escape.
  tracks[4] = {.path = "/m/new\nline 100%.mp3", .title = "x", .duration = 1};
  // Blanks at the ends of a plain line are dropped on reading, so a trailing space survives only
  // as %20 in a URL.
  tracks[5] = {.path = "/m/ends with space ", .title = "y", .duration = 1};
  EXPECT_EQ(m3uText(tracks),
            "#EXTM3U\n"
            "#EXTINF:216,Foo - Bar\n/m/1.mp3\n"
            "#EXTINF:215,Bar\n/m/2.mp3\n"
            "#EXTINF:0,Foo - \n/m/3.mp3\n"
            "#EXTINF:-3,A,B - line  break\n/m/4.mp3\n"
            "#EXTINF:1,x\nfile:///m/new%0Aline%20100%25.mp3\n"
            "#EXTINF:1,y\nfile:///m/ends%20with%20space%20\n");
  EXPECT_EQ(m3uText({}), "#EXTM3U\n");
  // What the export writes, the import reads back.
  EXPECT_EQ(resolved(m3uText(tracks)),
            (std::vector<std::string>{"/m/1.mp3", "/m/2.mp3", "/m/3.mp3", "/m/4.mp3", "/m/new\nline 100%.mp3",
                                      "/m/ends with space "}));
}

// Runs imports and exports against a service that already knows three scanned tracks, so a test
// can tell known files from new ones by id and by the track count.
class M3uFiles : public test::LibraryServiceTest {
 protected:
  // The files are made before the folder is added so that the scan finds them, and the ids are
  // looked up after idle() because the scan is what stores the tracks.
  void SetUp() override {
    makeFiles(music(), 3);
    start();
    ASSERT_TRUE(service->addFolder(music()));
    ASSERT_TRUE(idle());
    for (int i = 0; i < 3; ++i) {
      track[i] = idOf(music() / ("track" + std::to_string(i) + ".mp3"));
    }
  }
  api::Playlists& playlists() { return service->playlists(); }
  // Gives 0 when no playlist has the name, and also when the list could not be read; the tests
  // therefore use 0 as "no such playlist".
  std::int64_t idNamed(const std::string& name) {
    for (const auto& p : playlists().list().value_or(std::vector<api::PlaylistSummary>{})) {
      if (p.name == name) {
        return p.id;
      }
    }
    return 0;
  }
  // Keeps playlist order and duplicates. A failed read looks like an empty playlist here, so an
  // expectation of no entries does not prove that the read worked.
  Ids entryIds(std::int64_t playlist) {
    Ids ids;
    for (const auto& t : playlists().entries(playlist).value_or(std::vector<api::LibraryTrack>{})) {
      ids.push_back(t.id);
    }
    return ids;
  }
  std::int64_t track[3]{};
};

TEST_F(M3uFiles, ImportTakesKnownTracksAddsNewAudioFilesAndCountsTheRest) {
  const fs::path lists = dir / "lists";
  test::writeFile(dir / "new" / "fresh.wav", "");
  test::writeFile(dir / "new" / "notes.txt", "");
  fs::create_directories(dir / "new" / "folder.mp3");
  // No scan follows, so the import meets a track whose row exists but whose file does not. It must
  // match by stored path and not require the file.
  fs::remove(music() / "track2.mp3");  // still in the library, file gone
  test::writeFile(lists / "set.m3u8",
                  "\xEF\xBB\xBF#EXTM3U\r\n../music/track0.mp3\r\n" + (music() / "track1.mp3").string() +
                      "\r\nfile://" + (music() / "track0.mp3").string() + "\r\n../music/track2.mp3\r\n" +
                      "../new/fresh.wav\r\n../new/notes.txt\r\n../new/folder.mp3\r\n../new/absent.mp3\r\n"
                      "file://server/x.mp3\r\n");
  playlists().importM3u(lists / "set.m3u8");
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "");
  ASSERT_TRUE(status().lastImport);
  // Five lines are taken: track0, track1, track0 again as a URL, track2 and fresh.wav. Four are
  // counted as left out: the text file, the folder named like audio, the absent file and the URL
  // with another host.
  EXPECT_EQ(*status().lastImport, (api::ImportReport{"set", 5, 4}));
  const std::int64_t fresh = idOf(dir / "new" / "fresh.wav");
  ASSERT_NE(fresh, 0);
  EXPECT_EQ(entryIds(idNamed("set")), (Ids{track[0], track[1], track[0], track[2], fresh}));
  EXPECT_EQ(status().trackCount, 4);
  // The new file is the last one whose tags were read, so the known tracks after which it comes in
  // the list were not read after it.
  EXPECT_EQ(tags->reads.back(), dir / "new" / "fresh.wav");
}

TEST_F(M3uFiles, ALineWithANulByteAddsNoTrack) {
  // The system reads a name only up to a NUL byte: "track0.mp3" would be
  // looked at, and a path holding the byte stored.
  const std::string line = (music() / "track0.mp3").string() + std::string("\0", 1) + "x.mp3";
  test::writeFile(dir / "nul.m3u", line + "\n" + (music() / "track1.mp3").string() + "\n");
  playlists().importM3u(dir / "nul.m3u");
  ASSERT_TRUE(idle());
  // The line with the NUL byte is counted as skipped, and the valid line after it is still
  // imported.
  EXPECT_EQ(*status().lastImport, (api::ImportReport{"nul", 1, 1}));
  EXPECT_EQ(entryIds(idNamed("nul")), (Ids{track[1]}));
  EXPECT_EQ(status().trackCount, 3);
  EXPECT_EQ(RawDb(database()).integer("SELECT count(*) FROM tracks WHERE instr(path, char(0)) > 0"), 0);
}

TEST_F(M3uFiles, ImportNamesTheListAfterItsFileWithoutClashing) {
  playlists().create("set");
  playlists().create("set (2)");
  // A list without any track lines still makes a playlist, an empty one with both counts at 0.
  test::writeFile(dir / "set.m3u", "#EXTM3U\n# only comments\n\n");
  test::writeFile(dir / "set.m3u8", "");
  test::writeFile(dir / ".m3u", "");
  playlists().importM3u(dir / "set.m3u");
  ASSERT_TRUE(idle());
  // The file's stem "set" and "set (2)" are both taken, so the first free number is 3. The .m3u8
  // file has the same stem and moves on to 4.
  EXPECT_EQ(*status().lastImport, (api::ImportReport{"set (3)", 0, 0}));
  playlists().importM3u(dir / "set.m3u8");
  ASSERT_TRUE(idle());
  EXPECT_EQ(*status().lastImport, (api::ImportReport{"set (4)", 0, 0}));
  playlists().importM3u(dir / ".m3u");
  ASSERT_TRUE(idle());
  // A name that consists of a leading dot and letters has no extension in std::filesystem, so the
  // stem is the whole ".m3u".
  EXPECT_EQ(status().lastImport->name, ".m3u");
  EXPECT_NE(idNamed("set (4)"), 0);
}

TEST_F(M3uFiles, ARelativeListPathGivesAbsoluteTrackPaths) {
  test::writeFile(dir / "lists" / "rel.m3u", "../music/track1.mp3\n../elsewhere/new.mp3\n");
  test::writeFile(dir / "elsewhere" / "new.mp3", "");
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process, so it is put back after idle() and not
  // right after the call: the queued import could otherwise look for "rel.m3u" in the wrong
  // folder.
  fs::current_path(dir / "lists");
  playlists().importM3u("rel.m3u");
  ASSERT_TRUE(idle());
  fs::current_path(before);
  EXPECT_EQ(*status().lastImport, (api::ImportReport{"rel", 2, 0}));
  EXPECT_NE(idOf(dir / "elsewhere" / "new.mp3"), 0);
  // A relative path stored in the database would change its meaning with the working directory, so
  // no row may hold one.
  EXPECT_EQ(RawDb(database()).integer("SELECT count(*) FROM tracks WHERE path NOT LIKE '/%'"), 0);
}

TEST_F(M3uFiles, AListThatCannotBeReadCreatesNothing) {
  test::writeFile(dir / "ok.m3u", "");
  playlists().importM3u(dir / "ok.m3u");
  playlists().importM3u(dir / "absent.m3u");
  playlists().importM3u(dir.path());
  ASSERT_TRUE(idle());
  // The three imports were queued together and lastError holds the latest failure, the folder's.
  // The earlier success stays in lastImport, since a failed import does not replace it.
  EXPECT_EQ(status().lastError, "cannot read " + dir.path().string() + ": not a regular file");
  EXPECT_EQ(status().lastImport->name, "ok");
  // Nor a device that never ends, nor a list too large to be one.
  test::writeFile(dir / "big.m3u", "");
  // Growing the file by its size alone gives 17 MiB without writing the content, just over the 16
  // MB limit.
  fs::resize_file(dir / "big.m3u", std::uintmax_t{17} << 20);
  // The link points at itself, so following it fails with the system's own error for link loops.
  fs::create_symlink("loop.m3u", dir / "loop.m3u");
  const std::pair<fs::path, std::string> refused[] = {
      {"/dev/zero", ": not a regular file"},
      {dir / "big.m3u", ": larger than 16 MB"},
      {dir / "absent.m3u", ": No such file or directory"},
      {dir / "loop.m3u", ": Too many levels of symbolic links"},
  };
  // Waiting inside the loop matters: a later failure would overwrite lastError before this one's
  // reason could be compared.
  for (const auto& [path, reason] : refused) {
    playlists().importM3u(path);
    ASSERT_TRUE(idle());
    EXPECT_EQ(status().lastError, "cannot read " + path.string() + reason);
  }
  // The one playlist is that of ok.m3u; none of the refused lists left even an empty one behind.
  EXPECT_EQ(playlists().list()->size(), 1U);
  EXPECT_EQ(RawDb(database()).integer("SELECT count(*) FROM playlists"), 1);
}

TEST_F(M3uFiles, WithoutATagReaderAListWithNewFilesCreatesNothingAndSaysWhy) {
  // Made-up tags would be stored for good, and a playlist without the new
  // files would lose them.
  const std::string unavailable = "cannot load the tag reader libvek_tags_taglib.so: libtag.so.1: gone";
  test::writeFile(dir / "new" / "fresh.wav", "");
  test::writeFile(dir / "set.m3u", "music/track0.mp3\nnew/fresh.wav\n");
  // From here on reading tags fails. track0 is known and would not need it, but fresh.wav does,
  // and that one file must stop the whole import.
  tags->setReadError(unavailable);
  playlists().importM3u(dir / "set.m3u");
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, unavailable);
  EXPECT_FALSE(status().lastImport);
  EXPECT_EQ(idOf(dir / "new" / "fresh.wav"), 0);
  EXPECT_EQ(RawDb(database()).integer("SELECT count(*) FROM playlists"), 0);

  // With the reader working again the unchanged list imports in full, so the failed attempt left
  // nothing that blocks a retry, and the success clears lastError.
  tags->setReadError(std::nullopt);
  playlists().importM3u(dir / "set.m3u");
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "");
  EXPECT_EQ(*status().lastImport, (api::ImportReport{"set", 2, 0}));
  EXPECT_EQ(entryIds(idNamed("set")), (Ids{track[0], idOf(dir / "new" / "fresh.wav")}));
}

TEST_F(M3uFiles, AFailedPlaylistWriteLeavesNoPartOfThePlaylist) {
  // The new tracks are written before the playlist and stay, as a scan's
  // would; the playlist and its entries come whole or not at all.
  test::writeFile(dir / "new" / "fresh.wav", "");
  test::writeFile(dir / "set.m3u", "new/fresh.wav\nmusic/track0.mp3\nmusic/track1.mp3\n");
  RawDb raw(database());
  // The table and triggers are ordinary ones, not TEMP, because a temporary trigger would belong
  // to this raw connection and not fire for the library's inserts.
  raw.exec("CREATE TABLE entries_seen (n INTEGER)");
  // The two triggers let the write fail in the middle: entries one and two are counted by "seen",
  // and the third finds a count of 2 and is refused.
  raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON playlist_entries WHEN (SELECT count(*) FROM entries_seen) >= 2"
           " BEGIN SELECT RAISE(ABORT, 'no entries'); END");
  raw.exec("CREATE TRIGGER seen AFTER INSERT ON playlist_entries BEGIN INSERT INTO entries_seen VALUES (1); END");
  playlists().importM3u(dir / "set.m3u");
  ASSERT_TRUE(idle());
  EXPECT_NE(status().lastError.find("no entries"), std::string::npos) << status().lastError;
  EXPECT_FALSE(status().lastImport);
  EXPECT_NE(idOf(dir / "new" / "fresh.wav"), 0);
  // RAISE(ABORT) undoes just the failing statement, so an empty playlists table shows that the
  // library rolled back the transaction around it. The counter table is empty for the same reason.
  EXPECT_EQ(raw.integer("SELECT count(*) FROM playlists"), 0);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM playlist_entries"), 0);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM entries_seen"), 0);

  // Once the write can succeed, the same list makes the whole playlist of
  // the track already stored.
  raw.exec("DROP TRIGGER refuse");
  playlists().importM3u(dir / "set.m3u");
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "");
  ASSERT_TRUE(status().lastImport);
  EXPECT_EQ(*status().lastImport, (api::ImportReport{"set", 3, 0}));
  EXPECT_EQ(entryIds(idNamed("set")), (Ids{idOf(dir / "new" / "fresh.wav"), track[0], track[1]}));
  // Three scanned tracks plus fresh.wav: the second import reused the row the failed one had
  // stored and did not add it again.
  EXPECT_EQ(status().trackCount, 4);
}

TEST_F(M3uFiles, ExportThenImportKeepsIdsOrderDuplicatesAndMissingTracks) {
  // A file name with a line break travels as a file:// URL.
  const fs::path odd = music() / "odd\nname.mp3";
  test::writeFile(odd, "");
  scanNow();
  const std::int64_t oddId = idOf(odd);
  ASSERT_NE(oddId, 0);
  // The scan after the removal lets the library notice that track2 is gone; its row stays, and the
  // export must still write it.
  fs::remove(music() / "track2.mp3");
  scanNow();
  playlists().create("out");
  ASSERT_TRUE(idle());
  const std::int64_t out = idNamed("out");
  // Starts with the missing track and holds track0 twice, so dropping, sorting or merging entries
  // on either way would show.
  const Ids order{track[2], track[0], oddId, track[0], track[1]};
  playlists().add(out, order);
  playlists().exportM3u(out, dir / "out.m3u");
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "");
  const std::string text = test::readFile(dir / "out.m3u");
  EXPECT_TRUE(text.starts_with("#EXTM3U\n#EXTINF:60,Artist - track2\n" + (music() / "track2.mp3").string() + "\n"))
      << text;
  EXPECT_NE(text.find("file://" + music().string() + "/odd%0Aname.mp3\n"), std::string::npos) << text;
  playlists().importM3u(dir / "out.m3u");
  ASSERT_TRUE(idle());
  // "out" is still there, so the import takes the next free name. All five entries are found again
  // by path, the odd one after its %0A is decoded.
  EXPECT_EQ(*status().lastImport, (api::ImportReport{"out (2)", 5, 0}));
  EXPECT_EQ(entryIds(idNamed("out (2)")), order);
  EXPECT_EQ(status().trackCount, 4);

  // An unknown playlist id is no error: it has no entries, so the file holds just the header.
  playlists().exportM3u(777, dir / "none.m3u");
  ASSERT_TRUE(idle());
  EXPECT_EQ(test::readFile(dir / "none.m3u"), "#EXTM3U\n");
}

TEST_F(M3uFiles, AFailedExportLeavesTheOldFileAsItWas) {
  playlists().create("big");
  ASSERT_TRUE(idle());
  const std::int64_t big = idNamed("big");
  // Parentheses are needed for fifty copies; braces would make a list of the two values. The fifty
  // #EXTINF lines alone take 50 * 27 = 1350 bytes, far beyond the 200 allowed below.
  playlists().add(big, Ids(50, track[0]));
  ASSERT_TRUE(idle());

  const fs::path nowhere = dir / "no-such-folder" / "x.m3u";
  playlists().exportM3u(big, nowhere);
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "cannot write " + nowhere.string() + ": No such file or directory");

  fs::create_directories(dir / "a-folder.m3u");
  playlists().exportM3u(big, dir / "a-folder.m3u");
  ASSERT_TRUE(idle());
  EXPECT_EQ(status().lastError, "cannot write " + (dir / "a-folder.m3u").string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(dir / "a-folder.m3u"));

  // A full disk: the file-size limit makes the write fail part-way.
  const fs::path target = dir / "exports" / "old.m3u";
  test::writeFile(target, "#EXTM3U\nold content\n");
  // The limit set below holds for the whole process, the service's database writes included.
  // Calling writeM3u directly keeps it in force for this one call.
  auto connection = Connection::open(database());
  ASSERT_TRUE(connection);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ ends the process by default. Ignored, it lets the write fail with an error that
  // writeM3u can report.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Lowers the soft limit alone; the hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = writeM3u(big, target, connection->playlistStatements);
  // Limit and signal handling are restored before the first assertion, because a failed ASSERT
  // returns from the test and would leave both in place for the tests after it.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "cannot write " + target.string() + ": File too large");
  EXPECT_EQ(test::readFile(target), "#EXTM3U\nold content\n");
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir / "exports")) {
    left.push_back(entry.path().filename());
  }
  // The folder must hold the old file and nothing else, so a partly written helper file would be
  // noticed as well.
  EXPECT_EQ(left, std::vector<fs::path>{"old.m3u"});

  // Through a link the linked file is replaced, the link stays.
  fs::create_symlink(target, dir / "link.m3u");
  // The same write without the limit succeeds, and the new text is found in the link's target.
  ASSERT_TRUE(writeM3u(big, dir / "link.m3u", connection->playlistStatements));
  EXPECT_TRUE(fs::is_symlink(dir / "link.m3u"));
  EXPECT_TRUE(test::readFile(target).starts_with("#EXTM3U\n#EXTINF:60,Artist - track0\n"));
}

TEST_F(M3uFiles, AReplacedListKeepsItsPermissions) {
  auto connection = Connection::open(database());
  ASSERT_TRUE(connection);
  playlists().create("set");
  ASSERT_TRUE(idle());
  const std::int64_t set = idNamed("set");
  // The modes are 0600, 0640 and 0704, so keeping them cannot be the effect of one fixed default.
  // All include owner write, which lets the next round open the file again.
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                               fs::perms::owner_all | fs::perms::others_read}) {
    const fs::path file = dir / "kept.m3u";
    test::writeFile(file, "#EXTM3U\nold\n");
    fs::permissions(file, mode);
    ASSERT_TRUE(writeM3u(set, file, connection->playlistStatements));
    // The playlist is empty, so the bare header proves that the content was replaced and the mode
    // was not kept by leaving the old file alone.
    EXPECT_EQ(test::readFile(file), "#EXTM3U\n");
    EXPECT_EQ(fs::status(file).permissions(), mode);
  }
}

}  // namespace
}  // namespace vek::core::library
