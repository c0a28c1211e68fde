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

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>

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

// Rectangles of pixels, each of one colour, given to the renderer a colour at
// a time: each call costs SDL a lookup of the renderer and a queued command
// of its own. They are filled with the renderer's blend mode, in the order
// given; what is added is filled by the time send returns.
class RectBatch {
 public:
  explicit RectBatch(SDL_Renderer* renderer) : renderer_(renderer) {}
  void add(const SDL_Rect& pixels, Color color);
  void send();

 private:
  SDL_Renderer* renderer_;
  std::array<SDL_FRect, 48> rects_{};
  std::size_t count_ = 0;
  Color color_{};
};

// Pixel rows, each in at most MostPieces pieces of one colour, grown
// downwards into runs while the rows below are alike; a run goes to
// emit(SDL_Rect pixels, Color) once a row differs or the rows end.
template <std::size_t MostPieces, class Emit>
class RowRuns {
 public:
  struct Piece {
    int from = 0, to = 0;  // columns, `to` not included
    Color color{};
    bool operator==(const Piece&) const = default;
  };

  explicit RowRuns(Emit emit) : emit_(std::move(emit)) {}

  // The pieces of `row`, the row after the last one added.
  void add(int row, std::span<const Piece> pieces) {
    if (started_ && std::ranges::equal(pieces, std::span(growing_).first(count_))) return;
    finish(row);
    std::ranges::copy(pieces, growing_.begin());
    count_ = pieces.size();
    from_ = row;
    started_ = true;
  }
  // The runs still growing end before `endRow`.
  void finish(int endRow) {
    for (std::size_t i = 0; i < count_; ++i) {
      const Piece& p = growing_[i];
      emit_(SDL_Rect{p.from, from_, p.to - p.from, endRow - from_}, p.color);
    }
    count_ = 0;
  }

 private:
  Emit emit_;
  std::array<Piece, MostPieces> growing_{};
  std::size_t count_ = 0;
  int from_ = 0;
  bool started_ = false;
};

}  // namespace vek::player_ui::sdl
