/*
 * The constructor builds a chain of SDL objects, each resting on the one before: the font library,
 * a surface, a software renderer on that surface, then the logo and text caches. It stops at the
 * first failure and keeps the message in error_, leaving the later members null, so a test checks
 * error() before drawing. Drawing goes through canvas() into the surface, and the pixel queries
 * and writePng read the surface memory directly, which is why flush() has to come between the two.
 */
#include "tests/support/software_renderer.h"

#include <SDL3_ttf/SDL_ttf.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "player_ui/sdl/toolkit/open_window.h"

namespace vek::test {

using player_ui::sdl::Color;
using player_ui::sdl::rgba;

std::string uiFontPath() { return std::string(VEK_BINARY_DIR) + "/fonts/NotoSans-Regular.ttf"; }

// Rows are `pitch` bytes apart, which can be more than width * 4, so the row start is computed
// from the pitch. The caller keeps x and y inside the surface.
Color surfacePixel(const SDL_Surface* surface, int x, int y) {
  const auto* row = static_cast<const unsigned char*>(surface->pixels) + static_cast<std::size_t>(y) * surface->pitch;
  const unsigned char* p = row + static_cast<std::size_t>(x) * 4;
  return rgba(p[0], p[1], p[2], p[3]);
}

SoftwareRenderer::SoftwareRenderer(int width, int height) : width_(width), height_(height) {
  if (!TTF_Init()) {
    error_ = std::string("TTF_Init: ") + SDL_GetError();
    return;
  }
  // Remembered so that the destructor calls TTF_Quit only to match a TTF_Init that succeeded.
  ttfStarted_ = true;
  // RGBA32 names the byte order in memory, red first on any platform, which surfacePixel relies on
  // when it reads bytes 0 to 3.
  surface_ = SDL_CreateSurface(width, height, SDL_PIXELFORMAT_RGBA32);
  if (surface_ == nullptr) {
    error_ = std::string("surface: ") + SDL_GetError();
    return;
  }
  renderer_ = SDL_CreateSoftwareRenderer(surface_);
  if (renderer_ == nullptr) {
    error_ = std::string("renderer: ") + SDL_GetError();
    return;
  }
  logoCache_ = std::make_unique<player_ui::sdl::LogoCache>(renderer_);
  auto fonts = player_ui::sdl::openUiFonts(uiFontPath());
  if (!fonts) {
    error_ = fonts.error();
    return;
  }
  TTF_TextEngine* engine = TTF_CreateRendererTextEngine(renderer_);
  if (engine == nullptr) {
    error_ = std::string("engine: ") + SDL_GetError();
    return;
  }
  textCache_ = std::make_unique<player_ui::sdl::TextCache>(engine, std::move(*fonts));
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
}

// Reverse order of construction: the caches go while the renderer and the font library they were
// made with still exist, and the renderer goes before the surface it draws into. Left to the
// members' own destructors, the caches would go after TTF_Quit. The null checks cover a
// constructor that stopped early.
SoftwareRenderer::~SoftwareRenderer() {
  textCache_.reset();
  logoCache_.reset();
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (surface_ != nullptr) SDL_DestroySurface(surface_);
  if (ttfStarted_) TTF_Quit();
}

// Both caches are shared by the canvases made here, so the text cache keeps the density of the
// latest call.
player_ui::sdl::SdlCanvas SoftwareRenderer::canvas(float density) {
  if (textCache_) textCache_->setPixelScale(density);
  return player_ui::sdl::SdlCanvas(renderer_, textCache_.get(), logoCache_.get(), density);
}

void SoftwareRenderer::clear(Color color) {
  SDL_SetRenderClipRect(renderer_, nullptr);
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, color.red(), color.green(), color.blue(), color.alpha());
  SDL_RenderClear(renderer_);
  // Back to the mode set by the constructor, so that later translucent drawing blends again.
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  flush();
}

// SDL queues drawing commands; until they are flushed the surface may still hold the old pixels.
void SoftwareRenderer::flush() { SDL_FlushRenderer(renderer_); }

Color SoftwareRenderer::pixel(int x, int y) const { return surfacePixel(surface_, x, y); }

// The area is cut to the surface first: x = -5 with w = 10 checks columns 0 to 4, and an area
// wholly outside gives false.
bool SoftwareRenderer::anyPixelOtherThan(const SDL_Rect& area, Color color) const {
  for (int y = std::max(area.y, 0); y < std::min(area.y + area.h, height_); ++y) {
    for (int x = std::max(area.x, 0); x < std::min(area.x + area.w, width_); ++x) {
      if (pixel(x, y) != color) return true;
    }
  }
  return false;
}

SDL_Rect SoftwareRenderer::boundsOfPixelsOtherThan(Color color) const {
  // Starts inside out, so the first differing pixel sets all four edges and `right` stays -1 only
  // when there is none. The edges are inclusive: columns 3 to 5 give a width of 5 - 3 + 1 = 3.
  int left = width_, top = height_, right = -1, bottom = -1;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      if (pixel(x, y) == color) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return SDL_Rect{0, 0, 0, 0};
  return SDL_Rect{left, top, right - left + 1, bottom - top + 1};
}

// Copies the rows without any padding the pitch adds, so the stride handed to stb is exactly width
// * 4. False means that the file couldn't be written.
bool SoftwareRenderer::writePng(const std::string& path) const {
  std::vector<unsigned char> rows(static_cast<std::size_t>(width_) * height_ * 4);
  for (int y = 0; y < height_; ++y) {
    std::memcpy(rows.data() + static_cast<std::size_t>(y) * width_ * 4,
                static_cast<const unsigned char*>(surface_->pixels) + static_cast<std::size_t>(y) * surface_->pitch,
                static_cast<std::size_t>(width_) * 4);
  }
  return stbi_write_png(path.c_str(), width_, height_, 4, rows.data(), width_ * 4) != 0;
}

}  // namespace vek::test
