#include "player_ui/sdl/toolkit/sdl_canvas.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <numbers>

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

void SdlCanvas::fillRoundedRect(const Rect& r, Color top, Color bottom, float radius) {
  if (!(r.w > 0) || !(r.h > 0)) return;
  const float s = pixelScale_;
  const float k = std::min(std::min(r.w, r.h) * 0.5f, std::max(radius, 0.0f));

  auto colorAt = [&](float y) {
    const float t = std::clamp((y - r.y) / r.h, 0.0f, 1.0f);
    auto channel = [t](std::uint8_t from, std::uint8_t to) {
      return (static_cast<float>(from) + t * (static_cast<float>(to) - static_cast<float>(from))) / 255.0f;
    };
    return SDL_FColor{channel(top.red(), bottom.red()), channel(top.green(), bottom.green()),
                      channel(top.blue(), bottom.blue()), channel(top.alpha(), bottom.alpha())};
  };

  constexpr int kCorners = 4;
  constexpr int kSteps = 7;  // points per corner: six segments per quarter circle
  constexpr int kOutline = kCorners * kSteps;
  const std::array<Point, kCorners> centres{{
      {r.x + k, r.y + k},
      {r.x + r.w - k, r.y + k},
      {r.x + r.w - k, r.y + r.h - k},
      {r.x + k, r.y + r.h - k},
  }};

  std::array<SDL_Vertex, kOutline + 1> vertices{};
  const Point centre{r.x + r.w / 2, r.y + r.h / 2};
  vertices[0] = {{centre.x * s, centre.y * s}, colorAt(centre.y), {0, 0}};
  constexpr float kQuarter = std::numbers::pi_v<float> / 2;
  for (int i = 0; i < kCorners; ++i) {
    for (int j = 0; j < kSteps; ++j) {
      const float angle = static_cast<float>(i + 2) * kQuarter + static_cast<float>(j) * kQuarter / 6;
      const float px = centres[i].x + SDL_cosf(angle) * k;
      const float py = centres[i].y + SDL_sinf(angle) * k;
      vertices[1 + i * kSteps + j] = {{px * s, py * s}, colorAt(py), {0, 0}};
    }
  }
  std::array<int, kOutline * 3> indices{};
  for (int j = 1; j <= kOutline; ++j) {
    indices[(j - 1) * 3] = 0;
    indices[(j - 1) * 3 + 1] = j;
    indices[(j - 1) * 3 + 2] = j % kOutline + 1;
  }
  SDL_RenderGeometry(renderer_, nullptr, vertices.data(), static_cast<int>(vertices.size()),
                     indices.data(), static_cast<int>(indices.size()));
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
