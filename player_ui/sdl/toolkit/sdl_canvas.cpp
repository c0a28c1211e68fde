#include "player_ui/sdl/toolkit/sdl_canvas.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace vek::player_ui::sdl {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// Largest size key accepted (scale 100); beyond it font sizes make no sense
// and lroundf would leave its range.
constexpr int kMaxSizeKey = 2000;

SDL_FColor floatColor(Color c) {
  return SDL_FColor{c.red() / 255.0f, c.green() / 255.0f, c.blue() / 255.0f, c.alpha() / 255.0f};
}

// A float pixel coordinate as a 32-bit integer, held inside the integer range.
int toPixelInt(float v) {
  if (!(v > static_cast<float>(INT_MIN))) return v != v ? 0 : INT_MIN;
  if (!(v < static_cast<float>(INT_MAX))) return INT_MAX;
  return static_cast<int>(v);
}

}  // namespace

int firstPixelCentreFrom(double v, int low, int high) {
  // An edge that is not a number covers no pixel.
  if (std::isnan(v)) return low;
  const double first = std::ceil(v - 0.5);
  return static_cast<int>(std::clamp(first, static_cast<double>(low), static_cast<double>(high)));
}

Color gradientColorAt(Color top, Color bottom, double t) {
  const auto channel = [t](std::uint8_t from, std::uint8_t to) {
    return static_cast<std::uint8_t>(std::lround(from + t * (static_cast<double>(to) - from)));
  };
  return rgba(channel(top.red(), bottom.red()), channel(top.green(), bottom.green()),
              channel(top.blue(), bottom.blue()), channel(top.alpha(), bottom.alpha()));
}

void RectBatch::add(const SDL_Rect& pixels, Color color) {
  if (count_ == rects_.size() || (count_ > 0 && color != color_)) send();
  color_ = color;
  rects_[count_++] = SDL_FRect{static_cast<float>(pixels.x), static_cast<float>(pixels.y),
                               static_cast<float>(pixels.w), static_cast<float>(pixels.h)};
}

void RectBatch::send() {
  if (count_ == 0) return;
  SDL_SetRenderDrawColor(renderer_, color_.red(), color_.green(), color_.blue(), color_.alpha());
  SDL_RenderFillRects(renderer_, rects_.data(), static_cast<int>(count_));
  count_ = 0;
}

void SdlCanvas::fillRect(const Rect& r, Color c) {
  const float s = pixelScale_;
  SDL_SetRenderDrawColor(renderer_, c.red(), c.green(), c.blue(), c.alpha());
  const SDL_FRect pixels{r.x * s, r.y * s, r.w * s, r.h * s};
  SDL_RenderFillRect(renderer_, &pixels);
}

void SdlCanvas::fillTriangle(Color c, Point a, Point b, Point d) {
  const float s = pixelScale_;
  const SDL_FColor color = floatColor(c);
  const std::array<SDL_Vertex, 3> vertices{{
      {{a.x * s, a.y * s}, color, {0, 0}},
      {{b.x * s, b.y * s}, color, {0, 0}},
      {{d.x * s, d.y * s}, color, {0, 0}},
  }};
  SDL_RenderGeometry(renderer_, nullptr, vertices.data(), 3, nullptr, 0);
}

namespace {

// The pixels of a rounded rectangle at a pixel scale: a row is filled where
// its pixel centres lie inside the shape, as a rasteriser would fill it, and
// only within the visible pixels.
struct RoundedShape {
  RoundedShape(const Rect& r, float radius, double s, const SDL_Rect& shown)
      : k(std::min(std::min(double{r.w}, double{r.h}) * 0.5, std::max(double{radius}, 0.0)) * s),
        left(double{r.x} * s),
        right((double{r.x} + double{r.w}) * s),
        upper(double{r.y} * s),
        lower((double{r.y} + double{r.h}) * s),
        visible(shown),
        firstRow(firstPixelCentreFrom(upper, visible.y, visible.y + visible.h)),
        endRow(firstPixelCentreFrom(lower, visible.y, visible.y + visible.h)) {}

  // The row's columns, from .first up to (not including) .second.
  std::pair<int, int> columns(int row) const {
    const double centre = row + 0.5;
    // How far the row lies inside a corner's quarter circle, and how far
    // the circle keeps the row's ends in from the sides.
    double depth = 0;
    if (centre < upper + k) {
      depth = upper + k - centre;
    } else if (centre > lower - k) {
      depth = centre - (lower - k);
    }
    const double inset = depth > 0 ? k - std::sqrt(std::max(k * k - depth * depth, 0.0)) : 0.0;
    return {firstPixelCentreFrom(left + inset, visible.x, visible.x + visible.w),
            firstPixelCentreFrom(right - inset, visible.x, visible.x + visible.w)};
  }
  // Where the row lies from the top (0) to the bottom (1).
  double position(int row) const { return std::clamp((row + 0.5 - upper) / (lower - upper), 0.0, 1.0); }

  double k, left, right, upper, lower;
  SDL_Rect visible;
  int firstRow, endRow;
};

}  // namespace

void SdlCanvas::fillRoundedRect(const Rect& r, Color top, Color bottom, float radius) {
  fillRoundedRectAround(r, top, bottom, radius, Rect{}, 0);
}

void SdlCanvas::fillRoundedRectAround(const Rect& r, Color top, Color bottom, float radius, const Rect& hole,
                                      float holeRadius) {
  if (!(r.w > 0) || !(r.h > 0)) return;
  // Drawn as runs of pixel rows filled with one colour, not as triangles:
  // SDL's software rasteriser divides four times per pixel of a shaded
  // triangle, walks each triangle's whole bounding box (a quarter of the
  // shape for each of a fan's corner slivers) and blends through a scratch
  // surface of that size, which made gradients the bulk of a frame's cost.

  // Only the rows and columns the output can show (the clip when one is set).
  int outputWidth = 0, outputHeight = 0;
  if (!SDL_GetCurrentRenderOutputSize(renderer_, &outputWidth, &outputHeight)) return;
  SDL_Rect visible{0, 0, outputWidth, outputHeight};
  if (SDL_RenderClipEnabled(renderer_)) {
    SDL_Rect clip{};
    if (SDL_GetRenderClipRect(renderer_, &clip) && !SDL_GetRectIntersection(&visible, &clip, &visible)) return;
  }
  const RoundedShape shape(r, radius, pixelScale_, visible);
  if (shape.firstRow >= shape.endRow) return;
  // The hole's own fill (the next call) covers its pixels, found here as it
  // will find them.
  const bool holed = hole.w > 0 && hole.h > 0;
  const RoundedShape inner(holed ? hole : Rect{}, holeRadius, pixelScale_, visible);

  SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
  SDL_GetRenderDrawBlendMode(renderer_, &blend);
  // An opaque colour covers what is below whatever the blend mode says.
  const bool opaque = top.alpha() == 255 && bottom.alpha() == 255;
  if (opaque) SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);

  // Runs of one colour (a plain shape's corner rows, a gradient's steps
  // alike) go to the renderer together. The runs never overlap, so the order
  // they are filled in does not matter.
  RectBatch batch(renderer_);
  // One run per piece of a row (two beside a hole).
  const auto toBatch = [&batch](const SDL_Rect& pixels, Color color) { batch.add(pixels, color); };
  RowRuns<2, decltype(toBatch)> runs(toBatch);
  using Piece = decltype(runs)::Piece;
  std::array<Piece, 2> pieces{};
  for (int row = shape.firstRow; row < shape.endRow; ++row) {
    const auto [from, to] = shape.columns(row);
    const Color color = gradientColorAt(top, bottom, shape.position(row));
    std::size_t pieceCount = 0;
    if (holed && row >= inner.firstRow && row < inner.endRow) {
      const auto [holeFrom, holeTo] = inner.columns(row);
      if (holeFrom < holeTo) {
        const int leftEnd = std::clamp(holeFrom, from, to), rightStart = std::clamp(holeTo, from, to);
        if (from < leftEnd) pieces[pieceCount++] = Piece{from, leftEnd, color};
        if (rightStart < to) pieces[pieceCount++] = Piece{rightStart, to, color};
      } else if (from < to) {
        pieces[pieceCount++] = Piece{from, to, color};
      }
    } else if (from < to) {
      pieces[pieceCount++] = Piece{from, to, color};
    }
    runs.add(row, std::span(pieces).first(pieceCount));
  }
  runs.finish(shape.endRow);
  batch.send();
  if (opaque) SDL_SetRenderDrawBlendMode(renderer_, blend);
}

void SdlCanvas::drawText(std::string_view text, Color color, Point origin) {
  if (textCache_ != nullptr) textCache_->drawText(text, color, false, origin);
}

void SdlCanvas::drawLargeText(std::string_view text, Color color, Point origin) {
  if (textCache_ != nullptr) textCache_->drawText(text, color, true, origin);
}

float SdlCanvas::textWidth(std::string_view text) {
  return textCache_ != nullptr ? textCache_->measureText(text, false) : 0.0f;
}

float SdlCanvas::largeTextWidth(std::string_view text) {
  return textCache_ != nullptr ? textCache_->measureText(text, true) : 0.0f;
}

float SdlCanvas::fontHeight(bool large) const {
  if (textCache_ == nullptr) return 0;
  TTF_Font* font = textCache_->currentFont(large);
  if (font == nullptr) return 0;
  return static_cast<float>(TTF_GetFontHeight(font)) / textCache_->pixelScale();
}

float SdlCanvas::lineHeight() { return fontHeight(false); }

float SdlCanvas::largeLineHeight() { return fontHeight(true); }

void SdlCanvas::drawTextFitted(std::string_view text, Color color, Point origin, float maxWidth) {
  if (textCache_ == nullptr) return;
  const float s = textCache_->pixelScale();
  const float w = textWidth(text);
  if (maxWidth * s + 0.5f >= w * s) {
    drawText(text, color, origin);
    return;
  }
  const float e = textWidth(kEllipsis);
  const float avail = (maxWidth - e) * s;
  if (!(avail > 0)) return;

  // TTF_MeasureString counts whole characters only; a limit of 0 would mean no
  // limit, so less than one whole pixel fits nothing.
  const int availPixels = toPixelInt(avail);
  std::size_t n = 0;
  TTF_Font* font = textCache_->currentFont(false);
  if (availPixels >= 1 && font != nullptr) {
    int measuredWidth = 0;
    std::size_t measuredLength = 0;
    if (TTF_MeasureString(font, text.data(), text.size(), availPixels, &measuredWidth, &measuredLength)) {
      n = std::min(measuredLength, text.size());
    }
  }
  std::string fitted;
  fitted.reserve(n + kEllipsis.size());
  fitted.append(text.substr(0, n));
  fitted.append(kEllipsis);
  drawText(fitted, color, origin);
}

int SdlCanvas::sizeKeyForScale(float scale) {
  const float twentieths = scale * 20.0f;
  if (!(twentieths >= 5.0f)) return 5;  // also a NaN scale
  if (!(twentieths <= static_cast<float>(kMaxSizeKey))) return kMaxSizeKey;
  return std::max(5, static_cast<int>(std::lroundf(twentieths)));
}

void SdlCanvas::setTextScale(float scale) {
  if (textCache_ != nullptr) textCache_->setSizeKey(sizeKeyForScale(scale));
}

void SdlCanvas::drawLogo(LogoKind kind, const Rect& r, std::uint8_t alpha) {
  const float s = pixelScale_;
  if (logoCache_ == nullptr) return;
  const float widthPixels = r.w * s;
  const float heightPixels = r.h * s;
  // Below half a pixel rounds to 0; the upper bound keeps lroundf in range.
  if (!(widthPixels >= 0.5f) || !(heightPixels >= 0.5f)) return;
  if (!(widthPixels < 1.0e6f) || !(heightPixels < 1.0e6f)) return;
  const int pw = static_cast<int>(std::lroundf(widthPixels));
  const int ph = static_cast<int>(std::lroundf(heightPixels));
  if (pw < 1 || ph < 1) return;
  SDL_Texture* texture = logoCache_->textureFor(kind, pw, ph);
  if (texture == nullptr) return;
  SDL_SetTextureAlphaMod(texture, alpha);
  const SDL_FRect destination{r.x * s, r.y * s, widthPixels, heightPixels};
  SDL_RenderTexture(renderer_, texture, nullptr, &destination);
}

void SdlCanvas::setClip(std::optional<Rect> clip) {
  if (!clip) {
    SDL_SetRenderClipRect(renderer_, limit_ ? &*limit_ : nullptr);
    return;
  }
  const float s = pixelScale_;
  SDL_Rect pixels{toPixelInt(SDL_floorf(clip->x * s)), toPixelInt(SDL_floorf(clip->y * s)),
                  toPixelInt(SDL_ceilf(clip->w * s)), toPixelInt(SDL_ceilf(clip->h * s))};
  if (limit_) {
    SDL_Rect cut{};
    // Nothing in common: a clip of no pixels, placed inside the limit.
    if (!SDL_GetRectIntersection(&pixels, &*limit_, &cut)) cut = SDL_Rect{limit_->x, limit_->y, 0, 0};
    pixels = cut;
  }
  SDL_SetRenderClipRect(renderer_, &pixels);
}

void SdlCanvas::limitTo(std::optional<SDL_Rect> pixels) {
  limit_ = pixels;
  SDL_SetRenderClipRect(renderer_, limit_ ? &*limit_ : nullptr);
}

}  // namespace vek::player_ui::sdl
