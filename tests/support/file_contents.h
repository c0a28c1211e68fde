// Whole-file reads and writes that bypass the code under test, for setting
// up its input and checking what it wrote.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vek::test {

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// Replaces the file with `contents`, making its folders first when missing.
void writeFile(const std::filesystem::path& path, std::string_view contents);
// The names of the folder's entries, sorted (to see what a writer left).
std::vector<std::string> entryNames(const std::filesystem::path& folder);

}  // namespace vek::test
