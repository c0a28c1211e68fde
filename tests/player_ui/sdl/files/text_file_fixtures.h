// What the settings and layout file tests share: a private folder, whole-file
// reads and writes that bypass the code under test, a folder's entry count
// (to see that no temporary file is left) and the fuzz corpus folder, whose
// inputs the tests replay in every run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/audio_fixtures.h"

namespace vek::player_ui::sdl::test_files {

using TempFolder = vek::test::TempFolder;

inline std::filesystem::path corpusFolder() {
  return std::filesystem::path(VEK_SOURCE_DIR) / "tests/player_ui/sdl/files/fuzz/corpus";
}

inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeAll(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::size_t entryCount(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

}  // namespace vek::player_ui::sdl::test_files
