#include "player_ui/sdl/toolkit/open_window.h"

#include <SDL3_ttf/SDL_ttf.h>

namespace vek::player_ui::sdl {
namespace {

struct FontCloser {
  void operator()(TTF_Font* font) const noexcept { TTF_CloseFont(font); }
};
using OwnedFont = std::unique_ptr<TTF_Font, FontCloser>;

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

std::expected<void, std::string> openWindowInto(SdlWindow& record, const WindowSpec& spec,
                                                const std::string& fontPath) {
  // Whatever was made is dropped again, in the record's order, once SDL's
  // error text is taken.
  const auto fail = [&record](std::string message) {
    std::unexpected<std::string> error(withSdlError(std::move(message)));
    record.textCache.reset();
    record.logoCache.reset();
    record.renderer.reset();
    record.window.reset();
    record.vsync = false;
    return error;
  };

  record.window.reset(SDL_CreateWindow(spec.title.c_str(), spec.width, spec.height, windowFlagsFor(spec)));
  if (!record.window) return fail("cannot create window");

  if (SDL_Surface* icon = renderLogo(LogoKind::square, 256, 256)) {
    SDL_SetWindowIcon(record.window.get(), icon);
    SDL_DestroySurface(icon);
  }

  record.renderer.reset(SDL_CreateRenderer(record.window.get(), nullptr));
  if (!record.renderer) return fail("cannot create renderer");

  record.logoCache = std::make_unique<LogoCache>(record.renderer.get());

  record.vsync = spec.vsync && SDL_SetRenderVSync(record.renderer.get(), 1);

  OwnedFont normal{TTF_OpenFont(fontPath.c_str(), 16.0f)};
  if (!normal) return fail("cannot open font " + fontPath);
  OwnedFont large{TTF_OpenFont(fontPath.c_str(), 40.0f)};
  if (!large) return fail("cannot open font " + fontPath);

  TTF_TextEngine* engine = TTF_CreateRendererTextEngine(record.renderer.get());
  if (engine == nullptr) return fail("cannot create text engine");

  record.textCache = std::make_unique<TextCache>(engine, normal.release(), large.release());
  return {};
}

}  // namespace vek::player_ui::sdl
