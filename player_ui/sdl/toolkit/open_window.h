// Opening a window: the SDL window, its 2D renderer, logo cache,
// vsync setting, the SDL3_ttf renderer text engine and the text cache over
// the UI font at 16 and 40 points, handed back in a new `SdlWindow` record (or
// in a record built on it, such as the application's windows with their
// panes). The font is opened once (`openUiFonts`) and shared by all windows;
// opening by the font's path opens it for that one window.
//
// Opening a window needs SDL's video subsystem and SDL3_ttf initialised, on
// the main thread only; the UI font may be opened earlier on any thread (it
// initialises SDL3_ttf for itself) and handed over. On failure everything made so far is destroyed (nothing stays open) and
// only the error text comes back; nothing is logged. A refused vsync request
// is no failure (the record's vsync flag says which). The window's icon is
// the caller's: handing one to the desktop costs milliseconds per window,
// which the shell spends once the first frame is on screen.
#pragma once

#include <SDL3/SDL.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "player_ui/sdl/toolkit/logo_images.h"
#include "player_ui/sdl/toolkit/text_cache.h"

namespace vek::player_ui::sdl {

struct SdlWindowDeleter {
  void operator()(SDL_Window* window) const noexcept { SDL_DestroyWindow(window); }
};
struct SdlRendererDeleter {
  void operator()(SDL_Renderer* renderer) const noexcept { SDL_DestroyRenderer(renderer); }
};

// The SDL window with what draws into it. Members are destroyed in reverse
// order of declaration: the caches (text objects, glyph atlases and logo
// textures belong to the renderer), then the renderer, then its window. A
// record built on this one destroys its own members before these, so
// anything there that draws through the renderer goes first.
struct SdlWindow {
  std::unique_ptr<SDL_Window, SdlWindowDeleter> window;
  std::unique_ptr<SDL_Renderer, SdlRendererDeleter> renderer;
  std::unique_ptr<LogoCache> logoCache;
  std::unique_ptr<TextCache> textCache;
  // The renderer presents with vsync.
  bool vsync = false;
};

struct WindowSpec {
  std::string title;        // UTF-8
  std::int32_t width = 0;   // screen units, before the pixel density
  std::int32_t height = 0;
  bool vsync = false;       // present in step with the display
  bool fullscreen = false;
  bool maximized = false;   // ignored when fullscreen is set
  // Where the window's top left corner goes, in screen units; SDL's choice
  // when none.
  std::optional<SDL_Point> position = std::nullopt;
};

// Window flags for a request: always resizable and high pixel density, plus
// fullscreen, or else maximized.
SDL_WindowFlags windowFlagsFor(const WindowSpec& spec);

// Whether an OpenGL renderer string names a rasteriser that runs on the
// processor (Mesa's llvmpipe, softpipe or swrast): SDL's own software
// renderer draws the same 2D frames for a fraction of its work, threads and
// memory. The renderer of a window is SDL's choice unless the user named one
// (SDL_RENDER_DRIVER); when SDL's choice is OpenGL on such a rasteriser, or
// the machine has no graphics device at all, the window gets SDL's software
// renderer instead, and so do all later windows.
bool isProcessorRasteriser(std::string_view glRenderer);

// The UI font file at 16 and 40 points. Error: "cannot initialize SDL_ttf: …"
// or "cannot open font <path>: …" with SDL's error text. Any one thread.
std::expected<std::shared_ptr<UiFonts>, std::string> openUiFonts(const std::string& fontPath);

// Fills in an empty record. On failure the record's members that were made
// are reset again.
std::expected<void, std::string> openWindowInto(SdlWindow& record, const WindowSpec& spec,
                                                std::shared_ptr<UiFonts> fonts);

// Errors: "cannot create window: …", "cannot create renderer: …",
// "cannot create text engine: …", each ending in SDL's error text.
template <std::derived_from<SdlWindow> Record = SdlWindow>
std::expected<std::unique_ptr<Record>, std::string> openWindow(const WindowSpec& spec,
                                                               std::shared_ptr<UiFonts> fonts) {
  // A failure part-way destroys the whole record in its members' order.
  auto record = std::make_unique<Record>();
  auto opened = openWindowInto(*record, spec, std::move(fonts));
  if (!opened) return std::unexpected(std::move(opened.error()));
  return record;
}

// The same with the font opened for this window alone; also "cannot open
// font <path>: …" (and then no window is made).
template <std::derived_from<SdlWindow> Record = SdlWindow>
std::expected<std::unique_ptr<Record>, std::string> openWindow(const WindowSpec& spec,
                                                               const std::string& fontPath) {
  auto fonts = openUiFonts(fontPath);
  if (!fonts) return std::unexpected(std::move(fonts.error()));
  return openWindow<Record>(spec, std::move(*fonts));
}

}  // namespace vek::player_ui::sdl
