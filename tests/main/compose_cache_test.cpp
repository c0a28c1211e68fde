/*
 * Checks which folder composeCacheFolder answers, when it answers none, and what it leaves on
 * disk. The environment comes in through a lookup function and the privileged state as a flag, so
 * the process's own environment and rights play no part. Each test works below a temporary folder,
 * with a "system-cache" path there in place of the system's. The tests cover the choice of folder,
 * its permissions, and how a filled system folder changes the answer.
 */
#include "main/compose_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"

namespace vek::app {
namespace {

namespace fs = std::filesystem;

TEST(ComposeCacheTest, TheFolderIsTheUsersCacheUnlessTheUserChoseOneOrLibX11KeepsNone) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;  // "@" stands for the temporary folder
    const char* prepared;                            // made before: a folder, or "file:" + a file
    bool privileged;
    std::optional<std::string> folder;  // the answer, "@" for the temporary folder
  };
  const Case cases[] = {
      {"home only", {{"HOME", "@/home"}}, nullptr, false, "@/home/.cache/vek/x11-compose"},
      {"cache home", {{"HOME", "@/home"}, {"XDG_CACHE_HOME", "@/cache"}}, nullptr, false, "@/cache/vek/x11-compose"},
      {"relative cache home is ignored", {{"HOME", "@/home"}, {"XDG_CACHE_HOME", "cache"}}, nullptr, false,
       "@/home/.cache/vek/x11-compose"},
      {"empty cache home is ignored", {{"HOME", "@/home"}, {"XDG_CACHE_HOME", ""}}, nullptr, false,
       "@/home/.cache/vek/x11-compose"},
      {"folder there already", {{"HOME", "@/home"}}, "home/.cache/vek/x11-compose", false,
       "@/home/.cache/vek/x11-compose"},
      {"the user's own cache", {{"HOME", "@/home"}, {"XCOMPOSECACHE", "@/mine"}}, nullptr, false, std::nullopt},
      {"the user's cache in the home", {{"HOME", "@/home"}}, "home/.compose-cache", false, std::nullopt},
      {"root or other rights", {{"HOME", "@/home"}}, nullptr, true, std::nullopt},
      {"no home", {}, nullptr, false, std::nullopt},
      {"relative home", {{"HOME", "home"}}, nullptr, false, std::nullopt},
      {"cannot be made", {{"HOME", "@/home"}}, "file:home/.cache", false, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that what one case makes on disk can't count as "there
    // already" in the next.
    const test::TempFolder temp;
    // Only a leading "@" is replaced: with the temporary folder at /tmp/t, "@/home" becomes
    // /tmp/t/home, while "cache" stays relative, as the cases on relative paths need.
    const auto expand = [&](std::string text) {
      if (text.starts_with("@")) text = temp.path().string() + text.substr(1);
      return text;
    };
    std::map<std::string, std::string> environment;
    for (const auto& [name, value] : c.environment) environment[name] = expand(value);
    // Made for each case, also where HOME is unset, and before the prepared entry: opening a file
    // stream doesn't create parent folders, so "file:home/.cache" needs home to exist.
    fs::create_directories(temp / "home");
    if (c.prepared != nullptr) {
      const std::string prepared = c.prepared;
      if (prepared.starts_with("file:")) {
        // Drops the five characters of "file:", so "file:home/.cache" writes a plain file at
        // home/.cache. No folder can then be made below it.
        std::ofstream(temp / prepared.substr(5)) << "not a folder";
      } else {
        fs::create_directories(temp / prepared);
      }
    }
    // Answers like getenv, with null for an unset name and "" for an empty one. The pointer points
    // into the map's string, so the map must stay unchanged while the result is in use.
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = environment.find(name);
      return found == environment.end() ? nullptr : found->second.c_str();
    };
    // The system-cache folder is not created in this test, so the answers here rest on the
    // environment, the flag and the prepared entries.
    const std::optional<fs::path> folder = composeCacheFolder(lookup, c.privileged, temp / "system-cache");
    if (!c.folder) {
      EXPECT_FALSE(folder) << c.what << ": " << folder.value_or("").string();
      // Nothing made where nothing is used.
      EXPECT_FALSE(fs::exists(temp / "home/.cache/vek")) << c.what;
      continue;
    }
    ASSERT_TRUE(folder) << c.what;
    EXPECT_EQ(*folder, fs::path(expand(*c.folder))) << c.what;
    EXPECT_TRUE(fs::is_directory(*folder)) << c.what;
  }
}

// libX11 turns down a cache folder that others may write in, as a common
// umask of 002 would leave it.
TEST(ComposeCacheTest, TheFolderIsWritableByTheUserAlone) {
  struct Case {
    const char* what;
    mode_t umask;
    // Without a value the folder doesn't exist before the call, so the call makes it under the
    // case's umask. With one, the umask no longer matters and the rights already there have to be
    // narrowed.
    std::optional<fs::perms> before;  // the folder made so before, by an earlier start
  };
  for (const Case& c : {Case{"made under umask 002", 002, std::nullopt}, Case{"made under umask 0", 0, std::nullopt},
                        Case{"made before for everyone to write", 022, fs::perms::all}}) {
    const test::TempFolder temp;
    const fs::path expected = temp / "home/.cache/vek/x11-compose";
    if (c.before) {
      fs::create_directories(expected);
      // Set explicitly because create_directories is subject to the umask the test was started
      // with, which would usually take write rights away again.
      fs::permissions(expected, *c.before);
    }
    const std::string home = (temp / "home").string();
    const auto lookup = [&](const char* name) -> const char* {
      return std::string_view(name) == "HOME" ? home.c_str() : nullptr;
    };
    // The umask belongs to the whole process, so it is changed only around the call and put back
    // before the ASSERT below, which could otherwise leave the test with it still changed.
    const mode_t kept = umask(c.umask);
    const auto folder = composeCacheFolder(lookup, false, temp / "system-cache");
    umask(kept);
    ASSERT_TRUE(folder) << c.what;
    EXPECT_EQ(*folder, expected) << c.what;
    const fs::perms perms = fs::status(expected).permissions();
    // Neither write bit may remain: 0755 & 0022 is 0 and passes, 0775 & 0022 is 0020 and fails.
    // Read and search rights for others are not checked.
    EXPECT_EQ(perms & (fs::perms::group_write | fs::perms::others_write), fs::perms::none) << c.what;
    // The owner must keep read, write and search together, so narrowing the rights too far fails
    // as well.
    EXPECT_EQ(perms & fs::perms::owner_all, fs::perms::owner_all) << c.what;
  }
}

// libX11 reads the system's compiled tables only when no cache is named.
TEST(ComposeCacheTest, TheSystemsCompiledTablesAreLeftToLibX11) {
  const test::TempFolder temp;
  fs::create_directories(temp / "home");
  // Exists but is empty at first, unlike in the tests above, where the path is absent.
  fs::create_directories(temp / "system-cache");
  const std::string home = (temp / "home").string();
  const auto lookup = [&](const char* name) -> const char* {
    return std::string_view(name) == "HOME" ? home.c_str() : nullptr;
  };
  // An empty system folder holds nothing to read.
  EXPECT_TRUE(composeCacheFolder(lookup, false, temp / "system-cache"));
  // One file in the system folder is the only change between the two calls. The user's folder
  // already exists from the first call, so the second answer also shows that an existing folder is
  // not used once the system has tables.
  std::ofstream(temp / "system-cache" / "l4_030_00000000_00000000") << "compiled";
  EXPECT_FALSE(composeCacheFolder(lookup, false, temp / "system-cache"));
}

}  // namespace
}  // namespace vek::app
