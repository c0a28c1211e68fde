#include "core/api/file_replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "core/api/temporary_files.h"
#include "tests/support/cut_short_replacement.h"
#include "tests/support/file_contents.h"
#include "tests/support/locked_file.h"
#include "tests/support/temp_folder.h"

namespace vek::core::api {
namespace {

namespace fs = std::filesystem;

using test::entryNames;

TEST(FileReplacement, ACopyReplacesTheFileKeepingItsModeAndOwner) {
  test::TempFolder dir;
  const fs::path file = dir / "Track.flac";
  test::writeFile(file, "old bytes");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  // Only a privileged process may give a file to another owner; a plain
  // user's file keeps its owner anyway.
  const bool privileged = geteuid() == 0;
  if (privileged) {
    ASSERT_EQ(chown(file.c_str(), 4321, 4322), 0);
  }
  auto replacement = FileReplacement::begin(file, true);
  ASSERT_TRUE(replacement) << replacement.error();
  EXPECT_EQ(test::readFile(replacement->temporaryPath()), "old bytes");
  // Hidden beside the target, named so that no scan takes it for audio.
  EXPECT_EQ(replacement->temporaryPath().parent_path(), file.parent_path());
  EXPECT_TRUE(replacement->temporaryPath().filename().string().starts_with("." + file.filename().string() + ".vek-"));
  ASSERT_TRUE(replacement->write(" and new"));
  EXPECT_EQ(test::readFile(file), "old bytes");
  ASSERT_TRUE(replacement->commit());
  EXPECT_EQ(test::readFile(file), "old bytes and new");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  if (privileged) {
    EXPECT_EQ(info.st_uid, 4321U);
    EXPECT_EQ(info.st_gid, 4322U);
  }
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"Track.flac"});
}

TEST(FileReplacement, ThroughASymbolicLinkTheFileItLeadsToIsReplacedAndTheLinkStays) {
  test::TempFolder dir;
  const fs::path backups = dir / "backups";
  setBackupFolder(backups);
  fs::create_directories(dir / "music");
  fs::create_directories(dir / "lists");
  const fs::path file = dir / "music" / "Track.flac";
  const fs::path link = dir / "lists" / "Track.flac";
  fs::create_symlink("../music/Track.flac", link);
  for (const bool twoNames : {false, true}) {
    SCOPED_TRACE(twoNames ? "in place" : "by rename");
    test::writeFile(file, "old");
    if (twoNames) fs::create_hard_link(file, dir / "music" / "Other.flac");
    ASSERT_TRUE(replaceFile(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../music/Track.flac");
    EXPECT_EQ(test::readFile(file), "new");
    EXPECT_EQ(entryNames(dir / "lists"), std::vector<std::string>{"Track.flac"});
    EXPECT_EQ(entryNames(dir / "music").size(), twoNames ? 2U : 1U);
    if (twoNames) {
      EXPECT_EQ(test::readFile(dir / "music" / "Other.flac"), "new");
    }
  }
  // A link that leads nowhere is refused and stays as it was.
  fs::remove(dir / "music" / "Other.flac");
  fs::remove(file);
  EXPECT_FALSE(replaceFile(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(entryNames(dir / "music"), std::vector<std::string>{});
  setBackupFolder({});
}

TEST(FileReplacement, AFailedReplacementLeavesTheFileAndNoCopy) {
  test::TempFolder dir;
  const fs::path file = dir / "Track.mp3";
  const std::string old(100'000, 'x');
  {
    // Changed by another program between the copy and the rename.
    test::writeFile(file, old);
    auto replacement = FileReplacement::begin(file, true);
    ASSERT_TRUE(replacement);
    test::writeFile(file, old + "y");
    auto committed = replacement->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "the file was changed meanwhile");
    EXPECT_EQ(test::readFile(file), old + "y");
  }
  for (const bool link : {true, false}) {
    // Given a second name, or other permissions, meanwhile: a rename would
    // part the names, or take the new permissions back.
    SCOPED_TRACE(link ? "a second name" : "other permissions");
    test::writeFile(file, old);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    auto replacement = FileReplacement::begin(file, true);
    ASSERT_TRUE(replacement);
    if (link) {
      fs::create_hard_link(file, dir / "Other.mp3");
    } else {
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    }
    ASSERT_TRUE(replacement->write("y"));
    auto committed = replacement->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "the file was changed meanwhile");
    EXPECT_EQ(test::readFile(file), old);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, link ? 0644U : 0600U);
    if (link) {
      EXPECT_EQ(info.st_nlink, 2U);
      fs::remove(dir / "Other.mp3");
    }
  }
  {
    // Touched only: the same size, another modification time.
    test::writeFile(file, old);
    auto replacement = FileReplacement::begin(file, true);
    ASSERT_TRUE(replacement);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_FALSE(replacement->commit());
    EXPECT_EQ(test::readFile(file), old);
  }
  {
    // No room for the copy: the file-size limit stands in for a full disk.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 50'000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto replacement = FileReplacement::begin(file, true);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    ASSERT_FALSE(replacement);
    EXPECT_EQ(replacement.error(), "File too large");
    EXPECT_EQ(test::readFile(file), old);
  }
  const std::pair<fs::path, std::string> refused[] = {
      {dir / "absent.mp3", "No such file or directory"},
      {dir / "no-folder" / "x.mp3", "No such file or directory"},
      {dir.path(), "Is a directory"},
      {dir.path() / "", "Is a directory"},
      {"", "no file name"},
  };
  for (const auto& [path, reason] : refused) {
    auto replacement = FileReplacement::begin(path, true);
    ASSERT_FALSE(replacement) << path;
    EXPECT_EQ(replacement.error(), reason) << path;
  }
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"Track.mp3"});
}

TEST(FileReplacement, WhereARenameCannotKeepTheFileItIsRewrittenInPlaceUnderAKeptCopy) {
  test::TempFolder dir;
  const fs::path backups = dir / "backups";
  setBackupFolder(backups);
  const fs::path file = dir / "list.m3u";
  const fs::path other = dir / "other.m3u";
  const std::string old(10'000, 'o');
  test::writeFile(file, old);
  fs::create_hard_link(file, other);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  {
    auto replacement = FileReplacement::begin(file, true);
    ASSERT_TRUE(replacement) << replacement.error();
    EXPECT_EQ(replacement->way(), FileReplacement::Way::inPlace);
    EXPECT_EQ(replacement->temporaryPath().parent_path(), backups);
    ASSERT_TRUE(replacement->write(" and new"));
    EXPECT_EQ(test::readFile(file), old);
    ASSERT_TRUE(replacement->commit());
  }
  // Both names, one file: the same inode with the new bytes.
  EXPECT_EQ(test::readFile(other), old + " and new");
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2U);
  EXPECT_EQ(entryNames(backups), std::vector<std::string>{});

  {
    // A write over the file that fails half-way: the old bytes go back at
    // once, and its time. The file-size limit stands in for a full disk.
    const timespec edited[2] = {{1'000'000'000, 0}, {1'000'000'000, 123}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), edited, 0), 0);
    auto replacement = FileReplacement::begin(file, false);
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(replacement->write(std::string(100'000, 'n')));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 50'000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto committed = replacement->commit();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "File too large");
  }
  EXPECT_EQ(test::readFile(other), old + " and new");
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 123);
  EXPECT_EQ(entryNames(backups), std::vector<std::string>{});

  // Without a place for the copy such a file is refused.
  setBackupFolder({});
  auto refused = FileReplacement::begin(file, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no folder to keep a copy of the file in while it is rewritten");
  EXPECT_EQ(entryNames(dir.path()), (std::vector<std::string>{"backups", "list.m3u", "other.m3u"}));
}

TEST(FileReplacement, AFileItsOwnerMadeReadOnlyIsRefusedAndALongNameGetsAShortCopy) {
  test::TempFolder dir;
  const fs::path file = dir / "settings";
  test::writeFile(file, "old");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  for (const bool copy : {false, true}) {
    auto replacement = FileReplacement::begin(file, copy);
    ASSERT_FALSE(replacement);
    EXPECT_EQ(replacement.error(), fileIsReadOnly);
  }
  EXPECT_EQ(test::readFile(file), "old");

  const fs::path longName = dir / std::string(255, 'n');
  test::writeFile(longName, "old");
  auto replacement = FileReplacement::begin(longName, true);
  ASSERT_TRUE(replacement) << replacement.error();
  EXPECT_TRUE(replacement->temporaryPath().filename().string().starts_with(".vek-"));
  ASSERT_TRUE(replacement->write(" and new"));
  ASSERT_TRUE(replacement->commit());
  EXPECT_EQ(test::readFile(longName), "old and new");
  EXPECT_EQ(entryNames(dir.path()), (std::vector<std::string>{std::string(255, 'n'), "settings"}));
}

TEST(FileReplacement, ARoomReservationAFullDiskRefusesLeavesNoBlocksReserved) {
  // ext4 keeps what it could reserve when it runs out of room part-way: a
  // disk of its own, an image mounted in a private mount namespace.
  if (geteuid() != 0 || std::system("command -v mkfs.ext4 >/dev/null && command -v mount >/dev/null") != 0) {
    GTEST_SKIP() << "a disk of its own (an ext4 image in a private mount namespace) needs root, mkfs.ext4 and mount";
  }
  test::TempFolder dir;
  const fs::path image = dir / "disk.ext4";
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  ASSERT_EQ(std::system(("truncate -s 16M " + image.string() + " && mkfs.ext4 -q -F " + image.string()).c_str()), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    const auto say = [&](const std::string& text) {
      (void)!write(ends[1], text.data(), text.size());
      _exit(0);
    };
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        std::system(("mount -o loop " + image.string() + " " + disk.string() + " 2>/dev/null").c_str()) != 0) {
      say("no disk");
    }
    const fs::path file = disk / "Track.flac";
    const std::string old(std::size_t{4} << 20, 'o');
    test::writeFile(file, old);
    fs::create_hard_link(file, disk / "Other.flac");  // rewritten in place
    setBackupFolder(dir / "backups");  // not on the small disk
    struct stat before {};
    stat(file.c_str(), &before);
    // Grows past what the disk holds.
    const auto replaced = replaceFile(file, old + std::string(std::size_t{16} << 20, 'n'));
    struct stat after {};
    stat(file.c_str(), &after);
    const bool same = test::readFile(file) == old && after.st_blocks == before.st_blocks &&
                      after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    say((replaced ? std::string("done") : replaced.error()) + "|" +
        (same ? "as before" : "blocks " + std::to_string(before.st_blocks) + " -> " + std::to_string(after.st_blocks)));
  }
  close(ends[1]);
  std::string said;
  char buffer[256];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  waitpid(child, nullptr, 0);
  if (said == "no disk") GTEST_SKIP() << "cannot mount a disk image here";
  EXPECT_EQ(said, "No space left on device|as before");
}

TEST(UnfinishedReplacements, AFileCutShortIsPutBackUnlessAnotherProgramReplacedItSince) {
  test::TempFolder dir;
  const fs::path backups = dir / "backups";
  const fs::path file = dir / "Track.flac";
  const std::string old(std::size_t{16} << 20, 'o');
  test::writeFile(file, old);
  fs::create_hard_link(file, dir / "Other.flac");  // rewritten in place
  ASSERT_TRUE(test::killWhileKept(file, old, std::string(std::size_t{16} << 20, 'n'), backups));
  const auto messages = restoreUnfinishedReplacements(backups);
  EXPECT_TRUE(test::readFile(file) == old) << "the file was not put back";
  EXPECT_TRUE(messages.empty() || messages == std::vector<std::string>{"put back " + file.string() +
                                                                       " as it was before an edit that was cut short"})
      << messages.front();
  EXPECT_EQ(entryNames(backups), std::vector<std::string>{});

  // Replaced by another program since (another inode): it keeps what it
  // has, and the old bytes stay where the user finds them, for the file's
  // other name.
  ASSERT_TRUE(test::killWhileKept(file, old, std::string(std::size_t{16} << 20, 'n'), backups));
  test::writeFile(dir / "new", "another program's");
  fs::rename(dir / "new", file);
  const fs::path earlier = dir / "earlier-versions" / "Track.flac.earlier-blocks";
  EXPECT_EQ(restoreUnfinishedReplacements(backups),
            std::vector<std::string>{file.string() +
                                     " may be damaged: another program put a new file in its place after an edit of "
                                     "it was cut short, and another name of the file it replaced may hold a mix of "
                                     "its old and new bytes; the earlier bytes of the parts that edit changed are in " +
                                     earlier.string()});
  EXPECT_EQ(test::readFile(file), "another program's");
  EXPECT_TRUE(fs::file_size(earlier) > old.size()) << "the old bytes are lost";
  EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
  EXPECT_EQ(restoreUnfinishedReplacements(backups), std::vector<std::string>{});
  EXPECT_EQ(restoreUnfinishedReplacements(dir / "none"), std::vector<std::string>{});
}

// The time of the file as it was, from the first line of its kept copy in
// `backups`.
timespec keptTime(const fs::path& backups) {
  for (const auto& entry : fs::directory_iterator(backups)) {
    if (!entry.path().filename().string().ends_with(".vek-backup")) continue;
    std::istringstream lines(test::readFile(entry.path()));
    std::string magic;
    std::getline(lines, magic);
    unsigned long long device = 0, inode = 0, size = 0;
    timespec time{};
    lines >> device >> inode >> size >> time.tv_sec >> time.tv_nsec;
    return time;
  }
  ADD_FAILURE() << "no kept copy";
  return {};
}

TEST(UnfinishedReplacements, WhatTheBytesSayDecidesNotTheTimeAndAnotherProgramsEditStays) {
  test::TempFolder dir;
  const fs::path backups = dir / "backups";
  const fs::path file = dir / "Track.flac";
  const std::string old(std::size_t{4} << 20, 'o');
  const std::string content(std::size_t{4} << 20, 'n');
  test::writeFile(file, old);
  fs::create_hard_link(file, dir / "Other.flac");  // rewritten in place
  const std::string putBack = "put back " + file.string() + " as it was before an edit that was cut short";

  // Some new bytes in while the time stays (a file system that keeps whole
  // seconds, or two seconds): still put back.
  ASSERT_TRUE(test::killWhileKept(file, old, content, backups));
  {
    const int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, content.data(), 4096, 0), 4096);
    const timespec times[2] = {{0, UTIME_OMIT}, keptTime(backups)};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
  }
  EXPECT_EQ(restoreUnfinishedReplacements(backups), std::vector<std::string>{putBack});
  EXPECT_TRUE(test::readFile(file) == old) << "the file was not put back";
  EXPECT_EQ(entryNames(backups), std::vector<std::string>{});

  // Edited in place by another program after the kill, before this start:
  // neither the old bytes nor the new, so it keeps what it has, and the
  // earlier file, made whole from the copy, waits for the user. So also
  // where the new content is gone (a power cut takes it, since it is never
  // flushed): the copy's hashes of the new bytes tell the edit from a write
  // cut short.
  const fs::path earlier = dir / "earlier-versions" / "Track.flac";
  const auto removeNewContent = [&backups] {
    for (const auto& entry : fs::directory_iterator(backups)) {
      if (!entry.path().filename().string().ends_with(".vek-backup")) fs::remove(entry.path());
    }
  };
  struct Edit {
    std::string bytes;
    bool newContentGone;
  };
  for (const Edit& edit : {Edit{"another program's", false}, Edit{std::string(old.size(), 'a'), false},
                           Edit{std::string(old.size(), 'a'), true}}) {
    ASSERT_TRUE(test::killWhileKept(file, old, content, backups));
    test::writeFile(file, edit.bytes);
    if (edit.newContentGone) removeNewContent();
    EXPECT_EQ(restoreUnfinishedReplacements(backups),
              std::vector<std::string>{file.string() +
                                       " may be damaged: another program changed it after an edit of it was cut "
                                       "short; the file as it was before that edit is " +
                                       earlier.string()});
    EXPECT_TRUE(test::readFile(file) == edit.bytes) << "another program's edit was lost";
    EXPECT_TRUE(test::readFile(earlier) == old) << "the old bytes are lost";
    EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
    fs::remove(earlier);
  }

  // A write cut short whose new content is gone is still put back.
  ASSERT_TRUE(test::killWhileKept(file, old, content, backups));
  test::writeFile(file, content);
  removeNewContent();
  EXPECT_EQ(restoreUnfinishedReplacements(backups), std::vector<std::string>{putBack});
  EXPECT_TRUE(test::readFile(file) == old) << "the file was not put back";
  EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
}

TEST(UnfinishedReplacements, ACopyNeverTakesTheNameOfOneLeftByAGoneProcessOfTheSameId) {
  // After a restart the system may give this process the id of the one
  // that was killed: the copies that one left stay until they are put back.
  test::TempFolder dir;
  const fs::path backups = dir / "backups";
  fs::create_directories(backups);
  setBackupFolder(backups);
  const fs::path file = dir / "list.m3u";
  test::writeFile(file, "old");
  fs::create_hard_link(file, dir / "other.m3u");
  // The counter this process names its files with, from a temporary name.
  unsigned long next = 0;
  {
    auto probe = FileReplacement::begin(dir / "probe", false);
    ASSERT_TRUE(probe);
    const std::string name = probe->temporaryPath().filename().string();
    next = std::stoul(name.substr(name.rfind('-') + 1)) + 1;
  }
  std::vector<fs::path> left;
  for (unsigned long n = next; n < next + 20; ++n) {
    left.push_back(backups / (std::to_string(getpid()) + "-" + std::to_string(n) + ".vek-backup"));
    test::writeFile(left.back(), "a copy left by a gone process");
  }
  ASSERT_TRUE(replaceFile(file, "new"));
  EXPECT_EQ(test::readFile(dir / "other.m3u"), "new");
  for (const fs::path& copy : left) EXPECT_EQ(test::readFile(copy), "a copy left by a gone process") << copy;
  EXPECT_EQ(entryNames(backups).size(), left.size());
  setBackupFolder({});
}

TEST(UnfinishedReplacements, ACopyLeftByAGoneProcessOfThisOnesIdIsPutBack) {
  test::TempFolder dir;
  const fs::path backups = dir / "backups";
  const fs::path file = dir / "Track.flac";
  const std::string old(std::size_t{4} << 20, 'o');
  test::writeFile(file, old);
  fs::create_hard_link(file, dir / "Other.flac");  // rewritten in place
  ASSERT_TRUE(test::killWhileKept(file, old, std::string(old.size(), 'n'), backups));
  // The killed process had the id this one has now.
  for (const auto& entry : fs::directory_iterator(backups)) {
    if (entry.path().filename().string().ends_with(".vek-backup")) {
      fs::rename(entry.path(), backups / (std::to_string(getpid()) + "-999999.vek-backup"));
    }
  }
  restoreUnfinishedReplacements(backups);
  EXPECT_TRUE(test::readFile(file) == old) << "the file was not put back";
  EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
}

TEST(UnfinishedReplacements, AFileOfTheLongestPathIsPutBack) {
  test::TempFolder dir;
  const fs::path backups = dir / "backups";
  // Folders of the longest names, then one of the length that makes the
  // path, with a file name of 200 bytes, as long as a path gets.
  const std::size_t longest = PATH_MAX - 1;
  fs::path folder = dir.path();
  while (longest - folder.string().size() > 201 + 256) folder /= std::string(255, 'f');
  if (const std::size_t rest = longest - folder.string().size() - 201; rest > 1) folder /= std::string(rest - 1, 'g');
  fs::create_directories(folder);
  const fs::path file = folder / std::string(200, 't');
  ASSERT_GE(file.string().size(), longest - 1);
  const std::string old(std::size_t{4} << 20, 'o');
  test::writeFile(file, old);
  fs::create_hard_link(file, dir / "other");  // rewritten in place
  ASSERT_TRUE(test::killWhileKept(file, old, std::string(old.size(), 'n'), backups));
  restoreUnfinishedReplacements(backups);
  EXPECT_TRUE(test::readFile(file) == old) << "the file was not put back";
  EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
}

TEST(UnfinishedReplacements, AFileNamedRelativeToTheWritersFolderIsPutBackFromAnother) {
  test::TempFolder dir;
  const fs::path backups = dir / "backups";
  const std::string old(std::size_t{4} << 20, 'o');
  const fs::path started = fs::current_path();
  fs::current_path(dir.path());
  test::writeFile("Track.flac", old);
  fs::create_hard_link("Track.flac", "Other.flac");  // rewritten in place
  const bool caught = test::killWhileKept("Track.flac", old, std::string(old.size(), 'n'), backups);
  fs::current_path(started);
  ASSERT_TRUE(caught);
  restoreUnfinishedReplacements(backups);
  EXPECT_TRUE(test::readFile(dir / "Track.flac") == old) << "the file was not put back";
  EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
}

TEST(StaleTemporaries, OnlyLeftoverCopiesOfGoneProcessesAreRemoved) {
  test::TempFolder dir;
  // A process id that no process has: one of a child that has been reaped.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {".Track.mp3.vek-" + dead + "-0", true},
      {".list.m3u.vek-" + dead + "-17", true},
      // The writer's id is no proof of a writer: after a restart another
      // process may have it.
      {".Track.mp3.vek-" + alive + "-0", true},
      {"Track.mp3", false},
      {".Track.mp3.vek-" + dead, false},
      {".Track.mp3.vek-" + dead + "-x", false},
      {".Track.mp3.vek-" + dead + "-1.mp3", false},
      {"Track.mp3.vek-" + dead + "-0", false},
      // The short form, for a target whose name is too long to hold.
      {".vek-" + dead + "-0", true},
      {".vek-" + alive + "-0", true},
      // The older form is only taken away for its own target
      // (removeStaleTemporariesOf): in a music folder it is another's.
      {".Track.mp3.tmp-" + dead + "-0", false},
  };
  for (const Case& c : cases) test::writeFile(dir / c.name, "x");
  // Still being written: its writer holds its lock.
  const std::vector<std::string> held = {".Track.mp3.vek-" + dead + "-1", ".vek-" + dead + "-1"};
  for (const std::string& name : held) test::writeFile(dir / name, "x");
  const test::LockedFile first(dir / held[0]);
  const test::LockedFile second(dir / held[1]);
  ASSERT_TRUE(first.fd >= 0 && second.fd >= 0);
  EXPECT_EQ(removeStaleTemporaries(dir.path()), 5U);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  for (const std::string& name : held) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

}  // namespace
}  // namespace vek::core::api
