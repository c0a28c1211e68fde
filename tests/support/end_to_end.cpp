/*
 * Gives a test what it needs to start the program and to look at the screen afterwards. The
 * environment and the arguments are both built from a home path, so pass the same one to both to
 * keep the music folder beside the data. The picture code unpacks screen words into packed RGB,
 * which at and writePng then read.
 */
#include "tests/support/end_to_end.h"

#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>

namespace vek::test {

std::map<std::string, std::string> vekEnvironment(const std::filesystem::path& home, const std::string& display) {
  // Inherited options stay in front and detect_leaks=0 goes last, because the sanitizer lets a
  // later setting win. An empty variable counts as unset, which avoids a leading colon.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"SDL_VIDEO_DRIVER", "x11"},
          {"DISPLAY", display},
          {"ASAN_OPTIONS", (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0"}};
}

std::vector<std::string> musicFolderArguments(const std::filesystem::path& home) {
  const std::filesystem::path music = home / "music";
  std::filesystem::create_directories(music);
  return {"--add-folder", music.string()};
}

std::array<std::uint8_t, 3> ScreenPicture::at(int x, int y) const {
  // x and y must lie inside the picture. With w = 10, (3, 2) is pixel 23, so its red is byte 69.
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

bool ScreenPicture::writePng(const std::filesystem::path& file) const {
  return stbi_write_png(file.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
}

std::optional<ScreenPicture> screenPicture(XDesktop& desktop, int x, int y, int w, int h) {
  // A 24-bit Xvfb screen holds 32 bits a pixel, red in bits 16-23, green in
  // 8-15, blue in 0-7.
  const std::string pixels = desktop.pixels(x, y, w, h);
  const std::size_t count = w > 0 && h > 0 ? static_cast<std::size_t>(w) * static_cast<std::size_t>(h) : 0;
  // A size mismatch means the read failed or was partial; the check keeps the copies below inside
  // the string.
  if (count == 0 || pixels.size() != count * 4) return std::nullopt;
  ScreenPicture picture{w, h, {}};
  picture.rgb.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t p = 0;
    std::memcpy(&p, pixels.data() + i * 4, 4);
    picture.rgb.push_back(static_cast<std::uint8_t>(p >> 16));
    picture.rgb.push_back(static_cast<std::uint8_t>(p >> 8));
    picture.rgb.push_back(static_cast<std::uint8_t>(p));
  }
  return picture;
}

}  // namespace vek::test
