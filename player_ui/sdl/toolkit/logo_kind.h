// The names of the built-in logo images. Kept apart from the SDL rendering of
// the images so that the drawing interface stays free of SDL headers.
#pragma once

#include <cstdint>

namespace vek::player_ui::sdl {

// Any value other than these two names no image.
enum class LogoKind : std::uint8_t {
  wide = 0,    // the wide logo with the wordmark
  square = 1,  // the square icon (also every window's icon)
};

}  // namespace vek::player_ui::sdl
