#include "main/compose_cache.h"

#include <gtest/gtest.h>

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
    const test::TempFolder temp;
    const auto expand = [&](std::string text) {
      if (text.starts_with("@")) text = temp.path().string() + text.substr(1);
      return text;
    };
    std::map<std::string, std::string> environment;
    for (const auto& [name, value] : c.environment) environment[name] = expand(value);
    fs::create_directories(temp / "home");
    if (c.prepared != nullptr) {
      const std::string prepared = c.prepared;
      if (prepared.starts_with("file:")) {
        std::ofstream(temp / prepared.substr(5)) << "not a folder";
      } else {
        fs::create_directories(temp / prepared);
      }
    }
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = environment.find(name);
      return found == environment.end() ? nullptr : found->second.c_str();
    };
    const std::optional<fs::path> folder = composeCacheFolder(lookup, c.privileged);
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

}  // namespace
}  // namespace vek::app
