// SDL's software renderer drawing into an RGBA surface, with a text cache made
// from the real UI font and a logo cache: what a window has, without a video
// driver or display. For tests of the SDL canvas, the text cache and the logo
// images, and for rendering widget screenshots.
#pragma once

#include <SDL3/SDL.h>

#include <memory>
#include <string>

#include "player_ui/sdl/toolkit/logo_images.h"
#include "player_ui/sdl/toolkit/sdl_canvas.h"
#include "player_ui/sdl/toolkit/text_cache.h"

namespace vek::test {

// The UI font copied into the build folder.
std::string uiFontPath();

class SoftwareRenderer {
 public:
  SoftwareRenderer(int width, int height);
  ~SoftwareRenderer();
  SoftwareRenderer(const SoftwareRenderer&) = delete;
  SoftwareRenderer& operator=(const SoftwareRenderer&) = delete;

  // Empty when everything was made, else what failed.
  const std::string& error() const { return error_; }

  // A canvas over the renderer and both caches; the text cache gets the same
  // pixel density first, as the window render does.
  player_ui::sdl::SdlCanvas canvas(float density = 1.0f);

  // Fills the whole surface (no blending) and drops the clip.
  void clear(player_ui::sdl::Color color);
  // Finishes pending drawing; call before reading pixels.
  void flush();
  player_ui::sdl::Color pixel(int x, int y) const;
  // Whether any pixel of the rectangle (in pixels) differs from the colour.
  bool anyPixelOtherThan(const SDL_Rect& area, player_ui::sdl::Color color) const;
  // The smallest rectangle of pixels that differ from the colour (w 0 if none).
  SDL_Rect boundsOfPixelsOtherThan(player_ui::sdl::Color color) const;
  bool writePng(const std::string& path) const;

  int width() const { return width_; }
  int height() const { return height_; }
  SDL_Renderer* renderer() const { return renderer_; }
  SDL_Surface* surface() const { return surface_; }
  player_ui::sdl::TextCache& textCache() const { return *textCache_; }
  player_ui::sdl::LogoCache& logoCache() const { return *logoCache_; }

 private:
  int width_;
  int height_;
  std::string error_;
  bool ttfStarted_ = false;
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::unique_ptr<player_ui::sdl::LogoCache> logoCache_;
  std::unique_ptr<player_ui::sdl::TextCache> textCache_;
};

// Colour of a pixel of any RGBA32 surface.
player_ui::sdl::Color surfacePixel(const SDL_Surface* surface, int x, int y);

}  // namespace vek::test
