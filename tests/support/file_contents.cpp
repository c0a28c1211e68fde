/*
 * Moves whole files between disk and strings byte for byte through binary streams, and lists a
 * folder's names in a fixed order.
 */
#include "tests/support/file_contents.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vek::test {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, std::string_view contents) {
  // A bare file name has an empty parent path and so no folder to make.
  if (path.has_parent_path()) {
    std::error_code ignored;  // the write below fails visibly instead
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::vector<std::string> entryNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; the sort lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vek::test
