// Opening a window: the SDL window with its icon, its 2D renderer, logo cache,
// vsync setting, the UI font at 16 and 40 points, the SDL3_ttf renderer text
// engine and the text cache, handed back in a new `AppWindow`.
//
// The caller has initialised SDL's video subsystem and SDL3_ttf. Main thread
// only. On failure everything made so far is destroyed (nothing stays open) and
// only the error text comes back; nothing is logged. A missing icon or a
// refused vsync request is no failure (the record's vsync flag says which).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "player_ui/sdl/app_window.h"

namespace vek::player_ui::sdl {

struct WindowSpec {
  std::string title;        // UTF-8
  std::int32_t width = 0;   // screen units, before the pixel density
  std::int32_t height = 0;
  bool vsync = false;       // present in step with the display
  bool fullscreen = false;
  bool maximized = false;   // ignored when fullscreen is set
};

// Window flags for a request: always resizable and high pixel density, plus
// fullscreen, or else maximized.
SDL_WindowFlags windowFlagsFor(const WindowSpec& spec);

// Errors: "cannot create window: …", "cannot create renderer: …",
// "cannot open font <path>: …", "cannot create text engine: …", each ending in
// SDL's error text.
std::expected<std::unique_ptr<AppWindow>, std::string> openWindow(const WindowSpec& spec,
                                                                  const std::string& fontPath);

}  // namespace vek::player_ui::sdl
