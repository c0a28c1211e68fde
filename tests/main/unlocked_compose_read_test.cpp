#include "main/unlocked_compose_read.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdio_ext.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/temp_folder.h"

namespace vek::app {
namespace {

namespace fs = std::filesystem;

class UnlockedComposeReadTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name) {
    const fs::path path = folder_ / name;
    std::ofstream(path) << "<Multi_key> <a> <e> : \"\xc3\xa6\"\n";
    return path;
  }

  // Opens the file, reads it whole and says whether its stream was left to
  // the caller's locking.
  static bool opensUnlocked(const fs::path& path, std::string& text) {
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    const bool unlocked = __fsetlocking(file, FSETLOCKING_QUERY) == FSETLOCKING_BYCALLER;
    for (int c = getc(file); c != EOF; c = getc(file)) text.push_back(static_cast<char>(c));
    fclose(file);
    return unlocked;
  }

  test::TempFolder folder_;
};

TEST_F(UnlockedComposeReadTest, OnlyTheComposeFileOpenedInsideTheScopeOnItsThreadGoesUnlocked) {
  // A second thread makes glibc lock every stream from here on.
  std::thread other([] {});
  other.join();

  struct Case {
    const char* name;
    bool inScope;
    bool unlocked;
  };
  for (const Case& c : {Case{"Compose", true, true}, Case{"Compose", false, false}, Case{"XCompose", true, false},
                        Case{"Compose.dir", true, false}, Case{"compose", true, false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.inScope ? " inside the scope" : " outside"));
    const fs::path path = write(c.name);
    std::string text;
    bool unlocked = false;
    if (c.inScope) {
      const UnlockedComposeRead scope;
      unlocked = opensUnlocked(path, text);
    } else {
      unlocked = opensUnlocked(path, text);
    }
    EXPECT_EQ(unlocked, c.unlocked);
    EXPECT_EQ(text, "<Multi_key> <a> <e> : \"\xc3\xa6\"\n");
  }
}

TEST_F(UnlockedComposeReadTest, AnotherThreadsOpeningDuringTheScopeKeepsItsLocks) {
  const fs::path path = write("Compose");
  const UnlockedComposeRead scope;
  bool unlocked = true;
  std::string text;
  std::thread other([&] { unlocked = opensUnlocked(path, text); });
  other.join();
  EXPECT_FALSE(unlocked);
  EXPECT_FALSE(text.empty());
}

TEST_F(UnlockedComposeReadTest, AFileThatCannotBeOpenedFailsAsTheLibrarySays) {
  const UnlockedComposeRead scope;
  errno = 0;
  EXPECT_EQ(fopen((folder_ / "missing" / "Compose").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace vek::app
