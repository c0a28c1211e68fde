// What the settings and layout file tests share: a private folder, whole-file
// reads and writes that bypass the code under test, a folder's entry count
// (to see that no temporary file is left) and the fuzz corpus folder, whose
// inputs the tests replay in every run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace vek::player_ui::sdl::test_files {

using TempFolder = vek::test::TempFolder;

inline std::filesystem::path corpusFolder() {
  return std::filesystem::path(VEK_SOURCE_DIR) / "tests/player_ui/sdl/files/fuzz/corpus";
}

using vek::test::readFile;
using vek::test::writeFile;

inline std::size_t entryCount(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

}  // namespace vek::player_ui::sdl::test_files
