// What a start does with the copies that in-place writes cut short left
// behind, and how an in-place commit keeps the file whole while another
// program writes it or a kill stops it at any step.
#include "core/api/kept_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/api/file_replacement.h"
#include "tests/support/cut_short_replacement.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace vek::core::api {
namespace {

namespace fs = std::filesystem;

using detail::InPlaceStep;
using test::entryNames;

// The one kept copy in `backups`.
fs::path keptCopyIn(const fs::path& backups) {
  for (const auto& entry : fs::directory_iterator(backups)) {
    if (entry.path().filename().string().ends_with(".vek-backup")) return entry.path();
  }
  ADD_FAILURE() << "no kept copy";
  return {};
}

// The first lines of a kept copy: its form, the words of its first line
// (device, inode, ...) and the path of its file.
struct Header {
  std::string magic;
  std::vector<std::string> words;
  std::string path;
};

// Rewrites the first lines of the one kept copy in `backups`, as another
// start (another device number, an older build, a path out of reach) sees
// them.
void editKeptCopy(const fs::path& backups, const std::function<void(Header&)>& edit) {
  const fs::path copy = keptCopyIn(backups);
  const std::string bytes = test::readFile(copy);
  Header header;
  const std::size_t magicEnd = bytes.find('\n') + 1;
  header.magic = bytes.substr(0, magicEnd);
  const std::size_t lineEnd = bytes.find('\n', magicEnd);
  std::istringstream line(bytes.substr(magicEnd, lineEnd - magicEnd));
  for (std::string word; line >> word;) header.words.push_back(word);
  const std::size_t length = std::stoul(header.words.at(5));
  header.path = bytes.substr(lineEnd + 1, length);
  const std::string rest = bytes.substr(lineEnd + 1 + length + 1);
  edit(header);
  header.words.at(5) = std::to_string(header.path.size());
  std::string joined;
  for (const std::string& word : header.words) joined += (joined.empty() ? "" : " ") + word;
  test::writeFile(copy, header.magic + joined + "\n" + header.path + "\n" + rest);
}

// A file with two names (so it is rewritten in place) whose edit is cut
// short by a kill with the first block new and the rest old, as the start
// after it finds it.
class CutShortFile : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(music);
    test::writeFile(file, old);
    fs::create_hard_link(file, other);
  }

  // The kill, and the first block of new bytes over the file, which the
  // write had then put there.
  void cutShort() {
    ASSERT_TRUE(test::killWhileKept(file, old, content, backups));
    const int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, content.data(), 4096, 0), 4096);
    close(fd);
  }

  std::string putBack() const { return "put back " + file.string() + " as it was before an edit that was cut short"; }

  // The kept copy as the first builds wrote it: no file system, no rest, and
  // the hash of the new bytes themselves (the whole content but its
  // unchanged last block), eight at a step.
  void asFirstForm(Header& header, bool otherDevice) const {
    header.magic = "vek-backup 1\n";
    header.words.resize(10);
    if (otherDevice) header.words[0] = std::to_string(std::stoull(header.words[0]) + 1);
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t at = 0; at + 8 <= content.size() - 4; at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, content.data() + at, 8);
      hash = (hash ^ word) * 0x9E3779B97F4A7C15ULL;
      hash ^= hash >> 29;
    }
    header.words[8] = std::to_string(hash);
  }

  test::TempFolder dir;
  const fs::path backups = dir / "backups";
  const fs::path music = dir / "music";
  const fs::path file = music / "Track.flac";
  const fs::path other = dir / "Other.flac";
  const fs::path earlier = dir / "earlier-versions";
  const std::string old = std::string(std::size_t{3} << 20, 'o') + "tail";
  const std::string content = std::string(std::size_t{3} << 20, 'n') + "tail";
};

TEST_F(CutShortFile, AWriterAtWorkKeepsItsCopyAndAGoneOnesIsPutBackWhoeverHasItsIdNow) {
  {
    test::StoppedWriter writer(file, content, backups, InPlaceStep::copyKept);
    ASSERT_TRUE(writer.stopped());
    EXPECT_EQ(restoreUnfinishedReplacements(backups), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(keptCopyIn(backups))) << "a running writer's copy was taken";
  }
  // After a restart a living process has the id of the killed writer.
  cutShort();
  const pid_t living = fork();
  ASSERT_GE(living, 0);
  if (living == 0) {
    while (true) pause();
  }
  const fs::path copy = keptCopyIn(backups);
  fs::rename(copy, backups / (std::to_string(living) + "-0.vek-backup"));
  const std::vector<std::string> messages = restoreUnfinishedReplacements(backups);
  kill(living, SIGKILL);
  waitpid(living, nullptr, 0);
  EXPECT_EQ(messages, std::vector<std::string>{putBack()});
  EXPECT_TRUE(test::readFile(other) == old) << "the file was not put back";
  EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
}

TEST_F(CutShortFile, AFileWhoseDiskCameBackUnderAnotherDeviceNumberIsPutBack) {
  cutShort();
  editKeptCopy(backups, [](Header& header) { header.words[0] = std::to_string(std::stoull(header.words[0]) + 1); });
  EXPECT_EQ(restoreUnfinishedReplacements(backups), std::vector<std::string>{putBack()});
  EXPECT_TRUE(test::readFile(file) == old) << "the file was not put back";
  EXPECT_EQ(entryNames(backups), std::vector<std::string>{});

  // Copies of the first form, which name no file system and keep no hashes
  // of the new bytes, are put back too, from the new content beside them
  // (which the copy names with the hash of its new bytes): on another device
  // where the bytes say it is the file.
  for (const bool otherDevice : {false, true}) {
    SCOPED_TRACE(otherDevice ? "first form, another device" : "first form");
    cutShort();
    editKeptCopy(backups, [this, otherDevice](Header& header) { asFirstForm(header, otherDevice); });
    EXPECT_EQ(restoreUnfinishedReplacements(backups), std::vector<std::string>{putBack()});
    EXPECT_TRUE(test::readFile(file) == old) << "the file was not put back";
    EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
  }
  // There the new content tells another program's edit since, which stays.
  cutShort();
  editKeptCopy(backups, [this](Header& header) { asFirstForm(header, false); });
  const int fd = open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "edit", 4, 8192), 4);
  close(fd);
  const std::vector<std::string> messages = restoreUnfinishedReplacements(backups);
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_TRUE(messages[0].starts_with(file.string() + " may be damaged: another program changed it")) << messages[0];
  EXPECT_EQ(test::readFile(file).substr(8192, 4), "edit") << "another program's edit was undone";
  EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
  fs::remove_all(earlier);
}

TEST_F(CutShortFile, ACopyWhoseHashesAreDamagedPutsNothingBackAndIsToldOnce) {
  cutShort();
  const fs::path copy = keptCopyIn(backups);
  std::string bytes = test::readFile(copy);
  bytes.back() ^= 1;
  test::writeFile(copy, bytes);
  const std::string told = "cannot put back " + file.string() + ": its kept copy is damaged";
  EXPECT_EQ(restoreUnfinishedReplacements(backups), std::vector<std::string>{told});
  EXPECT_EQ(restoreUnfinishedReplacements(backups), std::vector<std::string>{}) << "told again";
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_TRUE(test::readFile(file).substr(0, 4096) == content.substr(0, 4096)) << "the file was written";
}

TEST_F(CutShortFile, AFileOnAnotherFileSystemOrOutOfReachWaitsAndIsToldOnce) {
  // Another disk where the file was (another identity), then a path whose
  // disk is not there (the nearest folder is on another file system).
  const std::string absent = "/proc/vek-absent-" + std::to_string(getpid()) + "/Track.flac";
  struct Case {
    const char* name;
    std::function<void(Header&)> away;
    std::string told;
  };
  const Case cases[] = {
      {"another file system",
       [](Header& header) { header.words[10] = "ef53:00000000000000ff:000000000000000000000000000000ff"; },
       "cannot put back " + file.string() + " now: it is not the file that was edited; it is tried again at every "
                                            "start"},
      {"out of reach", [&absent](Header& header) { header.path = absent; },
       "cannot put back " + absent + " now: No such file or directory; it is tried again at every start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cutShort();
    Header kept;
    editKeptCopy(backups, [&](Header& header) {
      kept = header;
      c.away(header);
    });
    EXPECT_EQ(restoreUnfinishedReplacements(backups), std::vector<std::string>{c.told});
    EXPECT_EQ(restoreUnfinishedReplacements(backups), std::vector<std::string>{}) << "told again";
    EXPECT_TRUE(fs::exists(keptCopyIn(backups)));
    // Back where it was: put back, and what was told goes with the copy.
    editKeptCopy(backups, [&kept](Header& header) { header = kept; });
    EXPECT_EQ(restoreUnfinishedReplacements(backups), std::vector<std::string>{putBack()});
    EXPECT_TRUE(test::readFile(file) == old) << "the file was not put back";
    EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
  }
}

TEST_F(CutShortFile, AGoneNameOrFolderKeepsTheOldBytesForTheUserAndSaysSoOnce) {
  struct Case {
    const char* name;
    std::function<void()> away;
  };
  const Case cases[] = {
      {"the name deleted", [&] { fs::remove(file); }},
      {"its folder renamed", [&] { fs::rename(music, dir / "renamed"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "renamed");
    fs::create_directories(music);
    fs::remove(other);
    test::writeFile(file, old);
    fs::create_hard_link(file, other);
    cutShort();
    c.away();
    const fs::path blocks = earlier / "Track.flac.earlier-blocks";
    EXPECT_EQ(restoreUnfinishedReplacements(backups),
              std::vector<std::string>{file.string() +
                                       " may be damaged: its name is gone since an edit of it was cut short, and "
                                       "another name of the same file may hold a mix of its old and new bytes; the "
                                       "earlier bytes of the parts that edit changed are in " +
                                       blocks.string()});
    EXPECT_TRUE(test::readFile(blocks).find(old.substr(0, 4096)) != std::string::npos) << "the old bytes are lost";
    EXPECT_EQ(entryNames(backups), std::vector<std::string>{}) << "the new content stays";
    EXPECT_EQ(restoreUnfinishedReplacements(backups), std::vector<std::string>{}) << "told again";
    fs::remove(blocks);
  }
}

// The file another program writes while an in-place commit runs, and what
// it appends.
fs::path appendedTo;
const std::string appended(130, 'x');

void appendAt(InPlaceStep step, InPlaceStep at) {
  if (step != at) return;
  const int fd = open(appendedTo.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, appended.data(), appended.size()), static_cast<ssize_t>(appended.size()));
  close(fd);
}

TEST_F(CutShortFile, AnInPlaceCommitRefusesWhenAnotherProgramWritesTheFileMeanwhile) {
  setBackupFolder(backups);
  appendedTo = file;
  const struct {
    const char* name;
    void (*hook)(InPlaceStep);
  } steps[] = {
      {"while the copy is kept", [](InPlaceStep step) { appendAt(step, InPlaceStep::copyKept); }},
      {"once the room is reserved", [](InPlaceStep step) { appendAt(step, InPlaceStep::roomReserved); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    test::writeFile(file, old);
    detail::setInPlaceStepHook(step.hook);
    // Longer, so that room is reserved.
    const auto replaced = replaceFile(file, content + std::string(600 * 1024, 'n'));
    detail::setInPlaceStepHook(nullptr);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "the file was changed meanwhile");
    EXPECT_TRUE(test::readFile(other) == old + std::string(appended)) << "another program's bytes were lost";
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_LT(static_cast<std::uintmax_t>(info.st_blocks) * 512, fs::file_size(file) + 300 * 1024)
        << "the reserved room stays";
    EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
  }
  setBackupFolder({});
}

// However far the write over the file got when it was cut short (whole
// blocks, or part of one to a page's end), the file is put back: each piece
// of it is old or new, also where the new content grows or shrinks the file
// and the old length falls inside a piece.
TEST_F(CutShortFile, AWriteCutShortAnywhereIsPutBack) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t written;  // bytes of the new content over the file
    bool cut;             // the file cut to the new length
  };
  const std::string longer = content + std::string(600 * 1024, 'n');
  const std::string shorter = content.substr(0, (std::size_t{2} << 20) + 100);
  const Case cases[] = {
      {"nothing yet", longer, 0, false},
      {"one block", longer, std::size_t{1} << 20, false},
      {"up to the old end's block", longer, std::size_t{3} << 20, false},
      {"two pages past the old end's block", longer, (std::size_t{3} << 20) + 8192, false},
      {"all of a longer content", longer, longer.size(), false},
      {"all of a shorter content, the end not yet cut", shorter, shorter.size(), false},
      {"all of a shorter content, cut", shorter, shorter.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(file, old);
    {
      test::StoppedWriter writer(file, c.content, backups, InPlaceStep::roomReserved);
      ASSERT_TRUE(writer.stopped());
    }
    const int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, c.content.data(), c.written, 0), static_cast<ssize_t>(c.written));
    if (c.cut) {
      ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.content.size())), 0);
    }
    close(fd);
    const std::vector<std::string> messages = restoreUnfinishedReplacements(backups);
    EXPECT_EQ(messages, c.written == 0 ? std::vector<std::string>{} : std::vector<std::string>{putBack()});
    EXPECT_TRUE(test::readFile(other) == old) << "the file is not as it was";
    EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
  }
}

TEST_F(CutShortFile, AKillAtAnyStepOfAnInPlaceCommitLeavesTheFileAsItWas) {
  // An hour ago, so that a time the edit gives the file shows.
  const timespec before[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
  const std::string longer = content + std::string(600 * 1024, 'n');
  for (const InPlaceStep step : {InPlaceStep::copyKept, InPlaceStep::roomReserved, InPlaceStep::written}) {
    SCOPED_TRACE(static_cast<int>(step));
    test::writeFile(file, old);
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), before, 0), 0);
    struct stat was {};
    ASSERT_EQ(stat(file.c_str(), &was), 0);
    {
      test::StoppedWriter writer(file, longer, backups, step);
      ASSERT_TRUE(writer.stopped());
    }
    const std::vector<std::string> messages = restoreUnfinishedReplacements(backups);
    struct stat now {};
    ASSERT_EQ(stat(other.c_str(), &now), 0);
    EXPECT_TRUE(test::readFile(other) == old) << "the file is not as it was";
    EXPECT_EQ(now.st_size, was.st_size);
    EXPECT_EQ(now.st_blocks, was.st_blocks) << "the reserved room stays";
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec) << "the edit's time stays";
    EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    EXPECT_EQ(messages,
              step == InPlaceStep::written ? std::vector<std::string>{putBack()} : std::vector<std::string>{});
    EXPECT_EQ(entryNames(backups), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vek::core::api
