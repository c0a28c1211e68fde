// A tag edit ends in one of two ways only: done, with the same file as before
// apart from its tags (the decoded audio, every name of it, owner and group,
// permission bits, extended attributes with ACLs and labels), or refused
// with the reason and the file untouched byte for byte: on a nearly full
// disk, for a file its owner made read-only, one with two names, one of
// another owner, one in a folder that takes no new file, one whose name is
// as long as names get.
// A full disk is made two ways: the file-size limit of a child process, and
// a small tmpfs of a child's own mount namespace (root only).
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

#include "core/api/kept_copy.h"
#include "core/library/track_tags.h"
#include "tests/core/library/decoded_audio.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wav_writer.h"

namespace vek::core::library {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 44'100;
constexpr uid_t kNobody = 65534;

struct Format {
  std::string extension;
  std::string encoder;  // the program that makes it; none for WAV
};
const Format kFormats[] = {{"wav", ""}, {"mp3", "lame"}, {"flac", "flac"}, {"ogg", "oggenc"}};

std::string outcome(const std::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

// Runs `body` in a forked child (which may limit its file sizes or drop its
// privileges) and gives back the text it returned.
template <typename Body>
std::string inChild(Body body) {
  int ends[2];
  if (pipe(ends) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(ends[0]);
    const std::string said = body();
    const ssize_t written = write(ends[1], said.data(), said.size());
    _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string said;
  char buffer[4096];
  ssize_t got;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally";
  return said;
}

// The user nobody, in a child run as root.
bool becomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

std::map<std::string, std::string> attributesOf(const fs::path& file) {
  std::map<std::string, std::string> attributes;
  std::string names(65536, '\0');
  const ssize_t size = llistxattr(file.c_str(), names.data(), names.size());
  if (size <= 0) return attributes;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value(65536, '\0');
    const ssize_t got = lgetxattr(file.c_str(), name.c_str(), value.data(), value.size());
    value.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    attributes[name] = value;
  }
  return attributes;
}

// What a file is apart from its content.
struct Identity {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  nlink_t names = 0;
  std::map<std::string, std::string> attributes;
  bool operator==(const Identity&) const = default;
};

Identity identityOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
  return {info.st_uid, info.st_gid, info.st_mode & 07777, info.st_nlink, attributesOf(file)};
}

std::ostream& operator<<(std::ostream& out, const Identity& identity) {
  out << "owner " << identity.owner << ", group " << identity.group << ", mode " << std::oct << identity.mode
      << std::dec << ", " << identity.names << " names, attributes";
  for (const auto& [name, value] : identity.attributes) out << " " << name << " (" << value.size() << " bytes)";
  return out;
}

// An access ACL that gives the user 1234 read permission, in the kernel's
// form of the attribute.
std::string aclGivingUser1234Read() {
  std::string acl;
  const auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(2, 4);  // version
  const std::uint32_t none = 0xFFFFFFFF;
  const std::uint32_t entries[][3] = {
      {0x01, 6, none}, {0x02, 4, 1234}, {0x04, 4, none}, {0x10, 4, none}, {0x20, 4, none}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

class TagWriteKeepsTheFile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Format& format : kFormats) {
      if (!format.encoder.empty()) {
        ASSERT_TRUE(test::haveProgram(format.encoder)) << format.encoder;
      }
    }
    // Readable for the child that runs as another user.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_TRUE(test::writeWav(source, test::noiseSamples(2 * kRate, 2, 7), 2, kRate));
    fs::create_directories(backups);
    ASSERT_EQ(chmod(backups.c_str(), 0777), 0);
    api::setBackupFolder(backups);
  }
  void TearDown() override { api::setBackupFolder({}); }

  // A file of the format, tagged once: the reference every edit must keep
  // (the MP3 decoder takes an encoder's info frame differently once a tag
  // precedes it).
  void make(const Format& format, const fs::path& file) {
    if (format.extension == "wav") {
      fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    } else {
      const auto encoded = format.extension == "mp3"    ? test::encodeMp3(source, file)
                           : format.extension == "flac" ? test::encodeFlac(source, file)
                                                        : test::encodeOgg(source, file);
      ASSERT_TRUE(encoded) << encoded.error();
    }
    ASSERT_TRUE(writeTags(file, {.artist = std::string("Artist")}));
  }

  // A fresh folder for one case, open to everyone unless said otherwise.
  fs::path folderFor(const std::string& name, mode_t mode = 0777) {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    EXPECT_EQ(chmod(folder.c_str(), mode), 0);
    return folder;
  }

  test::TempFolder dir;
  fs::path source = dir / "source.wav";
  fs::path backups = dir / "backups";
};

TEST_F(TagWriteKeepsTheFile, ALengthADamagedFileGivesReadsNoMoreThanTheFileHolds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not live under a small address-space limit";
#endif
  // A FLAC file whose second metadata block says it is 16 MB long, in a
  // file of a few bytes: TagLib asks its stream for that many bytes.
  const fs::path file = dir / "Damaged.flac";
  {
    std::string bytes = "fLaC";
    bytes += std::string("\x00\x00\x00\x22", 4) + std::string(34, '\x01');
    bytes += std::string("\x81\xff\xff\xff", 4) + std::string(64, '\0');
    test::writeFile(file, bytes);
  }
  const std::string said = inChild([&] {
    // Room for what the program has now and 8 MB more, far less than the
    // block claims.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const rlimit limit{.rlim_cur = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (8 << 20),
                       .rlim_max = RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
    return outcome(writeTags(file, {.title = std::string("x")}));
  });
  // Without the bound the read fails for want of memory, and the damaged
  // file is taken for one that cannot be saved.
  EXPECT_EQ(said, "cannot write tags of " + file.string() + ": not a readable audio file");
}

TEST_F(TagWriteKeepsTheFile, OnALittleRoomTheEditIsDoneWholeOrRefusedWithTheFileUntouched) {
  struct Edit {
    const char* what;
    std::string title;
    rlim_t spare;  // bytes the file may grow by before writes fail
    bool fits;
  };
  const Edit edits[] = {
      {"a 200,000-byte title", std::string(200'000, 't'), 8 * 1024, false},
      {"an ordinary title", "New Title", 2 * 1024, true},
  };
  int round = 0;
  for (const Format& format : kFormats) {
    for (const bool twoNames : {false, true}) {
      for (const Edit& edit : edits) {
        SCOPED_TRACE(format.extension + ", " + edit.what + (twoNames ? ", two names" : ", one name"));
        const fs::path folder = folderFor("room" + std::to_string(round++));
        const fs::path file = folder / ("Track." + format.extension);
        make(format, file);
        std::vector<std::string> names{file.filename().string()};
        if (twoNames) {
          fs::create_hard_link(file, folder / ("Other." + format.extension));
          names.push_back("Other." + format.extension);
          std::sort(names.begin(), names.end());
        }
        const std::string before = test::readFile(file);
        const std::vector<float> audio = test::decodeAll(file);
        // The file-size limit stands in for a full disk: a write past it
        // fails (EFBIG) as one into a full disk does.
        const std::string said = inChild([&] {
          signal(SIGXFSZ, SIG_IGN);
          rlimit limit{};
          getrlimit(RLIMIT_FSIZE, &limit);
          limit.rlim_cur = before.size() + edit.spare;
          if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("cannot limit the file size");
          return outcome(writeTags(file, {.title = edit.title}));
        });
        if (!edit.fits) {
          EXPECT_EQ(said, "cannot write tags of " + file.string() + ": the file cannot be saved: File too large");
        }
        if (said == "ok") {
          EXPECT_TRUE(readTags(file).value().title == edit.title);
          EXPECT_TRUE(test::decodeAll(file) == audio) << "the audio changed";
        } else {
          EXPECT_TRUE(said.starts_with("cannot write tags of " + file.string() + ": ")) << said;
          EXPECT_TRUE(test::readFile(file) == before) << said << ": the file changed";
        }
        EXPECT_EQ(test::entryNames(folder), names);
        EXPECT_EQ(test::entryNames(backups), std::vector<std::string>{});
      }
    }
  }
}

TEST_F(TagWriteKeepsTheFile, OnASmallDiskTheEditIsDoneWholeOrRefusedWithTheFileUntouched) {
  if (geteuid() != 0) GTEST_SKIP() << "a disk of its own (a tmpfs in a private mount namespace) needs root";
  struct Edit {
    const char* what;
    std::string title;
  };
  const Edit edits[] = {{"an ordinary title", "New Title"}, {"a 200,000-byte title", std::string(200'000, 't')}};
  int round = 0;
  for (const Format& format : kFormats) {
    const fs::path original = dir / ("original." + format.extension);
    make(format, original);
    const std::vector<float> audio = test::decodeAll(original);
    const std::string before = test::readFile(original);
    for (const bool twoNames : {false, true}) {
      for (const Edit& edit : edits) {
        SCOPED_TRACE(format.extension + ", " + edit.what + (twoNames ? ", two names" : ", one name"));
        const fs::path disk = folderFor("disk" + std::to_string(round++));
        // Room for the file, its copy and 8 KB more: the disk fills while
        // the tag grows.
        const std::size_t room = (2 * before.size() + 8 * 1024 + 4095) / 4096 * 4096;
        // The disk lives as long as the child's mount namespace, so the
        // child looks at the file and says what it found.
        const std::string said = inChild([&]() -> std::string {
          if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
              mount("tmpfs", disk.c_str(), "tmpfs", 0, ("size=" + std::to_string(room)).c_str()) != 0) {
            return "no disk: " + std::string(std::strerror(errno));
          }
          const fs::path file = disk / ("Track." + format.extension);
          std::error_code error;
          fs::copy_file(original, file, error);
          if (twoNames) fs::create_hard_link(file, disk / ("Other." + format.extension), error);
          if (error) return "no file: " + error.message();
          const std::string result = outcome(writeTags(file, {.title = edit.title}));
          const auto decoded = core::decode::openDecoder(file, kRate);
          std::vector<float> samples;
          std::vector<float> block(2 * 4096);
          for (std::uint64_t got = 1; decoded && got > 0;) {
            const auto read = (*decoded)->read(block.data(), block.size());
            got = read ? *read : 0;
            samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
          }
          const bool titled = readTags(file).value().title == edit.title;
          const bool untouched = test::readFile(file) == before;
          std::vector<std::string> left = test::entryNames(disk);
          return result + "|" + (samples == audio ? "same audio" : "other audio") + "|" +
                 (titled ? "new title" : "old title") + "|" + (untouched ? "same bytes" : "other bytes") + "|" +
                 std::to_string(left.size()) + " names";
        });
        if (said.starts_with("no disk: ")) GTEST_SKIP() << "cannot make a small disk: " << said;
        const std::string names = twoNames ? "2 names" : "1 names";
        const fs::path file = disk / ("Track." + format.extension);
        if (said.starts_with("ok|")) {
          EXPECT_EQ(said, "ok|same audio|new title|other bytes|" + names);
        } else {
          EXPECT_TRUE(said.starts_with("cannot write tags of " + file.string() + ": ")) << said;
          EXPECT_TRUE(said.ends_with("|same audio|old title|same bytes|" + names)) << said;
        }
        EXPECT_EQ(test::entryNames(backups), std::vector<std::string>{});
      }
    }
  }
}

TEST_F(TagWriteKeepsTheFile, AFileItsOwnerMadeReadOnlyIsRefusedAndLeftAlone) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.extension);
    const fs::path folder = folderFor("read-only-" + format.extension);
    const fs::path file = folder / ("Track." + format.extension);
    make(format, file);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    const std::string before = test::readFile(file);
    EXPECT_EQ(outcome(writeTags(file, {.title = std::string("New Title")})),
              "cannot write tags of " + file.string() + ": the file cannot be saved");
    EXPECT_TRUE(test::readFile(file) == before) << "the file changed";
    EXPECT_EQ(identityOf(file).mode, 0444U);
    EXPECT_EQ(test::entryNames(folder), std::vector<std::string>{file.filename().string()});
  }
}

TEST_F(TagWriteKeepsTheFile, TheEditedFileIsTheSameFileWithAllItsNamesOwnerAndAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
  struct Case {
    const char* what;
    bool asNobody;  // edited by the user nobody
    mode_t folderMode;
    bool longName;
    // Sets the file up; returns its other names.
    std::function<std::vector<fs::path>(const fs::path&)> setUp;
  };
  const Case cases[] = {
      {"two names", false, 0777, false,
       [](const fs::path& file) {
         const fs::path other = file.parent_path() / ("Other" + file.extension().string());
         fs::create_hard_link(file, other);
         return std::vector<fs::path>{other};
       }},
      {"extended attributes, an ACL and a security label", false, 0777, false,
       [](const fs::path& file) {
         EXPECT_EQ(setxattr(file.c_str(), "user.rating", "5", 1, 0), 0);
         const std::string acl = aclGivingUser1234Read();
         EXPECT_EQ(setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
         EXPECT_EQ(setxattr(file.c_str(), "security.vek", "label", 5, 0), 0);
         return std::vector<fs::path>{};
       }},
      {"another owner's file the user may write", true, 0777, false,
       [](const fs::path& file) {
         EXPECT_EQ(chown(file.c_str(), 0, 0), 0);
         EXPECT_EQ(chmod(file.c_str(), 0666), 0);
         return std::vector<fs::path>{};
       }},
      {"a writable file in a folder that takes no new file", true, 0755, false,
       [](const fs::path& file) {
         EXPECT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
         EXPECT_EQ(chmod(file.c_str(), 0644), 0);
         return std::vector<fs::path>{};
       }},
      {"a name as long as names get", false, 0777, true, [](const fs::path&) { return std::vector<fs::path>{}; }},
  };
  int round = 0;
  for (const Format& format : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(format.extension + ", " + c.what);
      const fs::path folder = folderFor("same" + std::to_string(round++), 0777);
      const std::string longName = std::string(255 - 1 - format.extension.size(), 'n') + "." + format.extension;
      const fs::path file = folder / (c.longName ? longName : "Track." + format.extension);
      make(format, file);
      std::vector<fs::path> names = c.setUp(file);
      names.push_back(file);
      ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
      const Identity identity = identityOf(file);
      const std::vector<std::string> entries = test::entryNames(folder);
      const std::vector<float> audio = test::decodeAll(file);
      const api::LibraryTagChange change{.title = std::string(20'000, 'T'), .year = 2024};
      const std::string said = c.asNobody ? inChild([&] {
        return becomeNobody() ? outcome(writeTags(file, change)) : std::string("cannot become nobody");
      })
                                          : outcome(writeTags(file, change));
      EXPECT_EQ(said, "ok");
      for (const fs::path& name : names) {
        EXPECT_TRUE(readTags(name).value().title == *change.title) << name << " keeps its old title";
        EXPECT_EQ(readTags(name).value().year, 2024) << name;
        EXPECT_TRUE(test::decodeAll(name) == audio) << name << ": the audio changed";
      }
      EXPECT_EQ(identityOf(file), identity);
      EXPECT_EQ(test::entryNames(folder), entries);
      EXPECT_EQ(test::entryNames(backups), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace vek::core::library
