// What every end-to-end test shares: the environment vek is started in, and
// the screen read back as a picture.
//
// vekEnvironment gives the program a home folder of its own (its data and
// configuration below it) and the test's X display through SDL's X11 driver.
// In a sanitizer build the desktop's own libraries (X11's GL, D-Bus) leave
// memory behind at exit, so the leak check is off there; the program's own
// leaks are checked by the start-up tests, which run it without them.
//
// Threads: one test thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/x_desktop.h"

namespace vek::test {

// The variables set over the test's own environment for vek.
std::map<std::string, std::string> vekEnvironment(const std::filesystem::path& home, const std::string& display);

// The arguments that give vek's library a music folder (home/music, made
// here), so that the first start asks for none (its file dialog would open
// over the windows).
std::vector<std::string> musicFolderArguments(const std::filesystem::path& home);

// RGB pixels, row by row.
struct ScreenPicture {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
  std::array<std::uint8_t, 3> at(int x, int y) const;
  // As a PNG file; false when it cannot be written.
  bool writePng(const std::filesystem::path& file) const;
};

// The screen's pixels in the rectangle; nothing when they cannot be read.
std::optional<ScreenPicture> screenPicture(XDesktop& desktop, int x, int y, int w, int h);

}  // namespace vek::test
