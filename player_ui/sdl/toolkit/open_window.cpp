#include "player_ui/sdl/toolkit/open_window.h"

#include <SDL3_ttf/SDL_ttf.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace vek::player_ui::sdl {
namespace {

std::string withSdlError(std::string message) {
  message += ": ";
  message += SDL_GetError();
  return message;
}

// Side of each glyph atlas texture, in pixels.
constexpr Sint64 glyphAtlasSize = 256;

// Decided by the first window and kept for every later one: the renderer's
// own driver name, or empty for SDL's choice.
std::string chosenDriver;
bool driverChosen = false;

// The OpenGL renderer string of the context current on this thread.
std::string currentGlRenderer() {
  using GetString = const unsigned char* (*)(unsigned int);
  constexpr unsigned int kGlRenderer = 0x1F01;
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* text = getString != nullptr ? getString(kGlRenderer) : nullptr;
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Whether the kernel offers any graphics device (Linux's DRM nodes).
bool anyGraphicsDevice() {
  std::error_code error;
  return std::filesystem::directory_iterator("/dev/dri", error) != std::filesystem::directory_iterator();
}

SDL_Renderer* createRenderer(SDL_Window* window) {
  if (driverChosen || SDL_GetHint(SDL_HINT_RENDER_DRIVER) != nullptr) {
    return SDL_CreateRenderer(window, chosenDriver.empty() ? nullptr : chosenDriver.c_str());
  }
  // Without a graphics device OpenGL can only run on the processor: no need
  // to make a context to find that out.
  if (!anyGraphicsDevice()) {
    if (SDL_Renderer* software = SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER)) {
      driverChosen = true;
      chosenDriver = SDL_SOFTWARE_RENDERER;
      return software;
    }
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, nullptr);
  if (renderer == nullptr) return nullptr;
  driverChosen = true;
  const std::string name = SDL_GetRendererName(renderer);
  if (!name.starts_with("opengl") || !isProcessorRasteriser(currentGlRenderer())) return renderer;
  SDL_DestroyRenderer(renderer);
  if (SDL_Renderer* software = SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER)) {
    chosenDriver = SDL_SOFTWARE_RENDERER;
    return software;
  }
  return SDL_CreateRenderer(window, nullptr);
}

}  // namespace

bool isProcessorRasteriser(std::string_view glRenderer) {
  for (const std::string_view name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (glRenderer.find(name) != std::string_view::npos) return true;
  }
  return false;
}

SDL_WindowFlags windowFlagsFor(const WindowSpec& spec) {
  SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  if (spec.fullscreen) {
    flags |= SDL_WINDOW_FULLSCREEN;
  } else if (spec.maximized) {
    flags |= SDL_WINDOW_MAXIMIZED;
  }
  return flags;
}

std::expected<std::shared_ptr<UiFonts>, std::string> openUiFonts(const std::string& fontPath) {
  auto fonts = std::make_shared<UiFonts>();
  fonts->ttfHeld = TTF_Init();
  if (!fonts->ttfHeld) return std::unexpected(withSdlError("cannot initialize SDL_ttf"));
  std::size_t size = 0;
  fonts->data = SDL_LoadFile(fontPath.c_str(), &size);
  // Each font reads through a stream of its own over the bytes, which it
  // closes when it goes.
  const auto open = [&](float points) -> TTF_Font* {
    SDL_IOStream* bytes = fonts->data != nullptr ? SDL_IOFromConstMem(fonts->data, size) : nullptr;
    TTF_Font* font = bytes != nullptr ? TTF_OpenFontIO(bytes, true, points) : nullptr;
    // Light hinting, as desktops hint their text: the font's own hinting
    // programs, which FreeType runs for every glyph and every advance at
    // every size, took over half of the start's glyph making. Copies keep it.
    if (font != nullptr) TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
    return font;
  };
  fonts->normal = open(16.0f);
  if (fonts->normal != nullptr) fonts->large = open(40.0f);
  if (fonts->large == nullptr) return std::unexpected(withSdlError("cannot open font " + fontPath));
  return fonts;
}

std::expected<void, std::string> openWindowInto(SdlWindow& record, const WindowSpec& spec,
                                                std::shared_ptr<UiFonts> fonts) {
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

  const SDL_PropertiesID windowProperties = SDL_CreateProperties();
  if (windowProperties == 0) return fail("cannot create window");
  SDL_SetStringProperty(windowProperties, SDL_PROP_WINDOW_CREATE_TITLE_STRING, spec.title.c_str());
  SDL_SetNumberProperty(windowProperties, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, spec.width);
  SDL_SetNumberProperty(windowProperties, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, spec.height);
  if (spec.position) {
    SDL_SetNumberProperty(windowProperties, SDL_PROP_WINDOW_CREATE_X_NUMBER, spec.position->x);
    SDL_SetNumberProperty(windowProperties, SDL_PROP_WINDOW_CREATE_Y_NUMBER, spec.position->y);
  }
  SDL_SetNumberProperty(windowProperties, SDL_PROP_WINDOW_CREATE_FLAGS_NUMBER,
                        static_cast<Sint64>(windowFlagsFor(spec)));
  record.window.reset(SDL_CreateWindowWithProperties(windowProperties));
  SDL_DestroyProperties(windowProperties);
  if (!record.window) return fail("cannot create window");

  record.renderer.reset(createRenderer(record.window.get()));
  if (!record.renderer) return fail("cannot create renderer");

  record.logoCache = std::make_unique<LogoCache>(record.renderer.get());

  record.vsync = spec.vsync && SDL_SetRenderVSync(record.renderer.get(), 1);
  // SDL's software renderer accepts the request but only imitates vsync
  // and reports it off; the caller then paces its frames itself.
  if (int vsync = 0; record.vsync && (!SDL_GetRenderVSync(record.renderer.get(), &vsync) || vsync != 1)) {
    SDL_SetRenderVSync(record.renderer.get(), 0);
    record.vsync = false;
  }

  // SDL3_ttf's own atlas is 1024 pixels square: 4 MB per window, cleared
  // and faulted in before the first label is drawn, for far more glyphs than
  // a window's labels hold. A smaller one fills on demand and another is
  // added when it is full.
  const SDL_PropertiesID engineProperties = SDL_CreateProperties();
  if (engineProperties == 0) return fail("cannot create text engine");
  SDL_SetPointerProperty(engineProperties, TTF_PROP_RENDERER_TEXT_ENGINE_RENDERER, record.renderer.get());
  SDL_SetNumberProperty(engineProperties, TTF_PROP_RENDERER_TEXT_ENGINE_ATLAS_TEXTURE_SIZE, glyphAtlasSize);
  TTF_TextEngine* engine = TTF_CreateRendererTextEngineWithProperties(engineProperties);
  SDL_DestroyProperties(engineProperties);
  if (engine == nullptr) return fail("cannot create text engine");

  record.textCache = std::make_unique<TextCache>(engine, std::move(fonts));
  return {};
}

}  // namespace vek::player_ui::sdl
