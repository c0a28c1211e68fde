// One OS window of the program: the SDL window with its renderer, logo cache
// and text cache, filled in by `openWindow`.
//
// A plain record that grows with the shell: members are destroyed in reverse
// order of declaration, so the caches (text objects, glyph atlases and logo
// textures belong to the renderer) go before the renderer, and the renderer
// before its window. Anything added later that draws through the renderer is
// declared after textCache.
//
// Threads: main thread only.
#pragma once

#include <SDL3/SDL.h>

#include <memory>

#include "player_ui/sdl/logo_images.h"
#include "player_ui/sdl/text_cache.h"

namespace vek::player_ui::sdl {

struct SdlWindowDeleter {
  void operator()(SDL_Window* window) const noexcept { SDL_DestroyWindow(window); }
};
struct SdlRendererDeleter {
  void operator()(SDL_Renderer* renderer) const noexcept { SDL_DestroyRenderer(renderer); }
};

struct AppWindow {
  std::unique_ptr<SDL_Window, SdlWindowDeleter> window;
  std::unique_ptr<SDL_Renderer, SdlRendererDeleter> renderer;
  std::unique_ptr<LogoCache> logoCache;
  std::unique_ptr<TextCache> textCache;
  // The renderer presents with vsync.
  bool vsync = false;
  // SDL text input is started for this window.
  bool textInputOn = false;
};

}  // namespace vek::player_ui::sdl
