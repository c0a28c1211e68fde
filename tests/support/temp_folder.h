// A private temporary folder for one test: made fresh under the system's
// temporary folder, removed with everything in it when the object goes, so a
// failed assertion leaves nothing behind and parallel tests never meet.
#pragma once

#include <filesystem>

namespace vek::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Without symbolic links, so it compares equal to paths the code under
  // test resolves.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vek::test
