// The canvas over one window's SDL renderer, text cache and logo cache.
//
// A small value made on the stack for one window's draw in one frame; it owns
// nothing. Geometry is scaled by pixelScale (the window's pixel density for
// this frame), text by the text cache's pixel scale; the window render keeps
// the two equal. The renderer's draw blend mode is expected to be
// SDL_BLENDMODE_BLEND. Results of SDL's drawing calls are not looked at: a
// failed call leaves that shape undrawn.
//
// Threads: main thread only.
#pragma once

#include <SDL3/SDL.h>

#include "player_ui/sdl/toolkit/canvas.h"
#include "player_ui/sdl/toolkit/logo_images.h"
#include "player_ui/sdl/toolkit/text_cache.h"

namespace vek::player_ui::sdl {

class SdlCanvas final : public Canvas {
 public:
  SdlCanvas(SDL_Renderer* renderer, TextCache* textCache, LogoCache* logoCache, float pixelScale)
      : renderer_(renderer), textCache_(textCache), logoCache_(logoCache), pixelScale_(pixelScale) {}

  void fillRect(const Rect& rect, Color color) override;
  void fillTriangle(Color color, Point a, Point b, Point c) override;
  void fillRoundedRect(const Rect& rect, Color top, Color bottom, float radius) override;
  void fillRoundedRectAround(const Rect& rect, Color top, Color bottom, float radius, const Rect& hole,
                             float holeRadius) override;
  void drawText(std::string_view text, Color color, Point origin) override;
  void drawTextFitted(std::string_view text, Color color, Point origin, float maxWidth) override;
  float lineHeight() override;
  float textWidth(std::string_view text) override;
  void drawLargeText(std::string_view text, Color color, Point origin) override;
  float largeLineHeight() override;
  float largeTextWidth(std::string_view text) override;
  void setTextScale(float scale) override;
  void drawLogo(LogoKind kind, const Rect& rect, std::uint8_t alpha) override;
  void setClip(std::optional<Rect> clip) override;

  // The text cache's size key for a text scale: twentieths, at least 5.
  static int sizeKeyForScale(float scale);

  // Keeps all later drawing inside these pixels, whatever clip the views
  // set (each clip is cut to them); none lifts the limit. Sets the
  // renderer's clip at once.
  void limitTo(std::optional<SDL_Rect> pixels);

 private:
  float fontHeight(bool large) const;

  SDL_Renderer* renderer_;
  TextCache* textCache_;
  LogoCache* logoCache_;
  float pixelScale_;
  std::optional<SDL_Rect> limit_;
};

// A shape fills the pixels whose centres lie inside it: the first pixel whose
// centre lies at or after v, held within low..high.
int firstPixelCentreFrom(double v, int low, int high);

// The colour at t (0 at the top, 1 at the bottom) of a vertical gradient as
// SdlCanvas::fillRoundedRect fills its pixel rows.
Color gradientColorAt(Color top, Color bottom, double t);

}  // namespace vek::player_ui::sdl
