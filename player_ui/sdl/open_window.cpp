/*
 * Builds an AppWindow step by step and returns it only when each required part exists. The order
 * follows what the steps take: the renderer is made for the window, and the logo cache and the
 * text engine for the renderer. A failed required step returns at once, and the owning pointers
 * release what was made before it.
 */
#include "player_ui/sdl/open_window.h"

#include <SDL3_ttf/SDL_ttf.h>

namespace vek::player_ui::sdl {
namespace {

struct FontCloser {
  void operator()(TTF_Font* font) const noexcept { TTF_CloseFont(font); }
};
using OwnedFont = std::unique_ptr<TTF_Font, FontCloser>;

// Call it right after the failed call, since a later SDL call may replace the message. In a return
// statement the text is built before the locals are destroyed, so their clean-up cannot change it.
std::string withSdlError(std::string message) {
  message += ": ";
  message += SDL_GetError();
  return message;
}

}  // namespace

SDL_WindowFlags windowFlagsFor(const WindowSpec& spec) {
  SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  if (spec.fullscreen) {
    flags |= SDL_WINDOW_FULLSCREEN;
  } else if (spec.maximized) {
    flags |= SDL_WINDOW_MAXIMIZED;
  }
  return flags;
}

std::expected<std::unique_ptr<AppWindow>, std::string> openWindow(const WindowSpec& spec,
                                                                  const std::string& fontPath) {
  // Everything made goes into the record at once, so a failure part-way
  // destroys it in the record's order.
  auto record = std::make_unique<AppWindow>();

  record->window.reset(SDL_CreateWindow(spec.title.c_str(), spec.width, spec.height, windowFlagsFor(spec)));
  if (!record->window) return std::unexpected(withSdlError("cannot create window"));

  if (SDL_Surface* icon = renderLogo(LogoKind::square, 256, 256)) {
    SDL_SetWindowIcon(record->window.get(), icon);
    SDL_DestroySurface(icon);
  }

  record->renderer.reset(SDL_CreateRenderer(record->window.get(), nullptr));
  if (!record->renderer) return std::unexpected(withSdlError("cannot create renderer"));

  record->logoCache = std::make_unique<LogoCache>(record->renderer.get());

  // SDL is asked only when vsync is wanted; the flag is true only if it also agreed.
  record->vsync = spec.vsync && SDL_SetRenderVSync(record->renderer.get(), 1);

  OwnedFont normal{TTF_OpenFont(fontPath.c_str(), 16.0f)};
  if (!normal) return std::unexpected(withSdlError("cannot open font " + fontPath));
  OwnedFont large{TTF_OpenFont(fontPath.c_str(), 40.0f)};
  if (!large) return std::unexpected(withSdlError("cannot open font " + fontPath));

  TTF_TextEngine* engine = TTF_CreateRendererTextEngine(record->renderer.get());
  if (engine == nullptr) return std::unexpected(withSdlError("cannot create text engine"));

  // Up to here OwnedFont closes the fonts on an early return; release() ends that and passes them
  // on. The engine is a raw pointer, so it is made last, with no failing return after its own
  // check.
  record->textCache = std::make_unique<TextCache>(engine, normal.release(), large.release());
  return record;
}

}  // namespace vek::player_ui::sdl
