/*
 * Creates a uniquely named folder and deletes it with its contents on destruction; failing to
 * create it throws, while errors in deleting are ignored, since a destructor mustn't throw.
 */
#include "tests/support/temp_folder.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vek::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vek-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so `pattern` holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  std::error_code error;
  path_ = std::filesystem::canonical(pattern, error);
  if (error) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vek::test
